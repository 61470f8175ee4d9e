// Collects the lines that reach the debug sink (the SDK's trace, switched on with EnableSdkTrace)
// for as long as it lives, for tests that look for a log line or print them when they fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zkr::test {

class LogWatch {
public:
    LogWatch();
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    // The lines so far that hold `fragment`.
    size_t Count(const std::string& fragment) const;
    // The lines so far.
    std::vector<std::string> Lines() const;
    // The lines so far, each ended by a newline.
    std::string Text() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace zkr::test

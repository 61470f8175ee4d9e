/*
 * Gathers debug-sink lines in a list while the object lives: the constructor installs a sink that
 * appends to it, and the destructor replaces that sink with an empty one. Writers and the query
 * methods share one mutex, so lines may arrive from other threads during a query. The sink holds a
 * pointer to the object, so it must be taken out before the object goes.
 */
#include "log_watch.h"

#include "zkr/os/debug_sink.h"

namespace zkr::test {

LogWatch::LogWatch()
{
    zkr::os::SetDebugSink([this](const char* text) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
    });
}

LogWatch::~LogWatch() { zkr::os::SetDebugSink({}); }

size_t LogWatch::Count(const std::string& fragment) const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    // Adds 1 for a line that holds the fragment, however often it occurs in it.
    for (const std::string& line : m_lines)
        n += line.find(fragment) != std::string::npos;
    return n;
}

std::vector<std::string> LogWatch::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::string LogWatch::Text() const
{
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const std::string& line : m_lines)
        text += line + "\n";
    return text;
}

} // namespace zkr::test

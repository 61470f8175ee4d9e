// The fixture of the cases that only the libusb run has: skipped in the emulated run, each case
// starts on an empty bus with the SDK's trace on and the debug sink watched.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bus.h"
#include "log_watch.h"
#include "sdk_trace.h"

namespace libusbtest {

class LibusbOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TheBus().Libusb())
            GTEST_SKIP() << "the libusb run only";
        zkr::test::EnableSdkTrace();
        TheBus().RemoveAll();
        m_log.emplace();
    }
    void TearDown() override
    {
        m_log.reset();
        TheBus().RemoveAll();
    }

    size_t LogCount(const std::string& fragment) const { return m_log->Count(fragment); }
    // Debug-sink lines that begin with the prefix and hold the fragment: "USB" for the USB
    // layer's own notices, "ZKRSDK::" for their copy in the SDK's log (its trace goes there too).
    size_t Lines(const std::string& prefix, const std::string& fragment) const
    {
        size_t n = 0;
        for (const std::string& line : m_log->Lines())
            n += line.rfind(prefix, 0) == 0 && line.find(fragment) != std::string::npos;
        return n;
    }

    std::optional<zkr::test::LogWatch> m_log;
};

} // namespace libusbtest

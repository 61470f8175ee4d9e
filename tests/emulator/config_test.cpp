// ZKR_EMULATED_CAMERAS parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zkr/emu/config.h"
#include "zkr/os/debug_sink.h"

using zkr::emu::ParseCameraList;

TEST(EmulatedCameraList, ParsesEntriesAndOptions)
{
    // Semicolons part the entries and colons their fields: family, serial, model, then key=value
    // options, whose values stay strings.
    const auto cams = ParseCameraList("usb:ZA000101:PX_K0310M;usb:ZA000102:PX_K4100C:fps=30:width=640;drn:4711:9");
    ASSERT_EQ(cams.size(), 3u);
    EXPECT_EQ(cams[0].family, "usb");
    EXPECT_EQ(cams[0].serial, "ZA000101");
    EXPECT_EQ(cams[0].model, "PX_K0310M");
    EXPECT_TRUE(cams[0].options.empty());
    EXPECT_EQ(cams[1].options.at("fps"), "30");
    EXPECT_EQ(cams[1].options.at("width"), "640");
    EXPECT_EQ(cams[2].family, "drn");
    EXPECT_EQ(cams[2].model, "9");
}

TEST(EmulatedCameraList, MalformedEntriesAreReportedAndSkipped)
{
    std::vector<std::string> reports;
    zkr::os::SetDebugSink([&](const char* t) { reports.emplace_back(t); });
    // Four entries are reported: no model, unknown family, empty serial, option without "=". Empty
    // stretches between semicolons are skipped silently, which leaves only drn:1:9.
    const auto cams = ParseCameraList(";usb:only;gev:1:2;usb::M;usb:S:M:novalue;drn:1:9;;");
    // The sink holds a reference to the local reports, so it must be removed before the test
    // returns.
    zkr::os::SetDebugSink({});
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].serial, "1");
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_TRUE(ParseCameraList("").empty());
}

// The udev rule shipped for the cameras is made from the camera product table: one line per
// product, for the logged-in user and the plugdev group, and no line for anything else. The
// emulated cameras are products of the same table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zkr/emu/usb_camera.h"
#include "zkr/usb/camera_products.h"

namespace libusbtest {
namespace {

std::vector<std::string> RuleLines()
{
    std::ifstream in(ZKR_UDEV_RULE);
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream lines(text.str());
    std::string line;
    std::vector<std::string> rules;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            rules.push_back(line);
    return rules;
}

TEST(UdevRule, GrantsAccessToExactlyTheProductsOfTheCameraTable)
{
    const std::vector<std::string> rules = RuleLines();
    ASSERT_FALSE(rules.empty()) << ZKR_UDEV_RULE;
    std::set<std::pair<uint16_t, uint16_t>> granted;
    const std::regex ids("ATTR\\{idVendor\\}==\"([0-9a-f]{4})\".*ATTR\\{idProduct\\}==\"([0-9a-f]{4})\"");
    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(rule, m, ids));
        granted.emplace(uint16_t(std::stoul(m[1], nullptr, 16)), uint16_t(std::stoul(m[2], nullptr, 16)));
        EXPECT_NE(rule.find("SUBSYSTEM==\"usb\""), std::string::npos);
        EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
        EXPECT_NE(rule.find("GROUP=\"plugdev\""), std::string::npos);
        EXPECT_NE(rule.find("MODE=\"0660\""), std::string::npos);
    }
    std::set<std::pair<uint16_t, uint16_t>> table;
    for (const zkr::usb::CameraProduct& product : zkr::usb::CameraProducts())
        table.emplace(product.vendorId, product.productId);
    EXPECT_EQ(granted, table);
    EXPECT_EQ(granted.size(), rules.size());  // one line each
}

TEST(UdevRule, EmulatedCamerasAreProductsOfTheCameraTable)
{
    for (const zkr::emu::UsbProduct& product : zkr::emu::UsbProducts()) {
        SCOPED_TRACE(product.text);
        EXPECT_TRUE(zkr::usb::IsCameraProduct(zkr::emu::kUsbVendorId, product.productId));
    }
    EXPECT_FALSE(zkr::usb::IsCameraProduct(0x04B4, 0x0101));
    EXPECT_FALSE(zkr::usb::IsCameraProduct(0x1234, 0x0860));
}

} // namespace
} // namespace libusbtest

// The udev rule shipped for the cameras: every product of the table has its line, for the
// logged-in user and the plugdev group.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zkr/emu/usb_camera.h"

namespace libusbtest {
namespace {

// The rule file, found through the path in ZKR_UDEV_RULE, is cut into its lines without blanks and
// comments, and a product's lines are then found by its id alone.
TEST(UdevRule, GrantsAccessToEveryProductOfTheTable)
{
    std::ifstream in(ZKR_UDEV_RULE);
    ASSERT_TRUE(in) << ZKR_UDEV_RULE;
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream lines(text.str());
    std::string line;
    std::vector<std::string> rules;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            rules.push_back(line);
    for (const zkr::emu::UsbProduct& product : zkr::emu::UsbProducts()) {
        SCOPED_TRACE(product.text);
        char id[64];
        // Four lowercase digits with leading zeros, so 0x00F1 would be sought as 00f1; the search
        // is plain text and a rule in capitals would not match.
        std::snprintf(id, sizeof id, "ATTR{idProduct}==\"%04x\"", product.productId);
        bool found = false;
        for (const std::string& rule : rules) {
            if (rule.find(id) == std::string::npos)
                continue;
            // The search goes on after a match, so a second line with the same id must carry all
            // five parts too.
            found = true;
            EXPECT_NE(rule.find("SUBSYSTEM==\"usb\""), std::string::npos) << rule;
            EXPECT_NE(rule.find("ATTR{idVendor}==\"04b4\""), std::string::npos) << rule;
            EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos) << rule;
            EXPECT_NE(rule.find("GROUP=\"plugdev\""), std::string::npos) << rule;
            EXPECT_NE(rule.find("MODE=\"0660\""), std::string::npos) << rule;
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
} // namespace libusbtest

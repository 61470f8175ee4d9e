// FindDevListIndex and the key resolution over a table held in the test's own memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/DeviceLookup.h"

namespace {

std::vector<std::string> g_lines;
void Capture(uint32_t level, const char* text) { g_lines.push_back(std::to_string(level) + " " + text); }

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = std::make_unique<ZKRSHARE>();
        std::memset(table.get(), 0, sizeof(ZKRSHARE));
        g_lines.clear();
    }

    // Appends entry n of `family` with the given serial (and MAC for GEV).
    uint32_t Add(uint32_t family, const char* serial, const char* mac = "")
    {
        const uint32_t g = table->m_iTotalDevNumber++;
        uint32_t l = 0;
        if (family == FAMILY_DRN || family == FAMILY_USB) {
            uint8_t& count = family == FAMILY_DRN ? table->m_iDRNDevNumber : table->m_iUSBDevNumber;
            l = count++;
            UsbDeviceInfo& r = (family == FAMILY_DRN ? table->m_DRNList : table->m_USBList)[l];
            r.GlobalIndex = uint8_t(g);
            std::strncpy(r.SerialNumber, serial, sizeof r.SerialNumber);
        } else if (family == FAMILY_GEV) {
            l = gevCount++;
            table->m_GEVList[l].GlobalIndex = uint8_t(g);
            std::strncpy(table->m_GEVList[l].SerialNumber, serial, 255);
            std::strncpy(table->m_GEVList[l].MacAddress, mac, 255);
        } else if (family == FAMILY_GRB) {
            l = grbCount++;
            table->m_GRBList[l].GlobalIndex = uint8_t(g);
        }
        table->m_DevList[g] = DeviceEntry{1, 0, l, family, nullptr, nullptr, nullptr, 0};
        return g;
    }

    int32_t Find(const void* key, uint32_t mode, uint32_t family) { return FindDevListIndex(*table, key, mode, family, Capture); }

    std::unique_ptr<ZKRSHARE> table;
    std::vector<std::string>& lines = g_lines;
    uint32_t gevCount = 0, grbCount = 0;
};

TEST_F(LookupTest, KeysFindTheFirstMatchingEntryOfTheirFamily)
{
    Add(FAMILY_USB, "ZA1");          // g0, USB 0
    Add(FAMILY_DRN, "4711");         // g1, DRN 0
    Add(FAMILY_DRN, "ZA1");          // g2, DRN 1: same serial as g0 in another family
    Add(FAMILY_GEV, "G1", "00:11:22:33:44:55"); // g3, GEV 0
    Add(FAMILY_GRB, "ZA9");          // g4: GRB records are never compared
    struct Case {
        const char* key;
        uint32_t mode, family;
        int32_t expected;
    } cases[] = {
        {"ZA1", DEVICE_SN, FAMILY_ANY, 0},  {"ZA1", DEVICE_SN, FAMILY_DRN, 1}, {"ZA1", DEVICE_SN, FAMILY_USB, 0},
        {"4711", DEVICE_SN, FAMILY_ANY, 1}, {"4711", DEVICE_SN, FAMILY_USB, -1}, {"za1", DEVICE_SN, FAMILY_ANY, -1},
        {"G1", DEVICE_SN, FAMILY_ANY, 3},   {"", DEVICE_SN, FAMILY_ANY, -1},
        {"00:11:22:33:44:55", DEVICE_MAC, FAMILY_ANY, 3}, {"00:11:22:33:44:55", DEVICE_MAC, FAMILY_GEV, 0},
        {"00:11:22:33:44:55", DEVICE_MAC, FAMILY_USB, -1}, {"00:11:22:33:44:5", DEVICE_MAC, FAMILY_ANY, -1},
        {"ZA1", 7, FAMILY_ANY, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.key, c.mode, c.family), c.expected) << c.key << " mode " << c.mode << " family " << c.family;
}

TEST_F(LookupTest, IndexKeysComeBackUnchangedAndAreRefusedByTheResolution)
{
    Add(FAMILY_DRN, "1");
    for (int32_t index : {-5, 0, 1, 200}) {
        EXPECT_EQ(Find(&index, DEVICE_INDEX, FAMILY_ANY), index);
        DeviceSlot slot;
        EXPECT_EQ(ResolveDeviceKey(*table, &index, DEVICE_INDEX, FAMILY_ANY, slot, Capture),
                  index == 0 ? RESULT_OK : RESULT_INVALID_PARAMETER) << index;
    }
}

TEST_F(LookupTest, LogLinesNameTheKeyAndWhereItWasFound)
{
    Add(FAMILY_USB, "ZA1");
    Add(FAMILY_DRN, "4711");
    lines.clear();
    Find("4711", DEVICE_SN, FAMILY_ANY);
    Find("nothing", DEVICE_SN, FAMILY_ANY);
    Find("aa", DEVICE_MAC, FAMILY_ANY);
    Find("x", 9, FAMILY_ANY);
    const std::vector<std::string> expected = {
        "1 ZKRSDK::FindDevListIndex--Access Device By DEVICE_SN = 4711",
        "2 ZKRSDK::FindDevListIndex--DEVICE_SN [4711] Found @ Global Index 1 and DRN Index 0",
        "1 ZKRSDK::FindDevListIndex--Access Device By DEVICE_SN = nothing",
        "2 ZKRSDK::FindDevListIndex--DEVICE_SN [nothing] Not Found!",
        "1 ZKRSDK::FindDevListIndex--Access Device By DEVICE_MAC = aa",
        "2 ZKRSDK::FindDevListIndex--DEVICE_MAC [aa] Not Found!",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LookupTest, HostileTableContentIsNeitherReadPastNorFollowed)
{
    const uint32_t g = Add(FAMILY_DRN, "");
    // A serial that fills its field without a terminator matches only its 20 bytes.
    std::memcpy(table->m_DRNList[0].SerialNumber, "12345678901234567890", 20);
    EXPECT_EQ(Find("12345678901234567890", DEVICE_SN, FAMILY_ANY), int32_t(g));
    EXPECT_EQ(Find("1234567890123456789", DEVICE_SN, FAMILY_ANY), -1);

    DeviceSlot slot;
    int32_t zero = 0;
    table->m_DevList[0].ListIndex = 100; // beyond the DRN count
    EXPECT_EQ(ResolveDeviceKey(*table, &zero, DEVICE_INDEX, FAMILY_ANY, slot, Capture), RESULT_INVALID_PARAMETER);
    table->m_DevList[0].ListIndex = 0;
    table->m_DRNList[0].GlobalIndex = 5; // the record names another entry
    EXPECT_EQ(ResolveDeviceKey(*table, &zero, DEVICE_INDEX, FAMILY_DRN, slot, Capture), RESULT_INVALID_PARAMETER);
    table->m_DRNList[0].GlobalIndex = 0;
    table->m_DevList[0].Family = 9; // no such family
    EXPECT_EQ(ResolveDeviceKey(*table, &zero, DEVICE_INDEX, FAMILY_ANY, slot, Capture), RESULT_INVALID_PARAMETER);
    table->m_DevList[0].Family = FAMILY_DRN;
    table->m_iTotalDevNumber = 250; // a count beyond the table is bounded by it
    int32_t high = 200;
    EXPECT_EQ(ResolveDeviceKey(*table, &high, DEVICE_INDEX, FAMILY_ANY, slot, Capture), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(ResolveDeviceKey(*table, &zero, DEVICE_INDEX, FAMILY_ANY, slot, Capture), RESULT_OK);
}

TEST_F(LookupTest, OnlyDrnUsbAndAnyCanBeResolved)
{
    Add(FAMILY_DRN, "1");
    int32_t zero = 0;
    for (uint32_t family = 0; family <= 7; ++family) {
        DeviceSlot slot;
        const bool allowed = family == FAMILY_ANY || family == FAMILY_DRN;
        EXPECT_EQ(ResolveDeviceKey(*table, &zero, DEVICE_INDEX, family, slot, Capture),
                  allowed ? RESULT_OK : RESULT_INVALID_PARAMETER) << family;
    }
}

} // namespace

// Tests of the feature-name table: its rows, the two maps built from them, and the look-up that
// completes a PARAM_ITEM by name or by identifier.
#include "core/FeatureNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Row {
    int32_t id;
    std::string name;
};

std::vector<Row> TableRows()
{
    std::vector<Row> rows;
    ForEachFeatureRow([&](int32_t id, const char* name) { rows.push_back({id, name}); });
    return rows;
}

// The maps as the application object fills them: the first insert of a key wins.
struct Maps {
    FeatureIdToName idToName;
    FeatureNameToId nameToId;
    Maps()
    {
        ForEachFeatureRow([&](int32_t id, const char* name) {
            idToName.emplace(id, name);
            nameToId.emplace(name, id);
        });
    }
};

const Maps& TheMaps()
{
    static const Maps maps;
    return maps;
}

PARAM_ITEM ByName(const char* name, uint32_t mode = 1)
{
    PARAM_ITEM item{};
    item.lMode = mode;
    item.lParamID = 0x7777;
    std::strncpy(item.szParamName, name, sizeof item.szParamName - 1);
    return item;
}

PARAM_ITEM ById(int32_t id)
{
    PARAM_ITEM item{};
    item.lMode = 0;
    item.lParamID = id;
    std::memset(item.szParamName, 'x', sizeof item.szParamName);
    return item;
}

RESULT_CODE Complete(PARAM_ITEM* item)
{
    return CompleteParamItem(TheMaps().idToName, TheMaps().nameToId, item);
}

TEST(FeatureTable, CountsAndDuplicates)
{
    const auto rows = TableRows();
    ASSERT_EQ(rows.size(), 494u);
    EXPECT_EQ(TheMaps().idToName.size(), 494u);  // identifiers all different
    EXPECT_EQ(TheMaps().nameToId.size(), 492u);

    std::map<std::string, std::vector<int32_t>> byName;
    for (const Row& row : rows) {
        EXPECT_FALSE(row.name.empty()) << std::hex << row.id;
        EXPECT_LE(row.name.size(), 38u) << row.name;
        byName[row.name].push_back(row.id);
    }
    std::map<std::string, std::vector<int32_t>> duplicates;
    for (const auto& [name, ids] : byName) {
        if (ids.size() > 1) {
            duplicates.emplace(name, ids);
        }
    }
    const std::map<std::string, std::vector<int32_t>> expected{
        {"SensorHeight", {0x1102, 0x3003}}, {"SensorWidth", {0x1101, 0x3002}}};
    EXPECT_EQ(duplicates, expected);
    EXPECT_EQ(TheMaps().nameToId.at("SensorWidth"), 0x1101);
    EXPECT_EQ(TheMaps().nameToId.at("SensorHeight"), 0x1102);
}

TEST(FeatureTable, RegistrationOrder)
{
    std::vector<int32_t> order;
    for (const Row& row : TableRows()) {
        order.push_back(row.id);
    }
    std::vector<int32_t> expected = order;
    std::sort(expected.begin(), expected.end());
    // 0x3100 and 0x3101 are registered after 0x3113.
    const auto first = std::find(expected.begin(), expected.end(), 0x3100);
    const auto last = std::find(expected.begin(), expected.end(), 0x3113);
    ASSERT_NE(first, expected.end());
    ASSERT_NE(last, expected.end());
    std::rotate(first, first + 2, last + 1);
    EXPECT_EQ(order, expected);
}

// In the categories 0x10 to 0x26 the low byte numbers the names from 0x01 without a gap, 0x2639
// apart; with the last identifiers below this pins every category's size.
TEST(FeatureTable, CategoriesAreConsecutive)
{
    std::map<int32_t, std::vector<int32_t>> categories;
    for (const auto& [id, name] : TheMaps().idToName) {
        if (id >= 0x1000 && id < 0x2700) {
            categories[id >> 8].push_back(id & 0xFF);
        }
    }
    ASSERT_EQ(categories.size(), 0x17u);
    for (const auto& [category, lows] : categories) {
        std::vector<int32_t> expected;
        for (int32_t low = 1; low <= lows.back(); ++low) {
            if ((category << 8 | low) != 0x2639) {
                expected.push_back(low);
            }
        }
        EXPECT_EQ(lows, expected) << "category 0x" << std::hex << category;
    }
}

TEST(FeatureTable, CategoryBoundaries)
{
    const std::vector<std::pair<int32_t, const char*>> rows{
        {0x1001, "DeviceType"},
        {0x1044, "TimestampLatchValue"},
        {0x1101, "SensorWidth"},
        {0x1132, "ImageCompressionJPEGFormatOption"},
        {0x1201, "AcquisitionMode"},
        {0x1222, "MultiSlopeExposureGradient"},
        {0x1301, "GainSelector"},
        {0x130E, "Gamma"},
        {0x1401, "LUTSelector"},
        {0x1405, "LUTValueAll"},
        {0x1501, "ColorTransformationSelector"},
        {0x1504, "ColorTransformationValue"},
        {0x1601, "LineSelector"},
        {0x160B, "UserOutputValueAllMask"},
        {0x1701, "CounterSelector"},
        {0x1714, "TimerTriggerActivation"},
        {0x1801, "EncoderSelector"},
        {0x180D, "EncoderValueAtReset"},
        {0x1901, "LogicBlockSelector"},
        {0x190A, "LogicBlockLUTSelector"},
        {0x1A01, "SoftwareSignalControl"},
        {0x1A03, "SoftwareSignalPulse"},
        {0x1B01, "ActionUnconditionalMode"},
        {0x1B06, "ActionGroupKey"},
        {0x1C01, "EventSelector"},
        {0x1C12, "EventTestTimestamp"},
        {0x1D01, "UserSetSelector"},
        {0x1D07, "UserSetFeatureEnable"},
        {0x1E01, "SequencerMode"},
        {0x1E0D, "SequencerTriggerActivation"},
        {0x1F01, "FileSelector"},
        {0x1F0A, "FileSize"},
        {0x2001, "SourceCount"},
        {0x2003, "SourceIDValue"},
        {0x2101, "TransferSelector"},
        {0x2115, "TransferStreamChannel"},
        {0x2201, "Scan3dExtractionSelector"},
        {0x2212, "Scan3dCoordinateReferenceValue"},
        {0x2301, "ChunkModeActive"},
        {0x233D, "ChunkScan3dCoordinateReferenceValue"},
        {0x2401, "TestPendingAck"},
        {0x2402, "TestEventGenerate"},
        {0x2501, "TLParamsLocked"},
        {0x2601, "PayloadSize"},
        {0x2638, "GevMCSP"},
        {0x263A, "GevStreamChannelSelector"},
        {0x264B, "GevSCZoneConfigurationLock"},
        {0x3000, "SensorOffsetH"},
        {0x3002, "SensorWidth"},
        {0x3003, "SensorHeight"},
        {0x3040, "SensorBitOuputLUT"},
        {0x3100, "ImageProcessBrightness"},
        {0x3101, "ImageProcessContrast"},
        {0x3113, "IOControlStrobePolarity"},
        {0x5001, "AcquisitionRate"},
        {0x5003, "BlockCount"},
    };
    const auto& idToName = TheMaps().idToName;
    for (const auto& [id, name] : rows) {
        const auto found = idToName.find(id);
        ASSERT_NE(found, idToName.end()) << std::hex << id;
        EXPECT_EQ(found->second, name) << std::hex << id;
    }
    EXPECT_EQ(idToName.begin()->first, 0x1001);
    EXPECT_EQ(idToName.rbegin()->first, 0x5003);
}

TEST(CompleteParamItem, ByName)
{
    const std::vector<std::pair<const char*, int32_t>> cases{
        {"Width", 0x1111},
        {"PixelFormat", 0x1122},
        {"ExposureTime", 0x121A},
        {"Gain", 0x1302},
        {"SensorWidth", 0x1101},
        {"SensorHeight", 0x1102},
        {"SensorBitOuputLUT", 0x3040},
        {"ImageProcessContrast", 0x3101},
        {"BlockCount", 0x5003},
        {"width", 0x1000},  // compared byte for byte
        {"SensorBitOutputLUT", 0x1000},
        {"Width ", 0x1000},
        {"Unknown", 0x1000},
    };
    for (const auto& [name, id] : cases) {
        PARAM_ITEM item = ByName(name);
        EXPECT_EQ(Complete(&item), RESULT_OK) << name;
        EXPECT_EQ(item.lParamID, id) << name;
        EXPECT_STREQ(item.szParamName, name);
    }
    PARAM_ITEM item = ByName("Gain", 0x80000000u);  // any mode but 0 names by name
    EXPECT_EQ(Complete(&item), RESULT_OK);
    EXPECT_EQ(item.lParamID, 0x1302);
}

TEST(CompleteParamItem, ByEmptyNameClearsIdentifier)
{
    PARAM_ITEM item = ByName("");
    item.szParamName[1] = 'G';  // only the first character decides
    EXPECT_EQ(Complete(&item), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(item.lParamID, 0);
}

// A name that fills its field without a NUL is read no further than the field.
TEST(CompleteParamItem, ByNameWithoutTerminator)
{
    auto item = std::make_unique<PARAM_ITEM>();
    item->lMode = 1;
    std::memset(item->szParamName, 'A', sizeof item->szParamName);
    EXPECT_EQ(Complete(item.get()), RESULT_OK);
    EXPECT_EQ(item->lParamID, 0x1000);
}

TEST(CompleteParamItem, ById)
{
    const std::vector<std::pair<int32_t, const char*>> cases{
        {0x1101, "SensorWidth"},
        {0x3002, "SensorWidth"},
        {0x3003, "SensorHeight"},
        {0x1111, "Width"},
        {0x263A, "GevStreamChannelSelector"},
    };
    for (const auto& [id, name] : cases) {
        PARAM_ITEM item = ById(id);
        EXPECT_EQ(Complete(&item), RESULT_OK) << std::hex << id;
        EXPECT_EQ(item.lParamID, id);
        EXPECT_STREQ(item.szParamName, name);
        // The name is copied with its NUL and nothing past it.
        const size_t length = std::strlen(name);
        EXPECT_TRUE(std::all_of(item.szParamName + length + 1, std::end(item.szParamName),
                                [](char c) { return c == 'x'; }));
    }
}

TEST(CompleteParamItem, ByUnknownIdEmptiesName)
{
    for (int32_t id : {0x2639, 0x0001, 0x0003, 0x0100, 0x0300, 0x1000, 0x1045, 0x3102, 0x5000, 0x5004, -1}) {
        PARAM_ITEM item = ById(id);
        EXPECT_EQ(Complete(&item), RESULT_NOT_SUPPORTED) << std::hex << id;
        EXPECT_EQ(item.lParamID, id);
        EXPECT_EQ(item.szParamName[0], '\0') << std::hex << id;
    }
}

TEST(CompleteParamItem, ByIdZeroLeavesRecordUnchanged)
{
    PARAM_ITEM item = ById(0);
    std::strcpy(item.szParamName, "Gain");
    const PARAM_ITEM before = item;
    EXPECT_EQ(Complete(&item), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(std::memcmp(&item, &before, sizeof item), 0);
}

TEST(CompleteParamItem, NullRecordIsRefused)
{
    EXPECT_EQ(Complete(nullptr), RESULT_INVALID_PARAMETER);
}

// Every row survives the round trip, and a second call on a completed record changes nothing.
TEST(CompleteParamItem, RoundTripAndSecondCall)
{
    for (const Row& row : TableRows()) {
        PARAM_ITEM item = ById(row.id);
        ASSERT_EQ(Complete(&item), RESULT_OK) << std::hex << row.id;
        ASSERT_EQ(item.szParamName, row.name);
        PARAM_ITEM again = item;
        EXPECT_EQ(Complete(&again), RESULT_OK);
        EXPECT_EQ(std::memcmp(&again, &item, sizeof item), 0) << row.name;

        item.lMode = 1;
        ASSERT_EQ(Complete(&item), RESULT_OK) << row.name;
        const int32_t expected = row.id == 0x3002 ? 0x1101 : row.id == 0x3003 ? 0x1102 : row.id;
        EXPECT_EQ(item.lParamID, expected) << row.name;
        again = item;
        EXPECT_EQ(Complete(&again), RESULT_OK);
        EXPECT_EQ(std::memcmp(&again, &item, sizeof item), 0) << row.name;
    }
}

TEST(CompleteParamItem, LookupsAddNoEntries)
{
    const Maps maps;
    const FeatureIdToName idsBefore = maps.idToName;
    const FeatureNameToId namesBefore = maps.nameToId;
    for (int32_t id = -2; id < 0x6000; ++id) {
        PARAM_ITEM item = ById(id);
        CompleteParamItem(maps.idToName, maps.nameToId, &item);
    }
    for (const char* name : {"width", "Nothing", "Gain2", "", " "}) {
        PARAM_ITEM item = ByName(name);
        CompleteParamItem(maps.idToName, maps.nameToId, &item);
    }
    EXPECT_EQ(maps.idToName.size(), 494u);
    EXPECT_EQ(maps.nameToId.size(), 492u);
    EXPECT_EQ(maps.idToName, idsBefore);
    EXPECT_EQ(maps.nameToId, namesBefore);
}

// The maps are read without a lock from any number of threads.
TEST(CompleteParamItem, ConcurrentLookups)
{
    const auto rows = TableRows();
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass) {
                for (const Row& row : rows) {
                    PARAM_ITEM item = ById(row.id);
                    if (Complete(&item) != RESULT_OK || item.szParamName != row.name) {
                        ++failures[t];
                    }
                    item.lMode = 1;
                    if (Complete(&item) != RESULT_OK || item.lParamID == 0x1000) {
                        ++failures[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace

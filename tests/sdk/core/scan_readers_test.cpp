// Device information read while scans run in the same process: every plugged camera reads on
// line whatever moment the read meets the scan, and (under the thread sanitizer) the scan's
// stores and the reads never race.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TableFixture.h"
#include "zkr/emu/usb_bus.h"

namespace {

class ScanReaders : public TableTest {};

TEST_F(ScanReaders, APluggedCameraNeverReadsOffLineDuringAScan)
{
    std::vector<std::string> serials;
    for (int32_t s = 7001; s <= 7004; ++s) {
        Drn(s);
        serials.push_back(std::to_string(s));
    }
    auto& bus = zkr::emu::UsbBus::Instance();
    for (const char* serial : {"ZA000201", "ZA000202"}) {
        zkr::emu::UsbCameraConfig config;
        config.serial = serial;
        config.product = "PX_K0310M";
        ASSERT_NE(bus.Add(config), nullptr);
        serials.push_back(serial);
    }
    ASSERT_EQ(Scan(), serials.size());
    const uint32_t families[] = {FAMILY_DRN, FAMILY_DRN, FAMILY_DRN, FAMILY_DRN, FAMILY_USB, FAMILY_USB};

    std::atomic<bool> scanning{true};
    std::atomic<uint64_t> reads{0}, offLine{0}, failed{0}, lateReads{0};
    std::vector<std::thread> readers;
    // By global index, by serial in any family and in the camera's own, and by index in the DRN
    // list, which a camera plugged in during the scans joins.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (scanning.load()) {
                for (size_t i = 0; i <= serials.size(); ++i) {
                    DeviceInfo info{};
                    const int32_t index = int32_t(i);
                    RESULT_CODE r = RESULT_INVALID_PARAMETER;
                    if (t == 3)
                        r = KX_DeviceGetInfo(&index, &info, DEVICE_INDEX, FAMILY_DRN);
                    else if (i == serials.size())
                        continue;
                    else if (t == 0)
                        r = KX_DeviceGetInfo(&index, &info, DEVICE_INDEX, FAMILY_ANY);
                    else
                        r = KX_DeviceGetInfo(serials[i].c_str(), &info, DEVICE_SN, t == 1 ? FAMILY_ANY : families[i]);
                    const bool late = t == 3 && i >= 4; // the late camera, or past the DRN list
                    if (r != RESULT_OK) {
                        if (!late)
                            failed.fetch_add(1);
                        continue;
                    }
                    reads.fetch_add(1);
                    lateReads.fetch_add(late ? 1 : 0);
                    if (info.OnLineStatus != 1)
                        offLine.fetch_add(1);
                }
            }
        });
    // Scans of all families and of each one, as programs run them.
    const uint32_t scanned[] = {FAMILY_ANY, FAMILY_DRN, FAMILY_USB};
    for (int i = 0; i < 2000; ++i) {
        if (i == 1000)
            Drn(7005);
        uint8_t n = 0;
        ASSERT_EQ(KX_DeviceScan(&n, scanned[i % 3]), RESULT_OK);
    }
    scanning = false;
    for (auto& reader : readers)
        reader.join();

    EXPECT_GT(lateReads.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(offLine.load(), 0u) << "of " << reads.load() << " answers";
    for (uint32_t g = 0; g <= serials.size(); ++g)
        EXPECT_EQ(Table().m_DevList[g].OnLineStatus, 1u) << g;
}

} // namespace

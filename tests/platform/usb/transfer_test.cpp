// Bulk-in reads against other threads: an abort or a close ends a blocked read at once, an
// unplug fails it, and a read started after an abort is not affected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "wait_until.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/usb/usb.h"

using namespace zkr;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

namespace {

class BlockedRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu::UsbCameraConfig c;
        c.serial = "T1";
        c.product = "PX_K0860M";
        camera = emu::UsbBus::Instance().Add(c);
        ASSERT_TRUE(camera);
        device = usb::OpenDevice(0x04B4, 0);
        ASSERT_TRUE(device);
        device->SetBulkTimeout(10000);  // the stream is off: a read waits this long unless ended
    }
    void TearDown() override
    {
        device.reset();
        emu::UsbBus::Instance().RemoveAll();
    }
    // Starts a read on another thread and gives it time to block.
    std::future<std::pair<bool, double>> StartRead()
    {
        auto f = std::async(std::launch::async, [this] {
            uint8_t buffer[4096];
            uint32_t got = 0;
            const auto t0 = Clock::now();
            const bool ok = device->BulkIn(buffer, sizeof buffer, got);
            return std::make_pair(ok, MsSince(t0));
        });
        EXPECT_TRUE(zkr::test::WaitUntil([&] { return camera->PendingBulkReads() > 0; })) << "the read did not block";
        return f;
    }

    std::shared_ptr<emu::UsbCamera> camera;
    std::unique_ptr<usb::Device> device;
};

TEST_F(BlockedRead, AbortEndsItAtOnce)
{
    auto read = StartRead();
    const auto t0 = Clock::now();
    device->Abort();
    const auto [ok, ms] = read.get();
    EXPECT_FALSE(ok);
    EXPECT_LT(MsSince(t0), 500.0);
    EXPECT_LT(ms, 1000.0);

    // The abort does not stick: a later read waits for its data again.
    device->SetBulkTimeout(20);
    uint8_t buffer[64];
    uint32_t got = 0;
    const auto t1 = Clock::now();
    EXPECT_FALSE(device->BulkIn(buffer, sizeof buffer, got));
    EXPECT_GE(MsSince(t1), 15.0);
}

TEST_F(BlockedRead, CloseEndsItAndNothingReachesTheCameraAfterwards)
{
    auto read = StartRead();
    device->Close();
    EXPECT_FALSE(read.get().first);
    EXPECT_EQ(camera->OpenSessions(), 0u);
    uint32_t n = 0;
    EXPECT_FALSE(device->ControlOut({usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, n));
    EXPECT_EQ(camera->StaleSessionUses(), 0u);
}

TEST_F(BlockedRead, UnplugFailsItAndLaterTransfers)
{
    auto read = StartRead();
    emu::UsbBus::Instance().Unplug(camera);
    EXPECT_FALSE(read.get().first);
    uint32_t n = 0;
    EXPECT_FALSE(device->ControlOut({usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, n));
    // A replug is a new attachment: the old device stays dead, a new open works.
    emu::UsbBus::Instance().Replug(camera);
    n = 0;
    EXPECT_FALSE(device->ControlOut({usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, n));
    auto again = usb::OpenDevice(0x04B4, 0);
    ASSERT_TRUE(again);
    n = 0;
    EXPECT_TRUE(again->ControlOut({usb::RequestType::Vendor, 0x57, 0, 0}, nullptr, n));
}

TEST_F(BlockedRead, ManyThreadsAbortAndCloseWhileReading)
{
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([this] {
            uint8_t buffer[256];
            uint32_t got;
            while (device->IsOpen())
                device->BulkIn(buffer, sizeof buffer, got);
        });
    for (int i = 0; i < 20; ++i) {
        device->Abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device->Close();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(camera->StaleSessionUses(), 0u);
}

} // namespace

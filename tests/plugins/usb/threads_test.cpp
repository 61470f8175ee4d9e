// The endpoint locks against several threads: register exchanges never interleave at the
// camera, an abort ends a blocked bulk read at once, and a camera lost mid-exchange fails
// cleanly with no transfer reaching the closed device.
#include <chrono>
#include <thread>

#include "camera_fixture.h"
#include "wait_until.h"

using namespace zkr;
using emu::ControlFault;
using emu::UsbRequest;
using Steady = std::chrono::steady_clock;

namespace {

class Threads : public test::CameraTest {};

TEST_F(Threads, RegisterExchangesNeverInterleave)
{
    Connect("PX_K4100C");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 200; ++i) {
                const uint16_t reg = uint16_t(0xFF40 + t);
                if (camera->RegValueSet(0, reg, i) != RESULT_OK)
                    ++failures;
                uint32_t v = 0;
                if (camera->RegValueGet(0, reg, &v) != RESULT_OK || v != i)
                    ++failures;
                if (t == 0 && !camera->ResetFifo())
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(model->InterleaveErrors(), 0u);
    // On the wire every command is followed by its reply before anything else comes.
    const std::vector<UsbRequest> log = model->Requests();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == UsbRequest::Kind::ControlOut && log[i].request == 0x01) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_EQ(log[i + 1].kind, UsbRequest::Kind::ControlIn);
            EXPECT_EQ(log[i + 1].request, 0x81);
        }
    }
}

TEST_F(Threads, AbortEndsABlockedBulkReadAtOnce)
{
    Connect("PX_K0310M");
    camera->SetBulkTimeout(10000);  // the stream is off: the read waits until ended
    std::atomic<bool> done{false};
    bool ok = true;
    uint32_t received = 1;
    std::thread reader([&] {
        std::vector<uint8_t> buffer(2 * 0x400000);
        ok = camera->ReadBulkData(buffer.data(), uint32_t(buffer.size()), &received);
        done = true;
    });
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return model->PendingBulkReads() > 0; })) << "the read did not block";
    EXPECT_FALSE(done.load());
    // Register traffic goes on while the bulk lock is held.
    EXPECT_EQ(camera->RegValueSet(0, 0xFF17, 1), RESULT_OK);
    const auto t0 = Steady::now();
    camera->AbortBulkTransfers();
    reader.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count(), 500);
    EXPECT_FALSE(ok);
    EXPECT_EQ(received, 0u);
}

TEST_F(Threads, CloseNeverWaitsOutABulkTimeOut)
{
    Connect("PX_K0310M");
    camera->SetBulkTimeout(10000);
    std::atomic<bool> stop{false};
    // Read after read, as a capture thread does: each one would wait 10 s for a frame.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(0x400000);
        while (!stop) {
            uint32_t received = 0;
            camera->ReadBulkData(buffer.data(), uint32_t(buffer.size()), &received);
        }
    });
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return model->PendingBulkReads() > 0; })) << "the read did not block";
    const auto t0 = Steady::now();
    camera->CloseUsbDevice();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count(), 500);
    stop = true;
    reader.join();
    EXPECT_EQ(model->OpenSessions(), 0u);
    EXPECT_EQ(model->StaleSessionUses(), 0u);
}

TEST_F(Threads, CameraUnpluggedBetweenCommandAndReply)
{
    Connect("PX_K0860M");
    // The command goes out, then the cable goes before the reply is fetched.
    model->InjectControlFault({ControlFault::Kind::Unplug, 0x81});
    EXPECT_EQ(camera->RegValueSet(0, 0xFF17, 9), RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(Logged("ZKRUSB::WriteFPGA(0xFF17=0x00000009)->(Read failed) !"));
    EXPECT_FALSE(model->Plugged());
    uint32_t value = 5;
    EXPECT_EQ(camera->RegValueGet(0, 0xFF17, &value), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 0u);  // the exchange began: the value was cleared
    // Then the removal handling: lost, and the device closed.
    camera->m_bLost = 1;
    camera->CloseUsbDevice();
    model->ClearRequests();
    value = 5;
    EXPECT_EQ(camera->RegValueGet(0, 0xFF17, &value), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 5u);  // refused before the exchange
    EXPECT_EQ(camera->RegValueSet(1, 0x10, 1), RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(model->StaleSessionUses(), 0u);
}

TEST_F(Threads, CameraLostMidExchange)
{
    emu::UsbCameraConfig config;
    config.frameRate = 0;
    Connect("PX_K0310M", config);
    camera->SetBulkTimeout(10000);
    std::atomic<bool> stop{false};
    std::atomic<int> afterLoss{0}, okAfterLoss{0};
    std::atomic<bool> lost{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                uint32_t v;
                const bool wasLost = lost.load();
                const RESULT_CODE r = t == 0 ? camera->RegValueSet(0, 0xFF17, 3) : camera->RegValueGet(0, 0xFF00, &v);
                if (wasLost) {
                    ++afterLoss;
                    okAfterLoss += r == RESULT_OK ? 1 : 0;
                    EXPECT_EQ(r, RESULT_NOT_SUPPORTED);
                }
            }
        });
    threads.emplace_back([&] {
        std::vector<uint8_t> buffer(2 * 0x400000);
        while (!stop) {
            uint32_t received = 0;
            camera->ReadBulkData(buffer.data(), uint32_t(buffer.size()), &received);
        }
    });
    camera->RestartStream();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The removal: the cable goes, then the device object takes the lost state, aborts bulk-in
    // and closes the device under both endpoint locks.
    emu::UsbBus::Instance().Unplug(model);
    camera->m_bConnected = 0;
    camera->m_bLost = 1;
    camera->CloseUsbDevice();
    lost = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(afterLoss.load(), 0);
    EXPECT_EQ(okAfterLoss.load(), 0);
    EXPECT_EQ(model->StaleSessionUses(), 0u);
    EXPECT_EQ(model->OpenSessions(), 0u);

    // The camera comes back: the reconnection opens it again and traffic passes.
    emu::UsbBus::Instance().Replug(model);
    auto device = usbcam::CZKRUSBCamera::OpenRecordedDevice(record);
    ASSERT_TRUE(device);
    camera->AttachUsbDevice(std::move(device));
    camera->m_bConnected = 1;
    EXPECT_EQ(camera->RegValueSet(0, 0xFF17, 4), RESULT_OK);
    camera->m_bLost = 0;
    uint32_t v = 0;
    EXPECT_EQ(camera->RegValueGet(0, 0xFF17, &v), RESULT_OK);
    EXPECT_EQ(v, 4u);
}

} // namespace

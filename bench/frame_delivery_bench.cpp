// Frame delivery: frames and bytes per second that reach a frame callback from an emulated USB3
// camera through KX_SetFrameCallback and KX_CaptureStart, beside memcpy of frames of the same
// size into a ring of eight buffers, in the same run. The camera produces frames as fast as they
// are read, so what is measured is the SDK's path: bulk reads, checks and the hand-over.
//
// Each iteration is a batch of frames; the harness polls the callback's count, so no hand-over of
// its own is measured. Counters: frames/s and bytes/s, and per run the frames the
// plug-in accepted but did not hand to the callback (drops) and the frames the camera sent that
// failed or went missing (errors). The ratios against memcpy are printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"
#include "zkr/usb/usb.h"

namespace {

struct Shape {
    const char* name;
    const char* product;
    uint32_t niosDeviceId;
    uint32_t width, height; // 0: the full sensor
    int32_t pixelBits;
};

const Shape kShapes[] = {
    {"640x480_Mono8", "PX_K4100M", 0xC007, 640, 480, 8},
    {"5472x3648_BayerRG12", "PX_K4100C", 0xC002, 0, 0, -1},
};

constexpr uint64_t kBatch = 64;

struct Rates {
    double framesPerSecond = 0;
    double bytesPerSecond = 0;
    double drops = 0;
};
std::map<std::string, Rates> g_delivery, g_memcpy, g_camera;

// What the callback sees; it runs on the plug-in's processing thread. The callback takes no lock
// and wakes nobody: the waiting thread polls. A wake-up from the callback costs the processing
// thread several microseconds, longer than a small frame's period, and the plug-in then skips
// the frames that came meanwhile (they would count as its drops).
struct Receiver {
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint32_t> lastNumber{0};
    std::atomic<uint32_t> size{0};
    uint64_t touch = 0; // processing thread only

    static void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
    {
        auto& r = *static_cast<Receiver*>(user);
        r.touch += uint64_t(frame.Buffer[0]) + frame.Buffer[frame.Size - 1];
        r.lastNumber.store(frame.FrameNumber);
        r.size.store(frame.Size);
        r.delivered.fetch_add(1);
    }

    // Frames that come while the waiter sleeps are counted all the same, so the poll step does
    // not bias the rate.
    bool WaitFor(uint64_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (delivered.load() < count) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
};

void Delivery(benchmark::State& state, const Shape& shape)
{
    auto& bus = zkr::emu::UsbBus::Instance();
    bus.RemoveAll();
    zkr::emu::UsbCameraConfig config;
    config.serial = std::string("ZB") + std::to_string(&shape - kShapes);
    config.product = shape.product;
    config.niosDeviceId = shape.niosDeviceId;
    config.sensorType = shape.niosDeviceId; // the NIOS id picks the sensor of these models
    config.width = shape.width;
    config.height = shape.height;
    config.pixelBits = shape.pixelBits;
    config.frameRate = 0; // as fast as read
    auto camera = bus.Add(config);
    uint8_t count = 0;
    DEVICE_HANDLE device = nullptr;
    if (!camera || KX_DeviceScan(&count, FAMILY_USB) != RESULT_OK ||
        KX_DeviceOpen(config.serial.c_str(), &device, DEVICE_SN, FAMILY_USB) != RESULT_OK) {
        state.SkipWithError("the emulated camera does not open");
        return;
    }
    auto receiver = std::make_unique<Receiver>();
    KX_SetFrameCallback(device, Receiver::OnFrame, receiver.get(), FRAME_CALLBACK_RAW);
    KX_CaptureStart(device);
    if (!receiver->WaitFor(2)) {
        state.SkipWithError("no frames");
    } else {
        // The count is read before the frame number here and after it at the end, so a frame that
        // comes between the two reads cannot show as a drop.
        const uint64_t startDelivered = receiver->delivered.load();
        const uint32_t startNumber = receiver->lastNumber.load();
        uint64_t target;
        const uint64_t startSent = camera->FramesSent();
        target = startDelivered;
        for (auto _ : state) {
            target += kBatch;
            if (!receiver->WaitFor(target)) {
                state.SkipWithError("delivery stalled");
                break;
            }
        }
        const uint64_t sent = camera->FramesSent() - startSent;
        const uint32_t endNumber = receiver->lastNumber.load();
        const uint64_t delivered = receiver->delivered.load() - startDelivered;
        const uint64_t accepted = endNumber - startNumber;
        const double bytes = double(delivered) * receiver->size.load();
        state.counters["frames/s"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
        state.counters["bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
        state.counters["drops"] = double(accepted > delivered ? accepted - delivered : 0);
        // The frame in flight at the end was sent but not yet accepted.
        state.counters["errors"] = double(sent > accepted + 1 ? sent - accepted - 1 : 0);
        state.counters["frame_bytes"] = receiver->size.load();
        state.SetBytesProcessed(int64_t(bytes));
    }
    KX_CaptureStop(device);
    KX_DeviceClose(&device);
    bus.RemoveAll();
}

// The image size the camera of a shape sends, as the delivery run reports it.
size_t FrameBytes(const Shape& shape)
{
    const zkr::emu::SensorSize full = zkr::emu::MaxSensorSize(shape.niosDeviceId);
    const uint64_t w = shape.width ? shape.width : full.width;
    const uint64_t h = shape.height ? shape.height : full.height;
    return size_t(w * h * (shape.pixelBits == 8 ? 1 : 2));
}

void Memcpy(benchmark::State& state, const Shape& shape)
{
    const size_t bytes = FrameBytes(shape);
    std::vector<uint8_t> source(bytes);
    for (size_t i = 0; i < bytes; ++i)
        source[i] = uint8_t(i * 13 + i / 640);
    std::vector<std::unique_ptr<uint8_t[]>> ring;
    for (int i = 0; i < 8; ++i) {
        ring.emplace_back(new uint8_t[bytes + 1024]);
        std::memset(ring.back().get(), 0, bytes + 1024); // resident, as the plug-in's ring is once used
    }
    uint64_t n = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < kBatch; ++i) {
            uint8_t* dst = ring[n++ % 8].get();
            std::memcpy(dst, source.data(), bytes);
            benchmark::DoNotOptimize(dst);
            benchmark::ClobberMemory();
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(double(n) * double(bytes), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(double(n) * double(bytes)));
}

// The emulated camera alone: bulk reads of whole frames through the USB layer in a loop, with no
// SDK in between. Shows how much of the delivery rate the camera itself allows.
bool WriteRegister(zkr::usb::Device& device, uint16_t address, uint32_t value)
{
    uint8_t packet[16] = {0xA0, 0, 0, uint8_t(address >> 8), uint8_t(address), 0x0D, 0x0A, 0xA1,
                          uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value), 0x0D, 0x0A, 0, 0};
    uint32_t length = 16;
    if (!device.ControlOut({zkr::usb::RequestType::Class, 0x01, 0, 0}, packet, length))
        return false;
    uint8_t reply[16];
    length = 16;
    return device.ControlIn({zkr::usb::RequestType::Class, 0x81, 0, 0}, reply, length) && length == 16;
}

void Camera(benchmark::State& state, const Shape& shape)
{
    auto& bus = zkr::emu::UsbBus::Instance();
    bus.RemoveAll();
    zkr::emu::UsbCameraConfig config;
    config.serial = "ZC" + std::to_string(&shape - kShapes);
    config.product = shape.product;
    config.niosDeviceId = shape.niosDeviceId;
    config.sensorType = shape.niosDeviceId;
    config.width = shape.width;
    config.height = shape.height;
    config.pixelBits = shape.pixelBits;
    config.frameRate = 0;
    auto camera = bus.Add(config);
    const zkr::emu::SensorSize full = zkr::emu::MaxSensorSize(shape.niosDeviceId);
    const uint32_t width = shape.width ? shape.width : full.width;
    const uint32_t height = shape.height ? shape.height : full.height;
    const size_t image = FrameBytes(shape);
    const uint32_t readLength = uint32_t((image + 1107) & ~size_t(1023));
    std::unique_ptr<zkr::usb::Device> device;
    const auto listed = zkr::usb::ListDevices(zkr::emu::kUsbVendorId);
    for (uint32_t i = 0; i < listed.size() && !device; ++i)
        if (listed[i].serial == config.serial)
            device = zkr::usb::OpenDevice(zkr::emu::kUsbVendorId, i);
    if (!camera || !device || !WriteRegister(*device, 0x0B61, width) || !WriteRegister(*device, 0x0B62, height) ||
        !WriteRegister(*device, 0x0B60, 1)) {
        state.SkipWithError("the emulated camera does not stream");
        bus.RemoveAll();
        return;
    }
    std::vector<std::unique_ptr<uint8_t[]>> ring;
    for (int i = 0; i < 8; ++i)
        ring.emplace_back(new uint8_t[readLength]);
    uint64_t n = 0, bad = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < kBatch; ++i) {
            uint8_t* slot = ring[n++ % 8].get();
            uint64_t got = 0;
            bool ok = true;
            for (uint32_t off = 0; ok && off < readLength;) { // transfers of at most 4 MiB, as the plug-in reads
                uint32_t part = std::min<uint32_t>(readLength - off, 0x400000), received = 0;
                ok = device->BulkIn(slot + off, part, received);
                got += received;
                off += received;
                if (received < part)
                    break;
            }
            bad += !ok || got != image + 84;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(double(n) * double(image), benchmark::Counter::kIsRate);
    state.counters["errors"] = double(bad);
    WriteRegister(*device, 0x0B60, 0);
    device->Close();
    bus.RemoveAll();
}

// Keeps each benchmark's best run for the ratio lines. On a shared machine other load only ever
// slows a run down, so with --benchmark_repetitions (and
// --benchmark_enable_random_interleaving, which mixes the repetitions of the three kinds) the
// best runs are the ones to compare.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            auto rate = [&](const char* key) {
                auto it = run.counters.find(key);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            for (const Shape& shape : kShapes) {
                if (name.find(shape.name) == std::string::npos)
                    continue;
                Rates& r = name.rfind("Delivery", 0) == 0 ? g_delivery[shape.name]
                           : name.rfind("Camera", 0) == 0 ? g_camera[shape.name]
                                                          : g_memcpy[shape.name];
                if (rate("bytes/s") > r.bytesPerSecond)
                    r = {rate("frames/s"), rate("bytes/s"), rate("drops")};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("ZKR_EMULATED_CAMERAS", "", 1); // only the cameras made here
    for (const Shape& shape : kShapes) {
        benchmark::RegisterBenchmark((std::string("Delivery/") + shape.name).c_str(), Delivery, shape)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("Memcpy/") + shape.name).c_str(), Memcpy, shape)
            ->UseRealTime()
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("Camera/") + shape.name).c_str(), Camera, shape)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFrame delivery to the callback, as a share of memcpy of the same frames (target: at "
                "least 80%%)\nand of the emulated camera read alone:\n");
    for (const Shape& shape : kShapes) {
        const Rates& d = g_delivery[shape.name];
        const Rates& m = g_memcpy[shape.name];
        const Rates& c = g_camera[shape.name];
        if (m.bytesPerSecond > 0 && c.bytesPerSecond > 0)
            std::printf("  %-22s delivery %9.1f frames/s (%.0f drops), memcpy %9.1f, camera alone %9.1f: %5.1f%% of "
                        "memcpy, %5.1f%% of the camera\n",
                        shape.name, d.framesPerSecond, d.drops, m.framesPerSecond, c.framesPerSecond,
                        100.0 * d.bytesPerSecond / m.bytesPerSecond, 100.0 * d.bytesPerSecond / c.bytesPerSecond);
    }
    benchmark::Shutdown();
    return 0;
}

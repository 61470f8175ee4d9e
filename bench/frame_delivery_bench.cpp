// Frame delivery: frames and bytes per second that reach a frame callback from an emulated USB3
// camera through KX_SetFrameCallback and KX_CaptureStart, beside memcpy of frames of the same
// size into a ring of eight buffers, in the same run. The camera produces frames as fast as they
// are read, so what is measured is the SDK's path: bulk reads, checks and the hand-over.
//
// Each iteration is one frame. Counters: frames/s and bytes/s, and per run the frames the
// plug-in accepted but did not hand to the callback (drops) and the frames the camera sent that
// failed or went missing (errors). The ratios against memcpy are printed at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KX_SDK.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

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

struct Rates {
    double framesPerSecond = 0;
    double bytesPerSecond = 0;
};
std::map<std::string, Rates> g_delivery, g_memcpy;

// What the callback sees; it runs on the plug-in's processing thread.
struct Receiver {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t delivered = 0;
    uint32_t firstNumber = 0;
    uint32_t lastNumber = 0;
    uint32_t size = 0;
    uint64_t touch = 0;

    static void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
    {
        auto& r = *static_cast<Receiver*>(user);
        const uint64_t touched = uint64_t(frame.Buffer[0]) + frame.Buffer[frame.Size - 1];
        {
            std::lock_guard lock(r.mutex);
            if (r.delivered++ == 0)
                r.firstNumber = frame.FrameNumber;
            r.lastNumber = frame.FrameNumber;
            r.size = frame.Size;
            r.touch += touched;
        }
        r.cv.notify_all();
    }

    bool WaitFor(uint64_t count)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered >= count; });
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
        uint64_t startDelivered, target;
        uint32_t startNumber;
        {
            std::lock_guard lock(receiver->mutex);
            startDelivered = receiver->delivered;
            startNumber = receiver->lastNumber;
        }
        const uint64_t startSent = camera->FramesSent();
        target = startDelivered;
        for (auto _ : state) {
            if (!receiver->WaitFor(++target)) {
                state.SkipWithError("delivery stalled");
                break;
            }
        }
        const uint64_t sent = camera->FramesSent() - startSent;
        std::lock_guard lock(receiver->mutex);
        const uint64_t delivered = receiver->delivered - startDelivered;
        const uint64_t accepted = receiver->lastNumber - startNumber;
        const double bytes = double(delivered) * receiver->size;
        state.counters["frames/s"] = benchmark::Counter(double(delivered), benchmark::Counter::kIsRate);
        state.counters["bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
        state.counters["drops"] = double(accepted > delivered ? accepted - delivered : 0);
        // The frame in flight at the end was sent but not yet accepted.
        state.counters["errors"] = double(sent > accepted + 1 ? sent - accepted - 1 : 0);
        state.counters["frame_bytes"] = receiver->size;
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
        uint8_t* dst = ring[n++ % 8].get();
        std::memcpy(dst, source.data(), bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(double(n) * double(bytes), benchmark::Counter::kIsRate);
    state.counters["frame_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(double(n) * double(bytes)));
}

// Keeps each benchmark's last result for the ratio lines.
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
                Rates& r = name.rfind("Delivery", 0) == 0 ? g_delivery[shape.name] : g_memcpy[shape.name];
                r = {rate("frames/s"), rate("bytes/s")};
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
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFrame delivery against memcpy of the same frames (target: at least 80%%):\n");
    for (const Shape& shape : kShapes) {
        const Rates& d = g_delivery[shape.name];
        const Rates& m = g_memcpy[shape.name];
        if (m.bytesPerSecond > 0)
            std::printf("  %-22s %8.1f frames/s vs %8.1f: %5.1f%%\n", shape.name, d.framesPerSecond,
                        m.framesPerSecond, 100.0 * d.bytesPerSecond / m.bytesPerSecond);
    }
    benchmark::Shutdown();
    return 0;
}

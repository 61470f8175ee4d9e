// Frame delivery from emulated USB3 cameras to a frame callback through KX_SetFrameCallback and
// KX_CaptureStart, beside references measured in the same run:
//
//   Paced      one 640x480 Mono8 camera at 1000 frames/s, a trivial callback: the process's CPU
//              time per delivered frame, the frames the plug-in accepted but never handed to the
//              callback (drops), and the callback's latency from the frame's end (the moment the
//              camera finished the transfer) as p50 and p99. The emulated camera sends on the
//              absolute times its frames are due, so a frame that leaves late does not bring the
//              next one early; should two frames still leave back to back (a reader preempted for
//              most of a period), the callbacks get the newest and the first of the pair is
//              skipped. Such frames are counted apart, and so are the drops of the others.
//   Paced x4   four such cameras at once: the same figures, and the CPU against one camera's.
//   FreeRun    cameras that send as fast as they are read (640x480 Mono8 and 5472x3648 12-bit):
//              frames and bytes per second delivered.
//   Copy       the reference: one frame copied into a ring of eight frame buffers, by memcpy of
//              the whole frame and by memcpy in 2 KiB pieces. Whole-frame memcpy of some sizes
//              takes glibc's "rep movsb" path, which on some processors runs at a third of the
//              bandwidth the vector loop reaches; the faster of the two is the reference, so the
//              reference is never the crippled one.
//   Camera     the emulated camera read alone through the USB layer, with no SDK in between,
//              paced and free-running: its transfer copy stands for what hardware does by DMA,
//              so its CPU is part of every delivery figure.
//   Wake-up    a thread that sleeps until an absolute time once a millisecond and does nothing
//              else: the CPU one timed wake-up costs on this machine. A paced delivery has at
//              least two wake-ups a frame (the capture thread's for the camera's frame, the
//              processing thread's for the capture thread's hand-over), so this bounds from
//              below what any hand-over between two threads costs.
//
// The paced cases also split the process's CPU by thread: the capture thread (which runs the
// emulated camera's transfer), the processing thread (which runs the callback) and the rest,
// with each thread's wake-ups (voluntary context switches) per frame.
//
// Every case runs once per round and the rounds interleave the cases, each round in another
// order, so slow spells of a shared machine spread over all of them. Each figure is the median
// over the rounds with its spread (lowest to highest), never the best round; each ratio is
// formed within one round, against the reference measured in that round, and then summarised the
// same way.
//
// Run: build/default/bin/bench_frame_delivery [--rounds N] (default 5).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Leader and trailer of a frame on the wire.
constexpr uint32_t kFrameOverheadBytes = 84;
constexpr size_t kMaxFramesRecorded = 1u << 16;

int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A thread's CPU in nanoseconds and its voluntary context switches (its waits), from /proc.
struct ThreadUse {
    double cpuNs = 0;
    double waits = 0;
};

ThreadUse ReadThreadUse(long tid)
{
    ThreadUse use;
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::ifstream(dir + "/schedstat") >> use.cpuNs;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            use.waits = std::atof(line.c_str() + 24);
    return use;
}

long ThisThreadId() { return long(syscall(SYS_gettid)); }

template <class T> void KeepAlive(T* p) { asm volatile("" : : "g"(p) : "memory"); }

struct Shape {
    const char* name;
    const char* product;
    uint32_t niosDeviceId;
    uint32_t width, height; // 0: the full sensor
    int32_t pixelBits;
};

const Shape kSmall{"640x480_Mono8", "PX_K4100M", 0xC007, 640, 480, 8};
const Shape kLarge{"5472x3648_12bit", "PX_K4100C", 0xC002, 0, 0, -1};

uint32_t ShapeWidth(const Shape& s) { return s.width ? s.width : zkr::emu::MaxSensorSize(s.niosDeviceId).width; }
uint32_t ShapeHeight(const Shape& s) { return s.height ? s.height : zkr::emu::MaxSensorSize(s.niosDeviceId).height; }
size_t FrameBytes(const Shape& s) { return size_t(ShapeWidth(s)) * ShapeHeight(s) * (s.pixelBits == 8 ? 1 : 2); }

zkr::emu::UsbCameraConfig ConfigFor(const Shape& shape, const std::string& serial, int32_t frameRate)
{
    zkr::emu::UsbCameraConfig config;
    config.serial = serial;
    config.product = shape.product;
    config.niosDeviceId = shape.niosDeviceId;
    config.sensorType = shape.niosDeviceId; // the NIOS id picks the sensor of these models
    config.width = shape.width;
    config.height = shape.height;
    config.pixelBits = shape.pixelBits;
    config.frameRate = frameRate; // 0: as fast as read
    return config;
}

// One figure per round, summarised.
struct Summary {
    double median = 0, low = 0, high = 0;
    bool valid = false;
};

Summary Summarise(std::vector<double> v)
{
    Summary s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    s.valid = true;
    return s;
}

double Percentile(std::vector<int64_t>& v, double p)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    return double(v[k]);
}

// ---- delivery through the SDK

// One camera with its callback's record. The camera's request hook notes when each whole frame
// left the camera; the plug-in numbers the frames of an acquisition from 1 in the same order, so
// the callback finds its frame's end by FrameInfo.FrameNumber.
struct Rig {
    std::shared_ptr<zkr::emu::UsbCamera> camera;
    DEVICE_HANDLE device = nullptr;
    uint32_t wireBytes = 0;
    std::unique_ptr<std::atomic<int64_t>[]> ends{new std::atomic<int64_t>[kMaxFramesRecorded]};
    std::unique_ptr<std::atomic<bool>[]> handed{new std::atomic<bool>[kMaxFramesRecorded]};
    std::atomic<uint32_t> completed{0};

    std::atomic<uint64_t> delivered{0};
    std::atomic<uint32_t> lastNumber{0};
    std::atomic<uint32_t> size{0};
    std::atomic<bool> measuring{false};
    std::vector<int64_t> latencies; // processing thread only while measuring
    uint64_t touch = 0;
    std::atomic<long> captureTid{0}, processTid{0};

    static void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
    {
        const int64_t now = NowNs();
        auto& r = *static_cast<Rig*>(user);
        if (r.processTid.load(std::memory_order_relaxed) == 0)
            r.processTid.store(ThisThreadId());
        r.touch += uint64_t(frame.Buffer[0]) + frame.Buffer[frame.Size - 1];
        const uint32_t index = frame.FrameNumber - 1;
        if (index < kMaxFramesRecorded)
            r.handed[index].store(true, std::memory_order_relaxed);
        if (r.measuring.load(std::memory_order_relaxed) && index < kMaxFramesRecorded &&
            r.latencies.size() < r.latencies.capacity()) {
            const int64_t end = r.ends[index].load(std::memory_order_acquire);
            if (end != 0)
                r.latencies.push_back(now - end);
        }
        r.lastNumber.store(frame.FrameNumber);
        r.size.store(frame.Size);
        r.delivered.fetch_add(1);
    }

    bool WaitFor(uint64_t count, std::chrono::milliseconds timeout = 10s) const
    {
        const auto deadline = Clock::now() + timeout;
        while (delivered.load() < count) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

struct DeliveryFigures {
    double cpuPerFrameUs = 0;   // the process's CPU per delivered frame
    double cores = 0;           // the process's CPU per second of wall time
    double framesPerSecond = 0; // delivered, all cameras
    double bytesPerSecond = 0;
    double sentPerSecond = 0;   // per camera
    double dropShare = 0;       // accepted but not delivered, of accepted
    double errors = 0;          // sent but not accepted
    double p50Us = 0, p99Us = 0;
    double burstShare = 0;      // frames that left the camera within a tenth of a period of the one before
    double evenDropShare = 0;   // drops of frames the camera did not send back to back with the next
    // Per delivered frame: the capture threads' and processing threads' CPU and waits.
    double captureUs = 0, processUs = 0, captureWaits = 0, processWaits = 0;
    bool ok = false;
};

DeliveryFigures Deliver(const Shape& shape, int cameras, int32_t frameRate, std::chrono::milliseconds window)
{
    DeliveryFigures out;
    auto& bus = zkr::emu::UsbBus::Instance();
    bus.RemoveAll();
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < cameras; ++i) {
        auto rig = std::make_unique<Rig>();
        // The SDK keeps a serial's model once seen: a serial per shape and camera.
        rig->camera = bus.Add(ConfigFor(shape, std::string("ZB") + shape.name[0] + std::to_string(i), frameRate));
        if (!rig->camera)
            return out;
        rig->wireBytes = uint32_t(FrameBytes(shape) + kFrameOverheadBytes);
        rig->latencies.reserve(kMaxFramesRecorded);
        Rig* raw = rig.get();
        rig->camera->OnRequest([raw](const zkr::emu::UsbRequest& r) {
            if (r.kind != zkr::emu::UsbRequest::Kind::BulkIn || !r.ok || r.done != raw->wireBytes)
                return;
            if (raw->captureTid.load(std::memory_order_relaxed) == 0)
                raw->captureTid.store(ThisThreadId());
            const uint32_t index = raw->completed.fetch_add(1, std::memory_order_relaxed);
            if (index < kMaxFramesRecorded)
                raw->ends[index].store(NowNs(), std::memory_order_release);
        });
        rigs.push_back(std::move(rig));
    }
    uint8_t count = 0;
    bool opened = KX_DeviceScan(&count, FAMILY_USB) == RESULT_OK;
    for (auto& rig : rigs)
        opened = opened && KX_DeviceOpen(rig->camera->Config().serial.c_str(), &rig->device, DEVICE_SN,
                                         FAMILY_USB) == RESULT_OK;
    bool started = opened;
    for (auto& rig : rigs) {
        if (!opened)
            break;
        // Tracing and the log file off: a trace line per register exchange would be measured too.
        for (const int32_t id : {0x0001, 0x0002}) {
            PARAM_ITEM item{};
            item.lParamID = id;
            const int32_t off = 0;
            KX_ParamSetValue(rig->device, &item, &off, VALUE_INT);
        }
        KX_SetFrameCallback(rig->device, Rig::OnFrame, rig.get(), FRAME_CALLBACK_RAW);
        started = started && KX_CaptureStart(rig->device) == RESULT_OK;
    }
    for (auto& rig : rigs)
        started = started && rig->WaitFor(3);
    if (started) {
        std::this_thread::sleep_for(200ms); // the processing threads' measure of the interval settles
        struct Mark {
            uint64_t delivered, sent;
            uint32_t number;
        };
        std::vector<Mark> begin;
        for (auto& rig : rigs) {
            // The count before the number here and after it at the end: a frame that comes between
            // the two reads cannot show as a drop.
            const uint64_t delivered = rig->delivered.load();
            begin.push_back({delivered, rig->camera->FramesSent(), rig->lastNumber.load()});
            rig->measuring.store(true);
        }
        const auto threads = [&] {
            std::vector<ThreadUse> use;
            for (auto& rig : rigs)
                for (const long tid : {rig->captureTid.load(), rig->processTid.load()})
                    use.push_back(tid ? ReadThreadUse(tid) : ThreadUse{});
            return use;
        };
        const std::vector<ThreadUse> threads0 = threads();
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(window);
        const double cpu = CpuSeconds() - cpu0;
        const std::vector<ThreadUse> threads1 = threads();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        uint64_t delivered = 0, accepted = 0, sent = 0;
        std::vector<int64_t> latencies;
        for (size_t i = 0; i < rigs.size(); ++i) {
            Rig& rig = *rigs[i];
            rig.measuring.store(false);
            const uint32_t number = rig.lastNumber.load();
            const uint64_t d = rig.delivered.load() - begin[i].delivered;
            sent += rig.camera->FramesSent() - begin[i].sent;
            delivered += d;
            accepted += std::max<uint64_t>(number - begin[i].number, d);
        }
        for (auto& rig : rigs)
            KX_CaptureStop(rig->device);
        uint64_t bursts = 0, gaps = 0, evenDrops = 0;
        for (size_t k = 0; k < rigs.size(); ++k) { // stopped: the processing threads no longer add samples
            Rig& rig = *rigs[k];
            latencies.insert(latencies.end(), rig.latencies.begin(), rig.latencies.end());
            if (frameRate <= 0)
                continue;
            // Frame numbers from 1: frame n is index n - 1 of the camera's record.
            const int64_t tenth = 100'000'000 / frameRate;
            const uint32_t last = std::min<uint32_t>({rig.lastNumber.load(), rig.completed.load(), uint32_t(kMaxFramesRecorded)});
            for (uint32_t i = begin[k].number; i + 1 < last; ++i, ++gaps) {
                const bool backToBack = rig.ends[i + 1].load() - rig.ends[i].load() < tenth;
                bursts += backToBack;
                evenDrops += !rig.handed[i].load() && !backToBack;
            }
        }
        for (size_t t = 0; t < threads1.size() && delivered; ++t) {
            const double us = (threads1[t].cpuNs - threads0[t].cpuNs) / 1000 / double(delivered);
            const double waits = (threads1[t].waits - threads0[t].waits) / double(delivered);
            (t % 2 ? out.processUs : out.captureUs) += us;
            (t % 2 ? out.processWaits : out.captureWaits) += waits;
        }
        out.evenDropShare = gaps ? double(evenDrops) / double(gaps) : 0;
        out.burstShare = gaps ? double(bursts) / double(gaps) : 0;
        out.cpuPerFrameUs = delivered ? cpu * 1e6 / double(delivered) : 0;
        out.cores = cpu / wall;
        out.framesPerSecond = double(delivered) / wall;
        out.bytesPerSecond = out.framesPerSecond * double(FrameBytes(shape));
        out.sentPerSecond = double(sent) / wall / cameras;
        out.dropShare = accepted ? double(accepted - delivered) / double(accepted) : 0;
        // The frame in flight at the end was sent but not yet accepted.
        out.errors = sent > accepted + rigs.size() ? double(sent - accepted - rigs.size()) : 0;
        out.p50Us = Percentile(latencies, 0.50) / 1000;
        out.p99Us = Percentile(latencies, 0.99) / 1000;
        out.ok = delivered > 0;
    }
    for (auto& rig : rigs) {
        if (rig->device != nullptr) {
            KX_CaptureStop(rig->device);
            KX_DeviceClose(&rig->device);
        }
        rig->camera->OnRequest(nullptr);
    }
    bus.RemoveAll();
    return out;
}

// ---- the references

struct CopyFigures {
    double wholeUs = 0, piecesUs = 0; // per frame
    double ReferenceUs() const { return std::min(wholeUs, piecesUs); }
};

CopyFigures Copy(const Shape& shape)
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
    // Enough copies for ~150 ms at 30 GB/s, at least 16.
    const uint64_t copies = std::max<uint64_t>(16, uint64_t(4.5e9 / double(bytes)));
    const auto timed = [&](const std::function<void(uint8_t*)>& copy) {
        for (int i = 0; i < 8; ++i)
            copy(ring[i].get()); // warm
        const auto t0 = Clock::now();
        for (uint64_t n = 0; n < copies; ++n) {
            uint8_t* dst = ring[n % 8].get();
            copy(dst);
            KeepAlive(dst);
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / double(copies);
    };
    CopyFigures out;
    out.wholeUs = timed([&](uint8_t* dst) { std::memcpy(dst, source.data(), bytes); });
    constexpr size_t kPiece = 2048;
    out.piecesUs = timed([&](uint8_t* dst) {
        size_t at = 0;
        for (; at + kPiece <= bytes; at += kPiece)
            std::memcpy(dst + at, source.data() + at, kPiece);
        std::memcpy(dst + at, source.data() + at, bytes - at);
    });
    return out;
}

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

struct CameraFigures {
    double framesPerSecond = 0;
    double cpuPerFrameUs = 0;
    bool ok = false;
};

// The emulated camera alone: whole frames read through the USB layer in a loop on this thread.
CameraFigures CameraAlone(const Shape& shape, int32_t frameRate, std::chrono::milliseconds window)
{
    CameraFigures out;
    auto& bus = zkr::emu::UsbBus::Instance();
    bus.RemoveAll();
    const zkr::emu::UsbCameraConfig config = ConfigFor(shape, std::string("ZC") + shape.name[0], frameRate);
    auto camera = bus.Add(config);
    const size_t image = FrameBytes(shape);
    const uint32_t readLength = uint32_t((image + kFrameOverheadBytes + 1023) & ~size_t(1023));
    std::unique_ptr<zkr::usb::Device> device;
    const auto listed = zkr::usb::ListDevices(zkr::emu::kUsbVendorId);
    for (uint32_t i = 0; i < listed.size() && !device; ++i)
        if (listed[i].serial == config.serial)
            device = zkr::usb::OpenDevice(zkr::emu::kUsbVendorId, i);
    if (!camera || !device || !WriteRegister(*device, 0x0B61, ShapeWidth(shape)) ||
        !WriteRegister(*device, 0x0B62, ShapeHeight(shape)) || !WriteRegister(*device, 0x0B60, 1)) {
        bus.RemoveAll();
        return out;
    }
    std::vector<std::unique_ptr<uint8_t[]>> ring;
    for (int i = 0; i < 8; ++i)
        ring.emplace_back(new uint8_t[readLength]);
    const auto readFrame = [&](uint8_t* slot) {
        uint64_t got = 0;
        bool ok = true;
        for (uint32_t off = 0; ok && off < readLength;) { // transfers of at most 4 MiB, as the plug-in reads
            const uint32_t part = std::min<uint32_t>(readLength - off, 0x400000);
            uint32_t received = 0;
            ok = device->BulkIn(slot + off, part, received);
            got += received;
            off += received;
            if (received < part)
                break;
        }
        return ok && got == image + kFrameOverheadBytes;
    };
    for (int i = 0; i < 3; ++i)
        readFrame(ring[0].get());
    uint64_t n = 0, good = 0;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < window)
        good += readFrame(ring[n++ % 8].get());
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    out.framesPerSecond = double(good) / wall;
    out.cpuPerFrameUs = good ? cpu * 1e6 / double(good) : 0;
    out.ok = good > 0;
    WriteRegister(*device, 0x0B60, 0);
    device->Close();
    bus.RemoveAll();
    return out;
}

// A thread woken at absolute times once a millisecond: the CPU of one timed wake-up.
double WakeUpCpuUs(std::chrono::milliseconds window)
{
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    const int wakes = int(window.count());
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    const double cpu0 = threadCpu();
    for (int i = 0; i < wakes; ++i) {
        due.tv_nsec += 1000000;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    }
    return (threadCpu() - cpu0) / wakes;
}

// ---- rounds

// Figures of one round, by name.
using Round = std::map<std::string, double>;

struct Case {
    const char* name;
    std::function<void(Round&)> run;
};

// The figures of a paced case under `prefix`, when it ran.
void RecordPaced(Round& r, const std::string& prefix, const DeliveryFigures& d)
{
    if (!d.ok)
        return;
    const auto put = [&](const char* name, double value) { r[prefix + "." + name] = value; };
    put("cpu_us", d.cpuPerFrameUs);
    put("cores", d.cores);
    put("rate", d.sentPerSecond);
    put("drop_pct", 100 * d.dropShare);
    put("errors", d.errors);
    put("p50_us", d.p50Us);
    put("p99_us", d.p99Us);
    put("burst_pct", 100 * d.burstShare);
    put("even_drop_pct", 100 * d.evenDropShare);
    put("capture_us", d.captureUs);
    put("process_us", d.processUs);
    put("rest_us", d.cpuPerFrameUs - d.captureUs - d.processUs);
    put("capture_waits", d.captureWaits);
    put("process_waits", d.processWaits);
}

// The figures of a free-running case under `prefix`, when it ran.
void RecordFreeRun(Round& r, const std::string& prefix, const DeliveryFigures& d)
{
    if (!d.ok)
        return;
    r[prefix + ".fps"] = d.framesPerSecond;
    r[prefix + ".cpu_us"] = d.cpuPerFrameUs;
    r[prefix + ".drop_pct"] = 100 * d.dropShare;
}

std::vector<Case> Cases()
{
    return {
        {"paced x1", [](Round& r) { RecordPaced(r, "paced1", Deliver(kSmall, 1, 1000, 2000ms)); }},
        {"paced x4", [](Round& r) { RecordPaced(r, "paced4", Deliver(kSmall, 4, 1000, 2000ms)); }},
        {"free-run small", [](Round& r) { RecordFreeRun(r, "free_small", Deliver(kSmall, 1, 0, 1000ms)); }},
        {"free-run large", [](Round& r) { RecordFreeRun(r, "free_large", Deliver(kLarge, 1, 0, 1500ms)); }},
        {"copy",
         [](Round& r) {
             const CopyFigures small = Copy(kSmall), large = Copy(kLarge);
             r["copy_small.whole_us"] = small.wholeUs;
             r["copy_small.pieces_us"] = small.piecesUs;
             r["copy_small.ref_us"] = small.ReferenceUs();
             r["copy_large.whole_us"] = large.wholeUs;
             r["copy_large.pieces_us"] = large.piecesUs;
             r["copy_large.ref_us"] = large.ReferenceUs();
         }},
        {"wake-up", [](Round& r) { r["wake.cpu_us"] = WakeUpCpuUs(500ms); }},
        {"idle",
         [](Round& r) {
             const double cpu0 = CpuSeconds();
             const auto t0 = Clock::now();
             std::this_thread::sleep_for(500ms);
             r["idle.cores"] = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
         }},
        {"camera alone",
         [](Round& r) {
             const CameraFigures paced = CameraAlone(kSmall, 1000, 1000ms);
             const CameraFigures small = CameraAlone(kSmall, 0, 700ms);
             const CameraFigures large = CameraAlone(kLarge, 0, 1000ms);
             if (paced.ok)
                 r["camera_paced.cpu_us"] = paced.cpuPerFrameUs;
             if (small.ok)
                 r["camera_small.fps"] = small.framesPerSecond;
             if (large.ok)
                 r["camera_large.fps"] = large.framesPerSecond;
         }},
    };
}

// A ratio formed within each round, where both figures exist.
std::vector<double> Ratios(const std::vector<Round>& rounds, const std::function<bool(const Round&, double&)>& f)
{
    std::vector<double> out;
    for (const Round& r : rounds) {
        double v = 0;
        if (f(r, v))
            out.push_back(v);
    }
    return out;
}

bool Has(const Round& r, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (r.find(k) == r.end() || r.at(k) <= 0)
            return false;
    return true;
}

void PrintLine(const char* label, const Summary& s, const char* unit, const char* target = "")
{
    if (!s.valid) {
        std::printf("  %-44s (no figure)\n", label);
        return;
    }
    std::printf("  %-44s %10.3f %-6s [%.3f .. %.3f]  %s\n", label, s.median, unit, s.low, s.high, target);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("ZKR_EMULATED_CAMERAS", "", 1); // only the cameras made here
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    const std::vector<Case> cases = Cases();
    std::vector<Round> results;
    results.resize(size_t(rounds));
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d/%d:", round + 1, rounds);
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[(k + size_t(round)) % cases.size()]; // each round in another order
            std::printf(" %s", c.name);
            std::fflush(stdout);
            c.run(results[size_t(round)]);
        }
        std::printf("\n");
    }

    const auto figure = [&](const char* key) {
        return Summarise(Ratios(results, [&](const Round& r, double& v) {
            if (r.find(key) == r.end())
                return false;
            v = r.at(key);
            return true;
        }));
    };
    // The delivery's CPU beyond the emulated camera's own (its pacing sleeps and its transfer
    // copy, which hardware does by DMA), against the reference copy: the plug-in's share.
    const auto beyondCamera = [&](const char* delivery) {
        return Summarise(Ratios(results, [&](const Round& r, double& v) {
            if (!Has(r, {delivery, "camera_paced.cpu_us", "copy_small.ref_us"}))
                return false;
            v = (r.at(delivery) - r.at("camera_paced.cpu_us")) / r.at("copy_small.ref_us");
            return true;
        }));
    };
    const auto ratio = [&](const char* num, const char* den, double scale = 1) {
        return Summarise(Ratios(results, [&](const Round& r, double& v) {
            if (!Has(r, {num, den}))
                return false;
            v = r.at(num) / (r.at(den) * scale);
            return true;
        }));
    };

    std::printf("\nMedians over %d interleaved rounds [lowest .. highest]\n", rounds);
    std::printf("\nReferences (one frame into a ring of eight buffers)\n");
    PrintLine("copy 640x480, memcpy whole", figure("copy_small.whole_us"), "us");
    PrintLine("copy 640x480, memcpy in 2 KiB pieces", figure("copy_small.pieces_us"), "us");
    PrintLine("copy 5472x3648x2, memcpy whole", figure("copy_large.whole_us"), "us");
    PrintLine("copy 5472x3648x2, memcpy in 2 KiB pieces", figure("copy_large.pieces_us"), "us");
    PrintLine("process idle (the SDK loaded, no camera open)", figure("idle.cores"), "cores");
    PrintLine("one timed wake-up of a sleeping thread: CPU", figure("wake.cpu_us"), "us");
    PrintLine("one timed wake-up / reference copy", ratio("wake.cpu_us", "copy_small.ref_us"), "x");
    PrintLine("camera alone, 640x480 paced: CPU per frame", figure("camera_paced.cpu_us"), "us");
    PrintLine("camera alone, 640x480 paced / reference copy", ratio("camera_paced.cpu_us", "copy_small.ref_us"), "x");
    PrintLine("camera alone, 640x480 free-run", figure("camera_small.fps"), "fps");
    PrintLine("camera alone, 5472x3648 free-run", figure("camera_large.fps"), "fps");

    std::printf("\nOne camera, 640x480 Mono8 at 1000 frames/s, trivial callback\n");
    PrintLine("frames sent per second", figure("paced1.rate"), "fps");
    PrintLine("CPU per delivered frame", figure("paced1.cpu_us"), "us");
    PrintLine("CPU per frame / reference copy", ratio("paced1.cpu_us", "copy_small.ref_us"), "x", "target <= 3");
    PrintLine("CPU per frame beyond the camera alone / copy", beyondCamera("paced1.cpu_us"), "x");
    PrintLine("drops", figure("paced1.drop_pct"), "%", "target <= 0.1");
    PrintLine("callback latency from frame end, p50", figure("paced1.p50_us"), "us", "target <= 50");
    PrintLine("callback latency from frame end, p99", figure("paced1.p99_us"), "us", "target <= 200");
    PrintLine("process CPU", figure("paced1.cores"), "cores");
    PrintLine("frames the camera sent back to back", figure("paced1.burst_pct"), "%");
    PrintLine("drops of frames not sent back to back", figure("paced1.even_drop_pct"), "%", "target <= 0.1");
    PrintLine("  capture thread CPU per frame (with camera)", figure("paced1.capture_us"), "us");
    PrintLine("  processing thread CPU per frame", figure("paced1.process_us"), "us");
    PrintLine("  rest of the process per frame", figure("paced1.rest_us"), "us");
    PrintLine("  capture thread waits per frame", figure("paced1.capture_waits"), "");
    PrintLine("  processing thread waits per frame", figure("paced1.process_waits"), "");
    PrintLine("  processing thread CPU / one timed wake-up", ratio("paced1.process_us", "wake.cpu_us"), "x");

    std::printf("\nFour such cameras at once\n");
    PrintLine("frames sent per second, each camera", figure("paced4.rate"), "fps");
    PrintLine("CPU per delivered frame", figure("paced4.cpu_us"), "us");
    PrintLine("CPU per frame / reference copy", ratio("paced4.cpu_us", "copy_small.ref_us"), "x", "target <= 3");
    PrintLine("CPU per frame beyond the camera alone / copy", beyondCamera("paced4.cpu_us"), "x");
    PrintLine("drops", figure("paced4.drop_pct"), "%", "target <= 0.1");
    PrintLine("callback latency from frame end, p50", figure("paced4.p50_us"), "us", "target <= 50");
    PrintLine("callback latency from frame end, p99", figure("paced4.p99_us"), "us", "target <= 200");
    PrintLine("process CPU", figure("paced4.cores"), "cores");
    PrintLine("process CPU / one camera's", ratio("paced4.cores", "paced1.cores"), "x", "target <= 4");
    PrintLine("frames the cameras sent back to back", figure("paced4.burst_pct"), "%");
    PrintLine("drops of frames not sent back to back", figure("paced4.even_drop_pct"), "%", "target <= 0.1");
    PrintLine("  capture thread CPU per frame (with camera)", figure("paced4.capture_us"), "us");
    PrintLine("  processing thread CPU per frame", figure("paced4.process_us"), "us");
    PrintLine("  rest of the process per frame", figure("paced4.rest_us"), "us");
    PrintLine("  capture thread waits per frame", figure("paced4.capture_waits"), "");
    PrintLine("  processing thread waits per frame", figure("paced4.process_waits"), "");
    PrintLine("  processing thread CPU / one timed wake-up", ratio("paced4.process_us", "wake.cpu_us"), "x");

    std::printf("\nFree-running cameras (as fast as read)\n");
    PrintLine("640x480 delivered", figure("free_small.fps"), "fps");
    PrintLine("640x480 delivered / camera alone", ratio("free_small.fps", "camera_small.fps"), "x");
    PrintLine("640x480 CPU per frame / reference copy", ratio("free_small.cpu_us", "copy_small.ref_us"), "x");
    PrintLine("640x480 drops", figure("free_small.drop_pct"), "%");
    PrintLine("5472x3648 delivered", figure("free_large.fps"), "fps");
    PrintLine("5472x3648 delivered / camera alone", ratio("free_large.fps", "camera_large.fps"), "x");
    return 0;
}

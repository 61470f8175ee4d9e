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
//   Model      the bare model of the same two-thread hand-over, beside each paced case with as
//              many pairs of threads: a capture thread sleeps to each frame's due time, copies the
//              frame into the next slot of a ring of eight and wakes a processing thread, which
//              calls the same callback with the newest frame; the two take the scheduling classes
//              the plug-in's threads take. Nothing in it can be left out of the design, so its
//              CPU per frame is the floor the SDK's is held against (the ratio is formed in each
//              round), and its copy, timed alone, is the reference copy of the paced cases: one
//              warm frame into a ring of eight, once a frame period, as the plug-in's ring is
//              filled.
//   FreeRun    cameras that send as fast as they are read (640x480 Mono8 and 5472x3648 12-bit):
//              frames and bytes per second delivered, against the camera read alone and against
//              back-to-back copies.
//   Copy       back-to-back copies of one frame into a ring of eight frame buffers, by memcpy of
//              the whole frame and by memcpy in 2 KiB pieces: the reference of the free-running
//              cases. Whole-frame memcpy of some sizes takes glibc's "rep movsb" path, which on
//              some processors runs at a third of the bandwidth the vector loop reaches; the
//              faster of the two is the reference, so the reference is never the crippled one.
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
// The summary ends with the headline figures as Markdown tables.
//
// Run: build/default/bin/bench_frame_delivery [--rounds N] (default 5).
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "Spread.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"
#include "zkr/os/thread_priority.h"
#include "zkr/usb/usb.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Spread;
using bench::SpreadOf;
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

using Rigs = std::vector<std::unique_ptr<Rig>>;

// What a measured window needs to know of the frames' sources: how many frames source i has sent
// so far, and how to end the delivery (no callback runs once it returns).
struct Sources {
    std::function<uint64_t(size_t)> sent;
    std::function<void()> stop;
};

// Measures `window` of a delivery whose callbacks have started on every rig, then ends it.
DeliveryFigures MeasureWindow(Rigs& rigs, const Shape& shape, int32_t frameRate, std::chrono::milliseconds window,
                              const Sources& sources)
{
    DeliveryFigures out;
    std::this_thread::sleep_for(200ms); // the processing threads' measure of the interval settles
    struct Mark {
        uint64_t delivered, sent;
        uint32_t number;
    };
    std::vector<Mark> begin;
    for (size_t i = 0; i < rigs.size(); ++i) {
        Rig& rig = *rigs[i];
        // The count before the number here and after it at the end: a frame that comes between
        // the two reads cannot show as a drop.
        const uint64_t delivered = rig.delivered.load();
        begin.push_back({delivered, sources.sent(i), rig.lastNumber.load()});
        rig.measuring.store(true);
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
        sent += sources.sent(i) - begin[i].sent;
        delivered += d;
        accepted += std::max<uint64_t>(number - begin[i].number, d);
    }
    sources.stop();
    uint64_t bursts = 0, gaps = 0, evenDrops = 0;
    for (size_t k = 0; k < rigs.size(); ++k) { // stopped: the processing threads no longer add samples
        Rig& rig = *rigs[k];
        latencies.insert(latencies.end(), rig.latencies.begin(), rig.latencies.end());
        if (frameRate <= 0)
            continue;
        // Frame numbers from 1: frame n is index n - 1 of the source's record.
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
    out.sentPerSecond = double(sent) / wall / double(rigs.size());
    out.dropShare = accepted ? double(accepted - delivered) / double(accepted) : 0;
    // The frame in flight at the end was sent but not yet accepted.
    out.errors = sent > accepted + rigs.size() ? double(sent - accepted - rigs.size()) : 0;
    out.p50Us = Percentile(latencies, 0.50) / 1000;
    out.p99Us = Percentile(latencies, 0.99) / 1000;
    out.ok = delivered > 0;
    return out;
}

DeliveryFigures Deliver(const Shape& shape, int cameras, int32_t frameRate, std::chrono::milliseconds window)
{
    DeliveryFigures out;
    auto& bus = zkr::emu::UsbBus::Instance();
    bus.RemoveAll();
    Rigs rigs;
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
    if (started)
        out = MeasureWindow(rigs, shape, frameRate, window,
                            {[&](size_t i) { return rigs[i]->camera->FramesSent(); },
                             [&] {
                                 for (auto& rig : rigs)
                                     KX_CaptureStop(rig->device);
                             }});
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

// ---- the bare model of the hand-over

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// The design's hand-over with nothing else: a capture thread sleeps to each frame's due time on
// the absolute clock, copies the frame into the next slot of a ring of eight and wakes a
// processing thread, which calls the same callback as the SDK's with the newest frame. The two
// threads take the scheduling classes the USB3 plug-in gives its own two where the process may.
// What this costs is the floor of any implementation of the design on this machine.
class ModelPair {
public:
    ModelPair(const Shape& shape, int32_t frameRate, Rig& rig)
        : m_shape(shape), m_bytes(FrameBytes(shape)), m_periodNs(1'000'000'000 / frameRate), m_rig(rig)
    {
        m_source.resize(m_bytes);
        for (size_t i = 0; i < m_bytes; ++i)
            m_source[i] = uint8_t(i * 13 + i / 640);
        for (auto& slot : m_ring) {
            slot.reset(new uint8_t[m_bytes]);
            std::memset(slot.get(), 0, m_bytes); // resident, as the plug-in's ring is once used
        }
        m_copyNs.reserve(kMaxFramesRecorded);
        m_process = std::thread([this] { Process(); });
        m_capture = std::thread([this] { Capture(); });
    }

    ~ModelPair() { Stop(); }

    // Ends both threads; from then on no callback runs.
    void Stop()
    {
        if (!m_capture.joinable())
            return;
        m_run.store(false);
        m_capture.join();
        m_stopping.store(true);
        m_published.fetch_add(1);
        FutexWake(m_published);
        m_process.join();
    }

    uint64_t Sent() const { return m_rig.completed.load(); }
    bool Raised() const { return m_raised.load(); }

    // The median time of one frame's copy while the rig was measuring; after Stop.
    double CopyMedianUs()
    {
        if (m_copyNs.empty())
            return 0;
        std::nth_element(m_copyNs.begin(), m_copyNs.begin() + ptrdiff_t(m_copyNs.size() / 2), m_copyNs.end());
        return double(m_copyNs[m_copyNs.size() / 2]) / 1000;
    }

private:
    void Capture()
    {
        m_raised.store(zkr::os::RaiseCurrentThreadPriority(zkr::os::ThreadPriority::TimeCritical));
        m_rig.captureTid.store(ThisThreadId());
        int64_t due = NowNs() + m_periodNs;
        uint32_t number = 0;
        while (m_run.load(std::memory_order_relaxed)) {
            const timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            const int64_t start = NowNs();
            // As the emulated camera paces: a late frame does not bring the next one early.
            due = std::max(due + m_periodNs, start);
            std::memcpy(m_ring[number % 8].get(), m_source.data(), m_bytes);
            const int64_t end = NowNs();
            if (m_rig.measuring.load(std::memory_order_relaxed) && m_copyNs.size() < m_copyNs.capacity())
                m_copyNs.push_back(end - start);
            const uint32_t index = m_rig.completed.fetch_add(1, std::memory_order_relaxed);
            if (index < kMaxFramesRecorded)
                m_rig.ends[index].store(end, std::memory_order_release);
            m_published.store(++number, std::memory_order_release);
            FutexWake(m_published);
        }
    }

    void Process()
    {
        zkr::os::RaiseCurrentThreadPriority(zkr::os::ThreadPriority::Highest);
        uint32_t seen = 0;
        for (;;) {
            uint32_t number = m_published.load(std::memory_order_acquire);
            while (number == seen) {
                FutexWait(m_published, seen);
                number = m_published.load(std::memory_order_acquire);
            }
            if (m_stopping.load())
                return;
            seen = number;
            // The descriptor follows from the number: the slot stays as it is for eight frames.
            FrameInfo frame{};
            frame.FrameNumber = number;
            frame.Size = uint32_t(m_bytes);
            frame.Width = ShapeWidth(m_shape);
            frame.Height = ShapeHeight(m_shape);
            frame.Bits = 8;
            frame.Buffer = m_ring[(number - 1) % 8].get();
            frame.PixType = PIX_MONO8;
            Rig::OnFrame(nullptr, frame, &m_rig);
        }
    }

    const Shape m_shape;
    const size_t m_bytes;
    const int64_t m_periodNs;
    Rig& m_rig;
    std::vector<uint8_t> m_source;
    std::unique_ptr<uint8_t[]> m_ring[8];
    std::vector<int64_t> m_copyNs; // capture thread only, until Stop
    std::atomic<uint32_t> m_published{0};
    std::atomic<bool> m_run{true}, m_stopping{false}, m_raised{false};
    std::thread m_capture, m_process;
};

struct ModelFigures {
    DeliveryFigures delivery;
    double copyUs = 0; // the median copy of one frame, first pair
    bool raised = false;
};

// `pairs` models at once, each paced at `frameRate`, measured as the SDK's delivery is.
ModelFigures Model(const Shape& shape, int pairs, int32_t frameRate, std::chrono::milliseconds window)
{
    ModelFigures out;
    Rigs rigs;
    std::vector<std::unique_ptr<ModelPair>> models;
    for (int i = 0; i < pairs; ++i) {
        rigs.push_back(std::make_unique<Rig>());
        rigs.back()->latencies.reserve(kMaxFramesRecorded);
        models.push_back(std::make_unique<ModelPair>(shape, frameRate, *rigs.back()));
    }
    bool started = true;
    for (auto& rig : rigs)
        started = started && rig->WaitFor(3);
    if (started)
        out.delivery = MeasureWindow(rigs, shape, frameRate, window,
                                     {[&](size_t i) { return models[i]->Sent(); },
                                      [&] {
                                          for (auto& model : models)
                                              model->Stop();
                                      }});
    for (auto& model : models)
        model->Stop();
    out.copyUs = models.front()->CopyMedianUs();
    out.raised = models.front()->Raised();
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

// The figures of a run of the bare model under `prefix`, with its copy of one frame.
void RecordModel(Round& r, const std::string& prefix, const ModelFigures& m)
{
    RecordPaced(r, prefix, m.delivery);
    if (m.delivery.ok && m.copyUs > 0)
        r[prefix + ".copy_us"] = m.copyUs;
    r[prefix + ".raised"] = m.raised ? 1 : 0;
}

std::vector<Case> Cases()
{
    return {
        {"paced x1", [](Round& r) { RecordPaced(r, "paced1", Deliver(kSmall, 1, 1000, 2000ms)); }},
        {"paced x4", [](Round& r) { RecordPaced(r, "paced4", Deliver(kSmall, 4, 1000, 2000ms)); }},
        {"model x1", [](Round& r) { RecordModel(r, "model1", Model(kSmall, 1, 1000, 2000ms)); }},
        {"model x4", [](Round& r) { RecordModel(r, "model4", Model(kSmall, 4, 1000, 2000ms)); }},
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

// A figure formed within each round from that round's figures `keys`, over the rounds where each
// of them was measured above 0.
std::vector<double> Formed(const std::vector<Round>& rounds, std::initializer_list<const char*> keys,
                           const std::function<double(const Round&)>& value)
{
    std::vector<double> out;
    for (const Round& r : rounds) {
        const bool measured = std::all_of(keys.begin(), keys.end(), [&](const char* k) {
            const auto it = r.find(k);
            return it != r.end() && it->second > 0;
        });
        if (measured)
            out.push_back(value(r));
    }
    return out;
}

void PrintLine(const char* label, const Spread& s, const char* unit, const char* target = "")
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
        std::vector<double> v;
        for (const Round& r : results)
            if (const auto it = r.find(key); it != r.end())
                v.push_back(it->second);
        return SpreadOf(v);
    };
    // The delivery's CPU beyond the emulated camera's own (its pacing wait and its transfer
    // copy, which hardware does by DMA), against the copy of the model: the plug-in's share.
    const auto beyondCamera = [&](const char* delivery) {
        return SpreadOf(Formed(results, {delivery, "camera_paced.cpu_us", "model1.copy_us"}, [&](const Round& r) {
            return (r.at(delivery) - r.at("camera_paced.cpu_us")) / r.at("model1.copy_us");
        }));
    };
    const auto ratio = [&](const char* num, const char* den) {
        return SpreadOf(Formed(results, {num, den}, [&](const Round& r) { return r.at(num) / r.at(den); }));
    };
    // Frames per second against the frames per second of back-to-back copies.
    const auto againstCopyRate = [&](const char* fps, const char* copyUs) {
        return SpreadOf(Formed(results, {fps, copyUs}, [&](const Round& r) { return r.at(fps) * r.at(copyUs) / 1e6; }));
    };

    std::printf("\nMedians over %d interleaved rounds [lowest .. highest]\n", rounds);
    std::printf("\nReferences (one frame into a ring of eight buffers)\n");
    PrintLine("copy 640x480, memcpy whole", figure("copy_small.whole_us"), "us");
    PrintLine("copy 640x480, memcpy in 2 KiB pieces", figure("copy_small.pieces_us"), "us");
    PrintLine("copy 640x480, one a period (the model's)", figure("model1.copy_us"), "us");
    PrintLine("copy 5472x3648x2, memcpy whole", figure("copy_large.whole_us"), "us");
    PrintLine("copy 5472x3648x2, memcpy in 2 KiB pieces", figure("copy_large.pieces_us"), "us");
    PrintLine("process idle (the SDK loaded, no camera open)", figure("idle.cores"), "cores");
    PrintLine("one timed wake-up of a sleeping thread: CPU", figure("wake.cpu_us"), "us");
    PrintLine("one timed wake-up / copy one a period", ratio("wake.cpu_us", "model1.copy_us"), "x");
    PrintLine("camera alone, 640x480 paced: CPU per frame", figure("camera_paced.cpu_us"), "us");
    PrintLine("camera alone, 640x480 paced / copy one a period", ratio("camera_paced.cpu_us", "model1.copy_us"), "x");
    PrintLine("camera alone, 640x480 free-run", figure("camera_small.fps"), "fps");
    PrintLine("camera alone, 5472x3648 free-run", figure("camera_large.fps"), "fps");

    const auto paced = [&](const char* title, const char* sdk, const char* model, bool several) {
        const auto key = [](const char* prefix, const char* name) { return std::string(prefix) + "." + name; };
        const auto sdkFigure = [&](const char* name) { return figure(key(sdk, name).c_str()); };
        std::printf("\n%s\n", title);
        PrintLine(several ? "frames sent per second, each camera" : "frames sent per second", sdkFigure("rate"), "fps");
        PrintLine("CPU per delivered frame", sdkFigure("cpu_us"), "us");
        PrintLine("CPU per frame / bare model's", ratio(key(sdk, "cpu_us").c_str(), key(model, "cpu_us").c_str()), "x",
                  "target <= 1.15");
        PrintLine("CPU per frame / copy one a period", ratio(key(sdk, "cpu_us").c_str(), "model1.copy_us"), "x");
        PrintLine("CPU per frame beyond the camera alone / copy", beyondCamera(key(sdk, "cpu_us").c_str()), "x");
        PrintLine("drops", sdkFigure("drop_pct"), "%", "target <= 0.1");
        PrintLine("callback latency from frame end, p50", sdkFigure("p50_us"), "us", "target <= 50");
        PrintLine("callback latency from frame end, p99", sdkFigure("p99_us"), "us", "target <= 200");
        PrintLine("process CPU", sdkFigure("cores"), "cores");
        if (several)
            PrintLine("process CPU / one camera's", ratio("paced4.cores", "paced1.cores"), "x", "target <= 4");
        PrintLine(several ? "frames the cameras sent back to back" : "frames the camera sent back to back",
                  sdkFigure("burst_pct"), "%");
        PrintLine("drops of frames not sent back to back", sdkFigure("even_drop_pct"), "%", "target <= 0.1");
        PrintLine("  capture thread CPU per frame (with camera)", sdkFigure("capture_us"), "us");
        PrintLine("  processing thread CPU per frame", sdkFigure("process_us"), "us");
        PrintLine("  rest of the process per frame", sdkFigure("rest_us"), "us");
        PrintLine("  capture thread waits per frame", sdkFigure("capture_waits"), "");
        PrintLine("  processing thread waits per frame", sdkFigure("process_waits"), "");
        PrintLine("  processing thread CPU / one timed wake-up", ratio(key(sdk, "process_us").c_str(), "wake.cpu_us"), "x");
        const auto modelFigure = [&](const char* name) { return figure(key(model, name).c_str()); };
        std::printf("  The bare model of the hand-over, as many pairs of threads at once\n");
        PrintLine("  CPU per delivered frame", modelFigure("cpu_us"), "us");
        PrintLine("  CPU per frame / copy one a period", ratio(key(model, "cpu_us").c_str(), "model1.copy_us"), "x");
        PrintLine("  drops", modelFigure("drop_pct"), "%");
        PrintLine("  callback latency from the copy's end, p50", modelFigure("p50_us"), "us");
        PrintLine("  callback latency from the copy's end, p99", modelFigure("p99_us"), "us");
        PrintLine("  process CPU", modelFigure("cores"), "cores");
        PrintLine("  capture thread CPU per frame", modelFigure("capture_us"), "us");
        PrintLine("  processing thread CPU per frame", modelFigure("process_us"), "us");
        PrintLine("  threads in the real-time class (1 yes, 0 no)", modelFigure("raised"), "");
    };
    paced("One camera, 640x480 Mono8 at 1000 frames/s, trivial callback", "paced1", "model1", false);
    paced("Four such cameras at once", "paced4", "model4", true);

    std::printf("\nFree-running cameras (as fast as read)\n");
    PrintLine("640x480 delivered", figure("free_small.fps"), "fps");
    PrintLine("640x480 delivered / camera alone", ratio("free_small.fps", "camera_small.fps"), "x");
    PrintLine("640x480 delivered / back-to-back copies", againstCopyRate("free_small.fps", "copy_small.ref_us"), "x",
              "target >= 0.8");
    PrintLine("640x480 CPU per frame / back-to-back copy", ratio("free_small.cpu_us", "copy_small.ref_us"), "x");
    PrintLine("640x480 drops", figure("free_small.drop_pct"), "%");
    PrintLine("5472x3648 delivered", figure("free_large.fps"), "fps");
    PrintLine("5472x3648 delivered / camera alone", ratio("free_large.fps", "camera_large.fps"), "x");
    PrintLine("5472x3648 delivered / back-to-back copies", againstCopyRate("free_large.fps", "copy_large.ref_us"), "x",
              "target >= 0.8");

    // The headline figures as Markdown tables.
    const auto cell = [](const Spread& s, int decimals) {
        char text[96];
        if (!s.valid)
            return std::string("—");
        std::snprintf(text, sizeof text, "%.*f (%.*f..%.*f)", decimals, s.median, decimals, s.low, decimals, s.high);
        return std::string(text);
    };
    const auto row = [](const char* label, const std::string& one, const std::string& four) {
        std::printf("| %s | %s | %s |\n", label, one.c_str(), four.c_str());
    };
    std::printf("\n| frame delivery, 640x480 Mono8 at 1000 frames/s, trivial callback (median of %d interleaved "
                "rounds, min..max) | one camera | four cameras |\n|---|---|---|\n",
                rounds);
    row("CPU per delivered frame, SDK, us", cell(figure("paced1.cpu_us"), 1), cell(figure("paced4.cpu_us"), 1));
    row("CPU per delivered frame, bare model, us", cell(figure("model1.cpu_us"), 1), cell(figure("model4.cpu_us"), 1));
    row("SDK / bare model", cell(ratio("paced1.cpu_us", "model1.cpu_us"), 2), cell(ratio("paced4.cpu_us", "model4.cpu_us"), 2));
    row("copy of the frame into a ring of eight, one a period, us", cell(figure("model1.copy_us"), 1), "");
    row("SDK / copy", cell(ratio("paced1.cpu_us", "model1.copy_us"), 2), cell(ratio("paced4.cpu_us", "model1.copy_us"), 2));
    row("bare model / copy", cell(ratio("model1.cpu_us", "model1.copy_us"), 2),
        cell(ratio("model4.cpu_us", "model1.copy_us"), 2));
    row("drops, SDK, %", cell(figure("paced1.drop_pct"), 3), cell(figure("paced4.drop_pct"), 3));
    row("drops, bare model, %", cell(figure("model1.drop_pct"), 3), cell(figure("model4.drop_pct"), 3));
    row("callback latency p50, SDK / bare model, us",
        cell(figure("paced1.p50_us"), 1) + " / " + cell(figure("model1.p50_us"), 1),
        cell(figure("paced4.p50_us"), 1) + " / " + cell(figure("model4.p50_us"), 1));
    row("callback latency p99, SDK / bare model, us",
        cell(figure("paced1.p99_us"), 1) + " / " + cell(figure("model1.p99_us"), 1),
        cell(figure("paced4.p99_us"), 1) + " / " + cell(figure("model4.p99_us"), 1));
    row("process CPU, four cameras / one, SDK", "", cell(ratio("paced4.cores", "paced1.cores"), 2));
    std::printf("\n| free-running camera (median of %d interleaved rounds, min..max) | frames/s | / camera read alone | / "
                "back-to-back copies |\n|---|---|---|---|\n",
                rounds);
    std::printf("| 640x480 Mono8 | %s | %s | %s |\n", cell(figure("free_small.fps"), 0).c_str(),
                cell(ratio("free_small.fps", "camera_small.fps"), 3).c_str(),
                cell(againstCopyRate("free_small.fps", "copy_small.ref_us"), 3).c_str());
    std::printf("| 5472x3648 12-bit | %s | %s | %s |\n", cell(figure("free_large.fps"), 1).c_str(),
                cell(ratio("free_large.fps", "camera_large.fps"), 3).c_str(),
                cell(againstCopyRate("free_large.fps", "copy_large.ref_us"), 3).c_str());
    return 0;
}

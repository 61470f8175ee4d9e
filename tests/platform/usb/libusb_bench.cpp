// The libusb path's figures, measured in one run.
//
// One camera model over three paths: the SDK over the emulated back-end, the SDK over
// libusb-1.0 through umockdev (the rig), and a bare libusb reader of the same rig device that
// starts the stream with the register protocol and keeps four 1 MiB transfers in flight.
//
// Then 1, 4 and 8 cameras of 640 x 480 (two bytes per pixel) at 30 frames/s streaming at once
// under the kernel's default usbfs budget of 16 MiB as the rig models it: frames/s per camera
// beside the 30 each camera sends, the usbfs bytes in flight (sampled) and the submissions the
// budget refused.
//
// Rounds interleave the cases; each prints the median and the spread.
//
// Usage: bench_libusb [rounds] [seconds per run]
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "usb_rig.h"
#include "Spread.h"
#include "rig_cameras.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/emu/usb_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame of 1024 x 768 at one byte per pixel is 786,432 bytes, less than the bare reader's 1 MiB
// transfers (1,048,576 bytes), so a frame ends in a short completion there.
constexpr uint32_t kWidth = 1024, kHeight = 768;

zkr::emu::UsbCameraConfig Config(const std::string& serial)
{
    return libusbtest::Mono8Camera(serial, kWidth, kHeight, 0); // as fast as the host reads
}

// Running totals, atomic because the SDK's callback may add to them while SdkRate reads. g_frames
// is not reset between runs, so a reader must take a difference; g_other is cleared by the
// exchange in SdkRate.
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_other{0};

// Counts whole frames (the plug-in may trim the width to its step); anything else apart.
void CountFrame(DEVICE_HANDLE, FrameInfo frame, void*)
{
    // Adding 32 to the width avoids an unsigned underflow. The narrowest width accepted is 993:
    // 992 + 32 is 1024, which is not greater than kWidth. The size test demands exactly one byte
    // per pixel of the delivered width.
    if (frame.Buffer && frame.Height == kHeight && frame.Width + 32 > kWidth && frame.Size == frame.Width * frame.Height)
        g_frames.fetch_add(1);
    else
        g_other.fetch_add(1);
}

// For the bare reader both fields hold the same number, since it has one count.
struct Rate {
    double sent;       // frames the camera sent over bulk-in, per second
    double delivered;  // frames that reached the callback, per second
};

// Frames per second through the SDK for the camera with this serial.
Rate SdkRate(const char* serial, zkr::emu::UsbCamera& camera, double seconds)
{
    DEVICE_HANDLE device = nullptr;
    if (KX_DeviceOpen(serial, &device, DEVICE_SN, FAMILY_USB) != RESULT_OK) {
        std::fprintf(stderr, "open %s failed\n", serial);
        // A failed open is not skipped: the zeros enter the medians as a round of their own.
        return {0, 0};
    }
    // The callback is registered before capture starts, so frames from the start-up already have
    // somewhere to go.
    KX_SetFrameCallback(device, CountFrame, nullptr, FRAME_CALLBACK_RAW);
    KX_CaptureStart(device);
    // Lets the stream settle; the baselines are taken afterwards, so start-up cost stays out of
    // the rates.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t first = g_frames.load();
    const uint64_t sentFirst = camera.FramesSent();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const uint64_t frames = g_frames.load() - first;
    const uint64_t sent = camera.FramesSent() - sentFirst;
    if (g_other.exchange(0))
        std::fprintf(stderr, "%s: frames of another size or without a buffer were delivered\n", serial);
    // Divides by the time that really passed, since a sleep may overrun. With 105 frames in 1.05 s
    // the rate is 100, where the nominal 1 s would give 105.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    KX_CaptureStop(device);
    KX_DeviceClose(&device);
    return {double(sent) / elapsed, double(frames) / elapsed};
}

// A bare libusb client of the camera's register protocol.
class BareReader {
public:
    // The context is borrowed: it must outlive the reader, whose destructor still closes a handle
    // opened on it.
    explicit BareReader(libusb_context* ctx) : m_ctx(ctx) {}

    // Returns true once a device with this serial is open and its interface 0 claimed. In every
    // other case m_handle stays null, and the destructor then has nothing to release.
    bool Open(const std::string& serial)
    {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        for (ssize_t i = 0; i < n && !m_handle; ++i) {
            libusb_device_descriptor desc{};
            libusb_get_device_descriptor(list[i], &desc);
            if (desc.idVendor != 0x04B4)
                continue;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) != 0)
                continue;
            // Zeroed so that a failed string read leaves an empty text, which cannot match a
            // non-empty serial.
            unsigned char text[64] = {};
            libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text);
            // The claim is tried only after the serial matches. If it fails, the handle is closed
            // below and the search goes on.
            if (serial == reinterpret_cast<char*>(text) && libusb_claim_interface(handle, 0) == 0)
                m_handle = handle;
            else
                libusb_close(handle);
        }
        // The 1 drops the list's reference on each device. The device behind m_handle stays valid
        // because an open handle holds a reference of its own.
        libusb_free_device_list(list, 1);
        return m_handle != nullptr;
    }

    // Sends one register write and then reads the 16-byte reply, whose contents are not used.
    // Address and value go most significant byte first: Write(0x0B61, 1024) puts 0B 61 in bytes 3
    // and 4, and 00 00 04 00 in bytes 8 to 11.
    void Write(uint16_t address, uint32_t value)
    {
        uint8_t packet[16] = {0xA0, 0, 0, uint8_t(address >> 8), uint8_t(address), 0x0D, 0x0A, 0xA1,
                              uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value),
                              0x0D, 0x0A, 0, 0};
        // 0x20 is a class request to the device, host to device; 0xA0 below is the same with the
        // data coming back. Each waits at most 1000 ms.
        libusb_control_transfer(m_handle, 0x20, 0x01, 0, 0, packet, 16, 1000);
        uint8_t reply[16] = {};
        libusb_control_transfer(m_handle, 0xA0, 0x81, 0, 0, reply, 16, 1000);
    }

    // Frames per second: each short completion ends a frame.
    double FrameRate(double seconds)
    {
        // The order matters: 0x0B60 is set to 0, then width and height are written, and the 1 that
        // starts the stream comes last. The closing Write(0x0B60, 0) undoes it for the next user
        // of the device.
        Write(0x0B60, 0);
        libusb_control_transfer(m_handle, 0x40, 0x57, 0, 0, nullptr, 0, 1000);
        Write(0x0B61, kWidth);
        Write(0x0B62, kHeight);
        // Clears a halt and resets the data toggle of the bulk-in endpoint. This belongs before
        // the transfers are submitted, while nothing is pending on the endpoint.
        libusb_clear_halt(m_handle, 0x81);
        Write(0x0B60, 1);
        constexpr int kDepth = 4;
        // A larger frame would still count once: 1.5 MiB would fill one transfer, which is not
        // counted, and end short in the next.
        constexpr int kPiece = 1 << 20;
        std::vector<std::vector<uint8_t>> buffers(kDepth, std::vector<uint8_t>(kPiece));
        std::vector<libusb_transfer*> transfers;
        m_frames = 0;
        m_pending = 0;
        m_counting = false;
        m_run = true;
        for (int i = 0; i < kDepth; ++i) {
            libusb_transfer* t = libusb_alloc_transfer(0);
            // The timeout of 0 means none, so a transfer waits until data, an error or a cancel
            // ends it.
            libusb_fill_bulk_transfer(t, m_handle, 0x81, buffers[size_t(i)].data(), kPiece, Done, this, 0);
            // Only accepted submissions count as pending, because the drain loop below waits for
            // one final Done call from each of them.
            if (libusb_submit_transfer(t) == 0)
                ++m_pending;
            transfers.push_back(t);
        }
        // The warm-up pumps events instead of sleeping: completions are handled and transfers
        // resubmitted only inside Events(), so a sleep would leave the endpoint without buffers.
        const auto warm = Clock::now() + std::chrono::milliseconds(200);
        while (Clock::now() < warm)
            Events();
        m_counting = true;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        while (Clock::now() < end)
            Events();
        const uint64_t frames = m_frames;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Must come before the cancels. Otherwise a transfer that completes normally in the
        // meantime would be resubmitted by Done, and m_pending might not reach zero.
        m_run = false;
        for (libusb_transfer* t : transfers)
            libusb_cancel_transfer(t);
        // Cancelling is asynchronous. The transfers and their buffers may be released only after
        // Done has reported the last one.
        while (m_pending > 0)
            Events();
        for (libusb_transfer* t : transfers)
            libusb_free_transfer(t);
        Write(0x0B60, 0);
        return double(frames) / elapsed;
    }

    ~BareReader()
    {
        if (m_handle) {
            libusb_release_interface(m_handle, 0);
            libusb_close(m_handle);
        }
    }

private:
    void Events()
    {
        // Waits at most 10 ms, so the loops in FrameRate look at their deadlines again even when
        // no data arrives.
        timeval tv{0, 10000};
        libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
    }

    // Runs inside Events(), on the thread that called FrameRate, so the plain members it shares
    // with that method need no lock. A transfer either goes back in flight and stays pending, or
    // is retired after an error, a cancel or a refused resubmission and lowers m_pending.
    static void LIBUSB_CALL Done(libusb_transfer* t)
    {
        auto* self = static_cast<BareReader*>(t->user_data);
        // A completion shorter than the buffer marks the end of a frame; full ones are the middle
        // of a longer frame. Those seen before m_counting is set are dropped.
        if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length < t->length && self->m_counting)
            ++self->m_frames;
        if (self->m_run && t->status == LIBUSB_TRANSFER_COMPLETED && libusb_submit_transfer(t) == 0)
            return;
        --self->m_pending;
    }

    libusb_context* m_ctx;
    libusb_device_handle* m_handle = nullptr;
    uint64_t m_frames = 0;
    // Transfers submitted whose last Done call is still to come.
    int m_pending = 0;
    bool m_counting = false;
    bool m_run = false;
};

double Median(const std::vector<double>& v) { return bench::SpreadOf(v).median; }

// One case of the first comparison, with one entry per round in each vector. The rates are those
// sent over bulk-in.
struct Figure {
    const char* name;
    std::vector<double> rates;
    std::vector<double> delivered;
    // The leading :: is needed, as the member's own name hides the free function.
    double Median() const { return ::Median(rates); }
};

// Several cameras at once under the usbfs budget.
struct Counter {
    // One per camera, handed to the callback as its user pointer. The expected size is set before
    // the callback is registered and not changed after, so only the counts are atomic.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> other{0};
    uint32_t width = 0, height = 0;
};

void CountCameraFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
{
    auto* counter = static_cast<Counter*>(user);
    // The size must match exactly here, unlike in CountFrame, which tolerates a trimmed width.
    if (frame.Buffer && frame.Width == counter->width && frame.Height == counter->height)
        counter->frames.fetch_add(1);
    else
        counter->other.fetch_add(1);
}

struct BudgetRun {
    double perCamera = 0;    // frames/s to the callback, median over the cameras
    double slowest = 0;      // frames/s of the slowest camera
    double sentPerCamera = 0;  // frames/s the cameras sent, median
    double meanInFlight = 0; // usbfs bytes charged, mean of the samples
    double peakInFlight = 0;
    uint64_t refused = 0;
};

// Streams from the first n cameras at once and measures them over one shared window. n must be at
// least 1, for the minimum taken below, and no more than cameras.size().
BudgetRun RunCameras(const std::vector<std::shared_ptr<zkr::emu::UsbCamera>>& cameras, size_t n, double seconds)
{
    usbrig::UsbRig& rig = usbrig::UsbRig::Instance();
    std::vector<DEVICE_HANDLE> devices(n, nullptr);
    // Held by pointer because the callbacks keep the raw address, which must not move as the
    // vector grows.
    std::vector<std::unique_ptr<Counter>> counters;
    for (size_t i = 0; i < n; ++i) {
        counters.push_back(std::make_unique<Counter>());
        counters.back()->width = 640;
        counters.back()->height = 480;
        const std::string serial = cameras[i]->Config().serial;
        if (KX_DeviceOpen(serial.c_str(), &devices[i], DEVICE_SN, FAMILY_USB) != RESULT_OK) {
            std::fprintf(stderr, "open %s failed\n", serial.c_str());
            return {};
        }
        KX_SetFrameCallback(devices[i], CountCameraFrame, counters.back().get(), FRAME_CALLBACK_RAW);
    }
    // Taken before capture starts and compared after the devices are closed, so refusals during
    // start-up and shutdown count too, unlike in the frame rates.
    const uint64_t refusedBefore = rig.Usbfs().refused;
    for (DEVICE_HANDLE d : devices)
        KX_CaptureStart(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<uint64_t> first, sentFirst;
    for (size_t i = 0; i < n; ++i) {
        first.push_back(counters[i]->frames.load());
        sentFirst.push_back(cameras[i]->FramesSent());
    }
    // Restarts the peak after the settling time, so it describes the steady stream and not the
    // start.
    rig.ResetUsbfsPeak();
    double sum = 0;
    uint64_t samples = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // A sample about every 5 ms, so at most some 200 in a run of 1 s. A short spike between
        // samples is missed by the mean but not by the rig's own peak.
        sum += double(rig.Usbfs().used);
        ++samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    BudgetRun run;
    std::vector<double> rates, sent;
    for (size_t i = 0; i < n; ++i) {
        rates.push_back(double(counters[i]->frames.load() - first[i]) / elapsed);
        sent.push_back(double(cameras[i]->FramesSent() - sentFirst[i]) / elapsed);
    }
    // Read before the cameras are stopped, which keeps the shutdown out of the peak.
    run.peakInFlight = double(rig.Usbfs().peak);
    run.meanInFlight = samples ? sum / double(samples) : 0;
    for (DEVICE_HANDLE& d : devices) {
        KX_CaptureStop(d);
        KX_DeviceClose(&d);
    }
    run.refused = rig.Usbfs().refused - refusedBefore;
    run.perCamera = Median(rates);
    run.slowest = *std::min_element(rates.begin(), rates.end());
    run.sentPerCamera = Median(sent);
    for (const auto& c : counters)
        if (c->other.load())
            std::fprintf(stderr, "frames of another size or without a buffer were delivered\n");
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    usbrig::RunPreloaded(argc, argv);
    usbrig::UsbRig::Instance();
    // Text that is not a number parses as 0 and is raised to the minimum: 1 round here, 0.2 s
    // below.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 1.0;

    auto emulated = zkr::emu::UsbBus::Instance().Add(Config("BENCHE01"));
    auto rigged = usbrig::UsbRig::Instance().Add(Config("BENCHL01"));
    uint8_t count = 0;
    if (!emulated || !rigged || KX_DeviceScan(&count, FAMILY_USB) != RESULT_OK) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return 1;

    // The order is fixed: the path numbers in the loop index this array, and the ratios printed
    // later pick entries 0, 1 and 2.
    Figure figures[] = {{"SDK, emulated back-end", {}, {}}, {"SDK, libusb over umockdev", {}, {}},
                        {"bare libusb reader, same device", {}, {}}};
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, in a rotating order, so drifts of the machine spread over every path.
        for (int k = 0; k < 3; ++k) {
            // Round 0 runs paths 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1.
            const int path = (r + k) % 3;
            Rate rate{0, 0};
            if (path == 0) {
                rate = SdkRate("BENCHE01", *emulated, seconds);
            } else if (path == 1) {
                rate = SdkRate("BENCHL01", *rigged, seconds);
            } else {
                // Lives for this round only. Its destructor gives up the interface before a later
                // round opens the same device through the SDK.
                BareReader bare(ctx);
                const double read = bare.Open("BENCHL01") ? bare.FrameRate(seconds) : 0;
                rate = {read, read};
            }
            figures[path].rates.push_back(rate.sent);
            figures[path].delivered.push_back(rate.delivered);
        }
    }
    libusb_exit(ctx);

    // Decimal megabytes at one byte per pixel: 0.786 MB per frame, so 100 frames/s print as 78.6
    // MB/s.
    const double frameMB = double(kWidth) * kHeight / 1e6;
    std::printf("%u x %u 8-bit frames, %d interleaved rounds of %.1f s\n", kWidth, kHeight, rounds, seconds);
    for (const Figure& f : figures) {
        const auto [lo, hi] = std::minmax_element(f.rates.begin(), f.rates.end());
        std::printf("%-34s median %7.1f frames/s over bulk-in (%6.1f MB/s), spread %.1f..%.1f; %.1f/s to the "
                    "callback\n",
                    f.name, f.Median(), f.Median() * frameMB, *lo, *hi, Median(f.delivered));
    }
    const double bare = figures[2].Median();
    const double emu = figures[0].Median();
    std::printf("SDK over libusb: %.2f of the bare libusb reader, %.3f of the emulated back-end\n",
                bare > 0 ? figures[1].Median() / bare : 0, emu > 0 ? figures[1].Median() / emu : 0);

    // Several cameras under the kernel's default usbfs budget.
    usbrig::UsbRig::Instance().SetUsbfsLimit(16ull << 20);
    std::vector<std::shared_ptr<zkr::emu::UsbCamera>> cameras;
    for (int i = 0; i < 8; ++i)
        cameras.push_back(usbrig::UsbRig::Instance().Add(libusbtest::VgaCamera("BENCHV0" + std::to_string(i + 1))));
    if (KX_DeviceScan(&count, FAMILY_USB) != RESULT_OK) {
        std::fprintf(stderr, "scan failed\n");
        return 1;
    }
    // The largest count must not exceed the eight cameras added above, since RunCameras indexes
    // them directly.
    const size_t counts[] = {1, 4, 8};
    std::vector<BudgetRun> runs[3];
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 3; ++k) {
            const int c = (r + k) % 3;
            runs[c].push_back(RunCameras(cameras, counts[c], seconds));
        }
    // Formats one field over all rounds as "median (lowest..highest)". The scale divides each
    // value first: 8,388,608 bytes over 1 << 20 gives 8.0.
    const auto figure = [](const std::vector<BudgetRun>& v, double BudgetRun::*field, double scale) {
        std::vector<double> x;
        for (const BudgetRun& b : v)
            x.push_back(b.*field / scale);
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.1f (%.1f..%.1f)", Median(x), *lo, *hi);
        return std::string(text);
    };
    std::printf("\n640 x 480 x 2 bytes at 30 frames/s, usbfs budget 16 MiB, %d interleaved rounds of %.1f s\n", rounds,
                seconds);
    std::printf("%-8s %-22s %-22s %-22s %-22s %-22s %s\n", "cameras", "frames/s per camera", "slowest camera",
                "sent per camera", "in flight, MiB", "peak, MiB", "refused");
    for (int c = 0; c < 3; ++c) {
        // Summed over all rounds, whereas the other columns are medians, so this figure grows with
        // the number of rounds.
        uint64_t refused = 0;
        for (const BudgetRun& b : runs[c])
            refused += b.refused;
        std::printf("%-8zu %-22s %-22s %-22s %-22s %-22s %llu\n", counts[c],
                    figure(runs[c], &BudgetRun::perCamera, 1).c_str(), figure(runs[c], &BudgetRun::slowest, 1).c_str(),
                    figure(runs[c], &BudgetRun::sentPerCamera, 1).c_str(),
                    figure(runs[c], &BudgetRun::meanInFlight, 1 << 20).c_str(),
                    figure(runs[c], &BudgetRun::peakInFlight, 1 << 20).c_str(),
                    static_cast<unsigned long long>(refused));
    }
    usbrig::UsbRig::Instance().RemoveAll();
    zkr::emu::UsbBus::Instance().RemoveAll();
    return 0;
}

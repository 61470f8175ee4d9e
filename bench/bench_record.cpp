// Recording, measured two ways, each beside its reference in the same run:
//  - frames per second: a recording through KX_VideoRecordInit / AddFrame / Fini as fast as the
//    recorder takes the frames, from the start to the finished file, beside the ffmpeg command
//    line encoding the same raw frames (piped to it) with the same output settings (MPEG-4 part
//    2 in AVI, quantiser 3, a key frame every 12, no B-frames) and its automatic threads;
//  - the calling thread's cost of KX_VideoRecordAddFrame beside a bare memcpy of the frame, both
//    paced so that the encoder keeps up, as it does behind a camera.
// Each figure is the median of interleaved rounds (ours and the reference alternate which goes
// first), with the spread of the per-round ratios. It opens an emulated DRN camera through the fake
// device plug-in, from a folder of its own, under a shared-memory name and settings folder of its
// own that it removes at the end.
//
// Options: --rounds=N (default 3), --seconds=S (work per throughput run, default 3),
//          --only=throughput|cost
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KX_SDK.h"
#include "zkr/emu/drn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

DEVICE_HANDLE g_device = nullptr;
fs::path g_folder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Spread {
    double median, low, high;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// A picture with smooth areas, edges and a little noise, a few pixels larger than the frame;
// frame k is the window shifted by k pixels to the right and down, so that the encoder codes
// motion as it would from a camera.
struct Footage {
    uint32_t width, height, bpp;
    std::vector<std::vector<uint8_t>> frames;

    Footage(uint32_t w, uint32_t h, uint32_t b, uint32_t distinct) : width(w), height(h), bpp(b)
    {
        const uint32_t pw = w + 2 * distinct, ph = h + 2 * distinct;
        std::vector<uint8_t> picture(size_t(pw) * ph * b);
        uint32_t seed = 7;
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
                for (uint32_t c = 0; c < b; ++c) {
                    const double u = x / 37.0 + c, v = y / 29.0 - c;
                    double value = 128 + 70 * std::sin(u) * std::cos(v) + ((x / 64 + y / 48) % 2 ? 30 : -30);
                    value += double((seed = seed * 1103515245u + 12345u) >> 29) - 4;
                    picture[(size_t(y) * pw + x) * b + c] = uint8_t(std::clamp(value, 0.0, 255.0));
                }
        for (uint32_t k = 0; k < distinct; ++k) {
            std::vector<uint8_t> frame(size_t(w) * h * b);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(&frame[size_t(y) * w * b], &picture[((size_t(y) + 2 * k) * pw + 2 * k) * b], size_t(w) * b);
            frames.push_back(std::move(frame));
        }
    }
    size_t FrameBytes() const { return size_t(width) * height * bpp; }
    const uint8_t* Frame(size_t k) const { return frames[k % frames.size()].data(); }
};

// Ours: frames/s from KX_VideoRecordInit to the end of KX_VideoRecordFini (the file finished).
double OursFramesPerSecond(const Footage& f, uint32_t count)
{
    const std::string file = (g_folder / "ours.avi").string();
    const Clock::time_point t0 = Clock::now();
    if (KX_VideoRecordInit(g_device, 0, file.c_str(), f.bpp, f.width, f.height, 25.0f, 0) != RESULT_OK)
        return 0;
    for (uint32_t k = 0; k < count; ++k)
        if (KX_VideoRecordAddFrame(g_device, 0, f.Frame(k), uint32_t(f.FrameBytes())) != RESULT_OK)
            return 0;
    if (KX_VideoRecordFini(g_device, 0) != RESULT_OK)
        return 0;
    const double s = Seconds(Clock::now() - t0);
    fs::remove(file);
    return count / s;
}

// The reference: the ffmpeg command line, fed the same frames through a pipe, from its start to
// its exit.
double FfmpegFramesPerSecond(const Footage& f, uint32_t count)
{
    const std::string file = (g_folder / "ffmpeg.avi").string();
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt %s -video_size %ux%u "
                  "-framerate 25 -i pipe:0 -c:v mpeg4 -vtag XVID -qscale:v 3 -g 12 -bf 0 -y '%s'",
                  f.bpp == 1 ? "gray" : "bgr24", f.width, f.height, file.c_str());
    const Clock::time_point t0 = Clock::now();
    FILE* pipe = popen(command, "w");
    if (!pipe)
        return 0;
    fcntl(fileno(pipe), F_SETPIPE_SZ, 1 << 20);
    bool ok = true;
    for (uint32_t k = 0; k < count && ok; ++k)
        ok = std::fwrite(f.Frame(k), 1, f.FrameBytes(), pipe) == f.FrameBytes();
    const int status = pclose(pipe);
    const double s = Seconds(Clock::now() - t0);
    fs::remove(file);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? count / s : 0;
}

// `rounds` runs of ours beside the reference, the two alternating which goes first; a run that
// fails (a figure of 0 or less) ends the rounds. Prints the medians and the ratios' spread as a
// table row; false when a run failed.
bool PrintSideBySide(const char* name, int rounds, const std::function<double()>& ours,
                     const std::function<double()>& reference, const char* note = "")
{
    std::vector<double> a, b, ratios;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        double x = 0, y = 0;
        if (r % 2 == 0) {
            x = ours();
            y = reference();
        } else {
            y = reference();
            x = ours();
        }
        if (x <= 0 || y <= 0) {
            std::fprintf(stderr, "%s: a run failed (ours %.1f, reference %.1f)\n", name, x, y);
            ok = false;
            break;
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    if (!ratios.empty()) {
        const Spread ratio = SpreadOf(ratios);
        std::printf("%-18s %10.1f %10.1f %8.3f %7.3f..%-7.3f%s\n", name, SpreadOf(a).median, SpreadOf(b).median,
                    ratio.median, ratio.low, ratio.high, note);
        std::fflush(stdout);
    }
    return ok;
}

struct Case {
    const char* name;
    uint32_t width, height, bpp;
};
const Case kThroughputCases[] = {{"1600x1088 Mono8", 1600, 1088, 1}, {"2448x2048 BGR8", 2448, 2048, 3}};

bool Throughput(int rounds, double seconds)
{
    std::fflush(stdout);
    std::printf("\nRecording throughput, frames/s (median of %d interleaved rounds; ratio spread min..max)\n", rounds);
    std::printf("%-18s %10s %10s %8s %16s\n", "frames", "ours", "ffmpeg", "ratio", "spread");
    bool ok = true;
    for (const Case& c : kThroughputCases) {
        const Footage footage(c.width, c.height, c.bpp, 8);
        // Sized by a first short run of the reference, so every run does the same work.
        const double probe = FfmpegFramesPerSecond(footage, 24);
        const uint32_t count = uint32_t(std::clamp(probe * seconds, 48.0, 3000.0));
        const std::string note = " (" + std::to_string(count) + " frames a run)";
        ok = PrintSideBySide(
                 c.name, rounds, [&] { return OursFramesPerSecond(footage, count); },
                 [&] { return FfmpegFramesPerSecond(footage, count); }, note.c_str()) &&
             ok;
    }
    return ok;
}

// Long enough for the writer thread to encode the frame before the next one comes.
std::chrono::microseconds Pace(size_t bytes) { return std::chrono::microseconds(2000 + bytes / 150); }

// Median time of `run` over `count` paced calls, in microseconds.
double PacedMedian(size_t bytes, int count, const std::function<bool()>& run)
{
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        const Clock::time_point t0 = Clock::now();
        if (!run())
            return 0;
        times.push_back(Seconds(Clock::now() - t0) * 1e6);
        std::this_thread::sleep_for(Pace(bytes));
    }
    return SpreadOf(times).median;
}

bool CallerCost(int rounds)
{
    const Case cases[] = {{"640x480 BGR8", 640, 480, 3}, {"1920x1080 Mono8", 1920, 1080, 1},
                          {"2592x1944 Mono8", 2592, 1944, 1}};
    std::printf("\nCaller's cost of KX_VideoRecordAddFrame, us (median of %d interleaved rounds of 40 paced adds)\n",
                rounds);
    std::printf("%-18s %10s %10s %8s %16s\n", "frame", "AddFrame", "memcpy", "ratio", "spread");
    bool ok = true;
    for (const Case& c : cases) {
        const Footage footage(c.width, c.height, c.bpp, 2);
        const size_t bytes = footage.FrameBytes();
        std::vector<std::vector<uint8_t>> targets(4, std::vector<uint8_t>(bytes, 1));
        size_t next = 0;
        auto copy = [&] {
            uint8_t* target = targets[next % targets.size()].data();
            std::memcpy(target, footage.Frame(next++), bytes);
            asm volatile("" : : "r"(target) : "memory"); // the copy is used
            return true;
        };
        const std::string file = (g_folder / "cost.avi").string();
        auto add = [&] { return KX_VideoRecordAddFrame(g_device, 0, footage.Frame(next++), 0xFFFFFFFFu) == RESULT_OK; };
        auto ourRun = [&] {
            double t = 0;
            if (KX_VideoRecordInit(g_device, 0, file.c_str(), c.bpp, c.width, c.height, 25.0f, 0) == RESULT_OK) {
                PacedMedian(bytes, 4, add); // the recorder's buffers exist from here on
                t = PacedMedian(bytes, 40, add);
                if (KX_VideoRecordFini(g_device, 0) != RESULT_OK)
                    t = 0;
            }
            fs::remove(file);
            return t;
        };
        ok = PrintSideBySide(c.name, rounds, ourRun, [&] { return PacedMedian(bytes, 40, copy); }) && ok;
    }
    return ok;
}

const char* Option(int argc, char** argv, const char* name)
{
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const char* roundsText = Option(argc, argv, "--rounds");
    const char* secondsText = Option(argc, argv, "--seconds");
    const char* only = Option(argc, argv, "--only");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
    const double seconds = secondsText ? std::max(0.1, std::atof(secondsText)) : 3.0;

    // A device table, settings folder and video folder of the benchmark's own.
    char folder[] = "/tmp/zkr_bench_record_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_folder = folder;
    const std::string shm = "/zkr_bench_record_" + std::to_string(getpid());
    setenv("ZKR_SHM_NAME", shm.c_str(), 1);
    setenv("ZKR_SETTINGS_DIR", (g_folder / "settings").c_str(), 1);
    std::signal(SIGPIPE, SIG_IGN); // a reference that dies shows as a failed write, not our end

    zkr::emu::DrnCameraSpec camera;
    camera.serial = 4711;
    zkr::emu::Drn().AddCamera(camera);
    uint8_t found = 0;
    bool ok = KX_DeviceScan(&found, FAMILY_ANY) == RESULT_OK &&
              KX_DeviceOpen("4711", &g_device, DEVICE_SN, FAMILY_ANY) == RESULT_OK;
    if (!ok)
        std::fprintf(stderr, "no device to record from\n");
    if (ok) { // loads the recorder and FFmpeg before anything is timed
        const Footage warm(64, 64, 1, 1);
        ok = OursFramesPerSecond(warm, 4) > 0;
        std::printf("\n");
    }
    if (ok && (!only || std::strcmp(only, "throughput") == 0))
        ok = Throughput(rounds, seconds);
    if (ok && (!only || std::strcmp(only, "cost") == 0))
        ok = CallerCost(rounds);
    if (g_device)
        KX_DeviceClose(&g_device);

    shm_unlink(shm.c_str());
    std::error_code ignored;
    fs::remove_all(g_folder, ignored);
    return ok ? 0 : 1;
}

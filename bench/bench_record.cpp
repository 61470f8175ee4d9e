// Recording, measured two ways, each beside its reference in the same run:
//  - throughput: both sides read the same raw frames from one file and encode them with the same
//    output settings (MPEG-4 part 2 in AVI, quantiser 3, a key frame every 12, no B-frames,
//    bilinear colour conversion): ours through KX_VideoRecordInit / AddFrame / Fini, the
//    reference as the ffmpeg command line with its automatic threads. The file holds more
//    frames than a processor's caches, and a run reads it through as often as it needs. Each
//    side runs twice a round, over one pass of the file and over many: the rate is the extra
//    frames over the extra time, so neither side's start-up and finish (for ffmpeg its process
//    start, for ours the encoder's set-up and the end of the recording) is counted. Beside the
//    rate, each output's size and its PSNR against the source frames, every frame of each file
//    decoded back by the same decoder (ffmpeg's);
//  - the calling thread's cost of KX_VideoRecordAddFrame beside a bare memcpy of the frame into a
//    buffer that another thread reads between copies (as the encoder reads the recorder's), both
//    paced so that the encoder keeps up, as it does behind a camera.
// Each figure is the median of interleaved rounds (ours and the reference alternate which goes
// first), with the min..max of the per-round ratios; the tables are printed in Markdown. It opens
// an emulated DRN camera through the fake device plug-in, from a folder of its own, under a
// shared-memory name and settings folder of its own that it removes at the end.
//
// Options: --rounds=N (default 5), --seconds=S (the faster side's time per long run, default 4),
//          --only=throughput|cost
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KX_SDK.h"
#include "Spread.h"
#include "zkr/emu/drn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Spread;
using bench::SpreadOf;

DEVICE_HANDLE g_device = nullptr;
fs::path g_folder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A picture with smooth areas, edges and a little noise, a few pixels larger than the frame;
// frame k is the window shifted by 2k pixels to the right and down, so that the encoder codes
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

struct Case {
    const char* name;
    uint32_t width, height, bpp;
};

// ---- programs and files

// Runs a program to its end, its standard output into `out` (-1: left as ours); true when it
// exited with 0.
bool RunProgram(const std::vector<std::string>& args, int out = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out >= 0)
        close(out);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadWhole(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool WriteWhole(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// The raw frames both sides read, one after the other in one file.
struct SourceFile {
    Case shape{};
    uint32_t frames = 0; // a pass of the file
    size_t frameBytes = 0;
    fs::path path;
};

// Larger than the last-level cache of the processors this runs on, so that neither side reads
// frames that stay in a cache from one pass to the next.
constexpr uint64_t kSourceBytes = 96ull << 20;

bool MakeSourceFile(const Case& c, SourceFile& s)
{
    s.shape = c;
    s.frameBytes = size_t(c.width) * c.height * c.bpp;
    const uint64_t needed = (kSourceBytes + s.frameBytes - 1) / s.frameBytes;
    s.frames = uint32_t((needed + 11) / 12 * 12); // whole groups of pictures
    s.path = g_folder / ("source_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".raw");
    const Footage footage(c.width, c.height, c.bpp, s.frames);
    const int fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (uint32_t k = 0; ok && k < s.frames; ++k)
        ok = WriteWhole(fd, footage.Frame(k), s.frameBytes);
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    return ok;
}

const char* RawFormat(uint32_t bpp) { return bpp == 1 ? "gray" : "bgr24"; }

// ---- throughput

// Seconds for ours to record `count` frames of the file (read in turn, from its start again at its
// end) into `output`, from opening the file to the end of KX_VideoRecordFini; -1 on failure.
double OursRun(const SourceFile& s, uint32_t count, const fs::path& output)
{
    std::vector<uint8_t> frame(s.frameBytes);
    const Clock::time_point t0 = Clock::now();
    const int fd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = KX_VideoRecordInit(g_device, 0, output.c_str(), s.shape.bpp, s.shape.width, s.shape.height, 25.0f, 0) ==
              RESULT_OK;
    const bool started = ok;
    for (uint32_t k = 0; ok && k < count; ++k) {
        if (k % s.frames == 0)
            ok = lseek(fd, 0, SEEK_SET) == 0;
        ok = ok && ReadWhole(fd, frame.data(), frame.size()) &&
             KX_VideoRecordAddFrame(g_device, 0, frame.data(), uint32_t(frame.size())) == RESULT_OK;
    }
    if (started && KX_VideoRecordFini(g_device, 0) != RESULT_OK)
        ok = false;
    const double s0 = Seconds(Clock::now() - t0);
    close(fd);
    return ok ? s0 : -1;
}

// The reference: the ffmpeg command line reading the same file `count / frames` times over, from
// its start to its exit.
double FfmpegRun(const SourceFile& s, uint32_t count, const fs::path& output)
{
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
        "-f", "rawvideo", "-pix_fmt", RawFormat(s.shape.bpp),
        "-video_size", std::to_string(s.shape.width) + "x" + std::to_string(s.shape.height),
        "-framerate", "25", "-stream_loop", std::to_string(count / s.frames - 1), "-i", s.path.string(),
        "-c:v", "mpeg4", "-vtag", "XVID", "-qscale:v", "3", "-g", "12", "-bf", "0",
        "-sws_flags", "bilinear", "-y", output.string()};
    const Clock::time_point t0 = Clock::now();
    const bool ok = count % s.frames == 0 && count >= s.frames && RunProgram(args);
    return ok ? Seconds(Clock::now() - t0) : -1;
}

using RunFunction = double (*)(const SourceFile&, uint32_t, const fs::path&);

// Frames per second beyond one pass of the file: the frames of a long run less one pass, over its
// time less that of a run of one pass. The long run's file is left at `output`; 0 on failure.
double RateBeyondStart(RunFunction run, const SourceFile& s, uint32_t count, const fs::path& output)
{
    const fs::path onePass = g_folder / "one_pass.avi";
    const double first = run(s, s.frames, onePass);
    fs::remove(onePass);
    const double all = run(s, count, output);
    if (first < 0 || all <= first)
        return 0;
    return double(count - s.frames) / (all - first);
}

// Decodes every frame of `video` back (ffmpeg, to the source's pixel layout) and compares it with
// the source frame it was made from.
struct Quality {
    double psnr = 0;
    uint64_t frames = 0;
    bool ok = false;
};

Quality DecodedQuality(const SourceFile& s, const fs::path& video)
{
    Quality q;
    const uint64_t fileBytes = uint64_t(s.frames) * s.frameBytes;
    const int sourceFd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = sourceFd >= 0 ? mmap(nullptr, fileBytes, PROT_READ, MAP_PRIVATE, sourceFd, 0) : MAP_FAILED;
    if (sourceFd >= 0)
        close(sourceFd);
    int pipeFds[2];
    if (mapped == MAP_FAILED || pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (mapped != MAP_FAILED)
            munmap(mapped, fileBytes);
        return q;
    }
    const auto* source = static_cast<const uint8_t*>(mapped);
    const int writeEnd = pipeFds[1];
    bool decoded = false;
    std::thread decoder([&] {
        decoded = RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-f", "rawvideo",
                              "-pix_fmt", RawFormat(s.shape.bpp), "-"},
                             writeEnd);
    });
    std::vector<uint8_t> frame(s.frameBytes);
    uint64_t squares = 0;
    while (ReadWhole(pipeFds[0], frame.data(), frame.size())) {
        const uint8_t* original = source + (q.frames % s.frames) * s.frameBytes;
        uint64_t sum = 0;
        for (size_t i = 0; i < frame.size(); ++i) {
            const int d = int(frame[i]) - int(original[i]);
            sum += uint64_t(d * d);
        }
        squares += sum;
        ++q.frames;
    }
    close(pipeFds[0]);
    decoder.join();
    munmap(mapped, fileBytes);
    const double samples = double(q.frames) * double(s.frameBytes);
    q.psnr = squares ? 10 * std::log10(255.0 * 255.0 * samples / double(squares)) : INFINITY;
    q.ok = decoded && q.frames > 0;
    return q;
}

// Per-round figures of ours and the reference, ours first in even rounds and second in odd ones;
// a run that fails (a figure of 0 or less) ends the rounds.
struct Rounds {
    std::vector<double> ours, reference, ratios;
    bool ok = true;
};

Rounds Interleave(const char* name, int rounds, const std::function<double()>& ours,
                  const std::function<double()>& reference)
{
    Rounds out;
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
            out.ok = false;
            break;
        }
        out.ours.push_back(x);
        out.reference.push_back(y);
        out.ratios.push_back(x / y);
    }
    return out;
}

// "| name | ours | reference | ratio | min..max |" without the row's end, which is the caller's.
void PrintMedians(const std::string& name, const Rounds& r, int decimals)
{
    const Spread ratio = SpreadOf(r.ratios);
    std::printf("| %s | %.*f | %.*f | %.3f | %.3f..%.3f |", name.c_str(), decimals, SpreadOf(r.ours).median, decimals,
                SpreadOf(r.reference).median, ratio.median, ratio.low, ratio.high);
}

const Case kThroughputCases[] = {{"1600x1088 Mono8", 1600, 1088, 1}, {"2448x2048 BGR8", 2448, 2048, 3}};

bool Throughput(int rounds, double seconds)
{
    std::printf("\nRecording throughput: frames/s beyond one pass of the source file (median of %d interleaved "
                "rounds, min..max of the per-round ratios); size and PSNR of the last round's files, every frame "
                "decoded back\n\n",
                rounds);
    std::printf("| recording, frames/s | ours | `ffmpeg` | ratio (median) | spread | KiB per frame, ours / "
                "`ffmpeg` | PSNR dB, ours / `ffmpeg` | frames a run |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool ok = true;
    for (const Case& c : kThroughputCases) {
        SourceFile source;
        if (!MakeSourceFile(c, source)) {
            std::fprintf(stderr, "%s: the source file could not be written\n", c.name);
            ok = false;
            continue;
        }
        const fs::path oursFile = g_folder / "ours.avi", referenceFile = g_folder / "ffmpeg.avi";
        // Sized by short runs of both, so that the faster side's long run takes `seconds`; both
        // sides then do the same work.
        const uint32_t probe = 3 * source.frames;
        const double faster = std::max(RateBeyondStart(OursRun, source, probe, oursFile),
                                       RateBeyondStart(FfmpegRun, source, probe, referenceFile));
        const double passes = std::clamp(std::ceil(faster * seconds / source.frames), 3.0, 400.0);
        const uint32_t count = uint32_t(passes) * source.frames;
        const Rounds r = Interleave(
            c.name, rounds, [&] { return RateBeyondStart(OursRun, source, count, oursFile); },
            [&] { return RateBeyondStart(FfmpegRun, source, count, referenceFile); });
        ok = r.ok && ok;
        if (r.ok) {
            const Quality a = DecodedQuality(source, oursFile), b = DecodedQuality(source, referenceFile);
            const double kib = 1024.0 * count;
            PrintMedians(c.name, r, 1);
            std::printf(" %.1f / %.1f | %.2f / %.2f | %u |\n", double(fs::file_size(oursFile)) / kib,
                        double(fs::file_size(referenceFile)) / kib, a.psnr, b.psnr, count);
            std::fflush(stdout);
            if (!a.ok || !b.ok || a.frames != count || b.frames != count) {
                std::fprintf(stderr, "%s: decoded %llu frames of ours and %llu of ffmpeg's, not %u\n", c.name,
                             (unsigned long long)a.frames, (unsigned long long)b.frames, count);
                ok = false;
            }
        }
        fs::remove(oursFile);
        fs::remove(referenceFile);
        fs::remove(source.path);
    }
    return ok;
}

// ---- the caller's cost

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

// A thread that reads a buffer handed to it, word by word, as an encoder reads a frame.
class Reader {
public:
    Reader() : m_thread([this] { Run(); }) {}
    ~Reader()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Hands `data` over and returns at once; the read is done before the next hand-over's
    // pace has passed.
    void Read(const uint8_t* data, size_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_data = data;
            m_bytes = bytes;
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_data; });
            if (m_stop)
                return;
            const uint8_t* data = std::exchange(m_data, nullptr);
            const size_t bytes = m_bytes;
            lock.unlock();
            uint64_t sum = 0;
            for (size_t i = 0; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
                uint64_t word;
                std::memcpy(&word, data + i, sizeof word);
                sum += word;
            }
            m_sink = sum;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    const uint8_t* m_data = nullptr;
    size_t m_bytes = 0;
    bool m_stop = false;
    volatile uint64_t m_sink = 0;
    std::thread m_thread;
};

bool CallerCost(int rounds)
{
    const Case cases[] = {{"640x480 BGR8", 640, 480, 3}, {"1920x1080 Mono8", 1920, 1080, 1},
                          {"2592x1944 Mono8", 2592, 1944, 1}};
    std::printf("\nCaller's cost of KX_VideoRecordAddFrame, us (median of %d interleaved rounds of 40 paced adds, "
                "min..max of the per-round ratios)\n\n",
                rounds);
    std::printf("| caller's cost of `KX_VideoRecordAddFrame` | AddFrame, us | `memcpy`, us | ratio (median) | spread |\n");
    std::printf("|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool ok = true;
    for (const Case& c : cases) {
        const Footage footage(c.width, c.height, c.bpp, 2);
        const size_t bytes = footage.FrameBytes();
        std::vector<std::vector<uint8_t>> targets(4, std::vector<uint8_t>(bytes, 1));
        size_t next = 0;
        // The copy's destination is read by another thread between copies, as the recorder's
        // buffer is read by its encoder: the copy then meets the same caches our path meets
        // (lines another core has read), not lines only this thread ever touched.
        Reader reader;
        auto copy = [&] {
            uint8_t* target = targets[next % targets.size()].data();
            std::memcpy(target, footage.Frame(next++), bytes);
            reader.Read(target, bytes);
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
        const Rounds r = Interleave(c.name, rounds, ourRun, [&] { return PacedMedian(bytes, 40, copy); });
        if (!r.ratios.empty()) {
            PrintMedians(c.name, r, 1);
            std::printf("\n");
            std::fflush(stdout);
        }
        ok = r.ok && ok;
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
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 5;
    const double seconds = secondsText ? std::max(0.1, std::atof(secondsText)) : 4.0;

    // A device table, settings folder and video folder of the benchmark's own.
    char folder[] = "/tmp/zkr_bench_record_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_folder = folder;
    const std::string shm = "/zkr_bench_record_" + std::to_string(getpid());
    setenv("ZKR_SHM_NAME", shm.c_str(), 1);
    setenv("ZKR_SETTINGS_DIR", (g_folder / "settings").c_str(), 1);
    std::signal(SIGPIPE, SIG_IGN); // a decoder that dies shows as a short read, not our end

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
        const std::string file = (g_folder / "warm.avi").string();
        ok = KX_VideoRecordInit(g_device, 0, file.c_str(), 1, 64, 64, 25.0f, 0) == RESULT_OK &&
             KX_VideoRecordAddFrame(g_device, 0, warm.Frame(0), uint32_t(warm.FrameBytes())) == RESULT_OK;
        ok = KX_VideoRecordFini(g_device, 0) == RESULT_OK && ok;
        fs::remove(file);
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

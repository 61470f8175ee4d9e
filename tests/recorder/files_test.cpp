// The video-record library on its own: the files it writes read back by ffprobe and ffmpeg,
// its refusals, names that look like URLs, failing writes, its unloading with recordings still
// open, and recordings on several threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "fork_checks.h"
#include "TestFrames.h"
#include "VideoProbe.h"
#include "VideoQuantisers.h"
#include "ZKR_AVIProcess.h"
#include "ZKR_SDKDef.h"
#include "child_wait.h"
#include "record/VideoRecordBinding.h"
#include "save_targets.h"
#include "zkr/os/module.h"

// The SDK calls the entry points as the library declares them.
static_assert(std::is_same_v<ZKRAVI_FFMPGStartProc, decltype(&ZKRAVI_FFMPGStart)>);
static_assert(std::is_same_v<ZKRAVI_FFMPGCompressFrameProc, decltype(&ZKRAVI_FFMPGCompressFrame)>);
static_assert(std::is_same_v<ZKRAVI_FFMPGStopProc, decltype(&ZKRAVI_FFMPGStop)>);

namespace {

namespace fs = std::filesystem;

using testframes::MovingFrame;
using testframes::Noise;

// What the decoder should give back for a frame: the grey level (high byte of Mono16) or BGR.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& frame, uint32_t bpp)
{
    if (bpp == 1 || bpp == 3)
        return frame;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < frame.size(); i += bpp) {
        if (bpp == 2)
            out.push_back(frame[i + 1]);
        else
            out.insert(out.end(), &frame[i], &frame[i + 3]);
    }
    return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `body` with writes past `bytes` of any file failing (EFBIG), as on a full disk.
template <class Body>
void WithFileSizeLimit(rlim_t bytes, Body&& body)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

class RecorderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* work = std::getenv("ZKR_TEST_WORK");
        ASSERT_NE(work, nullptr);
        folder = fs::path(work) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        Load();
    }
    void TearDown() override { recorder.Unload(); }

    void Load()
    {
        // Keeps FFmpeg linked to the program (see the build file), whatever the linker drops.
        ASSERT_NE(avformat_version() + avcodec_version() + swscale_version(), 0u);
        ASSERT_TRUE(recorder.Load(ZKR_RECORDER_PATH)) << recorder.Error();
        start = recorder.Get<ZKRAVI_FFMPGStartProc>("ZKRAVI_FFMPGStart");
        compress = recorder.Get<ZKRAVI_FFMPGCompressFrameProc>("ZKRAVI_FFMPGCompressFrame");
        stop = recorder.Get<ZKRAVI_FFMPGStopProc>("ZKRAVI_FFMPGStop");
        ASSERT_TRUE(start && compress && stop);
    }
    // Records `frames` moving frames into `name` on pair (1, ch) and stops.
    void Record(const std::string& name, uint32_t bpp, uint32_t w, uint32_t h, uint32_t frames, uint32_t ch = 0)
    {
        ASSERT_EQ(start(1, ch, 0, name.c_str(), bpp, w, h, 25.0), RESULT_OK);
        for (uint32_t k = 0; k < frames; ++k) {
            const std::vector<uint8_t> frame = MovingFrame(bpp, w, h, k);
            ASSERT_EQ(compress(1, ch, frame.data(), uint32_t(frame.size())), RESULT_OK);
        }
        ASSERT_EQ(stop(1, ch), RESULT_OK);
    }

    fs::path folder;
    zkr::os::Module recorder;
    ZKRAVI_FFMPGStartProc start = nullptr;
    ZKRAVI_FFMPGCompressFrameProc compress = nullptr;
    ZKRAVI_FFMPGStopProc stop = nullptr;
};

TEST_F(RecorderFiles, EachPixelLayoutAndContainerGivesAFileThatDecodesBackFrameByFrame)
{
    const struct {
        const char* name;
        uint32_t bpp, w, h;
        double fps;
        const char* rate;
        const char* decodeAs;
        double minPsnr;
    } rows[] = {
        {"bgr.avi", 3, 320, 240, 25.0, "25/1", "bgr24", 30},
        {"mono.mp4", 1, 321, 241, 30.0, "30/1", "gray", 35},
        {"mono16.mkv", 2, 160, 120, 10.0, "10/1", "gray", 35},
        {"bgra.mov", 4, 256, 144, 29.97, "2997/100", "bgr24", 30},
        {"no-extension", 1, 64, 48, 1.0, "1/1", "gray", 30},
    };
    constexpr uint32_t kFrames = 30;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(start(2, 0, 0, row.name, row.bpp, row.w, row.h, row.fps), RESULT_OK);
        std::vector<std::vector<uint8_t>> sent;
        for (uint32_t k = 0; k < kFrames; ++k) {
            sent.push_back(MovingFrame(row.bpp, row.w, row.h, k));
            ASSERT_EQ(compress(2, 0, sent.back().data(), uint32_t(sent.back().size())), RESULT_OK);
        }
        ASSERT_EQ(stop(2, 0), RESULT_OK);

        const VideoFacts facts = ProbeVideo(row.name);
        ASSERT_TRUE(facts.ok);
        EXPECT_EQ(facts.codec, "mpeg4");
        EXPECT_EQ(facts.pixelFormat, "yuv420p");
        EXPECT_EQ(facts.width, int(row.w));
        EXPECT_EQ(facts.height, int(row.h));
        EXPECT_EQ(facts.frames, kFrames);
        EXPECT_EQ(facts.frameRate, row.rate);

        const std::vector<uint8_t> decoded = DecodeVideo(row.name, row.decodeAs);
        const size_t frameBytes = Expected(sent[0], row.bpp).size();
        ASSERT_EQ(decoded.size(), frameBytes * kFrames);
        for (uint32_t k = 0; k < kFrames; ++k) {
            const std::vector<uint8_t> want = Expected(sent[k], row.bpp);
            EXPECT_GE(Psnr(want.data(), &decoded[k * frameBytes], frameBytes), row.minPsnr) << "frame " << k;
        }
    }
}

TEST_F(RecorderFiles, EveryMacroblockIsCodedAtTheFixedQuantiser)
{
    // Frames with detail everywhere, so that no macroblock is skipped; the decoder reports the
    // quantiser of each macroblock it reads.
    const struct {
        const char* name;
        uint32_t bpp, w, h;
    } rows[] = {{"mono.avi", 1, 320, 240}, {"bgr.avi", 3, 336, 208}, {"mono16.mp4", 2, 160, 96}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Record(row.name, row.bpp, row.w, row.h, 15);
        const std::vector<QuantiserRange> frames = FrameQuantisers(row.name);
        ASSERT_EQ(frames.size(), 15u);
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].lowest, 3) << "frame " << k;
            EXPECT_EQ(frames[k].highest, 3) << "frame " << k;
        }
    }
}

TEST_F(RecorderFiles, BadStartsAreRefusedAndLeaveNoFile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        uint32_t bpp, w, h;
        double fps;
        uint32_t expected;
    } rows[] = {
        {nullptr, 1, 8, 8, 25, RESULT_INVALID_PARAMETER},
        {"", 1, 8, 8, 25, RESULT_INVALID_PARAMETER},
        {"a.avi", 0, 8, 8, 25, RESULT_NOT_SUPPORTED},
        {"a.avi", 5, 8, 8, 25, RESULT_NOT_SUPPORTED},
        {"a.avi", 1, 0, 8, 25, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8, 0, 25, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8192, 8, 25, RESULT_NOT_SUPPORTED},
        {"a.avi", 1, 8, 8192, 25, RESULT_NOT_SUPPORTED},
        {"a.avi", 1, 8, 8, 0, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8, 8, -25, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8, 8, nan, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8, 8, inf, RESULT_INVALID_PARAMETER},
        {"a.avi", 1, 8, 8, 1e-9, RESULT_INVALID_PARAMETER},
        {"missing/a.avi", 1, 8, 8, 25, RESULT_SAVE_FAILED},
        {"tcp://127.0.0.1:9/a.avi", 1, 8, 8, 25, RESULT_SAVE_FAILED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        SCOPED_TRACE(row.fps);
        EXPECT_EQ(start(3, 1, 0, row.name, row.bpp, row.w, row.h, row.fps), row.expected);
        EXPECT_EQ(stop(3, 1), RESULT_INVALID_HANDLE) << "the stop after a failed start is harmless";
        EXPECT_TRUE(fs::is_empty(folder)) << "nothing is left behind";
    }

    // A FIFO with no reader fails at once instead of hanging, and stays.
    ASSERT_EQ(mkfifo("fifo.avi", 0600), 0);
    EXPECT_EQ(start(3, 1, 0, "fifo.avi", 1, 8, 8, 25), RESULT_SAVE_FAILED);
    EXPECT_TRUE(fs::is_fifo("fifo.avi"));
}

TEST_F(RecorderFiles, NamesThatLookLikeUrlsAreFilesOfThatName)
{
    for (const char* name : {"pipe:1", "file:clip.avi", "concat:a.avi|b.avi"}) {
        SCOPED_TRACE(name);
        Record(name, 1, 32, 32, 5);
        EXPECT_TRUE(fs::is_regular_file(folder / name));
        EXPECT_EQ(ProbeVideo((folder / name).string()).frames, 5);
    }
}

TEST_F(RecorderFiles, PairsAreKeptApartAndOutOfOrderCallsAreRefused)
{
    const std::vector<uint8_t> frame = MovingFrame(1, 16, 16, 0);
    ASSERT_EQ(start(4, 0, 0, "a.avi", 1, 16, 16, 25), RESULT_OK);
    ASSERT_EQ(start(5, 0, 0, "b.avi", 1, 16, 16, 25), RESULT_OK);
    EXPECT_EQ(start(4, 0, 0, "c.avi", 1, 16, 16, 25), RESULT_ERROR) << "the pair records already";
    EXPECT_FALSE(fs::exists("c.avi"));
    EXPECT_EQ(compress(4, 1, frame.data(), 256), RESULT_INVALID_HANDLE);
    EXPECT_EQ(compress(4, 0, nullptr, 256), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(compress(4, 0, frame.data(), 255), RESULT_INVALID_PARAMETER) << "a short frame is not read";
    EXPECT_EQ(stop(6, 0), RESULT_INVALID_HANDLE);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(compress(4, 0, frame.data(), 256), RESULT_OK);
    EXPECT_EQ(compress(5, 0, frame.data(), 300), RESULT_OK) << "longer frames: the first frame's bytes count";
    EXPECT_EQ(stop(4, 0), RESULT_OK);
    EXPECT_EQ(stop(4, 0), RESULT_INVALID_HANDLE);
    EXPECT_EQ(compress(4, 0, frame.data(), 256), RESULT_INVALID_HANDLE);
    EXPECT_EQ(stop(5, 0), RESULT_OK);
    EXPECT_EQ(ProbeVideo("a.avi").frames, 3);
    EXPECT_EQ(ProbeVideo("b.avi").frames, 1);

    // The older entry points exist and do nothing.
    auto older = recorder.Get<uint32_t (*)()>("ZKRAVI_Start");
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older(), RESULT_NOT_SUPPORTED);
}

TEST_F(RecorderFiles, MoreFramesThanTheQueueHoldsAreAllRecorded)
{
    Record("burst.avi", 1, 64, 64, 400);
    EXPECT_EQ(ProbeVideo("burst.avi").frames, 400);
}

TEST_F(RecorderFiles, AFailingWriteIsReportedByTheStartOrTheAddsAndTheStop)
{
    // A full device fails the header at once; the device is never removed.
    EXPECT_EQ(start(7, 0, 0, "/dev/full", 3, 640, 480, 25), RESULT_SAVE_FAILED);
    EXPECT_TRUE(fs::exists("/dev/full"));

    // A file size limit fails a write later on, on the writer thread: the adds report it once
    // it is known, and so does the stop.
    ASSERT_EQ(start(7, 1, 0, "limited.avi", 3, 640, 480, 25), RESULT_OK);
    const std::vector<uint8_t> noise = Noise(3 * 640 * 480);
    bool reported = false;
    WithFileSizeLimit(256 * 1024, [&] {
        for (int k = 0; k < 200 && !reported; ++k) {
            const uint32_t r = compress(7, 1, noise.data(), uint32_t(noise.size()));
            ASSERT_TRUE(r == RESULT_OK || r == RESULT_SAVE_FAILED) << r;
            reported = r == RESULT_SAVE_FAILED;
        }
        EXPECT_EQ(stop(7, 1), RESULT_SAVE_FAILED);
    });
    EXPECT_TRUE(reported);
}

// Entries of a folder, by name.
std::vector<fs::path> Entries(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A new recording under the name of an earlier one: the earlier file stays as it was until the
// new one holds a frame, and a recording that holds none (stopped at once, or failed before its
// first frame) leaves it as it was and nothing else.
TEST_F(RecorderFiles, AnEarlierRecordingStaysUntilTheNewOneHoldsAFrame)
{
    Record("clip.avi", 1, 64, 48, 5);
    const std::vector<uint8_t> first = ReadAll("clip.avi");
    ASSERT_EQ(ProbeVideo("clip.avi").frames, 5);

    ASSERT_EQ(start(11, 0, 0, "clip.avi", 1, 64, 48, 25), RESULT_OK);
    EXPECT_EQ(ReadAll("clip.avi"), first) << "the earlier recording is untouched while the new one holds nothing";
    EXPECT_EQ(Entries(folder).size(), 2u) << "the new one is written beside it";
    EXPECT_EQ(stop(11, 0), RESULT_OK);
    EXPECT_EQ(ReadAll("clip.avi"), first) << "a recording without a frame replaces nothing";
    EXPECT_EQ(Entries(folder), std::vector<fs::path>{"clip.avi"});

    ASSERT_EQ(start(11, 0, 0, "clip.avi", 1, 64, 48, 25), RESULT_OK);
    for (uint32_t k = 0; k < 7; ++k) {
        const std::vector<uint8_t> frame = MovingFrame(1, 64, 48, k);
        ASSERT_EQ(compress(11, 0, frame.data(), uint32_t(frame.size())), RESULT_OK);
    }
    ASSERT_EQ(stop(11, 0), RESULT_OK);
    EXPECT_EQ(ProbeVideo("clip.avi").frames, 7);
    const std::vector<uint8_t> second = ReadAll("clip.avi");

    ASSERT_EQ(start(11, 0, 0, "clip.avi", 3, 640, 480, 25), RESULT_OK);
    const std::vector<uint8_t> noise = Noise(3 * 640 * 480);
    WithFileSizeLimit(256 * 1024, [&] {
        for (int k = 0; k < 200; ++k)
            if (compress(11, 0, noise.data(), uint32_t(noise.size())) != RESULT_OK)
                break;
        EXPECT_EQ(stop(11, 0), RESULT_SAVE_FAILED);
    });
    EXPECT_EQ(ReadAll("clip.avi"), second) << "a recording that failed before its first frame leaves the earlier one";
    EXPECT_EQ(Entries(folder), std::vector<fs::path>{"clip.avi"}) << "and no partial file";
}

// How a child program of the recorder ended, and what it printed.
struct ChildRun {
    int status = -1;
    std::string output;
    bool Exited() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs the recorder's child program with `args`; `stopWhen`, when given, is called with the output
// so far and kills the child (SIGKILL) once it returns true.
ChildRun RunRecorderChild(const std::vector<std::string>& args,
                          const std::function<bool(const std::string&)>& stopWhen = nullptr)
{
    std::vector<std::string> all{ZKR_RECORDER_CHILD, ZKR_RECORDER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ChildRun run;
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    bool killed = false;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, size_t(n));
        if (!killed && stopWhen && stopWhen(run.output)) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
}

// The "added <n> add <code> stop <code>" line of a limited run.
struct LimitedRun {
    unsigned added = 0, add = 0, stop = 0;
    bool parsed = false;
};
LimitedRun ParseLimited(const std::string& output)
{
    LimitedRun r;
    r.parsed = std::sscanf(output.c_str(), "added %u add 0x%x stop 0x%x", &r.added, &r.add, &r.stop) == 3;
    return r;
}

// A recording that runs into the file-size limit: the add and the stop report it, the file stays
// under its name with the frames written before the limit, finished so that it decodes frame by
// frame, and no write goes past the limit (the child would die of SIGXFSZ). An earlier file of the
// name is replaced, since the recording holds frames. In every container.
TEST_F(RecorderFiles, ARecordingStoppedByTheFileSizeLimitKeepsWhatItRecorded)
{
    constexpr uint64_t kLimit = 96 * 1024;
    for (const char* name : {"limited.avi", "limited.mp4", "limited.mkv", "limited.mov"})
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(name) + (earlier ? ", over an earlier file" : ""));
            fs::remove_all(folder);
            fs::create_directories(folder);
            if (earlier)
                std::ofstream(folder / name) << "an earlier recording";
            const fs::path file = folder / name;
            const ChildRun run = RunRecorderChild({file.string(), "moving", "limit", std::to_string(kLimit), "5000"});
            ASSERT_TRUE(run.Exited()) << "status " << run.status << ": " << run.output;
            const LimitedRun r = ParseLimited(run.output);
            ASSERT_TRUE(r.parsed) << run.output;
            EXPECT_EQ(r.add, RESULT_SAVE_FAILED) << "an add reports the failure";
            EXPECT_EQ(r.stop, RESULT_SAVE_FAILED) << "and so does the stop";
            EXPECT_LE(fs::file_size(file), kLimit);
            EXPECT_EQ(Entries(folder), std::vector<fs::path>{name}) << "nothing beside it";

            const VideoFacts facts = ProbeVideo(file.string());
            ASSERT_TRUE(facts.ok);
            EXPECT_GE(facts.frames, 10) << "what was recorded before the limit is kept";
            EXPECT_LE(facts.frames, int64_t(r.added));
            const std::vector<uint8_t> decoded = DecodeVideo(file.string(), "gray");
            const size_t frameBytes = 160 * 120;
            ASSERT_EQ(decoded.size(), frameBytes * size_t(facts.frames));
            for (int64_t k = 0; k < facts.frames; ++k) {
                const std::vector<uint8_t> sent = MovingFrame(1, 160, 120, uint32_t(k));
                EXPECT_GE(Psnr(sent.data(), &decoded[size_t(k) * frameBytes], frameBytes), 30) << "frame " << k;
            }
        }
}

// A limit that leaves no room for the first frame: nothing was recorded, so nothing is left, and an
// earlier file of the name stays as it was.
TEST_F(RecorderFiles, ARecordingThatFailsBeforeItsFirstFrameLeavesNothing)
{
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "new file");
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "tiny.avi";
        if (earlier)
            std::ofstream(file) << "an earlier recording";
        const ChildRun run = RunRecorderChild({file.string(), "noise", "limit", "40000", "50"});
        ASSERT_TRUE(run.Exited()) << "status " << run.status << ": " << run.output;
        const LimitedRun r = ParseLimited(run.output);
        ASSERT_TRUE(r.parsed) << run.output;
        EXPECT_EQ(r.stop, RESULT_SAVE_FAILED);
        if (earlier) {
            const std::vector<uint8_t> kept = ReadAll(file);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier recording");
            EXPECT_EQ(Entries(folder), std::vector<fs::path>{"tiny.avi"});
        } else {
            EXPECT_TRUE(fs::is_empty(folder));
        }
    }
}

// A recording on a file system that fills up: the same as at the file-size limit. Needs a small
// file system of its own (a tmpfs mounted by root).
TEST_F(RecorderFiles, ARecordingOnAFullFileSystemKeepsWhatItRecorded)
{
    const fs::path small = folder / "small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        const fs::path& at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    constexpr uint32_t kW = 320, kH = 240;
    int round = 0;
    for (const char* name : {"full.avi", "full.mp4", "full.mkv", "full.mov"})
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(name) + (earlier ? ", over an earlier file" : ""));
            for (const auto& e : fs::directory_iterator(small))
                fs::remove_all(e.path());
            const fs::path file = small / name;
            if (earlier)
                std::ofstream(file) << std::string(100000, 'x');
            ASSERT_EQ(start(13, 0, 0, file.c_str(), 1, kW, kH, 25), RESULT_OK);
            uint32_t added = 0, failure = RESULT_OK;
            for (; added < 200; ++added) {
                const std::vector<uint8_t> frame = Noise(size_t(kW) * kH, uint32_t(round * 1000 + added + 1));
                if ((failure = compress(13, 0, frame.data(), uint32_t(frame.size()))) != RESULT_OK)
                    break;
            }
            ++round;
            EXPECT_EQ(failure, RESULT_SAVE_FAILED) << "an add reports the full disk";
            EXPECT_EQ(stop(13, 0), RESULT_SAVE_FAILED);
            EXPECT_EQ(Entries(small), std::vector<fs::path>{name}) << "nothing beside it";
            const VideoFacts facts = ProbeVideo(file.string());
            ASSERT_TRUE(facts.ok);
            EXPECT_GE(facts.frames, 3);
            EXPECT_EQ(DecodeVideo(file.string(), "gray").size(), size_t(kW) * kH * size_t(facts.frames));
        }
}

// A recording killed while it runs: with no earlier file to protect it was written under its own
// name from the start, and with one it took its place at its first frame, so in both cases the
// frames it got to write are where the user looks, and no temporary file is left.
TEST_F(RecorderFiles, AKilledRecordingsFramesAreUnderItsName)
{
    for (const char* name : {"killed.avi", "killed.mkv"})
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(name) + (earlier ? ", over an earlier file" : ""));
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path file = folder / name;
            if (earlier)
                std::ofstream(file) << "an earlier recording";
            const ChildRun run = RunRecorderChild({file.string(), "moving", "forever"}, [](const std::string& out) {
                return out.find("frame 40\n") != std::string::npos;
            });
            ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.output;
            EXPECT_EQ(Entries(folder), std::vector<fs::path>{name});
            const VideoFacts facts = ProbeVideo(file.string());
            ASSERT_TRUE(facts.ok) << "the killed recording's file plays";
            EXPECT_GE(facts.frames, 1);
        }
}

// A child forked while this process records, its threads adding frames, ends normally with status
// 0 and leaves the parent's recordings and their writer threads alone: the parent's files get
// every frame.
TEST_F(RecorderFiles, AForkedChildEndsWithoutTouchingTheParentsRecordings)
{
    ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS();
    ASSERT_EQ(start(14, 0, 0, "parent.avi", 1, 64, 48, 25), RESULT_OK);
    ASSERT_EQ(start(14, 1, 0, "parent.mp4", 3, 64, 48, 25), RESULT_OK);
    std::atomic<bool> feeding{true};
    std::atomic<uint32_t> fed{0};
    std::thread feeder([&] {
        const std::vector<uint8_t> mono = MovingFrame(1, 64, 48, 0), bgr = MovingFrame(3, 64, 48, 0);
        while (feeding) {
            ASSERT_EQ(compress(14, 0, mono.data(), uint32_t(mono.size())), RESULT_OK);
            ASSERT_EQ(compress(14, 1, bgr.data(), uint32_t(bgr.size())), RESULT_OK);
            ++fed;
        }
    });
    for (int round = 0; round < 10; ++round) {
        const uint32_t before = fed.load();
        while (fed.load() < before + 5)
            std::this_thread::yield();
        const pid_t child = fork();
        if (child == 0)
            std::exit(0); // every library's end runs, the recorder's among them
        ASSERT_GT(child, 0);
        int status = 0;
        EXPECT_TRUE(zkr::test::WaitForChild(child, std::chrono::seconds(20), &status))
            << "round " << round << ": the child did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    feeding = false;
    feeder.join();
    EXPECT_EQ(stop(14, 0), RESULT_OK);
    EXPECT_EQ(stop(14, 1), RESULT_OK);
    EXPECT_EQ(ProbeVideo("parent.avi").frames, int64_t(fed.load()));
    EXPECT_EQ(ProbeVideo("parent.mp4").frames, int64_t(fed.load()));
}

// Every kind of name the image files are tested with, held to the same rule: links lead to the
// file replaced (but not another user's link in a sticky folder), modes and owners stay, files
// with two names and files in folders the writer may not write are written in place, devices and
// FIFOs are written in place and stay.
TEST_F(RecorderFiles, LinksModesDevicesAndFifosAreWrittenThroughNotReplaced)
{
    constexpr uint32_t kFrames = 3, kSide = 16; // a recording that fits a pipe's buffer
    int n = 0;
    for (const save_targets::Case& c : save_targets::Cases()) {
        SCOPED_TRACE(c.what);
        const fs::path caseFolder = folder / ("case" + std::to_string(n++));
        fs::create_directory(caseFolder);
        save_targets::Target t;
        if (!save_targets::Prepare(c, caseFolder, t))
            continue;
        const bool succeeds = save_targets::MustSucceed(t);
        ASSERT_EQ(start(12, 0, 0, t.name.c_str(), 1, kSide, kSide, 25.0), succeeds ? RESULT_OK : RESULT_SAVE_FAILED);
        if (succeeds) {
            for (uint32_t k = 0; k < kFrames; ++k) {
                const std::vector<uint8_t> frame = MovingFrame(1, kSide, kSide, k);
                EXPECT_EQ(compress(12, 0, frame.data(), uint32_t(frame.size())), RESULT_OK);
            }
            EXPECT_EQ(stop(12, 0), RESULT_OK);
        } else {
            EXPECT_EQ(stop(12, 0), RESULT_INVALID_HANDLE);
        }
        save_targets::ExpectLeftAsRuled(t);
        if (t.kind == save_targets::Kind::kRegular && succeeds) {
            EXPECT_EQ(ProbeVideo(t.target).frames, kFrames);
        }
        if (t.fifoReader >= 0) {
            const std::vector<uint8_t> got = t.Drain();
            const fs::path copy = folder / ("drained" + std::to_string(n) + ".avi");
            std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(got.data()), got.size());
            EXPECT_EQ(ProbeVideo(copy.string()).frames, kFrames) << "what the FIFO's reader got plays";
        }
    }
}

TEST_F(RecorderFiles, UnloadingTheLibraryFinishesTheFilesStillOpen)
{
    ASSERT_EQ(start(8, 0, 0, "first.avi", 1, 48, 32, 25), RESULT_OK);
    ASSERT_EQ(start(8, 1, 0, "second.mp4", 3, 48, 32, 25), RESULT_OK);
    for (uint32_t k = 0; k < 12; ++k) {
        const std::vector<uint8_t> mono = MovingFrame(1, 48, 32, k), bgr = MovingFrame(3, 48, 32, k);
        ASSERT_EQ(compress(8, 0, mono.data(), uint32_t(mono.size())), RESULT_OK);
        ASSERT_EQ(compress(8, 1, bgr.data(), uint32_t(bgr.size())), RESULT_OK);
    }
    recorder.Unload();
    EXPECT_EQ(ProbeVideo("first.avi").frames, 12);
    EXPECT_EQ(ProbeVideo("second.mp4").frames, 12) << "an MP4 without its trailer would not open";
}

TEST_F(RecorderFiles, RecordingsOnSeveralThreadsAndAStopRacingTheAdds)
{
    std::vector<std::thread> threads;
    for (uint32_t ch = 0; ch < 3; ++ch)
        threads.emplace_back([&, ch] { Record("thread" + std::to_string(ch) + ".avi", 1, 64, 48, 30, ch); });
    for (std::thread& t : threads)
        t.join();
    for (uint32_t ch = 0; ch < 3; ++ch)
        EXPECT_EQ(ProbeVideo("thread" + std::to_string(ch) + ".avi").frames, 30);

    // Adds from two threads while a third stops: each add is taken or refused, and the file is
    // whole with the frames that were taken.
    const std::vector<uint8_t> frame = MovingFrame(1, 64, 48, 0);
    ASSERT_EQ(start(9, 0, 0, "race.avi", 1, 64, 48, 25), RESULT_OK);
    std::atomic<int> taken{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                const uint32_t r = compress(9, 0, frame.data(), uint32_t(frame.size()));
                if (r == RESULT_OK)
                    ++taken;
                else
                    ASSERT_EQ(r, RESULT_INVALID_HANDLE);
            }
        });
    while (taken < 20)
        std::this_thread::yield();
    EXPECT_EQ(stop(9, 0), RESULT_OK);
    for (std::thread& t : adders)
        t.join();
    EXPECT_EQ(ProbeVideo("race.avi").frames, taken.load());
}

} // namespace

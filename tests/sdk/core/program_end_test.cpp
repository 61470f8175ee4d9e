// Programs that end with cameras, windows and recordings still open: every way a program ends
// (return from main, exit, unloading the library) ends with status 0 and a log that was drained
// to its last line, headless and under a real X server. The library closes nothing on its own; it
// only must not abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fork_checks.h"
#include "XHelper.h"
#include "sdkapp_fixture.h"
#include "test_scratch.h"

using namespace sdkapp;

namespace {

std::string ChildAsanOptions()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") + "detect_leaks=0";
}

std::string LastLine(const std::string& text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

class ProgramEnd : public SdkApp {
protected:
    // Runs the ending program once: the first camera of `family` with `open` left open, ended by
    // `ending`, its windows on the window back-end `backend`; checks its status, log and video.
    void EndOne(const char* family, const char* ending, const std::vector<std::string>& open, const char* backend,
                int round)
    {
        WriteBasic({{"LogEnable", "1"}, {"TraceEnable", "0"}});
        const fs::path video = m_folder / ("video" + std::to_string(round) + ".avi");
        std::vector<std::string> args{ZKR_SDK_LIBRARY, family, ending};
        for (const std::string& what : open) {
            args.push_back(what);
            if (what == "record")
                args.push_back(video.string());
        }
        const ChildRun run = Run(ZKR_ENDING_CHILD, args,
            {"ZKR_EMULATED_CAMERAS=usb:ZA000101:PX_K0310M;drn:4711:9", std::string("ZKR_WINDOW_BACKEND=") + backend,
                // Such a program leaves what is open to the system by design: the children are
                // checked for memory errors and their status, not for leaks (this toolchain's
                // leak checker also crashes walking the TLS of threads still running).
                ChildAsanOptions(),
                "ZKR_SHM_NAME=" + zkr::test::ChildShmName("end_" + std::string(backend) + "_" + std::to_string(round))});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.errors.find("terminate called"), std::string::npos) << run.errors;
        const std::string log = SdkLog(run);
        EXPECT_NE(log.find("KX_SDK::KX_DeviceOpen"), std::string::npos) << log;
        if (std::find(open.begin(), open.end(), "callers") != open.end()) {
            // Their lines may follow it, until the logger turns them away; none is cut.
            EXPECT_NE(log.find("ZKRSDK::--ExitInstance"), std::string::npos);
            EXPECT_TRUE(!log.empty() && log.back() == '\n');
        } else {
            EXPECT_NE(LastLine(log).find("ZKRSDK::--ExitInstance"), std::string::npos) << LastLine(log);
        }
        if (std::find(open.begin(), open.end(), "record") != open.end()) {
            // The recording library finished the file as it was unloaded.
            ASSERT_TRUE(fs::exists(video));
            const std::string probe = "ffprobe -v error " + video.string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(probe.c_str()), 0) << video;
        }
        fs::remove_all(run.programDir);
    }

    // The SDK's own log file of a run.
    static std::string SdkLog(const ChildRun& run)
    {
        std::string all;
        for (const auto& file : LogFiles(run))
            if (file.filename().string().find("_ZKRSDK_") != std::string::npos)
                all += ReadAll(run.programDir / file);
        return all;
    }
};

TEST_F(ProgramEnd, EndsCleanlyWithEverythingStillOpen)
{
    const struct {
        const char* name;
        const char* family;
        std::vector<std::string> open;
    } cases[] = {
        {"usb camera open", "usb", {}},
        {"usb camera streaming", "usb", {"stream"}},
        {"usb camera streaming into a window and a recording", "usb", {"stream", "display", "record"}},
        {"drn camera open", "drn", {}},
        {"drn camera streaming", "drn", {"stream"}},
        {"drn camera with a window and a recording", "drn", {"stream", "display", "record"}},
        // The program's own threads keep logging, reading the table, the settings and the feature
        // names while the library's objects are torn down under them.
        {"usb camera streaming, the program's threads calling in", "usb", {"stream", "callers"}},
        {"drn camera streaming, the program's threads calling in", "drn", {"stream", "callers"}},
    };
    const char* const endings[] = {"return", "exit", "dlclose"};
    int round = 0;
    for (const auto& c : cases) {
        for (const char* ending : endings) {
            SCOPED_TRACE(std::string(c.name) + ", ending by " + ending);
            EndOne(c.family, ending, c.open, "headless", round++);
        }
    }
}

// The same under a real X server (Xvfb, started here; skipped when it is not installed): the
// windows' frames are painted by the cameras' callbacks while the program ends, after the thread
// that made the windows has let its share of their connection go.
TEST_F(ProgramEnd, EndsCleanlyUnderXWithCallbacksStillPainting)
{
    struct Server {
        bool ready = xhelper::StartServer();
        ~Server() { xhelper::StopServer(); }
    } server;
    if (!server.ready)
        GTEST_SKIP() << "Xvfb is not available";
    const struct {
        const char* name;
        const char* family;
        std::vector<std::string> open;
    } cases[] = {
        {"usb camera streaming into a window", "usb", {"stream", "display"}},
        {"usb camera streaming into a window and a recording", "usb", {"stream", "display", "record"}},
        {"drn camera with a window and a recording", "drn", {"stream", "display", "record"}},
    };
    const char* const endings[] = {"return", "exit", "dlclose"};
    int round = 100;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (const auto& c : cases)
            for (const char* ending : endings) {
                SCOPED_TRACE(std::string(c.name) + ", ending by " + ending + ", run " + std::to_string(repeat));
                EndOne(c.family, ending, c.open, "x11", round++);
            }
}

// Children forked while the program streams into a window and a recording and while threads call
// GenICam forwarders end as programs do (return from main, exit, unloading the library) with
// status 0 in bounded time, touching none of the parent's threads, recordings or outside library;
// the parent then ends as before, its recording whole.
TEST_F(ProgramEnd, ForkedChildrenEndCleanlyWhileEverythingRuns)
{
    ZKR_SKIP_FORK_BESIDE_RUNNING_THREADS();
    const struct {
        const char* name;
        const char* family;
        std::vector<std::string> open;
    } cases[] = {
        {"usb camera streaming into a window and a recording, GenICam calls", "usb",
         {"stream", "display", "record", "genicam"}},
        {"drn camera streaming into a window and a recording", "drn", {"stream", "display", "record"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const std::string ending : {"return", "exit", "dlclose"}) {
            SCOPED_TRACE(std::string(c.name) + ", ending by " + ending);
            WriteBasic({{"LogEnable", "1"}, {"TraceEnable", "0"}});
            const fs::path video = m_folder / ("forked" + std::to_string(round) + ".avi");
            std::vector<std::string> args{ZKR_SDK_LIBRARY, c.family, ending};
            for (const std::string& what : c.open) {
                args.push_back(what);
                if (what == "record")
                    args.push_back(video.string());
            }
            args.push_back("fork");
            const ChildRun run = Run(ZKR_ENDING_CHILD, args,
                {"ZKR_EMULATED_CAMERAS=usb:ZA000101:PX_K0310M;drn:4711:9", "ZKR_WINDOW_BACKEND=headless",
                    "SVS_SDK_BIN_64=" ZKR_FAKE_SVS_FOLDER, ChildAsanOptions(),
                    "ZKR_SHM_NAME=" + zkr::test::ChildShmName("fork_" + std::to_string(round))});
            ++round;
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_EQ(run.errors.find("terminate called"), std::string::npos) << run.errors;
            EXPECT_NE(LastLine(SdkLog(run)).find("ZKRSDK::--ExitInstance"), std::string::npos);
            ASSERT_TRUE(fs::exists(video));
            const std::string probe = "ffprobe -v error " + video.string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(probe.c_str()), 0) << video;
            fs::remove_all(run.programDir);
        }
    }
}

} // namespace

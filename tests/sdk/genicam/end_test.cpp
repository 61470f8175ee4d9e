// Programs that end while the outside GenICam SDK is busy, in child processes linked to the SDK
// library: a thread blocked in a forwarder, an outside stop that waits for its own thread calling
// back, 16 threads calling while the outside stop takes its time. Each ends with status 0 within
// a bound (under the sanitizers, a use after free fails the child).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fork_checks.h"
#include "child_wait.h"
#include "genicam_fixture.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Ended {
    bool inTime = false;
    int status = -1;
    std::string errors;
};

// Runs the child (copied into its own folder, so its log folder lands there) with the fake as the
// outside SDK; kills it when it has not ended after `bound`.
Ended RunChild(const std::string& mode, std::chrono::seconds bound)
{
    const char* work = getenv("ZKR_TEST_WORK");
    const fs::path folder = fs::path(work && *work ? work : "/tmp/zkr_test_genicam_end") / ("end_" + mode);
    fs::remove_all(folder);
    fs::create_directories(folder / "settings");
    const fs::path program = folder / fs::path(END_CHILD).filename();
    fs::copy_file(END_CHILD, program, fs::copy_options::overwrite_existing);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (name != "SVS_SDK_BIN_64" && name != "ZKR_SETTINGS_DIR" && name != "LD_LIBRARY_PATH" &&
            name != "ZKR_EMULATED_CAMERAS")
            env.push_back(var);
    }
    env.push_back("SVS_SDK_BIN_64=" + FakeFolder("full"));
    env.push_back("ZKR_SETTINGS_DIR=" + (folder / "settings").string());
    env.push_back("LD_LIBRARY_PATH=" + fs::path(ZKR_SDK_LIBRARY).parent_path().string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string programText = program.string(), modeText = mode;
    char* argv[] = {programText.data(), modeText.data(), nullptr};

    const fs::path errors = folder / "stderr.txt";
    Ended ended;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
        }
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    if (pid > 0)
        ended.inTime = zkr::test::WaitForChild(pid, std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                                               &ended.status);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    ended.errors = text.str();
    return ended;
}

TEST(GenICamProgramEnd, EndsWithStatusZeroInBoundedTime)
{
    for (const char* mode : {"blocked-wait", "stop-joins", "busy-callers", "fork-return", "fork-exit"}) {
        SCOPED_TRACE(mode);
        if (std::strncmp(mode, "fork", 4) == 0 && !zkr::test::kForkBesideRunningThreads)
            continue;
        for (int run = 0; run < (std::strncmp(mode, "fork", 4) == 0 ? 2 : std::strcmp(mode, "busy-callers") == 0 ? 8 : 1);
             ++run) {
            const Ended ended = RunChild(mode, std::chrono::seconds(20));
            EXPECT_TRUE(ended.inTime) << "the program did not end\n" << ended.errors;
            EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
                << "status " << ended.status << "\n" << ended.errors;
            if (!ended.inTime || ended.status != 0)
                break;
        }
    }
}

} // namespace

// The start-up in a child process, as it runs while a process loads the SDK library: the path on
// standard output, the debugger texts and log line, the ready flag and the codes that follow,
// without SVS_SDK_BIN_64, with the whole fake, with one missing a name, with a failing SVLibInit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "genicam_fixture.h"

extern char** environ;

namespace {

struct ChildRun {
    int status = -1;
    std::string out;                  // standard output
    std::vector<std::string> report;  // the report file's lines
};

// Runs the child with the environment of this process, less the five variables of the start-up,
// plus `env`.
ChildRun RunChild(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (name != "SVS_SDK_BIN_64" && name != "SVS_GENICAM_ROOT" && name != "GENICAM_GENTL64_PATH" &&
            name != "SVS_GENICAM_CLPROTOCOL" && name != "SVS_GENICAM_CACHE")
            vars.push_back(var);
    }
    for (const auto& [name, value] : env)
        vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& var : vars)
        envp.push_back(var.data());
    envp.push_back(nullptr);

    const char* work = getenv("ZKR_TEST_WORK");
    const std::string reportPath = std::string(work && *work ? work : "/tmp") + "/startup_report." + std::to_string(getpid());
    std::string child = STARTUP_CHILD;
    char* argv[] = {child.data(), const_cast<char*>(reportPath.c_str()), nullptr};
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(reportPath).parent_path(), ignored);

    int pipeFds[2];
    ChildRun run;
    if (pipe(pipeFds) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, size_t(n));
    close(pipeFds[0]);
    waitpid(pid, &run.status, 0);
    std::ifstream in(reportPath);
    for (std::string line; std::getline(in, line);)
        run.report.push_back(line);
    unlink(reportPath.c_str());
    return run;
}

std::vector<std::string> Lines(const ChildRun& run, const std::string& key)
{
    std::vector<std::string> values;
    for (const auto& line : run.report)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

std::string One(const ChildRun& run, const std::string& key)
{
    const auto values = Lines(run, key);
    return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " lines>";
}

constexpr const char* kReady = "ZKR_SVS:: SVS Camera SDK initalized";
constexpr const char* kNotReady = "ZKR_SVS:: SVS Camera SDK could not be initalized";

struct StartupCase {
    const char* what;
    std::optional<std::string> folder;   // SVS_SDK_BIN_64
    int loads;                           // paths printed: the start-up's and the second SVLibInit's
    int flag;
    const char* logLine;
    int32_t call;                        // a forwarder afterwards
    int32_t init;                        // a second SVLibInit
    int outsideInits;
    const char* reason; // the log line after the outcome, when the library could not be loaded
};

TEST(StartupInAChildProcess, TextsFlagAndCodes)
{
    const StartupCase cases[] = {
        {"no SVS_SDK_BIN_64", std::nullopt, 0, 0, kNotReady, SV_RESULT_NOT_AVAILABLE, SV_RESULT_LOAD_FAILED, 0,
         "ZKR_SVS:: SVS_SDK_BIN_64 is not set"},
        {"whole fake", FakeFolder("full"), 1, 1, kReady, FakeSvsResult(FakeSlot::SVDeviceClose), 0, 2, nullptr},
        {"fake missing a name", FakeFolder("missing"), 2, 0, kNotReady, SV_RESULT_NOT_AVAILABLE, SV_RESULT_LOAD_FAILED, 0,
         "lacks SVFeatureRegisterInvalidateCB2"},
        {"failing outside init", FakeFolder("initfail"), 1, 0, kNotReady, FakeSvsResult(FakeSlot::SVDeviceClose),
         kFakeInitFailure, 2, nullptr},
        {"relative folder", std::string("fake_svs/full"), 2, 0, kNotReady, SV_RESULT_NOT_AVAILABLE, SV_RESULT_LOAD_FAILED, 0,
         "ZKR_SVS:: SVS_SDK_BIN_64 is not an absolute folder (no search path is used): fake_svs/full"},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = {
            {"SVS_GENICAM_ROOT", "/opt/genicam"},
            {"GENICAM_GENTL64_PATH", "/opt/a/tl;/opt/SVS-VISTEK/tl;;/opt/c/tl"},
            {"SVS_GENICAM_CLPROTOCOL", "/opt/cl"},
            // SVS_GENICAM_CACHE not set: its text stays empty and is passed on.
        };
        if (c.folder)
            env["SVS_SDK_BIN_64"] = *c.folder;
        const ChildRun run = RunChild(env);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

        std::string paths;
        for (int i = 0; i < c.loads; ++i)
            paths += *c.folder + "/SVGenSDK64.so";
        EXPECT_EQ(run.out, paths);
        EXPECT_EQ(One(run, "flag"), std::to_string(c.flag));

        const std::vector<std::string> expected = {
            "SVS_GENICAM_ROOT", "/opt/genicam", "GENICAM_GENTL64_PATH", "/opt/a/tl;/opt/SVS-VISTEK/tl;;/opt/c/tl",
            "/opt/a/tl", "/opt/SVS-VISTEK/tl", "/opt/c/tl", "GENICAM_GENTL64_PATH--NEW", "/opt/SVS-VISTEK/tl;",
            "SVS_GENICAM_CLPROTOCOL", "/opt/cl", "SVS_GENICAM_CACHE", ""};
        const auto texts = Lines(run, "debug");
        const size_t logLines = c.reason ? 2 : 1;
        ASSERT_EQ(texts.size(), expected.size() + logLines);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + expected.size()), expected);
        EXPECT_NE(texts[expected.size()].find(c.logLine), std::string::npos) << texts[expected.size()];
        if (c.reason) {
            EXPECT_NE(texts.back().find(c.reason), std::string::npos) << texts.back();
        }

        EXPECT_EQ(One(run, "call"), std::to_string(c.call));
        EXPECT_EQ(One(run, "init"), std::to_string(c.init));
        const auto outside = Lines(run, "outside_init");
        ASSERT_EQ(outside.size(), size_t(c.outsideInits));
        if (c.outsideInits) {
            EXPECT_EQ(outside[0], "/opt/SVS-VISTEK/tl;|/opt/genicam||/opt/cl");
        }
        EXPECT_EQ(One(run, "closed"), std::to_string(SV_RESULT_NOT_LOADED));
    }
}

} // namespace

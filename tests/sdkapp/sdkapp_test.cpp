// The SDK application object as a program sees it: the settings document it leaves, the switches
// it reads, the start-up texts and log lines, and building and destroying it twice in a process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZKR_TinyXML.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const char* const kStartTexts[] = {
    "CZKR_SDKApp Start1 !\n", "CZKR_SDKApp Start2 !\n", "CZKR_SDKApp Start21 !\n", "CZKR_SDKApp Start4 !\n"};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++n;
    return n;
}

struct ChildRun {
    int exitCode = -1;
    pid_t pid = 0;
    std::string errors;    // what the child wrote to standard error (the debug sink)
    fs::path programDir;   // the folder of the program that ran, where its Log folder goes
};

// A case's own folder: settings in "settings", the program copied into "program" so that its log
// folder lands here (the libraries are found through LD_LIBRARY_PATH).
class SdkApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* work = getenv("ZKR_TEST_WORK");
        m_folder = fs::path(work && *work ? work : "/tmp/zkr_test_sdkapp") /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        UseSettings(m_folder / "settings");
    }

    void UseSettings(const fs::path& settings)
    {
        m_settings = settings;
        setenv("ZKR_SETTINGS_DIR", settings.c_str(), 1);
    }

    // Writes a ZKRSDK document whose BASIC holds the given keys and texts.
    void WriteBasic(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        fs::remove_all(m_settings);
        CZKR_TinyXML doc("ZKRSDK");
        ASSERT_TRUE(doc.InsNodeText("ZKRSDK", "BASIC", ""));
        for (const auto& [key, text] : keys)
            ASSERT_TRUE(doc.InsNodeText("BASIC", key, text));
    }

    ChildRun Run(const char* program, std::vector<std::string> args = {}, std::vector<std::string> extraEnv = {})
    {
        const fs::path errors = m_folder / "stderr.txt";
        ChildRun run = Start(program, errors, std::move(args), std::move(extraEnv));
        int status = 0;
        if (run.pid > 0 && waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        run.errors = ReadAll(errors);
        return run;
    }

    // Starts the program with its standard error in `errors` and returns without waiting.
    ChildRun Start(const char* program, const fs::path& errors, std::vector<std::string> args = {},
                   std::vector<std::string> extraEnv = {})
    {
        ChildRun run;
        run.programDir = m_folder / "program";
        fs::create_directories(run.programDir);
        const fs::path copy = run.programDir / fs::path(program).filename();
        fs::copy_file(program, copy, fs::copy_options::skip_existing); // the test's folder starts empty

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "ZKR_SETTINGS_DIR=", 17) != 0 && strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("ZKR_SETTINGS_DIR=" + m_settings.string());
        env.push_back("LD_LIBRARY_PATH=" + fs::path(ZKR_SDK_LIBRARY).parent_path().string());
        for (const auto& extra : extraEnv) {
            const std::string key = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            env.push_back(extra);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), copy.string());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        run.pid = fork();
        if (run.pid == 0) {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return run;
    }

    // The child's log files, by name: "Log/YYYY_MM/<program>_ZKRSDK__YYYYMMDDHHMM_<pid>_NNN.log".
    static std::vector<fs::path> LogFiles(const ChildRun& run)
    {
        std::vector<fs::path> files;
        const fs::path log = run.programDir / "Log";
        if (fs::exists(log))
            for (const auto& entry : fs::recursive_directory_iterator(log))
                if (entry.is_regular_file())
                    files.push_back(fs::relative(entry.path(), run.programDir));
        std::sort(files.begin(), files.end());
        return files;
    }

    static std::vector<std::string> Lines(const fs::path& file)
    {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string Basic(const char* key)
    {
        CZKR_TinyXML doc("ZKRSDK");
        std::string text = "(missing)";
        doc.GetNodeText(key, text);
        return text;
    }

    fs::path m_folder;
    fs::path m_settings;
};

void ExpectStartTextsInOrder(const std::string& errors)
{
    size_t pos = 0;
    for (const char* text : kStartTexts) {
        const size_t found = errors.find(text, pos);
        ASSERT_NE(found, std::string::npos) << text << " in:\n" << errors;
        pos = found + strlen(text);
    }
}

} // namespace

TEST_F(SdkApp, FirstLoadLeavesTheDefaults)
{
    const ChildRun run = Run(ZKR_LINKED_CHILD);
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    EXPECT_EQ(Basic("LogEnable"), "0");
    EXPECT_EQ(Basic("TraceEnable"), "0");
    EXPECT_EQ(Basic("ConfigEnable"), "0");
    EXPECT_EQ(Basic("DefaultParamConfig"), "0");
    EXPECT_EQ(Basic("DetectTimeOut"), "500");
    const std::string file = ReadAll(m_settings / "ZKRSDK.xml");
    const std::regex order("<ZKRSDK>\\s*<BASIC>\\s*<LogEnable>0</LogEnable>\\s*<TraceEnable>0</TraceEnable>\\s*"
                           "<ConfigEnable>0</ConfigEnable>\\s*<DefaultParamConfig>0</DefaultParamConfig>\\s*"
                           "<DetectTimeOut>500</DetectTimeOut>\\s*</BASIC>\\s*</ZKRSDK>");
    EXPECT_TRUE(std::regex_search(file, order)) << file;

    // Both switches are off: only the four start-up texts, no log text and no log folder.
    ExpectStartTextsInOrder(run.errors);
    EXPECT_EQ(run.errors.find("ZKRSDK::"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(run.programDir / "Log"));
}

// Programs starting at once on an empty settings folder all find BASIC missing; it is made once.
TEST_F(SdkApp, ProgramsStartingTogetherMakeOneBasicSection)
{
    constexpr int kRounds = 8, kPrograms = 6;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(m_settings);
        std::vector<ChildRun> runs;
        for (int p = 0; p < kPrograms; ++p)
            runs.push_back(Start(ZKR_LINKED_CHILD, m_folder / ("stderr" + std::to_string(p) + ".txt")));
        for (ChildRun& run : runs) {
            int status = 0;
            ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string text = ReadAll(m_settings / "ZKRSDK.xml");
        ASSERT_EQ(Count(text, "<BASIC>"), 1u) << "round " << round << ":\n" << text;
        EXPECT_EQ(Count(text, "<LogEnable>"), 1u);
    }
}

TEST_F(SdkApp, ExistingBasicIsLeftAsItIs)
{
    WriteBasic({{"LogEnable", "0"}});
    const std::string before = ReadAll(m_settings / "ZKRSDK.xml");
    const ChildRun run = Run(ZKR_LINKED_CHILD);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(ReadAll(m_settings / "ZKRSDK.xml"), before);
    EXPECT_EQ(run.errors.find("ZKRSDK::"), std::string::npos); // TraceEnable missing: off
}

TEST_F(SdkApp, SwitchTextsReadAsOnOnlyWhenTheyReadOne)
{
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"1", true}, {"01", true}, {" 1", true}, {"1abc", true}, {"+1", true}, {"0", false},
        {"2", false}, {"-1", false}, {"true", false}, {"", false}, {"4294967297", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TraceEnable \"") + c.text + "\"");
        WriteBasic({{"LogEnable", "0"}, {"TraceEnable", c.text}});
        const ChildRun run = Run(ZKR_LINKED_CHILD);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        // With trace on, log texts also reach the debug sink.
        EXPECT_EQ(Count(run.errors, "ZKRSDK::SDK Init"), c.on ? 1u : 0u) << run.errors;
        ExpectStartTextsInOrder(run.errors);
    }
}

TEST_F(SdkApp, LogFileHoldsTheStartUpLines)
{
    WriteBasic({{"LogEnable", "1"}, {"TraceEnable", "0"}, {"ConfigEnable", "0"}, {"DefaultParamConfig", "0"},
        {"DetectTimeOut", "500"}});
    const ChildRun run = Run(ZKR_LINKED_CHILD);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ExpectStartTextsInOrder(run.errors);
    EXPECT_EQ(run.errors.find("ZKRSDK::"), std::string::npos) << "trace is off";

    const auto files = LogFiles(run);
    ASSERT_EQ(files.size(), 1u);
    const std::regex name("Log/(\\d{4})_(\\d{2})/sdkapp_linked_ZKRSDK__(\\d{4})(\\d{2})\\d{6}_" +
        std::to_string(run.pid) + "_001\\.log");
    std::smatch m;
    const std::string relative = files[0].string();
    ASSERT_TRUE(std::regex_match(relative, m, name)) << relative;
    EXPECT_EQ(m[1], m[3]); // the month folder is the file's month
    EXPECT_EQ(m[2], m[4]);

    const auto lines = Lines(run.programDir / files[0]);
    ASSERT_GE(lines.size(), 5u);
    const std::string head = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} DEBUG ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(head + "ZKRSDK::SDK Init"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(head + "ZKRSDK::SDK Version : 1\\.0\\.4\\.1003"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(head + "ZKRSDK::SDK BuildTime : [A-Z][a-z]{2} [ 123]\\d \\d{4}")))
        << lines[2];
    EXPECT_TRUE(std::regex_search(lines[3], std::regex("^" + head.substr(0, head.size() - 6) + "ERROR ZKR_SVS:: SVS Camera SDK")) ||
        std::regex_match(lines[3], std::regex(head + "ZKRSDK::\\+\\+InitInstance")))
        << lines[3];
    EXPECT_EQ(Count(ReadAll(run.programDir / files[0]), "DEBUG ZKRSDK::++InitInstance\n"), 1u);
    // Written at unload, after the application's main returned: the last stop drained it.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(head + "ZKRSDK::--ExitInstance"))) << lines.back();
}

TEST_F(SdkApp, BuiltAndDestroyedTwiceInOneProcess)
{
    WriteBasic({{"LogEnable", "1"}, {"TraceEnable", "1"}});
    // Each unload frees everything the load made: the leak check stays on.
    const ChildRun run = Run(ZKR_DLOPEN_CHILD, {ZKR_SDK_LIBRARY}, {});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(Count(run.errors, kStartTexts[0]), 2u);
    EXPECT_EQ(Count(run.errors, kStartTexts[3]), 2u);
    std::string all;
    for (const auto& file : LogFiles(run))
        all += ReadAll(run.programDir / file);
    EXPECT_EQ(Count(all, "DEBUG ZKRSDK::SDK Init\n"), 2u) << all;
    EXPECT_EQ(Count(all, "DEBUG ZKRSDK::--ExitInstance\n"), 2u) << all;
}

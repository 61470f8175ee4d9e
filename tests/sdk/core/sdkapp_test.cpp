// The SDK application object as a program sees it: the settings document it leaves, the switches
// it reads, the start-up texts and log lines, and building and destroying it twice in a process.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "sdkapp_fixture.h"

using namespace sdkapp;

namespace {

const char* const kStartTexts[] = {
    "CZKR_SDKApp Start1 !\n", "CZKR_SDKApp Start2 !\n", "CZKR_SDKApp Start21 !\n", "CZKR_SDKApp Start4 !\n"};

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

// Temporary files in the settings folder whose writers are gone (killed while they wrote) are
// removed when the SDK starts, though the start writes nothing; one of a process still running
// stays.
TEST_F(SdkApp, StartRemovesTemporariesOfWritersThatAreGone)
{
    WriteBasic({{"LogEnable", "0"}, {"TraceEnable", "0"}, {"ConfigEnable", "0"}, {"DefaultParamConfig", "0"},
                {"DetectTimeOut", "500"}});
    const std::string settings = ReadAll(m_settings / "ZKRSDK.xml");
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const fs::path left = m_settings / (".zkr-" + std::to_string(gone) + "-abcdefghij012345.tmp");
    const fs::path live = m_settings / (".zkr-" + std::to_string(getpid()) + "-abcdefghij012345.tmp");
    std::ofstream(left) << "<ZKRSDK><BASIC>";
    std::ofstream(live) << "<ZKRSDK>";
    const ChildRun run = Run(ZKR_LINKED_CHILD);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_EQ(ReadAll(m_settings / "ZKRSDK.xml"), settings) << "the start wrote the settings";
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
    const std::string version = std::regex_replace(std::string(ZKR_PROJECT_VERSION), std::regex("\\."), "\\.");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(head + "ZKRSDK::SDK Version : " + version))) << lines[1];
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

// The program's standard error is its own: the library writes there only when the user asks.
TEST_F(SdkApp, StandardErrorHearsTheLibraryOnlyWhenAsked)
{
    WriteBasic({{"LogEnable", "0"}, {"TraceEnable", "1"}});
    const struct {
        const char* setting; // nullptr: not set
        bool heard;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", false}, {" 1", false}, {"01", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? std::string("ZKR_DEBUG_OUTPUT=\"") + c.setting + "\"" : "ZKR_DEBUG_OUTPUT unset");
        const ChildRun run = Run(ZKR_LINKED_CHILD, {},
            {c.setting ? std::string("ZKR_DEBUG_OUTPUT=") + c.setting : std::string("ZKR_DEBUG_OUTPUT")});
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        if (c.heard) {
            ExpectStartTextsInOrder(run.errors);
            EXPECT_EQ(Count(run.errors, "ZKRSDK::SDK Init"), 1u) << run.errors;
        } else {
            EXPECT_EQ(run.errors, "");
        }
    }
}

// A program whose folder cannot hold Log/ (here a file is in the way; a packaged program's folder
// is not the user's to write) logs under the user's state folder, with the same names, and says
// once where.
TEST_F(SdkApp, LogsGoToTheStateFolderWhenTheProgramFolderCannotHoldThem)
{
    WriteBasic({{"LogEnable", "1"}, {"TraceEnable", "0"}});
    const fs::path home = m_folder / "home";
    const fs::path state = m_folder / "xdg-state";
    const struct {
        const char* name;
        bool blocked;
        std::vector<std::string> env;
        fs::path expected; // the log folder that gets the files
    } cases[] = {
        {"program folder can hold Log/", false, {"XDG_STATE_HOME=" + state.string()}, m_folder / "program" / "Log"},
        {"XDG_STATE_HOME", true, {"XDG_STATE_HOME=" + state.string(), "HOME=" + home.string()}, state / "zkr" / "Log"},
        {"XDG_STATE_HOME unset", true, {"XDG_STATE_HOME", "HOME=" + home.string()}, home / ".local/state/zkr/Log"},
        {"XDG_STATE_HOME relative", true, {"XDG_STATE_HOME=relative", "HOME=" + home.string()},
            home / ".local/state/zkr/Log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_folder / "program");
        fs::remove_all(home);
        fs::remove_all(state);
        fs::create_directories(m_folder / "program");
        if (c.blocked)
            std::ofstream(m_folder / "program" / "Log") << "not a folder\n";
        const ChildRun run = Run(ZKR_LINKED_CHILD, {}, c.env);
        ASSERT_EQ(run.exitCode, 0) << run.errors;

        std::vector<fs::path> files;
        if (fs::is_directory(c.expected))
            for (const auto& entry : fs::recursive_directory_iterator(c.expected))
                if (entry.is_regular_file())
                    files.push_back(fs::relative(entry.path(), c.expected));
        ASSERT_EQ(files.size(), 1u) << c.expected;
        const std::regex name("\\d{4}_\\d{2}/sdkapp_linked_ZKRSDK__\\d{12}_" + std::to_string(run.pid) + "_001\\.log");
        EXPECT_TRUE(std::regex_match(files[0].string(), name)) << files[0];
        EXPECT_EQ(Count(ReadAll(c.expected / files[0]), "DEBUG ZKRSDK::SDK Init\n"), 1u);

        const std::string told = "Log files go to " + c.expected.string() + "/: ";
        EXPECT_EQ(Count(run.errors, told), c.blocked ? 1u : 0u) << run.errors;
        if (!c.blocked) {
            EXPECT_FALSE(fs::exists(state)) << "nothing goes to the state folder while the program's can hold Log/";
        } else {
            EXPECT_NE(run.errors.find(told + (m_folder / "program" / "Log").string() + "/ cannot hold them"),
                      std::string::npos) << run.errors;
            EXPECT_TRUE(fs::is_regular_file(m_folder / "program" / "Log")) << "the file in the way is left alone";
        }
    }
}

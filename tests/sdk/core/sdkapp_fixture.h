// Runs a program of the SDK's tests as a child process with a settings folder and a program
// folder of its own (where its Log folder lands), and reads what it left behind.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZKR_TinyXML.h"

extern char** environ;

namespace sdkapp {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
        ++n;
    return n;
}

struct ChildRun {
    int exitCode = -1;
    pid_t pid = 0;
    std::string errors;    // what the child wrote to standard error (the debug sink, when asked)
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

    // Starts the program with its standard error in `errors` and returns without waiting. The
    // debug sink's texts, which most cases read, reach standard error only when asked for, so the
    // child asks (ZKR_DEBUG_OUTPUT=1) unless `extraEnv` says otherwise: an entry "NAME=value"
    // replaces NAME, a bare "NAME" removes it.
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
        extraEnv.insert(extraEnv.begin(), "ZKR_DEBUG_OUTPUT=1");
        // Log files that cannot go beside the program go to the case's folder, never the user's.
        extraEnv.insert(extraEnv.begin(), "XDG_STATE_HOME=" + (m_folder / "state").string());
        for (const auto& extra : extraEnv) {
            const size_t equals = extra.find('=');
            const std::string key = (equals == std::string::npos ? extra : extra.substr(0, equals)) + "=";
            std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
            if (equals != std::string::npos)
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

} // namespace sdkapp

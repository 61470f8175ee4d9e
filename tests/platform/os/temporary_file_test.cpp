// Temporary files beside a target: names that carry the writer's process id, and the removal by
// the next writer of what writers killed on the way left behind, and of nothing else.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zkr/os/replace_file.h"
#include "zkr/os/temporary_file.h"

namespace {

namespace fs = std::filesystem;

fs::path FreshFolder(const std::string& name)
{
    const char* work = std::getenv("ZKR_TEST_WORK");
    const fs::path folder = fs::path(work && *work ? work : "/tmp/zkr_test_os") / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The temporaries in a folder and the processes their names carry.
std::vector<std::pair<std::string, pid_t>> Temporaries(const fs::path& folder)
{
    std::vector<std::pair<std::string, pid_t>> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".zkr-", 0) == 0)
            found.emplace_back(name, zkr::os::TemporaryFileWriter(name));
    }
    return found;
}

// A process id that belonged to a process that has ended.
pid_t GonePid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

bool Save(const fs::path& name, const std::string& content)
{
    zkr::os::ReplaceFile file;
    return file.Open(name.c_str()) && file.Write(content.data(), content.size()) && file.Commit();
}

TEST(TemporaryFiles, OnlyNamesOfOursCarryAProcess)
{
    const struct {
        const char* name;
        pid_t writer;
    } cases[] = {
        {".zkr-4242-abcdefghij012345.tmp", 4242},
        {".zkr-2147483647-abcdefghij012345.tmp", 2147483647},
        {".zkr-2147483648-abcdefghij012345.tmp", 0}, // beyond any process id
        {".zkr-04242-abcdefghij012345.tmp", 0},
        {".zkr--abcdefghij012345.tmp", 0},
        {".zkr-42x-abcdefghij012345.tmp", 0},
        {".zkr-4242-abcdefghij01234.tmp", 0},   // 15 letters
        {".zkr-4242-abcdefghij0123456.tmp", 0}, // 17
        {".zkr-4242-ABCDEFGHIJ012345.tmp", 0},
        {".zkr-4242-abcdefghij012345.tmp~", 0},
        {"zkr-4242-abcdefghij012345.tmp", 0},
        {".zkr-abcdefghij012345.tmp", 0}, // the names before they carried the writer
        {"USB_ZA000101.xml.a1B2c3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zkr::os::TemporaryFileWriter(c.name), c.writer) << c.name;

    const fs::path folder = FreshFolder("names");
    std::string path;
    const int fd = zkr::os::CreateTemporaryFile(folder.string(), 0600, path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(zkr::os::TemporaryFileWriter(fs::path(path).filename().string()), getpid());
    EXPECT_EQ(fs::path(path).parent_path(), folder);
}

// Whether a temporary named after `writer` is in the folder.
bool HasTemporaryOf(const fs::path& folder, pid_t writer)
{
    for (const auto& [name, pid] : Temporaries(folder))
        if (pid == writer)
            return true;
    return false;
}

// Runs `body` in a child process of its own (a later writer: each process looks through a folder
// for itself) and waits for it.
template <class Body> void InChild(Body&& body)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Writers killed while they save leave their temporary files, named after them; the next writer
// in the folder removes those, and leaves the temporaries of live processes, of other users and
// anything that is not a plain file.
TEST(TemporaryFiles, WhatKilledWritersLeftGoesWithTheNextWriter)
{
    const fs::path folder = FreshFolder("killed");
    const std::string image(1 << 20, 'i');
    ASSERT_TRUE(Save(folder / "image.raw", image));
    pid_t previous = 0; // the last writer killed with a temporary of its own left
    int leftovers = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int attempt = 0; attempt < 100 && leftovers < 3 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                Save(folder / "image.raw", image);
        }
        ASSERT_GT(child, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!HasTemporaryOf(folder, child) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // The child made its temporary after it looked through the folder.
        if (previous != 0) {
            EXPECT_FALSE(HasTemporaryOf(folder, previous)) << "the next writer left a killed writer's temporary";
        }
        kill(child, SIGKILL); // most of the time while its temporary is there
        waitpid(child, nullptr, 0);
        previous = HasTemporaryOf(folder, child) ? child : 0;
        leftovers += previous != 0;
    }
    ASSERT_EQ(leftovers, 3) << "no writer was killed while it saved";

    // What must stay: a live process's temporary, another user's, a folder named like one.
    pid_t sleeper = fork();
    if (sleeper == 0) {
        pause();
        _exit(0);
    }
    const pid_t gone = GonePid();
    const fs::path live = folder / (".zkr-" + std::to_string(sleeper) + "-aaaaaaaaaaaaaaaa.tmp");
    const fs::path theirs = folder / (".zkr-" + std::to_string(gone) + "-bbbbbbbbbbbbbbbb.tmp");
    const fs::path notAFile = folder / (".zkr-" + std::to_string(gone) + "-cccccccccccccccc.tmp");
    std::ofstream(live) << "being written";
    std::ofstream(theirs) << "another user's";
    fs::create_directory(notAFile);
    const bool otherUser = geteuid() == 0 && chown(theirs.c_str(), getuid() + 4711, getgid()) == 0;

    InChild([&] { Save(folder / "next.raw", "next"); });
    EXPECT_FALSE(HasTemporaryOf(folder, previous));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::is_directory(notAFile));
    EXPECT_EQ(fs::exists(theirs), otherUser) << "a gone process's temporary is removed only when it is this user's";
    std::vector<std::string> rest;
    for (const auto& e : fs::directory_iterator(folder))
        rest.push_back(e.path().filename().string());
    std::sort(rest.begin(), rest.end());
    std::vector<std::string> expected{"image.raw", "next.raw", live.filename().string(), notAFile.filename().string()};
    if (otherUser)
        expected.push_back(theirs.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(fs::file_size(folder / "image.raw"), image.size()) << "the last whole save stays";

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
}

} // namespace

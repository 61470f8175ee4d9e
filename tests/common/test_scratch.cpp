// Removes what a test program made outside its build folder once its tests have ended.
#include "test_scratch.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace zkr::test {

namespace {

constexpr const char* kOwnerVariable = "ZKR_TEST_SCRATCH_OWNER";

std::string OwnShmName()
{
    const char* name = std::getenv("ZKR_SHM_NAME");
    return name && *name == '/' ? std::string(name) : std::string();
}

// Between a program's table name and a child's suffix: a character no test's name holds, so that
// one program's tables never take in another's whose name merely begins with its own
// (test_devtable and test_devtable_environment run side by side).
constexpr char kChildSeparator = '.';

// The device tables named `name` or `name.…` (shared-memory objects live in /dev/shm).
std::vector<std::string> TablesOf(const std::string& name)
{
    std::vector<std::string> found;
    const std::string stem = name.substr(1);
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            if (file == stem || file.rfind(stem + kChildSeparator, 0) == 0)
                found.push_back("/" + file);
        }
        closedir(dir);
    }
    return found;
}

class ScratchRemoval : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Only the program that ctest started removes anything: the children it starts inherit
        // the mark, and the ones it forks keep its pid.
        if (std::getenv(kOwnerVariable))
            return;
        m_owner = getpid();
        setenv(kOwnerVariable, std::to_string(m_owner).c_str(), 1);
    }

    void TearDown() override
    {
        if (m_owner == 0 || getpid() != m_owner)
            return;
        // The SDK of this process may still map its table: the mapping stays, only the name goes.
        if (const std::string name = OwnShmName(); !name.empty())
            for (const std::string& table : TablesOf(name))
                shm_unlink(table.c_str());
        if (const char* scratch = std::getenv("ZKR_TEST_SCRATCH")) {
            std::stringstream folders(scratch);
            for (std::string folder; std::getline(folders, folder, ':');) {
                std::error_code ignored;
                if (!folder.empty())
                    std::filesystem::remove_all(folder, ignored);
            }
        }
    }

private:
    pid_t m_owner = 0;
};

[[maybe_unused]] ::testing::Environment* const g_scratchRemoval =
    ::testing::AddGlobalTestEnvironment(new ScratchRemoval);

} // namespace

std::string ChildShmName(const std::string& suffix)
{
    const std::string own = OwnShmName();
    return (own.empty() ? std::string("/zkr_test") : own) + kChildSeparator + suffix;
}

} // namespace zkr::test

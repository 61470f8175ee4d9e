// Making a folder with its missing parents: the mode of what is made, what exists is kept, and
// the paths that cannot become a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zkr/os/folders.h"

namespace fs = std::filesystem;
using zkr::os::MakeFolders;

namespace {

// Gives each test an empty folder below ZKR_TEST_WORK and the process's umask, which the expected
// modes depend on.
class MakeFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* work = std::getenv("ZKR_TEST_WORK");
        ASSERT_NE(work, nullptr);
        m_root = fs::path(work) / "folders";
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // umask can only be read by setting it, so it is set to 0 and put back at once.
        m_mask = umask(0);
        umask(m_mask);
    }
    void TearDown() override { fs::remove_all(m_root); }

    static mode_t ModeOf(const fs::path& path)
    {
        // Keeps the permission and special bits and drops the file type. A path that cannot be
        // read gives 0.
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    fs::path m_root;
    mode_t m_mask = 0;
};

TEST_F(MakeFoldersTest, MakesEachMissingPartWithTheModeAndKeepsWhatExists)
{
    fs::create_directory(m_root / "kept");
    // Set explicitly, so the umask does not apply and the check at the end expects exactly 0750.
    fs::permissions(m_root / "kept", fs::perms(0750));
    struct Case {
        const char* path; // below the root
        // The order counts: the third case names the folder the first one made with 0700 and asks
        // for 0755, which must succeed without changing it.
        mode_t mode;
    } const cases[] = {{"kept/a/b/c", 0700}, {"kept/d/", 0755}, {"kept/a/b/c", 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path target = m_root / c.path;
        const bool existed = fs::exists(target);
        ASSERT_TRUE(MakeFolders(target.string(), c.mode));
        EXPECT_TRUE(fs::is_directory(target));
        if (!existed) {
            // With a umask of 022, 0755 stays 0755; with 077 it becomes 0700.
            EXPECT_EQ(ModeOf(target), c.mode & ~m_mask);
        }
    }
    EXPECT_EQ(ModeOf(m_root / "kept"), 0750u);
    EXPECT_EQ(ModeOf(m_root / "kept/a"), 0700u & ~m_mask);
    EXPECT_EQ(ModeOf(m_root / "kept/a/b/c"), 0700u & ~m_mask) << "an existing folder keeps its mode";
}

TEST_F(MakeFoldersTest, PathsThatCannotBeAFolderFail)
{
    std::ofstream(m_root / "file") << "x";
    struct Case {
        std::string path;
        int error;
    } const cases[] = {
        {"", ENOENT},
        {(m_root / "file").string(), ENOTDIR},
        {(m_root / "file/below").string(), ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that a value left by the case before cannot pass for this one's error.
        errno = 0;
        EXPECT_FALSE(MakeFolders(c.path, 0700));
        EXPECT_EQ(errno, c.error);
    }
    // The failed calls must not have replaced the file that stood in the way.
    EXPECT_TRUE(fs::is_regular_file(m_root / "file"));
}

} // namespace

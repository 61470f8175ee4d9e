// The shared table's storage: a private object per user, refused when foreign, open to others
// or of the wrong size; cleared by the first process that attaches and removed by the last.
// Each case runs in a child that names its own object before it maps anything.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/SharedTable.h"

namespace {

std::string Name(const char* what) { return "/zkr_test_shm_" + std::to_string(getpid()) + "_" + what; }

// Runs `body` in a child whose table is the shared-memory object `name`.
int InChild(const std::string& name, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ZKR_SHM_NAME", name.c_str(), 1);
        std::exit(body()); // a normal exit, so the table is detached as at unload
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Exists(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int Attach() { return SharedTable() ? 0 : 1; }

void Precreate(const std::string& name, mode_t mode, off_t size, uint8_t fill)
{
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (size > 0 && fill) {
        void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        std::memset(p, fill, size_t(size));
        munmap(p, size_t(size));
    }
    close(fd);
}

TEST(SharedTableStorage, ANewTableIsPrivateZeroAndGoneWithItsLastUser)
{
    const std::string name = Name("new");
    shm_unlink(name.c_str());
    EXPECT_EQ(InChild(name, [&] {
        if (Attach() != 0)
            return 1;
        const int fd = shm_open(name.c_str(), O_RDONLY, 0);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0)
            return 2;
        if ((st.st_mode & 0777) != 0600 || st.st_uid != geteuid() || size_t(st.st_size) != sizeof(ZKRSHARE))
            return 3;
        return 0;
    }), 0);
    EXPECT_FALSE(Exists(name)); // the only user has gone
}

TEST(SharedTableStorage, AForkedChildLeavingKeepsItsParentsTable)
{
    const std::string name = Name("fork");
    shm_unlink(name.c_str());
    EXPECT_EQ(InChild(name, [&] {
        if (Attach() != 0)
            return 1;
        const pid_t grandchild = fork();
        if (grandchild == 0)
            std::exit(0); // runs the table's detach in the child
        int status = 0;
        waitpid(grandchild, &status, 0);
        return Exists(name) ? 0 : 2;
    }), 0);
    EXPECT_FALSE(Exists(name));
}

TEST(SharedTableStorage, LeftoversOfProcessesThatAreGoneAreCleared)
{
    const std::string name = Name("stale");
    Precreate(name, 0600, sizeof(ZKRSHARE), 0x5A);
    EXPECT_EQ(InChild(name, [] {
        const ZKRSHARE* table = SharedTable();
        if (!table)
            return 1;
        const auto* bytes = reinterpret_cast<const uint8_t*>(table);
        for (size_t i = 0; i < sizeof(ZKRSHARE); ++i)
            if (bytes[i] != 0)
                return 2;
        return 0;
    }), 0);
    shm_unlink(name.c_str());
}

TEST(SharedTableStorage, ForeignLookingObjectsAreRefused)
{
    const struct {
        const char* what;
        mode_t mode;
        off_t size;
    } cases[] = {{"open_to_group", 0660, off_t(sizeof(ZKRSHARE))}, {"open_to_all", 0666, off_t(sizeof(ZKRSHARE))},
                 {"wrong_size", 0600, 4096}};
    for (const auto& c : cases) {
        const std::string name = Name(c.what);
        Precreate(name, c.mode, c.size, 0);
        EXPECT_EQ(InChild(name, [] { return SharedTable() == nullptr ? 0 : 1; }), 0) << c.what;
        EXPECT_TRUE(Exists(name)) << c.what << ": someone else's object must be left alone";
        shm_unlink(name.c_str());
    }
}

} // namespace

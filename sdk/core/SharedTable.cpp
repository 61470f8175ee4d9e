// Mapping of the shared device table and its range-checked reads.
#include "core/SharedTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zkr/os/clock.h"
#include "zkr/os/debug_sink.h"

namespace {

constexpr size_t kTableSize = sizeof(ZKRSHARE);

bool ValidShmName(const char* name)
{
    const size_t n = strnlen(name, 256);
    if (n < 2 || n > 250 || name[0] != '/')
        return false;
    return std::strchr(name + 1, '/') == nullptr;
}

void Report(const std::string& text) { zkr::os::DebugOutput(("ZKRSDK::SharedTable " + text + "\n").c_str()); }

// Maps the table for the life of the process. The first process of the user to attach (no other
// holds the shared lock on the object) clears it, and the last to let go removes the name.
class Mapping {
public:
    Mapping()
    {
        m_name = SharedTableName();
        // The last user of an object may remove its name while we open it: then start again.
        for (int attempt = 0; attempt < 10 && !m_table; ++attempt)
            if (!Attach())
                break;
    }
    // The mapping stays: callbacks of devices a program leaves open may still read and write the
    // table while it ends, so its bytes are never swapped or unmapped under them.
    ~Mapping()
    {
        // A forked child shares its parent's lock (one open file) and must not touch it.
        if (!m_table || getpid() != m_owner)
            return;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            // The last user: the name goes, and late writes reach an object nobody else will map.
            shm_unlink(m_name.c_str());
            close(m_fd);
            return;
        }
        // Others use the table. A failed upgrade has dropped the shared lock: take it again and
        // keep it until the process is gone, so that no newcomer takes the table for abandoned
        // and clears it while this process may still write to it.
        flock(m_fd, LOCK_SH);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    ZKRSHARE* Table() const { return m_table; }

private:
    // False when the table cannot be had at all; true when mapped, or when the name went away
    // meanwhile and another attempt is worth it (m_table still null).
    bool Attach()
    {
        int fd = shm_open(m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool created = fd >= 0;
        if (!created && errno == EEXIST)
            fd = shm_open(m_name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT)
                return true;
            Report("cannot open " + m_name + ": " + std::strerror(errno));
            return false;
        }
        if (created && ftruncate(fd, off_t(kTableSize)) != 0) {
            Report("cannot size " + m_name + ": " + std::strerror(errno));
            shm_unlink(m_name.c_str());
            close(fd);
            return false;
        }
        if (!created && !CheckExisting(fd)) {
            close(fd);
            return false;
        }
        void* p = mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            Report("cannot map " + m_name + ": " + std::strerror(errno));
            close(fd);
            return false;
        }
        // Alone on the object: whatever it holds was left by processes that are gone.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            std::memset(p, 0, kTableSize);
        flock(fd, LOCK_SH);
        if (!StillNamed(fd)) {
            munmap(p, kTableSize);
            close(fd);
            return true;
        }
        m_fd = fd;
        m_owner = getpid();
        m_table = static_cast<ZKRSHARE*>(p);
        return true;
    }

    // True when the name still refers to the object behind `fd`.
    bool StillNamed(int fd) const
    {
        const int again = shm_open(m_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (again < 0)
            return false;
        struct stat a {}, b {};
        const bool same = fstat(fd, &a) == 0 && fstat(again, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        close(again);
        return same;
    }

    // Another process created the object: it must be ours, private, and (once its creator has
    // sized it) exactly one table long.
    bool CheckExisting(int fd)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                Report("cannot inspect " + m_name);
                return false;
            }
            if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
                Report(m_name + " belongs to another user or is open to others: refused");
                return false;
            }
            if (size_t(st.st_size) == kTableSize)
                return true;
            if (st.st_size != 0) {
                Report(m_name + " has the wrong size: refused");
                return false;
            }
            usleep(1000); // its creator has not sized it yet
        }
        Report(m_name + " was never sized: refused");
        return false;
    }

    std::string m_name;
    int m_fd = -1;
    pid_t m_owner = 0;
    ZKRSHARE* m_table = nullptr;
};

} // namespace

std::string SharedTableName()
{
    const char* name = secure_getenv("ZKR_SHM_NAME");
    if (name && *name && ValidShmName(name))
        return name;
    return "/ZKRSHARE-" + std::to_string(geteuid());
}

ZKRSHARE* SharedTable()
{
    static Mapping mapping;
    return mapping.Table();
}

uint32_t DeviceCount(const ZKRSHARE& table)
{
    const uint32_t n = __atomic_load_n(&table.m_iTotalDevNumber, __ATOMIC_ACQUIRE);
    return n > ZKR_MAX_DEVICES ? ZKR_MAX_DEVICES : n;
}

uint32_t FamilyCount(const ZKRSHARE& table, uint32_t family)
{
    uint32_t n = 0;
    switch (family) {
    case FAMILY_DRN: n = __atomic_load_n(&table.m_iDRNDevNumber, __ATOMIC_ACQUIRE); break;
    case FAMILY_USB: n = __atomic_load_n(&table.m_iUSBDevNumber, __ATOMIC_ACQUIRE); break;
    case FAMILY_GEV: case FAMILY_U3V: case FAMILY_GRB: case FAMILY_TPX: n = ZKR_MAX_DEVICES; break;
    default: return 0;
    }
    return n > ZKR_MAX_DEVICES ? ZKR_MAX_DEVICES : n;
}

void* FamilyRecordAt(ZKRSHARE& table, uint32_t family, uint32_t listIndex)
{
    if (listIndex >= FamilyCount(table, family))
        return nullptr;
    switch (family) {
    case FAMILY_GEV: return &table.m_GEVList[listIndex];
    case FAMILY_DRN: return &table.m_DRNList[listIndex];
    case FAMILY_USB: return &table.m_USBList[listIndex];
    case FAMILY_U3V: return &table.m_U3VList[listIndex];
    case FAMILY_GRB: return &table.m_GRBList[listIndex];
    case FAMILY_TPX: return &table.m_TPXList[listIndex];
    default: return nullptr;
    }
}

UsbDeviceInfo* UsbRecordOfEntry(ZKRSHARE& table, uint32_t g)
{
    if (g >= DeviceCount(table))
        return nullptr;
    const DeviceEntry& entry = table.m_DevList[g];
    if (entry.Family != FAMILY_DRN && entry.Family != FAMILY_USB)
        return nullptr;
    auto* record = static_cast<UsbDeviceInfo*>(FamilyRecordAt(table, entry.Family, entry.ListIndex));
    return record && record->GlobalIndex == g ? record : nullptr;
}

bool ProcessAlive(uint32_t pid)
{
    if (pid == 0 || pid > uint32_t(INT32_MAX))
        return false;
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool EntryIsOpen(const DeviceEntry& entry)
{
    if (__atomic_load_n(&entry.Opened, __ATOMIC_ACQUIRE) != 1)
        return false;
    const uint64_t opener = __atomic_load_n(&entry.reserved, __ATOMIC_ACQUIRE);
    // An opener that left no id (an older writer) cannot be checked: take the flag as it stands.
    return opener == 0 || ProcessAlive(uint32_t(opener));
}

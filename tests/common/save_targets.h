// Names an application may hand a file writer, each set up in a folder of its own, and what the
// writer must leave of them: links stay links and their targets get the content, an existing
// file keeps its mode, a file with two names keeps both, a device stays that device, a FIFO stays a
// FIFO, another user's link in a sticky world-writable folder is not followed, and no temporary
// file is left anywhere. Shared by the tests of every writer of files the application names (image
// files, recordings, camera parameter files), so all of them are held to one rule.
//
// Some cases depend on who runs them: those that need files of other users run as root; the one
// of a folder the writer may not write runs as an unprivileged user (root may write any folder),
// in the runs of the same tests as such a user.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace save_targets {

namespace fs = std::filesystem;

enum class Kind { kRegular, kDevice, kFifo, kFolder };

// One prepared name. The writer is given `name`; what it writes must end up in `target`.
struct Target {
    std::string skip; // not empty: the case cannot be set up here, and why
    std::string name;
    std::string target;
    Kind kind = Kind::kRegular;
    bool existed = false;     // the target held content before the write
    mode_t mode = 0;          // the target's permission bits to keep (regular targets that existed)
    bool keepOwner = false;   // the target's owner and group must stay as below
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;         // the device number to keep
    int fifoReader = -1;      // the read end, opened before the write, for FIFOs with a reader
    bool refused = false;     // the writer must refuse the name and change nothing
    std::vector<std::pair<fs::path, fs::path>> links; // each link and what it must still say
    std::vector<std::pair<fs::path, std::string>> untouched; // files whose content must stay
    std::vector<fs::path> sameFile;                   // other names that must stay the target's file
    std::vector<fs::path> folders;                    // the folders that must hold nothing else
    std::vector<fs::path> expected;                   // every entry those folders must hold
    std::vector<fs::path> cleanup;                    // folders of the case outside the test's own
    std::vector<fs::path> unlock;                     // folders made unwritable, opened again at the end

    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target()
    {
        if (fifoReader >= 0)
            close(fifoReader);
        for (const fs::path& p : unlock)
            chmod(p.c_str(), 0700);
        for (const fs::path& p : cleanup) {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }

    // Everything a FIFO's reader got so far (the writes fit the pipe's buffer).
    std::vector<uint8_t> Drain() const
    {
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        for (ssize_t n; (n = read(fifoReader, chunk, sizeof chunk)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        return bytes;
    }
};

inline void WriteText(const fs::path& path, const char* text) { std::ofstream(path) << text; }

inline mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Users other than the one running the test, for files and links that belong to others.
inline uid_t OtherUser(int n) { return getuid() + 4711 + uid_t(n); }

// A folder like /tmp (sticky, world-writable) that belongs to another user, holding a link to a
// file `victim` beside it, the link owned by `linkOwner`. Root only.
inline bool StickyFolderWithLink(const fs::path& f, uid_t linkOwner, Target& t)
{
    if (geteuid() != 0) {
        t.skip = "files of other users can be made only by root";
        return false;
    }
    const fs::path shared = f / "shared", victim = f / "victim.img", link = shared / "link.img";
    fs::create_directory(shared);
    WriteText(victim, "previous");
    fs::create_symlink(victim, link);
    if (chown(shared.c_str(), OtherUser(0), OtherUser(0)) != 0 || chmod(shared.c_str(), 01777) != 0 ||
        lchown(link.c_str(), linkOwner, linkOwner) != 0) {
        t.skip = "the sticky folder cannot be set up";
        return false;
    }
    t.name = link.string();
    t.target = victim.string();
    t.existed = true;
    t.mode = ModeOf(victim);
    t.links = {{link, victim}};
    t.folders = {f, shared};
    t.expected = {shared, victim, link};
    return true;
}

struct Case {
    const char* what;
    void (*prepare)(const fs::path& folder, Target& t);
};

// The table. `folder` is empty and the case's own; `t` is filled in.
inline const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"new file",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "new.img").string();
             t.folders = {f};
             t.expected = {f / "new.img"};
         }},
        {"existing file of mode 0600",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "private.img").string();
             WriteText(t.target, "previous");
             chmod(t.target.c_str(), 0600);
             t.existed = true;
             t.mode = 0600;
             t.folders = {f};
             t.expected = {f / "private.img"};
         }},
        {"existing file of another owner and group, mode 0640",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "theirs.img").string();
             WriteText(t.target, "previous");
             chmod(t.target.c_str(), 0640);
             t.owner = getuid() + 4711;
             t.group = getgid() + 4711;
             if (geteuid() != 0 || chown(t.target.c_str(), t.owner, t.group) != 0) {
                 t.skip = "files of another owner can be made only by root";
                 return;
             }
             t.existed = t.keepOwner = true;
             t.mode = 0640;
             t.folders = {f};
             t.expected = {f / "theirs.img"};
         }},
        {"relative link to a file of mode 0640 in another folder",
         [](const fs::path& f, Target& t) {
             fs::create_directory(f / "real");
             t.target = (f / "real" / "target.img").string();
             WriteText(t.target, "previous");
             chmod(t.target.c_str(), 0640);
             fs::create_symlink("real/target.img", f / "link.img");
             t.name = (f / "link.img").string();
             t.existed = true;
             t.mode = 0640;
             t.links = {{f / "link.img", "real/target.img"}};
             t.folders = {f, f / "real"};
             t.expected = {f / "link.img", f / "real", f / "real" / "target.img"};
         }},
        {"chain of an absolute and a relative link",
         [](const fs::path& f, Target& t) {
             t.target = (f / "end.img").string();
             WriteText(t.target, "previous");
             fs::create_symlink("end.img", f / "middle.img");
             fs::create_symlink(f / "middle.img", f / "first.img");
             t.name = (f / "first.img").string();
             t.existed = true;
             t.mode = ModeOf(t.target);
             t.links = {{f / "first.img", f / "middle.img"}, {f / "middle.img", "end.img"}};
             t.folders = {f};
             t.expected = {f / "end.img", f / "middle.img", f / "first.img"};
         }},
        {"link to a file that does not exist yet",
         [](const fs::path& f, Target& t) {
             fs::create_symlink("later.img", f / "dangling.img");
             t.name = (f / "dangling.img").string();
             t.target = (f / "later.img").string();
             t.links = {{f / "dangling.img", "later.img"}};
             t.folders = {f};
             t.expected = {f / "dangling.img", f / "later.img"};
         }},
        {"link to a file on another file system",
         [](const fs::path& f, Target& t) {
             char templ[] = "/dev/shm/zkr-target-XXXXXX";
             struct stat here {}, there {};
             if (!mkdtemp(templ)) {
                 t.skip = "no /dev/shm";
                 return;
             }
             t.cleanup = {templ};
             if (stat(f.c_str(), &here) != 0 || stat(templ, &there) != 0 || here.st_dev == there.st_dev) {
                 t.skip = "/dev/shm is on the test folder's file system";
                 return;
             }
             t.target = std::string(templ) + "/far.img";
             WriteText(t.target, "previous");
             fs::create_symlink(t.target, f / "near.img");
             t.name = (f / "near.img").string();
             t.existed = true;
             t.mode = ModeOf(t.target);
             t.links = {{f / "near.img", t.target}};
             t.folders = {f, templ};
             t.expected = {f / "near.img", t.target};
         }},
        {"file with a second name",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "linked.img").string();
             WriteText(t.target, "previous");
             chmod(t.target.c_str(), 0640);
             fs::create_hard_link(t.target, f / "second.img");
             t.existed = true;
             t.mode = 0640;
             t.sameFile = {f / "second.img"};
             t.folders = {f};
             t.expected = {f / "linked.img", f / "second.img"};
         }},
        {"existing file in a folder the writer may not write",
         [](const fs::path& f, Target& t) {
             if (geteuid() == 0) {
                 t.skip = "root may write any folder: the case runs as an unprivileged user";
                 return;
             }
             const fs::path locked = f / "locked";
             fs::create_directory(locked);
             t.name = t.target = (locked / "kept.img").string();
             WriteText(t.target, "previous");
             chmod(t.target.c_str(), 0640);
             chmod(locked.c_str(), 0555);
             t.unlock = {locked};
             t.existed = true;
             t.mode = 0640;
             t.folders = {f, locked};
             t.expected = {locked, locked / "kept.img"};
         }},
        {"another user's link in a sticky world-writable folder",
         [](const fs::path& f, Target& t) {
             if (!StickyFolderWithLink(f, OtherUser(1), t))
                 return;
             t.refused = true;
             t.untouched = {{t.target, "previous"}};
         }},
        {"the folder owner's link in a sticky world-writable folder",
         [](const fs::path& f, Target& t) { StickyFolderWithLink(f, OtherUser(0), t); }},
        {"the writer's own link in a sticky world-writable folder",
         [](const fs::path& f, Target& t) { StickyFolderWithLink(f, geteuid(), t); }},
        {"link to /dev/null",
         [](const fs::path& f, Target& t) {
             struct stat st {};
             if (stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)) {
                 t.skip = "no /dev/null";
                 return;
             }
             fs::create_symlink("/dev/null", f / "discard.img");
             t.name = (f / "discard.img").string();
             t.target = "/dev/null";
             t.kind = Kind::kDevice;
             t.device = st.st_rdev;
             t.links = {{f / "discard.img", "/dev/null"}};
             t.folders = {f};
             t.expected = {f / "discard.img"};
         }},
        {"device node in the folder",
         [](const fs::path& f, Target& t) {
             const dev_t null = makedev(1, 3);
             if (mknod((f / "node.img").c_str(), S_IFCHR | 0666, null) != 0) {
                 t.skip = "device nodes cannot be made here (needs root)";
                 return;
             }
             t.name = t.target = (f / "node.img").string();
             t.kind = Kind::kDevice;
             t.device = null;
             t.folders = {f};
             t.expected = {f / "node.img"};
         }},
        {"FIFO with a reader",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "pipe.img").string();
             mkfifo(t.target.c_str(), 0600);
             t.fifoReader = open(t.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             t.kind = Kind::kFifo;
             t.folders = {f};
             t.expected = {f / "pipe.img"};
         }},
        {"FIFO without a reader",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "lonely.img").string();
             mkfifo(t.target.c_str(), 0600);
             t.kind = Kind::kFifo;
             t.folders = {f};
             t.expected = {f / "lonely.img"};
         }},
        {"folder",
         [](const fs::path& f, Target& t) {
             t.name = t.target = (f / "sub").string();
             fs::create_directory(t.target);
             t.kind = Kind::kFolder;
             t.folders = {f, f / "sub"};
             t.expected = {f / "sub"};
         }},
    };
    return cases;
}

// Sets the case's target up in `folder` (empty, the case's own); false, and the case reported
// skipped, where this machine cannot set it up.
inline bool Prepare(const Case& c, const fs::path& folder, Target& t)
{
    c.prepare(folder, t);
    if (t.skip.empty())
        return true;
    std::printf("[  SKIPPED ] %s: %s\n", c.what, t.skip.c_str());
    return false;
}

// Whether the writer must succeed: every case but a FIFO without a reader and a folder (a writer
// that must seek may fail on a FIFO with a reader too; the caller says so).
inline bool MustSucceed(const Target& t)
{
    return !t.refused && t.kind != Kind::kFolder && !(t.kind == Kind::kFifo && t.fifoReader < 0);
}

// What must hold after any write attempt, successful or not.
inline void ExpectLeftAsRuled(const Target& t)
{
    for (const auto& [link, to] : t.links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
        if (fs::is_symlink(link)) {
            EXPECT_EQ(fs::read_symlink(link), to) << link;
        }
    }
    for (const auto& [file, content] : t.untouched)
        EXPECT_EQ(ReadText(file), content) << file << " was written";
    struct stat st {};
    const bool there = lstat(t.target.c_str(), &st) == 0;
    for (const fs::path& name : t.sameFile) {
        struct stat other {};
        EXPECT_TRUE(lstat(name.c_str(), &other) == 0 && there && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            << name << " is no longer a name of " << t.target;
    }
    switch (t.kind) {
    case Kind::kRegular:
        if (t.existed) {
            EXPECT_TRUE(there && S_ISREG(st.st_mode)) << t.target;
            EXPECT_EQ(st.st_mode & 07777, t.mode) << t.target << " changed its mode";
        }
        if (t.keepOwner) {
            EXPECT_EQ(st.st_uid, t.owner) << t.target << " changed its owner";
            EXPECT_EQ(st.st_gid, t.group) << t.target << " changed its group";
        }
        break;
    case Kind::kDevice:
        EXPECT_TRUE(there && S_ISCHR(st.st_mode)) << t.target << " is no longer a device";
        EXPECT_EQ(st.st_rdev, t.device) << t.target;
        break;
    case Kind::kFifo:
        EXPECT_TRUE(there && S_ISFIFO(st.st_mode)) << t.target << " is no longer a FIFO";
        break;
    case Kind::kFolder:
        EXPECT_TRUE(there && S_ISDIR(st.st_mode)) << t.target;
        break;
    }
    std::vector<fs::path> found;
    for (const fs::path& folder : t.folders)
        for (const auto& e : fs::directory_iterator(folder))
            found.push_back(e.path());
    std::vector<fs::path> expected = t.expected;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "entries beside the target";
}

} // namespace save_targets

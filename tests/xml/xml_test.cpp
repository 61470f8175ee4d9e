// The XML settings library: operations and their results, write-through to other objects and
// processes, concurrent writers, document names, corrupt files and the load/save pair.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZKR_TinyXML.h"
#include "child_wait.h"
#include "failing_allocation.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

// Works CZKR_TinyXML documents against real files in the folder named by ZKR_SETTINGS_DIR. The
// fixture removes that folder before each test; a test then changes a document through one object
// and checks it through a second object, a forked child or the file's raw text. Children report
// back through their exit status. The variable is read again at each call, so a test can redirect
// the library by changing it, and has to put it back afterwards.
fs::path SettingsFolder() { return fs::path(getenv("ZKR_SETTINGS_DIR")); }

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
    // Moves on by one character after each match, so overlapping matches are counted as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void WriteAll(const fs::path& path, const std::string& text)
{
    // Writes past the library, which is how tests plant broken or foreign content. The folder has
    // to exist already.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::set<std::string> FolderEntries(const fs::path& folder)
{
    std::set<std::string> names;
    // A folder that does not exist gives an empty set. Subfolders are listed by name like files,
    // but not entered.
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    return names;
}

// Waits up to `seconds` for the child; true when it ended with status 0. A child still running
// then is killed.
bool ChildSucceeded(pid_t pid, int seconds = 30)
{
    return zkr::test::ChildExitedCleanly(pid, std::chrono::seconds(seconds));
}

// Runs `body` in a child process; true when it returned true there within `seconds`.
bool InChild(const std::function<bool()>& body, int seconds = 30)
{
    const pid_t pid = fork();
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes output buffers copied from the parent.
    if (pid == 0)
        _exit(body() ? 0 : 1);
    return ChildSucceeded(pid, seconds);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked first because SettingsFolder would build a path from a null pointer.
        ASSERT_NE(getenv("ZKR_SETTINGS_DIR"), nullptr);
        // Removes the folder itself and not just its files, so the library has to make it again.
        // Clearing at the start also covers what an earlier run left.
        fs::remove_all(SettingsFolder());
    }
};

} // namespace

TEST_F(Settings, OperationsOnPresentAndMissingElements)
{
    // Each row starts from ROOT > A "7" > B [n=3] (B with empty text) and C "x".
    struct Row {
        const char* what;
        std::function<bool(CZKR_TinyXML&)> op;
        bool result;
        // Checks the state after `op`; null when the result alone is enough.
        std::function<bool(CZKR_TinyXML&)> after;
    };
    auto text = [](CZKR_TinyXML& x, const char* node, std::string expected) {
        std::string t;
        return x.GetNodeText(node, t) && t == expected;
    };
    auto number = [](CZKR_TinyXML& x, const char* node, int32_t expected) {
        // Starts from a value no row expects, so a get that claims success without writing is
        // caught.
        int32_t v = -1;
        return x.GetNodeText(node, v) && v == expected;
    };
    auto attr = [](CZKR_TinyXML& x, const char* node, const char* a, int32_t expected) {
        int32_t v = -1;
        return x.GetNodeAttr(node, a, v) && v == expected;
    };
    // Reads the file and not the object, so it proves what was written. An element with attributes
    // needs a tag such as "<B ", as "<B>" would not match it.
    auto once = [](const char* tag) { return Count(ReadAll(SettingsFolder() / "OPS.xml"), tag) == 1; };
    // In the "text missing" row false stands for two things: the get failed, and the caller's
    // string still holds "keep". The inserts of a name already present expect true although they
    // change nothing.
    const std::vector<Row> rows = {
        {"query root", [](auto& x) { return x.QueryNode("OPS"); }, true, nullptr},
        {"query nested", [](auto& x) { return x.QueryNode("B"); }, true, nullptr},
        {"query missing", [](auto& x) { return x.QueryNode("Z"); }, false, nullptr},
        {"text of container", [&](auto& x) { return text(x, "B", ""); }, true, nullptr},
        {"text missing", [](auto& x) { std::string t = "keep"; return x.GetNodeText("Z", t) || t != "keep"; }, false, nullptr},
        {"int of number", [&](auto& x) { return number(x, "A", 7); }, true, nullptr},
        {"int of non-number", [](auto& x) { int32_t v = 0; return x.GetNodeText("C", v); }, false, nullptr},
        {"int of empty", [](auto& x) { int32_t v = 0; return x.GetNodeText("B", v); }, false, nullptr},
        {"int missing", [](auto& x) { int32_t v = 0; return x.GetNodeText("Z", v); }, false, nullptr},
        {"set present", [](auto& x) { return x.SetNodeText("A", -12); }, true, [&](auto& x) { return number(x, "A", -12); }},
        {"set missing", [](auto& x) { return x.SetNodeText("Z", 1); }, false, [](auto& x) { return !x.QueryNode("Z"); }},
        {"insert under root", [](auto& x) { return x.InsNodeText("OPS", "D", "hello & <you>"); }, true,
            [&](auto& x) { return text(x, "D", "hello & <you>"); }},
        {"insert int under nested", [](auto& x) { return x.InsNodeText("B", "E", 500); }, true,
            [&](auto& x) { return number(x, "E", 500); }},
        {"insert under missing parent", [](auto& x) { return x.InsNodeText("Z", "F", "1"); }, false,
            [](auto& x) { return !x.QueryNode("F"); }},
        {"insert bad element name", [](auto& x) { return x.InsNodeText("OPS", "a b", "1"); }, false, nullptr},
        // A name the document has is left as it is: look-ups would never reach a second one.
        {"insert a name present", [](auto& x) { return x.InsNodeText("OPS", "C", "y"); }, true,
            [&](auto& x) { return text(x, "C", "x") && once("<C>"); }},
        {"insert a name present elsewhere", [](auto& x) { return x.InsNodeText("C", "A", 1); }, true,
            [&](auto& x) { return number(x, "A", 7) && once("<A>"); }},
        {"insert the root's name", [](auto& x) { return x.InsNodeText("C", "OPS", 1); }, true,
            [&](auto&) { return once("<OPS>"); }},
        {"attr present", [&](auto& x) { return attr(x, "B", "n", 3); }, true, nullptr},
        {"attr missing attribute", [](auto& x) { int32_t v; return x.GetNodeAttr("B", "m", v); }, false, nullptr},
        {"attr missing element", [](auto& x) { int32_t v; return x.GetNodeAttr("Z", "n", v); }, false, nullptr},
        {"set attr present", [](auto& x) { return x.SetNodeAttr("B", "n", 9); }, true, [&](auto& x) { return attr(x, "B", "n", 9); }},
        {"set attr missing element", [](auto& x) { return x.SetNodeAttr("Z", "n", 9); }, false, nullptr},
        {"insert attr", [](auto& x) { return x.InsNodeAttr("A", "G", "TYPE", 4); }, true, [&](auto& x) { return attr(x, "G", "TYPE", 4); }},
        {"insert attr missing parent", [](auto& x) { return x.InsNodeAttr("Z", "G", "TYPE", 4); }, false,
            [](auto& x) { return !x.QueryNode("G"); }},
        {"insert attr of a name present", [](auto& x) { return x.InsNodeAttr("OPS", "B", "n", 9); }, true,
            [&](auto& x) { return attr(x, "B", "n", 3) && once("<B "); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a fresh document, so no row depends on the changes of the one before.
        fs::remove_all(SettingsFolder());
        {
            // Lives in its own scope, so the file is all that carries the starting document over
            // to `doc`. A parent has to exist before its child: B goes in after A.
            CZKR_TinyXML setup("OPS");
            ASSERT_TRUE(setup.InsNodeText("OPS", "A", 7));
            ASSERT_TRUE(setup.InsNodeAttr("A", "B", "n", 3));
            ASSERT_TRUE(setup.InsNodeText("OPS", "C", "x"));
        }
        CZKR_TinyXML doc("OPS");
        EXPECT_EQ(row.op(doc), row.result);
        // The check runs twice: on the object that made the change, then on one that has to read
        // the file.
        if (row.after) {
            EXPECT_TRUE(row.after(doc));
            CZKR_TinyXML later("OPS"); // what was written is on disk
            EXPECT_TRUE(row.after(later));
        }
    }
}

TEST_F(Settings, IntegerTextsAreReadStrictly)
{
    CZKR_TinyXML doc("NUMBERS");
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"42", true, 42}, {" 42 ", true, 42}, {"-7", true, -7}, {"+5", true, 5},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"12abc", false, 0}, {"", false, 0},
        {"0x10", false, 0}};
    int n = 0;
    for (const auto& c : cases) {
        // Every case needs a name of its own, N0 to N8: inserting a name that exists would keep
        // the old text and still answer true.
        const std::string node = "N" + std::to_string(n++);
        ASSERT_TRUE(doc.InsNodeText("NUMBERS", node, c.text));
        int32_t value = 0;
        EXPECT_EQ(doc.GetNodeText(node, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(Settings, WritesAreSeenByOtherObjectsAndProcesses)
{
    CZKR_TinyXML first("ZKRSDK");
    EXPECT_TRUE(first.QueryNode("ZKRSDK")); // a new document starts with its root
    EXPECT_FALSE(first.QueryNode("BASIC"));
    // An element with empty text serves as a section that others can be inserted under.
    ASSERT_TRUE(first.InsNodeText("ZKRSDK", "BASIC", ""));
    ASSERT_TRUE(first.InsNodeText("BASIC", "LogEnable", 0));

    CZKR_TinyXML second("ZKRSDK"); // made while the first lives
    std::string text;
    ASSERT_TRUE(second.GetNodeText("LogEnable", text));
    EXPECT_EQ(text, "0");
    ASSERT_TRUE(second.SetNodeText("LogEnable", 1));
    int32_t value = 0;
    ASSERT_TRUE(first.GetNodeText("LogEnable", value)); // and the first sees the second's write
    EXPECT_EQ(value, 1);

    // The child makes its own object and so has to find the parent's last value on disk. It then
    // adds a key, which the parent's older object must pick up below without being made anew.
    EXPECT_TRUE(InChild([] {
        CZKR_TinyXML child("ZKRSDK");
        int32_t v = 0;
        return child.GetNodeText("LogEnable", v) && v == 1 && child.InsNodeText("BASIC", "FromChild", 77);
    }));
    ASSERT_TRUE(first.GetNodeText("FromChild", value));
    EXPECT_EQ(value, 77);
}

TEST_F(Settings, ConcurrentProcessesLoseNoKey)
{
    constexpr int kKeys = 200;
    {
        // The section is made before the fork, so both children find the parent element they
        // insert under.
        CZKR_TinyXML doc("SHARED");
        ASSERT_TRUE(doc.InsNodeText("SHARED", "KEYS", ""));
    }
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Made after the fork, so the two writers share nothing but the file. If a write went
            // out from a stale copy, it would drop keys the other process had added since.
            CZKR_TinyXML doc("SHARED");
            bool ok = true;
            // The insert stands before `&& ok`, so the remaining keys are still written after one
            // fails.
            for (int i = 0; i < kKeys; ++i)
                ok = doc.InsNodeText("KEYS", "P" + std::to_string(p) + "_" + std::to_string(i), i) && ok;
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Both children have to end before the document is read, or keys could be missing only because
    // they were not written yet.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CZKR_TinyXML doc("SHARED");
    // Looks for all 400 keys, 200 from each process, and for the value each was given.
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kKeys; ++i) {
            int32_t value = -1;
            ASSERT_TRUE(doc.GetNodeText("P" + std::to_string(p) + "_" + std::to_string(i), value)) << p << " " << i;
            EXPECT_EQ(value, i);
        }
}

TEST_F(Settings, ThreadsShareOneObject)
{
    CZKR_TinyXML doc("THREADS");
    std::vector<std::thread> threads;
    // Four threads insert 25 keys each through the same object. The names differ by thread, so all
    // 100 must be there at the end.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&doc, t] {
            for (int i = 0; i < 25; ++i) {
                doc.InsNodeText("THREADS", "T" + std::to_string(t) + "_" + std::to_string(i), i);
                int32_t v;
                // Mixes reads in with the writes. The key may not exist yet in the first rounds,
                // so the answer is not checked.
                doc.GetNodeText("T0_0", v);
            }
        });
    // The threads hold a reference to `doc`, so they have to end before it is checked or
    // destroyed.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE(doc.QueryNode("T" + std::to_string(t) + "_" + std::to_string(i)));
}

// The settings folder and every parent the library makes for it are the user's alone.
TEST_F(Settings, FoldersItMakesArePrivate)
{
    // Taken before the variable changes, as a later SettingsFolder call would return the nested
    // path.
    const fs::path base = SettingsFolder();
    const std::string saved = base.string();
    const fs::path nested = base / "deeper" / "still";
    setenv("ZKR_SETTINGS_DIR", nested.c_str(), 1);
    bool written = false;
    {
        CZKR_TinyXML doc("ZKRSDK");
        // The result is kept and asserted only after the variable is restored. An assertion here
        // would leave the test early and send the later tests to the nested folder.
        written = doc.InsNodeText(doc.m_strName, "BASIC", "");
    }
    setenv("ZKR_SETTINGS_DIR", saved.c_str(), 1);
    ASSERT_TRUE(written);
    // The mask can be read only by setting it, so the second call puts the old one back.
    const mode_t mask = umask(0);
    umask(mask);
    // The base folder is included because the setup removed it, so the library had to make all
    // three levels.
    for (const fs::path& folder : {base, base / "deeper", nested}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        // The mask can only take rights away: with 0022 the folders must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u & ~mask) << folder;
    }
}

TEST_F(Settings, DocumentNamesFoldCaseAndStayInTheFolder)
{
    {
        CZKR_TinyXML lower("USB_abc");
        ASSERT_TRUE(lower.InsNodeText("USB_abc", "PARAM", ""));
    }
    CZKR_TinyXML upper("USB_ABC");
    EXPECT_TRUE(upper.QueryNode("PARAM"));
    EXPECT_TRUE(upper.InsNodeText(upper.m_strName, "PARAM_COMMON", "")); // the root by its own name
    // One document and one lock file show that both spellings of the name lead to the same file.
    EXPECT_EQ(FolderEntries(SettingsFolder()), (std::set<std::string>{"USB_ABC.xml", "USB_ABC.lock"}));

    // Longer than the 255 bytes a file name may have on common file systems, so this name can't be
    // used whole.
    const std::string longName(300, 'q');
    const fs::path outside = SettingsFolder().parent_path();
    // A snapshot of the parent folder; comparing it at the end shows that names such as "../x" put
    // nothing there.
    const auto outsideBefore = FolderEntries(outside);
    for (const std::string name : {"../x", "a/b", "a b&", "/etc/passwd", "..", longName.c_str(), "\xff\x01"}) {
        SCOPED_TRACE(name);
        {
            CZKR_TinyXML doc(name);
            // The object keeps the name exactly as given, and the root answers to it even where it
            // is no valid element name, as with "a b&".
            EXPECT_EQ(doc.m_strName, name);
            ASSERT_TRUE(doc.QueryNode(name));
            ASSERT_TRUE(doc.InsNodeText(name, "KEY", 5));
        }
        CZKR_TinyXML again(name);
        int32_t value = 0;
        EXPECT_TRUE(again.GetNodeText("KEY", value));
        EXPECT_EQ(value, 5);
    }
    EXPECT_EQ(FolderEntries(outside), outsideBefore);
    for (const auto& entry : FolderEntries(SettingsFolder())) {
        EXPECT_LE(entry.size(), 255u);
        // Names are folded to upper case, so the only small letters allowed are those of the
        // endings .xml and .lock.
        EXPECT_EQ(entry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-%~.cklmox"), std::string::npos) << entry;
    }
    // The encoding traced for "../x": each dot becomes %2E, the slash becomes %2F and x is folded
    // to X.
    EXPECT_TRUE(FolderEntries(SettingsFolder()).count("%2E%2E%2FX.xml"));

    // The empty name is refused: every operation fails and nothing is written.
    CZKR_TinyXML empty("");
    EXPECT_FALSE(empty.QueryNode(""));
    EXPECT_FALSE(empty.InsNodeText("", "KEY", 1));
    std::string text;
    EXPECT_FALSE(empty.GetNodeText("KEY", text));
    EXPECT_FALSE(empty.SaveXMLFile((SettingsFolder() / "empty.xml").string()));
}

TEST_F(Settings, CorruptFileIsMovedAsideNotOverwritten)
{
    // Made by hand, because the setup removed the folder and no object has made it again yet.
    fs::create_directories(SettingsFolder());
    const std::string garbage = "<ZKRSDK><BASIC>unclosed";
    WriteAll(SettingsFolder() / "ZKRSDK.xml", garbage);

    CZKR_TinyXML doc("ZKRSDK");
    EXPECT_TRUE(doc.QueryNode("ZKRSDK")); // an empty document
    EXPECT_FALSE(doc.QueryNode("BASIC"));
    ASSERT_TRUE(doc.InsNodeText("ZKRSDK", "BASIC", ""));

    int aside = 0;
    // A search limited to position 0 tests for a prefix. What follows the prefix is left open,
    // while the content must match the broken text byte for byte.
    for (const auto& name : FolderEntries(SettingsFolder()))
        if (name.rfind("ZKRSDK.xml.corrupt-", 0) == 0) {
            ++aside;
            EXPECT_EQ(ReadAll(SettingsFolder() / name), garbage);
        }
    // Exactly one copy: the two queries and the insert after the discovery do not set the file
    // aside again.
    EXPECT_EQ(aside, 1);
    CZKR_TinyXML again("ZKRSDK");
    EXPECT_TRUE(again.QueryNode("BASIC"));
}

TEST_F(Settings, NamesThatAreNoRegularFileAreSetAsideWithoutBlocking)
{
    struct Case {
        const char* what;
        // Puts something other than a regular file under the document's name; `type` is what must
        // be found again under the new name, which shows it was moved and not replaced.
        std::function<bool(const fs::path&)> make;
        fs::file_type type;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; }, fs::file_type::fifo},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); }, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(SettingsFolder());
        fs::create_directories(SettingsFolder());
        ASSERT_TRUE(c.make(SettingsFolder() / "ZKRSDK.xml"));
        // In a child, so a read that blocks shows as a time-out rather than a hung test.
        EXPECT_TRUE(InChild(
            [] {
                CZKR_TinyXML doc("ZKRSDK");
                return doc.QueryNode("ZKRSDK") && !doc.QueryNode("BASIC") && doc.InsNodeText("ZKRSDK", "BASIC", "");
            },
            10));
        // The child's insert has to leave a regular file under the name that was taken.
        EXPECT_TRUE(fs::is_regular_file(SettingsFolder() / "ZKRSDK.xml"));
        int aside = 0;
        for (const auto& name : FolderEntries(SettingsFolder()))
            if (name.rfind("ZKRSDK.xml.corrupt-", 0) == 0) {
                ++aside;
                // Looks at the entry itself without opening it, as opening a FIFO to read would
                // wait for a writer.
                EXPECT_EQ(fs::symlink_status(SettingsFolder() / name).type(), c.type);
            }
        EXPECT_EQ(aside, 1);
        // Reads in this process what the child wrote, so the document is known to have reached the
        // disk.
        CZKR_TinyXML again("ZKRSDK");
        EXPECT_TRUE(again.QueryNode("BASIC"));
    }

    // A file of the caller's that is a FIFO is refused by a load, never waited on.
    const fs::path fifo = SettingsFolder() / "camera.fifo";
    // Nothing ever writes to this FIFO, so a load that opened it the usual way would hang and fail
    // by the child's 10 second limit.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(InChild(
        [&] {
            CZKR_TinyXML doc("CAMERA_PARAM", CZKR_TinyXML::InMemory{});
            // After the refused load the document must still answer to its root.
            return !doc.LoadXMLFile(fifo.string()) && doc.QueryNode("CAMERA_PARAM");
        },
        10));
}

// Processes that meet an empty document at once each test for a section and insert it when it is
// missing; the section and its key are made once, whoever wins.
TEST_F(Settings, ProcessesTestingAndInsertingAtOnceMakeEachElementOnce)
{
    constexpr int kRounds = 20, kProcesses = 4;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(SettingsFolder());
        // A pipe used as a starting gate: nothing is ever written, and its closing releases the
        // readers.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The read ends only when no process holds the write end. A child that kept its
                // own copy would wait for itself for ever.
                close(gate[1]);
                char go;
                // 0 is the end of file that opens the gate. A byte or an error means the start was
                // not common, so the child reports a status of its own.
                if (read(gate[0], &go, 1) != 0)
                    _exit(2);
                // Made after the gate, so the processes come to the empty document together.
                CZKR_TinyXML doc("RACE");
                // A child that finds the section is done. One that saw it missing but lost the
                // race still gets true from its inserts, because a name already present is left as
                // it is.
                const bool ok = doc.QueryNode("BASIC") ||
                    (doc.InsNodeText("RACE", "BASIC", "") && doc.InsNodeText("BASIC", "Maker", p));
                _exit(ok ? 0 : 1);
            }
            ASSERT_GT(pid, 0);
            children.push_back(pid);
        }
        // The parent never reads, so it gives up both ends.
        close(gate[0]);
        close(gate[1]); // every child leaves its read at once
        for (const pid_t pid : children)
            EXPECT_TRUE(ChildSucceeded(pid));
        const std::string text = ReadAll(SettingsFolder() / "RACE.xml");
        // The raw text is counted, because a look-up through the library would never reach a
        // second element of the same name.
        ASSERT_EQ(Count(text, "<BASIC>"), 1u) << "round " << round << ":\n" << text;
        ASSERT_EQ(Count(text, "<Maker>"), 1u) << "round " << round << ":\n" << text;
    }
}

TEST_F(Settings, SaveAndLoadFiles)
{
    const fs::path file = SettingsFolder() / "camera.xml";
    fs::create_directories(SettingsFolder());
    {
        CZKR_TinyXML doc("CAMERA_PARAM");
        ASSERT_TRUE(doc.QueryNode("CAMERA_PARAM"));
        ASSERT_TRUE(doc.InsNodeText(doc.m_strName, "PARAM", "Camera"));
        ASSERT_TRUE(doc.InsNodeAttr("PARAM", "Camera", "TYPE", 0xC003));
        ASSERT_TRUE(doc.InsNodeText("Camera", "Width", 1280));
        ASSERT_TRUE(doc.SaveXMLFile(file.string()));
    }
    EXPECT_NE(ReadAll(file).find("<CAMERA_PARAM>"), std::string::npos);
    // Removes the settings copy, so that what is found after the load can only have come from the
    // saved file.
    fs::remove(SettingsFolder() / "CAMERA_PARAM.xml");

    CZKR_TinyXML doc("CAMERA_PARAM");
    EXPECT_FALSE(doc.QueryNode("Camera"));
    ASSERT_TRUE(doc.LoadXMLFile(file.string()));
    int32_t value = 0;
    ASSERT_TRUE(doc.GetNodeAttr("Camera", "TYPE", value));
    EXPECT_EQ(value, 0xC003);
    CZKR_TinyXML other("CAMERA_PARAM"); // a load is kept like any other change
    ASSERT_TRUE(other.GetNodeText("Width", value));
    EXPECT_EQ(value, 1280);

    // Files that hold nothing of this document leave it empty, so nothing stale is applied.
    const fs::path foreign = SettingsFolder() / "foreign.xml";
    // 49155 is 0xC003, the very type saved above. Only the root's name differs, so a load that
    // ignored the root would wrongly take this camera.
    WriteAll(foreign, "<OTHER><Camera TYPE=\"49155\"/></OTHER>");
    const fs::path broken = SettingsFolder() / "broken.xml";
    WriteAll(broken, "<CAMERA_PARAM><Camera");
    for (const fs::path& path : {foreign, broken, SettingsFolder() / "missing.xml"}) {
        SCOPED_TRACE(path);
        // The good file is loaded again each round, so there is a Camera element that the failed
        // load has to clear.
        ASSERT_TRUE(doc.LoadXMLFile(file.string()));
        EXPECT_FALSE(doc.LoadXMLFile(path.string()));
        EXPECT_TRUE(doc.QueryNode("CAMERA_PARAM"));
        EXPECT_FALSE(doc.QueryNode("Camera"));
    }
    EXPECT_EQ(ReadAll(broken), "<CAMERA_PARAM><Camera"); // a file given to load is never changed
    // A save does not make missing folders; it answers false.
    EXPECT_FALSE(doc.SaveXMLFile((SettingsFolder() / "no" / "such" / "folder.xml").string()));
}

// Out of memory inside any operation answers false and throws nothing out of the library; the
// document on disk keeps its last whole content and no temporary file is left beside it.
TEST_F(Settings, OutOfMemoryAnswersFalseAndKeepsTheDocumentWhole)
{
    const fs::path file = SettingsFolder() / "camera.xml";
    {
        CZKR_TinyXML doc("CAMERA_PARAM");
        ASSERT_TRUE(doc.InsNodeText(doc.m_strName, "PARAM", "Camera"));
        ASSERT_TRUE(doc.InsNodeText("PARAM", "Width", 1280));
        ASSERT_TRUE(doc.SaveXMLFile(file.string()));
    }
    CZKR_TinyXML doc("CAMERA_PARAM");
    // Arguments are made before each run: the caller's allocations are not the library's.
    const std::string path = file.string();
    // Load and save take over this string by move, so it has to be filled again before each run.
    std::string argument;
    int32_t value = 0;
    const struct Row {
        const char* name;
        std::function<bool()> call;
    } rows[] = {
        {"InsNodeText", [&] { return doc.InsNodeText("PARAM", "Height", 1024); }},
        {"SetNodeText", [&] { return doc.SetNodeText("Width", 640); }},
        {"GetNodeText", [&] { return doc.GetNodeText("Width", value); }},
        {"LoadXMLFile", [&] { return doc.LoadXMLFile(std::move(argument)); }},
        {"SaveXMLFile", [&] { return doc.SaveXMLFile(std::move(argument)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool answer = false;
        // The first function prepares a run, the second makes the call and the third checks the
        // outcome, told whether an allocation failed. The number of failed runs comes back.
        const size_t failures = zkr::test::ForEachFailingAllocation(
            [&] { argument = path; }, [&] { answer = row.call(); }, [&](bool failed) {
                // The answer must be true once the call gets all the memory it asks for. The check
                // below holds for failed runs as well.
                if (!failed) {
                    EXPECT_TRUE(answer);
                }
                // A new object has to read the file. Only the presence of the element counts,
                // since its value is 1280 or 640 depending on whether the set got through.
                std::string text;
                EXPECT_TRUE(CZKR_TinyXML("CAMERA_PARAM").GetNodeText("Width", text)) << "document lost";
            });
        EXPECT_GT(failures, 0u) << "the call allocated nothing: the sweep proves nothing";
    }
    // The exact list of names also shows that no temporary file is left over.
    EXPECT_EQ(FolderEntries(SettingsFolder()),
              (std::set<std::string>{"CAMERA_PARAM.xml", "CAMERA_PARAM.lock", "camera.xml"}));
}

// Processes killed while they write a document leave their temporary files in the settings
// folder, named after them; the next process that starts with the settings (as the SDK's start
// does) removes them and leaves the documents whole.
TEST_F(Settings, TemporariesOfKilledWritersGoWhenTheNextProcessStarts)
{
    {
        CZKR_TinyXML doc("USB_KILLED");
        ASSERT_TRUE(doc.InsNodeText("USB_KILLED", "PARAM", ""));
        // The writers below only set this element, and setting one that is missing fails, so it
        // has to exist first.
        ASSERT_TRUE(doc.InsNodeText("PARAM", "Value", 0));
    }
    // Counts temporaries by the process number in their name. The closing dash keeps writer 12
    // from matching the files of writer 123.
    const auto temporariesOf = [](pid_t writer) {
        size_t n = 0;
        for (const auto& name : FolderEntries(SettingsFolder()))
            n += name.rfind(".zkr-" + std::to_string(writer) + "-", 0) == 0;
        return n;
    };
    std::vector<pid_t> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Whether a kill lands in the middle of a write is chance, so writers are started until three
    // have left a file, within 200 attempts and 30 seconds.
    for (int attempt = 0; attempt < 200 && left.size() < 3 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        const pid_t writer = fork();
        if (writer == 0) {
            CZKR_TinyXML doc("USB_KILLED");
            // Never ends by itself, so the child can't fall through into the rest of the test; the
            // parent's kill stops it.
            for (int32_t i = 0;; ++i)
                doc.SetNodeText("Value", i);
        }
        ASSERT_GT(writer, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Waits for a temporary to show up so that the kill is likely to hit a write, but for no
        // more than two seconds a writer.
        while (temporariesOf(writer) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        kill(writer, SIGKILL);
        // Once the writer has been waited for, it can change nothing more, so the count that
        // follows is final.
        waitpid(writer, nullptr, 0);
        // Counted again because the writer may have finished with the file between the sighting
        // and the kill.
        if (temporariesOf(writer) > 0)
            left.push_back(writer);
        // Each writer's start removes what the ones before it left.
        for (size_t i = 0; i + 1 < left.size(); ++i)
            EXPECT_EQ(temporariesOf(left[i]), 0u) << "writer " << left[i];
    }
    // The loop stops with the third catch, so no later writer has started and the last one's files
    // are still there for the next step.
    ASSERT_EQ(left.size(), 3u) << "no writer was killed while it wrote";

    // A new process is needed, because the cleaning belongs to a process's start. It opens another
    // document, which shows that the cleaning covers the whole folder.
    EXPECT_TRUE(InChild([] { return CZKR_TinyXML("ZKRSDK").QueryNode("ZKRSDK"); }));
    EXPECT_EQ(temporariesOf(left.back()), 0u);
    // The child's query alone made no file for ZKRSDK, so only the killed writers' document and
    // its lock remain.
    EXPECT_EQ(FolderEntries(SettingsFolder()), (std::set<std::string>{"USB_KILLED.xml", "USB_KILLED.lock"}));
    int32_t value = -1;
    // The number is not compared, as it depends on when the last writer was killed.
    EXPECT_TRUE(CZKR_TinyXML("USB_KILLED").GetNodeText("Value", value)) << "the document is whole";
}

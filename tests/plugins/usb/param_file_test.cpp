// The camera parameter file: what a save writes per sensor, that saves replace the document,
// round trips through an edited file, a load talking to the camera as its parameter sets would,
// the trigger source and the analog gain, and the refusals of missing, unreadable and foreign
// files with nothing applied.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "save_targets.h"
#include "usbio_fixture.h"
#include "zkr/os/message_queue.h"

namespace usbio {
namespace {

class ParamFileTest : public UsbIoTest {
protected:
    std::string Save(const std::string& name)
    {
        const std::string path = WorkPath(name);
        EXPECT_EQ(KX_SaveConfigFile(m_device, path.c_str()), RESULT_OK);
        return path;
    }
    // The file with one element's value replaced.
    static std::string WithValue(std::string text, const std::string& element, int value)
    {
        const std::regex pattern("<" + element + ">[^<]*</" + element + ">");
        EXPECT_TRUE(std::regex_search(text, pattern)) << element;
        return std::regex_replace(text, pattern, "<" + element + ">" + std::to_string(value) + "</" + element + ">");
    }
    static bool Has(const std::string& text, const std::string& element)
    {
        return text.find("<" + element + ">") != std::string::npos;
    }
    RESULT_CODE Set(uint32_t id, int32_t value)
    {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        return KX_ParamSetValue(m_device, &item, &value, VALUE_INT);
    }
    uint32_t Get(uint32_t id)
    {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(KX_ParamGetValue(m_device, &item, &value, VALUE_INT), RESULT_OK);
        return value;
    }
    // The camera's register commands in wire order, reads included.
    std::vector<std::tuple<bool, uint16_t, uint32_t>> Commands() const
    {
        std::vector<std::tuple<bool, uint16_t, uint32_t>> out;
        for (const auto& c : m_camera->RegisterCommands())
            out.emplace_back(c.write, c.address, c.value);
        return out;
    }
    uint32_t LastWrite(uint16_t address) const
    {
        const auto writes = Writes();
        const auto it = std::find_if(writes.rbegin(), writes.rend(), [&](auto& w) { return w.first == address; });
        return it == writes.rend() ? 0xDEADBEEF : it->second;
    }
};

TEST_F(ParamFileTest, SavedElementsFollowTheSensor)
{
    struct Case {
        const char* product;
        uint32_t type;
        bool digitalGain;
    };
    const Case cases[] = {{"PX_K0310M", 0xC001, false}, {"PX_K0860M", 0xC004, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        Open(Camera("PF00" + std::to_string(n++), c.product));
        const std::string text = ReadText(Save("saved.xml"));
        EXPECT_NE(text.find("<Camera TYPE=\"" + std::to_string(c.type) + "\""), std::string::npos) << text;
        EXPECT_EQ(Has(text, "DigitalGain"), c.digitalGain);
        for (const char* e : {"SensorWidth", "SensorHeight", "Width", "Height", "ROIXStart", "ROIYStart",
                              "BinningMode", "ExposureTimeUS", "AnalogGain", "TriggerMode", "TriggerDelay"})
            EXPECT_TRUE(Has(text, e)) << e;
        // A save talks to no register.
        EXPECT_TRUE(m_camera->Requests().empty());
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();
    }
}

TEST_F(ParamFileTest, EachSaveReplacesTheDocument)
{
    Open(Camera("PF0100", "PX_K0860M"));
    Save("first.xml");
    const std::string again = ReadText(Save("first.xml"));
    EXPECT_EQ(Occurrences(again, "<PARAM>"), 1u) << again;
    EXPECT_EQ(Occurrences(again, "<Camera "), 1u);
    EXPECT_EQ(Occurrences(again, "<ExposureTimeUS>"), 1u);
    Close();

    // The next camera's save carries nothing of the first one's.
    Open(Camera("PF0101", "PX_K0310M"));
    const std::string other = ReadText(Save("second.xml"));
    EXPECT_FALSE(Has(other, "DigitalGain")) << other;
    EXPECT_EQ(Occurrences(other, "<PARAM>"), 1u);
}

TEST_F(ParamFileTest, LoadAppliesAnEditedFile)
{
    Open(Camera("PF0200", "PX_K0860M"), [](zkr::emu::UsbCamera& camera) {
        camera.SetRegister(0xFF17, 10);
        camera.SetRegister(0xFF1C, 5);
    });
    std::string text = ReadText(Save("edit.xml"));
    text = WithValue(text, "ExposureTimeUS", 4321);
    text = WithValue(text, "AnalogGain", 150);
    text = WithValue(text, "TriggerDelay", 77);
    const std::string path = WorkPath("edited.xml");
    WriteText(path, text);

    ASSERT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_OK);
    EXPECT_EQ(m_camera->Register(0xFF21), 4321u);
    EXPECT_EQ(m_camera->Register(0xFF40), 77u);
    // The analog gain reaches the analog gain; the digital gain keeps its own value.
    EXPECT_EQ(m_camera->Register(0xFF17), 150u);
    EXPECT_EQ(LastWrite(0xFF1C), 5u);

    // Offsets go before the sizes, the sensor region before the output size.
    const auto writes = Writes();
    const auto first = [&](uint16_t address) {
        return std::find_if(writes.begin(), writes.end(), [&](auto& w) { return w.first == address; }) - writes.begin();
    };
    EXPECT_LT(first(0xFF13), first(0xFF14));
    EXPECT_LT(first(0xFF14), first(0xFF11));
    EXPECT_LT(first(0xFF21), first(0xFF17));

    // The device object's state follows: a new save holds the loaded values.
    const std::string resaved = ReadText(Save("resaved.xml"));
    EXPECT_NE(resaved.find("<ExposureTimeUS>4321</ExposureTimeUS>"), std::string::npos) << resaved;
    EXPECT_NE(resaved.find("<AnalogGain>150</AnalogGain>"), std::string::npos);
}

// A load talks to the camera exactly as the parameter sets of its elements, in its order, would.
TEST_F(ParamFileTest, LoadTrafficEqualsItsParameterSets)
{
    struct Step {
        const char* element; // nullptr: a set the element's value brings along
        uint32_t id;
        int32_t value;
    };
    struct Case {
        const char* product;
        uint32_t triggerWord; // 0xFF1D after the load
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"PX_K0860M", 2,
         {{"ROIXStart", 0x1113, 8},
          {"ROIYStart", 0x1114, 4},
          {"SensorWidth", 0x1101, 48},
          {"SensorHeight", 0x1102, 24},
          {"ReverseX", 0x1120, 1},
          {"ReverseY", 0x1121, 1},
          {"BinningMode", 0x1119, 0},
          {"Width", 0x1111, 48},
          {"Height", 0x1112, 16},
          {"ExposureTimeUS", 0x121A, 5000},
          {"AnalogGain", 0x1302, 40},
          {"DigitalGain", 0x302A, 7},
          {"TriggerMode", 0x1211, 1}, // the external line, then the switch on: register word 2
          {nullptr, 0x120F, 1},
          {"TriggerDelay", 0x1214, 9}}},
        {"PX_K0310M", 3,
         {{"ROIXStart", 0x1113, 8},
          {"ROIYStart", 0x1114, 16},
          {"SensorWidth", 0x1101, 40},
          {"SensorHeight", 0x1102, 16},
          {"ReverseX", 0x1120, 1},
          {"ReverseY", 0x1121, 0},
          {"BinningMode", 0x1119, 0},
          {"Width", 0x1111, 32},
          {"Height", 0x1112, 12},
          {"ExposureTimeUS", 0x121A, 777},
          {"AnalogGain", 0x1302, 100},
          {"TriggerMode", 0x1211, 3}, // the register word is the trigger source itself
          {"TriggerDelay", 0x1214, 5}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        Open(Camera("PF08" + std::to_string(n++), c.product));
        std::string text = ReadText(Save("traffic.xml"));
        for (const Step& s : c.steps)
            if (s.element != nullptr)
                text = WithValue(text, s.element, std::string(s.element) == "TriggerMode" ? int(c.triggerWord) : s.value);
        const std::string path = WorkPath("traffic-edited.xml");
        WriteText(path, text);
        m_camera->ClearRequests();
        ASSERT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_OK);
        const auto loaded = Commands();
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();

        // The same camera as it was before the load, given the sets one by one (their answers,
        // like the load's, do not matter here: binning, for one, is not served on 0xC004).
        Open(Camera("PF08" + std::to_string(n++), c.product));
        for (const Step& s : c.steps)
            Set(s.id, s.value);
        EXPECT_EQ(Commands(), loaded);
        EXPECT_EQ(m_camera->Register(0xFF1D), c.triggerWord);
        EXPECT_EQ(m_camera->Register(0xFF40), uint32_t(c.steps.back().value));
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();
    }
}

// The file's analog gain reaches the analog gain with either selector, which is kept.
TEST_F(ParamFileTest, AnalogGainWhateverTheSelector)
{
    Open(Camera("PF0900", "PX_K0860M"), [](zkr::emu::UsbCamera& camera) {
        camera.SetRegister(0xFF17, 10);
        camera.SetRegister(0xFF1C, 5);
    });
    const std::string path = WorkPath("gain-edited.xml");
    WriteText(path, WithValue(ReadText(Save("gain.xml")), "AnalogGain", 60));
    ASSERT_EQ(Set(0x1301, 1), RESULT_OK); // digital selected
    m_camera->ClearRequests();
    ASSERT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_OK);
    EXPECT_EQ(m_camera->Register(0xFF17), 60u);
    EXPECT_EQ(m_camera->Register(0xFF1C), 5u);
    EXPECT_EQ(Get(0x1301), 1u);
    EXPECT_EQ(Get(0x1302), 5u);   // Gain answers the digital gain while it is selected
    EXPECT_EQ(Get(0x3020), 60u);
}

TEST_F(ParamFileTest, RefusedValuesAreSkippedAndTheRestApplies)
{
    Open(Camera("PF0300", "PX_K0860M"));
    std::string text = ReadText(Save("refused.xml"));
    text = WithValue(text, "AnalogGain", 100000); // beyond the sensor's range
    text = WithValue(text, "ROIXStart", -8);
    text = WithValue(text, "ExposureTimeUS", 2222);
    const std::string path = WorkPath("refused-edited.xml");
    WriteText(path, text);
    m_camera->ClearRequests();
    ASSERT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_OK);
    for (const auto& w : Writes()) {
        EXPECT_NE(w.first, 0xFF17);
        EXPECT_NE(w.first, 0xFF13);
    }
    EXPECT_EQ(m_camera->Register(0xFF21), 2222u);
}

// A loaded region ends on the sensor: an offset that fits the file's sizes is taken whatever
// region the camera had before; of a file region past the edge, the part that does not fit what
// is already set is not applied (an offset is then logged once).
TEST_F(ParamFileTest, ALoadedRegionStaysOnTheSensor)
{
    struct Case {
        bool x;
        uint32_t presentSize;            // the region's size before the load
        int32_t fileOffset, fileSize;    // ROIXStart/SensorWidth/Width or the Y ones
        uint32_t offset, size;           // the camera's registers after the load
        bool logged;
    } cases[] = {
        {true, 1600, 800, 800, 800, 800, false},
        {true, 64, 1600, 640, 0, 640, true},
        {true, 1600, 968, 640, 0, 640, true},
        {true, 64, 968, 640, 968, 64, false}, // the offset fits the old size, the new size not
        {false, 1088, 544, 544, 544, 544, false},
        {false, 1088, 1000, 200, 0, 200, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.x ? "X " : "Y ") << c.fileOffset << " + " << c.fileSize);
        Open(Camera("PF10" + std::to_string(n++), "PX_K0310M"));
        ASSERT_EQ(Set(c.x ? 0x1101 : 0x1102, int32_t(c.presentSize)), RESULT_OK);
        std::string text = ReadText(Save("region.xml"));
        text = WithValue(text, c.x ? "ROIXStart" : "ROIYStart", c.fileOffset);
        text = WithValue(text, c.x ? "SensorWidth" : "SensorHeight", c.fileSize);
        text = WithValue(text, c.x ? "Width" : "Height", c.fileSize);
        const std::string path = WorkPath("region-edited.xml");
        WriteText(path, text);
        const size_t loggedBefore = LogCount(c.x ? "ROIXStart" : "ROIYStart");
        ASSERT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_OK);
        EXPECT_EQ(m_camera->Register(c.x ? 0xFF13 : 0xFF14), c.offset);
        EXPECT_EQ(m_camera->Register(c.x ? 0xFF11 : 0xFF12), c.size);
        EXPECT_EQ(Get(c.x ? 0x1113 : 0x1114), c.offset);
        EXPECT_EQ(LogCount(c.x ? "ROIXStart" : "ROIYStart") - loggedBefore, c.logged ? 1u : 0u);
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();
    }
}

TEST_F(ParamFileTest, TheTriggerSourceIsKept)
{
    struct Case {
        const char* product;
        uint32_t trigger; // 0xFF1D at power-on
    };
    const Case cases[] = {{"PX_K0310M", 3}, {"PX_K0860M", 2}, {"PX_K0860M", 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + std::to_string(c.trigger));
        Open(Camera("PF04" + std::to_string(n++), c.product),
             [&](zkr::emu::UsbCamera& camera) { camera.SetRegister(0xFF1D, c.trigger); });
        const std::string saved = Save("trigger.xml");
        const std::string text = ReadText(saved);
        EXPECT_NE(text.find("<TriggerMode>" + std::to_string(c.trigger) + "</TriggerMode>"), std::string::npos)
            << text;
        const std::string off = WorkPath("trigger-off.xml");
        WriteText(off, WithValue(text, "TriggerMode", 0));
        ASSERT_EQ(KX_LoadConfigFile(m_device, off.c_str()), RESULT_OK);
        EXPECT_EQ(m_camera->Register(0xFF1D), 0u);
        ASSERT_EQ(KX_LoadConfigFile(m_device, saved.c_str()), RESULT_OK);
        EXPECT_EQ(m_camera->Register(0xFF1D), c.trigger);
        Close();
        zkr::emu::UsbBus::Instance().RemoveAll();
    }
}

TEST_F(ParamFileTest, UnusableFilesApplyNothing)
{
    Open(Camera("PF0500", "PX_K0860M"));
    const std::string good = Save("good.xml");
    const std::string text = ReadText(good);
    const std::string foreignType = std::regex_replace(text, std::regex("TYPE=\"[0-9]+\""), "TYPE=\"49153\"");
    const std::string noType = std::regex_replace(text, std::regex(" TYPE=\"[0-9]+\""), "");
    const std::string malformed = text.substr(0, text.size() / 2);
    // Content null: the file is not there (or, for other-root.xml, written below).
    const std::pair<std::string, const std::string*> cases[] = {
        {"missing.xml", nullptr},
        {"malformed.xml", &malformed},
        {"foreign-type.xml", &foreignType},
        {"no-type.xml", &noType},
        {"other-root.xml", nullptr},
    };
    const std::string otherRoot = "<ZKRSDK><PARAM>Camera<Camera TYPE=\"49156\"><ExposureTimeUS>9</ExposureTimeUS>"
                                  "</Camera></PARAM></ZKRSDK>";
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string path = WorkPath(name);
        if (content != nullptr)
            WriteText(path, *content);
        else if (name == "other-root.xml")
            WriteText(path, otherRoot);
        m_camera->ClearRequests();
        EXPECT_EQ(KX_LoadConfigFile(m_device, path.c_str()), RESULT_FAILED);
        EXPECT_TRUE(Writes().empty());
    }
    // The good file still loads after the failures.
    EXPECT_EQ(KX_LoadConfigFile(m_device, good.c_str()), RESULT_OK);
}

TEST_F(ParamFileTest, FailedSaveAndBadArguments)
{
    Open(Camera("PF0600", "PX_K0310M"));
    EXPECT_EQ(KX_SaveConfigFile(m_device, WorkPath("no-such-folder/param.xml").c_str()), RESULT_SAVE_FAILED);
    EXPECT_EQ(KX_SaveConfigFile(m_device, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_LoadConfigFile(m_device, nullptr), RESULT_INVALID_PARAMETER);
}

// The parameter file is written as the image and video files are, whatever its name leads to:
// links followed (not another user's in a sticky folder), modes and owners kept, files with two
// names and files in folders the writer may not write written in place, devices and FIFOs written
// in place or refused, and nothing left beside them.
TEST_F(ParamFileTest, EveryKindOfNameIsWrittenAsTheOtherWritersWriteIt)
{
    Open(Camera("PF0650", "PX_K0310M"));
    const std::string plain = ReadText(Save("plain.xml"));
    ASSERT_NE(plain.find("<CAMERA_PARAM>"), std::string::npos) << plain;
    int n = 0;
    for (const save_targets::Case& c : save_targets::Cases()) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = WorkPath("kinds" + std::to_string(n++));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        {
            save_targets::Target t;
            if (!save_targets::Prepare(c, folder, t))
                continue;
            const bool succeeds = save_targets::MustSucceed(t);
            EXPECT_EQ(KX_SaveConfigFile(m_device, t.name.c_str()), succeeds ? RESULT_OK : RESULT_SAVE_FAILED);
            save_targets::ExpectLeftAsRuled(t);
            if (t.kind == save_targets::Kind::kRegular && succeeds) {
                EXPECT_EQ(save_targets::ReadText(t.target), plain);
            }
            if (t.fifoReader >= 0) {
                const std::vector<uint8_t> got = t.Drain();
                EXPECT_EQ(std::string(got.begin(), got.end()), succeeds ? plain : "");
            }
        }
        std::filesystem::remove_all(folder);
    }
}

TEST_F(ParamFileTest, LoadWhileLostIsInvalidState)
{
    Open(Camera("PF0700", "PX_K0310M"));
    const std::string saved = Save("lost.xml");
    zkr::emu::UsbBus::Instance().Unplug(m_camera);
    zkr::os::MessageQueue::Current()->DispatchPending();
    EXPECT_EQ(KX_LoadConfigFile(m_device, saved.c_str()), RESULT_INVALID_STATE);
    EXPECT_EQ(KX_SaveConfigFile(m_device, saved.c_str()), RESULT_OK); // the kept state
}

// One side of ProcessesSavingAndLoadingAtOnceKeepTheirOwnCamera, in a process of its own: opens its
// camera, waits at the gate, then saves and loads its file in rounds. 0 when every round got its
// own values back.
int SaveAndLoadSide(int side, int gateRead)
{
    struct Side {
        const char* serial;
        const char* product;
        uint32_t type;
        int32_t width, otherWidth; // widths the sensor takes as they are
        int32_t exposureBase;
    };
    const Side sides[] = {{"PF1000", "PX_K0310M", 0xC001, 40, 64, 1000},
                          {"PF1001", "PX_K0860M", 0xC004, 48, 96, 50000}};
    constexpr int kRounds = 60;
    // Both cameras are on each process's bus, so the scans agree on the shared table.
    for (const Side& s : sides)
        zkr::emu::UsbBus::Instance().Add(Camera(s.serial, s.product));
    const Side& me = sides[side];
    uint8_t count = 0;
    DEVICE_HANDLE device = nullptr;
    if (KX_DeviceScan(&count, FAMILY_USB) != RESULT_OK ||
        KX_DeviceOpen(me.serial, &device, DEVICE_SN, FAMILY_USB) != RESULT_OK)
        return 10;
    const auto set = [&](uint32_t id, int32_t value) {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        return KX_ParamSetValue(device, &item, &value, VALUE_INT);
    };
    const auto get = [&](uint32_t id) {
        PARAM_ITEM item{};
        item.lParamID = int32_t(id);
        uint32_t value = 0;
        return KX_ParamGetValue(device, &item, &value, VALUE_INT) == RESULT_OK ? value : 0xDEADBEEF;
    };
    if (set(0x1111, me.width) != RESULT_OK)
        return 11;
    char go;
    if (read(gateRead, &go, 1) != 0)
        return 12;
    const std::string path = WorkPath("process" + std::to_string(side) + ".xml");
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        const int32_t exposure = me.exposureBase + round;
        if (set(0x121A, exposure) != RESULT_OK)
            status = 13;
        else if (KX_SaveConfigFile(device, path.c_str()) != RESULT_OK)
            status = 14;
        else {
            const std::string text = ReadText(path);
            if (Occurrences(text, "<Camera ") != 1 || Occurrences(text, "<ExposureTimeUS>") != 1 ||
                Occurrences(text, "<PARAM>") != 1 ||
                text.find("TYPE=\"" + std::to_string(me.type) + "\"") == std::string::npos ||
                text.find("<ExposureTimeUS>" + std::to_string(exposure) + "<") == std::string::npos)
                status = 15;
            else if (set(0x121A, 7) != RESULT_OK || set(0x1111, me.otherWidth) != RESULT_OK)
                status = 16;
            else if (KX_LoadConfigFile(device, path.c_str()) != RESULT_OK)
                status = 17;
            else if (get(0x121A) != uint32_t(exposure) || get(0x1111) != uint32_t(me.width))
                status = 18;
        }
    }
    KX_DeviceClose(&device);
    return status;
}

// Two processes, one settings folder, a camera each, saving and loading their own files at once:
// each always gets its own values, and every save and load succeeds. Each side is this program
// started again for this test alone, so it begins with one thread as a real program does.
TEST_F(ParamFileTest, ProcessesSavingAndLoadingAtOnceKeepTheirOwnCamera)
{
    if (const char* side = std::getenv("ZKR_PARAM_FILE_SIDE")) {
        const int gateRead = std::atoi(std::getenv("ZKR_PARAM_FILE_GATE_READ"));
        close(std::atoi(std::getenv("ZKR_PARAM_FILE_GATE_WRITE")));
        std::fflush(nullptr);
        _exit(SaveAndLoadSide(std::atoi(side), gateRead));
    }
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const std::string filter =
        std::string("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
        testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<pid_t> children;
    for (int side = 0; side < 2; ++side) {
        // Everything the child needs is made before the fork: it only execs.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.push_back("ZKR_PARAM_FILE_SIDE=" + std::to_string(side));
        env.push_back("ZKR_PARAM_FILE_GATE_READ=" + std::to_string(gate[0]));
        env.push_back("ZKR_PARAM_FILE_GATE_WRITE=" + std::to_string(gate[1]));
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string arg = filter;
        char* argv[] = {self.data(), arg.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); // both start their rounds together
    for (size_t side = 0; side < children.size(); ++side) {
        int status = 0;
        ASSERT_EQ(waitpid(children[side], &status, 0), children[side]);
        EXPECT_TRUE(WIFEXITED(status)) << "side " << side;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "side " << side;
    }
}

} // namespace
} // namespace usbio

// Loading the plug-in itself: ZKR_Load and ZKR_UnLoad over a family record and a zeroed SDK
// block, the logger it publishes, and the camera it picks or refuses.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "DrnFixture.h"
#include "ZKR_Log4z.h"
#include "ZKR_TinyXML.h"
#include "nice_capability.h"
#include "zkr/os/module.h"
#include "zkr/os/thread_priority.h"

using zkr::emu::DrnCall;

namespace {

class LoadTest : public DrnTest {
protected:
    void SetUp() override
    {
        DrnTest::SetUp();
        ASSERT_TRUE(m_module.Load(zkr::os::ExecutableFolder() + "ZKR_DRN64.so")) << m_module.Error();
        m_load = m_module.Get<ZKR_LoadFn>("ZKR_Load");
        m_unload = m_module.Get<ZKR_UnLoadFn>("ZKR_UnLoad");
        ASSERT_TRUE(m_load && m_unload);
    }

    static UsbDeviceInfo Record(const char* serial, uint16_t type = 9)
    {
        UsbDeviceInfo r{};
        r.GlobalIndex = 5;
        std::strncpy(r.SerialNumber, serial, sizeof r.SerialNumber - 1);
        std::strncpy(r.Name, "DRN camera", sizeof r.Name - 1);
        r.DeviceType = type;
        return r;
    }

    // Switches the library's log on in the settings it reads as it loads; `trace`, when given,
    // sets the trace switch too.
    static void EnableLogging(std::optional<bool> trace = std::nullopt)
    {
        CZKR_TinyXML settings("ZKRSDK");
        if (!settings.QueryNode("BASIC"))
            settings.InsNodeText("ZKRSDK", "BASIC", "");
        if (!settings.QueryNode("LogEnable"))
            settings.InsNodeText("BASIC", "LogEnable", 1);
        settings.SetNodeText("LogEnable", 1);
        if (trace) {
            if (!settings.QueryNode("TraceEnable"))
                settings.InsNodeText("BASIC", "TraceEnable", int32_t(*trace));
            settings.SetNodeText("TraceEnable", int32_t(*trace));
        }
    }

    zkr::os::Module m_module;
    ZKR_LoadFn m_load = nullptr;
    ZKR_UnLoadFn m_unload = nullptr;
};

TEST_F(LoadTest, LoadPublishesItsLoggerWithTheSettingsAndUnloadWithdrawsIt)
{
    EnableLogging(/*trace=*/false);
    zkr::emu::Drn().AddCamera(CameraSpec());
    UsbDeviceInfo record = Record(kSerialText);
    SdkDeviceState state{};
    CZKRSPECIALDEVICE* device = m_load(0, &record, &state);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(state.PluginLog, nullptr);
    EXPECT_STREQ(state.PluginLog->m_szKey, "ZKR_DRN_4711");
    EXPECT_EQ(state.PluginLog->m_bLogFile.load(), 1);
    EXPECT_EQ(state.PluginLog->m_bTrace.load(), 0);
    uint32_t index = 0;
    EXPECT_EQ(device->GetGlobalIndex(&index), RESULT_OK);
    EXPECT_EQ(index, 5u);

    // The logger switches of the SDK reach the same logger.
    PARAM_ITEM item = Item(0x0001);
    int32_t off = 0;
    EXPECT_EQ(device->ParamSetValue(&item, &off, VALUE_INT), RESULT_OK);
    EXPECT_EQ(state.PluginLog->m_bLogFile.load(), 0);

    m_unload(device);
    EXPECT_EQ(state.PluginLog, nullptr);
    m_unload(nullptr);
}

// Everything this process's loggers with `key` wrote to their log files.
std::string LogFileText(const std::string& key)
{
    namespace fs = std::filesystem;
    std::string all;
    const fs::path folder = zkr::os::ExecutableFolder() + "Log";
    std::error_code ec;
    const std::string pid = "_" + std::to_string(getpid()) + "_";
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find("_" + key + "_") == std::string::npos || name.find(pid) == std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST_F(LoadTest, ClosingOneCameraKeepsTheOthersLogging)
{
    EnableLogging();
    zkr::emu::Drn().AddCamera(CameraSpec());
    zkr::emu::Drn().AddCamera(CameraSpec(815));
    UsbDeviceInfo a = Record(kSerialText), b = Record("815");
    SdkDeviceState stateA{}, stateB{};
    CZKRSPECIALDEVICE* first = m_load(0, &a, &stateA);
    CZKRSPECIALDEVICE* second = m_load(0, &b, &stateB);
    ASSERT_TRUE(first && second);
    m_unload(first);
    ASSERT_EQ(second->ContinueFrameCaptureStart(), RESULT_OK); // logs at level 1
    m_unload(second); // the last stop drains what is queued
    EXPECT_NE(LogFileText("ZKR_DRN_815").find("ZKRDRN::ContinueFrameCaptureStart--Capture Enabled"), std::string::npos);
    EXPECT_NE(LogFileText("ZKR_DRN_815").find("ZKRDRN::CZKRDRN--Close Device End"), std::string::npos);
}

// Threads of this process raised above the normal priority: in a real-time class, or in the
// normal class with a nice value below 0.
int RaisedThreads(int* realTime = nullptr)
{
    int raised = 0, rt = 0;
    for (const pid_t tid : zkr::test::ProcessThreads()) {
        const int policy = sched_getscheduler(tid);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(tid));
        if (policy == SCHED_RR || policy == SCHED_FIFO)
            ++rt;
        if (policy == SCHED_RR || policy == SCHED_FIFO || (errno == 0 && nice < 0))
            ++raised;
    }
    if (realTime)
        *realTime = rt;
    return raised;
}

// How many threads this process has beyond `earlier`, when every one of them is asleep in a wait;
// 0 while any of them is not.
size_t StartedThreadsAsleep(const std::vector<pid_t>& earlier)
{
    size_t started = 0;
    for (const pid_t tid : zkr::test::ProcessThreads()) {
        if (std::find(earlier.begin(), earlier.end(), tid) != earlier.end())
            continue;
        if (zkr::test::FutexWaitOf(tid) == zkr::test::FutexWait::None)
            return 0;
        ++started;
    }
    return started;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A camera's capture and processing threads both run at "highest": in the normal class, at the
// best nice value the process may give, never in a real-time class. Where it may give none (here
// cameras opened by a thread without CAP_SYS_NICE, while RLIMIT_NICE stays 0), they keep their
// priority and the library says so once, however many cameras.
TEST_F(LoadTest, ThreadsRunAtTheBestNormalPriorityTheProcessMayGiveElseSayItOnce)
{
    EnableLogging();
    const char* const kNote = "Threads keep the normal priority";
    rlimit niceLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &niceLimit), 0);
    bool mayRaise = false;
    std::thread([&] { mayRaise = zkr::os::RaiseCurrentThreadPriority(zkr::os::ThreadPriority::Highest); }).join();

    zkr::emu::Drn().AddCamera(CameraSpec());
    zkr::emu::Drn().AddCamera(CameraSpec(815));
    UsbDeviceInfo a = Record(kSerialText), b = Record("815");
    SdkDeviceState stateA{}, stateB{};
    int realTimeBefore = 0;
    const int before = RaisedThreads(&realTimeBefore);
    CZKRSPECIALDEVICE* device = m_load(0, &a, &stateA);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return RaisedThreads() == before + (mayRaise ? 2 : 0); }));
    int realTime = -1;
    RaisedThreads(&realTime);
    EXPECT_EQ(realTime, realTimeBefore) << "a thread went to a real-time class";
    m_unload(device);
    EXPECT_EQ(RaisedThreads(), before);

    if (niceLimit.rlim_cur == 0) {
        int during = -1;
        std::thread([&] {
            ASSERT_TRUE(zkr::test::DropNiceCapability());
            ASSERT_FALSE(zkr::os::RaiseCurrentThreadPriority(zkr::os::ThreadPriority::Highest));
            const std::vector<pid_t> earlier = zkr::test::ProcessThreads();
            CZKRSPECIALDEVICE* first = m_load(0, &a, &stateA);
            CZKRSPECIALDEVICE* second = m_load(0, &b, &stateB);
            ASSERT_TRUE(first && second);
            // Each camera's threads try to raise themselves as they start, before they first
            // wait for anything: once every thread the loads started is asleep, they all have.
            EXPECT_TRUE(WaitUntil([&] { return StartedThreadsAsleep(earlier) >= 4; }));
            during = RaisedThreads();
            m_unload(first);
            m_unload(second); // the last stop drains what is queued
        }).join();
        EXPECT_EQ(during, before);
        const std::string logged = LogFileText("ZKR_DRN_4711") + LogFileText("ZKR_DRN_815");
        if (mayRaise)
            EXPECT_EQ(Occurrences(logged, kNote), 1u) << logged;
        else
            EXPECT_LE(Occurrences(logged, kNote), 1u) << "said before, in an earlier open of this process";
    }
}

TEST_F(LoadTest, NoMatchingCameraGivesNullWithoutThreadsOrRing)
{
    EXPECT_EQ(m_load(0, nullptr, nullptr), nullptr);
    SdkDeviceState state{};
    UsbDeviceInfo none = Record(kSerialText);
    EXPECT_EQ(m_load(0, &none, &state), nullptr) << "no camera at all";

    zkr::emu::Drn().AddCamera(CameraSpec());
    zkr::emu::Drn().ClearCallLog();
    UsbDeviceInfo otherType = Record(kSerialText, 10);
    UsbDeviceInfo otherSerial = Record("47110");
    EXPECT_EQ(m_load(0, &otherType, &state), nullptr);
    EXPECT_EQ(m_load(0, &otherSerial, &state), nullptr);
    EXPECT_EQ(state.PluginLog, nullptr);
    EXPECT_TRUE(Calls(DrnCall::CaptureGetDefaultFieldOfView).empty());
    EXPECT_TRUE(Calls(DrnCall::CaptureRawData).empty());
}

TEST_F(LoadTest, InformationFailureSkipsThatChannelAndDuplicatesTakeTheLowerChannel)
{
    auto other = CameraSpec(815);
    zkr::emu::Drn().AddCamera(other);
    zkr::emu::Drn().AddCamera(CameraSpec());
    zkr::emu::Drn().AddCamera(CameraSpec());
    UsbDeviceInfo record = Record(kSerialText);
    SdkDeviceState state{};

    zkr::emu::Drn().ClearCallLog();
    CZKRSPECIALDEVICE* device = m_load(0, &record, &state);
    ASSERT_NE(device, nullptr);
    auto fov = Calls(DrnCall::CaptureGetDefaultFieldOfView);
    ASSERT_EQ(fov.size(), 1u);
    EXPECT_EQ(fov[0].channel, 1);
    m_unload(device);

    zkr::emu::Drn().FailCall(DrnCall::DeviceGetInformationEx, 1, 1);
    zkr::emu::Drn().ClearCallLog();
    device = m_load(0, &record, &state);
    ASSERT_NE(device, nullptr);
    fov = Calls(DrnCall::CaptureGetDefaultFieldOfView);
    ASSERT_EQ(fov.size(), 1u);
    EXPECT_EQ(fov[0].channel, 2);
    m_unload(device);
}

TEST_F(LoadTest, OpenThroughTheSdkFailsForAMissingCamera)
{
    zkr::emu::Drn().AddCamera(CameraSpec());
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_DRN), RESULT_OK);
    zkr::emu::Drn().Reset(); // the table still lists it
    EXPECT_EQ(OpenSerial(kSerialText), RESULT_OPEN_FAILED);
}

} // namespace

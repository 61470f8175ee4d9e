// With DefaultParamConfig and ConfigEnable on, opening a device sets the camera's stored start-up
// values, or stores what the camera reports when its document has none yet. Both switches are
// read when the SDK library loads, so this program writes the settings document first and loads
// the library afterwards.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakeControl.h"
#include "ZKR_Share.h"
#include "ZKR_TinyXML.h"
#include "zkr/emu/drn.h"
#include "zkr/os/module.h"

namespace {

using ScanFn = RESULT_CODE (*)(uint8_t*, uint32_t);
using OpenFn = RESULT_CODE (*)(const void*, DEVICE_HANDLE*, uint32_t, uint32_t);
using CloseFn = RESULT_CODE (*)(DEVICE_HANDLE*);

struct Sdk {
    ScanFn scan = nullptr;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
};

const Sdk& LoadSdk()
{
    static const Sdk sdk = [] {
        {
            CZKR_TinyXML settings("ZKRSDK");
            if (!settings.QueryNode("BASIC")) {
                settings.InsNodeText("ZKRSDK", "BASIC", "");
                settings.InsNodeText("BASIC", "ConfigEnable", 1);
                settings.InsNodeText("BASIC", "DefaultParamConfig", 1);
            }
            settings.SetNodeText("ConfigEnable", 1);
            settings.SetNodeText("DefaultParamConfig", 1);
        }
        Sdk s;
        // The library stays loaded until the program ends, as it does for applications.
        void* library = dlopen((zkr::os::ExecutableFolder() + "libKX_SDK64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return s;
        s.scan = reinterpret_cast<ScanFn>(dlsym(library, "KX_DeviceScan"));
        s.open = reinterpret_cast<OpenFn>(dlsym(library, "KX_DeviceOpen"));
        s.close = reinterpret_cast<CloseFn>(dlsym(library, "KX_DeviceClose"));
        return s;
    }();
    return sdk;
}

struct Key {
    const char* key;
    int32_t id;
    const char* name;
    int32_t value;
};
const Key kKeys[] = {{"Width", 0x1111, "Width", 640},        {"Height", 0x1112, "Height", 480},
                     {"OffsetX", 0x1113, "OffsetX", 8},     {"OffsetY", 0x1114, "OffsetY", 4},
                     {"TriggerMode", 0x120F, "TriggerMode", 1}, {"ExposureTimeRaw", 0x121A, "ExposureTime", 2500},
                     {"GainRaw", 0x1302, "Gain", 12}};

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk = LoadSdk();
        ASSERT_TRUE(sdk.scan && sdk.open && sdk.close) << dlerror();
        serial = int32_t(getpid() % 100000) * 1000 + ++count;
        fake::Get().Reset();
        zkr::emu::DrnCameraSpec cameraSpec;
        cameraSpec.serial = serial;
        zkr::emu::Drn().AddCamera(cameraSpec);
        uint8_t n = 0;
        ASSERT_EQ(sdk.scan(&n, FAMILY_ANY), RESULT_OK);
    }
    RESULT_CODE Open() { return sdk.open(std::to_string(serial).c_str(), &h, DEVICE_SN, FAMILY_ANY); }
    void Close() { EXPECT_EQ(sdk.close(&h), RESULT_OK); }
    std::string Document() const { return "DRN_" + std::to_string(serial); }
    static std::vector<fake::ParamCall> Calls(int32_t slot)
    {
        std::vector<fake::ParamCall> out;
        for (const fake::ParamCall& call : fake::Get().ParamCalls())
            if (call.slot == slot && call.item.lParamID != 0x1122) // the open's pixel-format read
                out.push_back(call);
        return out;
    }
    static void ForgetCalls()
    {
        std::lock_guard lock(fake::Get().mutex);
        fake::Get().paramCalls.clear();
    }

    Sdk sdk;
    int32_t serial = 0;
    DEVICE_HANDLE h = nullptr;
    static inline int count = 0;
};

TEST_F(DefaultsTest, AFirstOpenStoresWhatTheCameraReportsAndTheNextSetsIt)
{
    for (const Key& key : kKeys)
        fake::Get().paramValue[key.id] = key.value;
    ASSERT_EQ(Open(), RESULT_OK);
    EXPECT_TRUE(Calls(3).empty()) << "nothing is set on the camera";
    const auto reads = Calls(4);
    ASSERT_EQ(reads.size(), std::size(kKeys));
    CZKR_TinyXML document(Document());
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        EXPECT_EQ(reads[i].item.lMode, 0u);
        EXPECT_EQ(reads[i].item.lParamID, kKeys[i].id);
        EXPECT_STREQ(reads[i].item.szParamName, kKeys[i].name);
        int32_t stored = -1;
        EXPECT_TRUE(document.GetNodeText(kKeys[i].key, stored)) << kKeys[i].key;
        EXPECT_EQ(stored, kKeys[i].value);
    }
    EXPECT_TRUE(document.QueryNode("PARAM_SFNC") && document.QueryNode("PARAM_CUSTOM"));
    Close();

    // Edited values reach the camera at the next open, in the document's key order.
    ASSERT_TRUE(document.SetNodeText("ExposureTimeRaw", 9000));
    fake::Get().paramValue.clear();
    ForgetCalls();
    ASSERT_EQ(Open(), RESULT_OK);
    const auto sets = Calls(3);
    ASSERT_EQ(sets.size(), std::size(kKeys));
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        EXPECT_EQ(sets[i].item.lParamID, kKeys[i].id);
        EXPECT_STREQ(sets[i].item.szParamName, kKeys[i].name);
        EXPECT_EQ(sets[i].value, kKeys[i].id == 0x121A ? 9000 : kKeys[i].value);
    }
    Close();
}

TEST_F(DefaultsTest, AKeyMissingFromAStoredElementIsNeitherSetNorAdded)
{
    {
        CZKR_TinyXML document(Document());
        ASSERT_TRUE(document.InsNodeText(document.m_strName, "PARAM_SFNC", ""));
        for (const Key& key : kKeys) {
            if (key.id <= 0x120F && key.id != 0x1113) {
                ASSERT_TRUE(document.InsNodeText("PARAM_SFNC", key.key, key.value));
            }
        }
    }
    ASSERT_EQ(Open(), RESULT_OK);
    std::vector<int32_t> set;
    for (const fake::ParamCall& call : Calls(3))
        set.push_back(call.item.lParamID);
    const std::vector<int32_t> expected = {0x1111, 0x1112, 0x1114, 0x120F};
    EXPECT_EQ(set, expected) << "PARAM_CUSTOM was missing: created from the camera, not set";
    CZKR_TinyXML document(Document());
    EXPECT_FALSE(document.QueryNode("OffsetX"));
    EXPECT_TRUE(document.QueryNode("ExposureTimeRaw"));
    Close();
}

TEST_F(DefaultsTest, AValueTheCameraCannotReportIsNotStored)
{
    fake::Get().results[4] = RESULT_NOT_SUPPORTED;
    ASSERT_EQ(Open(), RESULT_OK);
    CZKR_TinyXML document(Document());
    EXPECT_TRUE(document.QueryNode("PARAM_SFNC"));
    for (const Key& key : kKeys)
        EXPECT_FALSE(document.QueryNode(key.key)) << key.key;
    Close();
    // The next open sets nothing from values nobody read.
    fake::Get().results[4] = RESULT_OK;
    ForgetCalls();
    ASSERT_EQ(Open(), RESULT_OK);
    EXPECT_TRUE(Calls(3).empty());
    Close();
}

} // namespace

// Scan, device information, open and close, and the handle check, in one process.
#include <unistd.h>

#include <cstring>
#include <string>

#include "TableFixture.h"
#include "zkr/emu/usb_bus.h"

namespace {

using zkr::emu::DrnCall;

class ScanTest : public TableTest {};

TEST_F(ScanTest, EachFamilyArgumentMarksListsAndCountsItsOwnDevices)
{
    Drn(1001);
    Drn(1002);
    ASSERT_EQ(Scan(), 2);
    const uint32_t usb = InjectUsb("ZA0001");
    struct Case {
        uint32_t family;
        uint8_t count;
        uint32_t drnOnline, usbOnline; // afterwards, all having been online before
    } cases[] = {{0, 3, 1, 0}, {1, 0, 1, 1}, {2, 2, 1, 1}, {3, 1, 1, 0}, {4, 0, 1, 1},
                 {5, 0, 1, 1}, {6, 0, 1, 1}, {7, 3, 1, 1}};
    for (const Case& c : cases) {
        for (uint32_t g = 0; g < 3; ++g)
            Table().m_DevList[g].OnLineStatus = 1;
        Table().m_DevList[0].OnLineStatus = c.family == 2 ? 0 : 1; // a DRN scan brings it back
        EXPECT_EQ(Scan(c.family), c.count) << "family " << c.family;
        EXPECT_EQ(Table().m_DevList[0].OnLineStatus, c.drnOnline) << "family " << c.family;
        EXPECT_EQ(Table().m_DevList[usb].OnLineStatus, c.usbOnline) << "family " << c.family;
        EXPECT_EQ(Table().m_iTotalDevNumber, 3);
    }
}

TEST_F(ScanTest, NewCamerasGetRecordsAndKnownOnesKeepTheirIndex)
{
    zkr::emu::DrnCameraSpec cameraSpec;
    cameraSpec.serial = 4711;
    cameraSpec.deviceType = 9;
    cameraSpec.firmwareVersion = 0x1234;
    cameraSpec.fpgaVersion = 0x5678;
    zkr::emu::Drn().AddCamera(cameraSpec);
    Drn(815, 47);
    ASSERT_EQ(Scan(FAMILY_DRN), 2);
    const UsbDeviceInfo& r = Table().m_DRNList[0];
    EXPECT_EQ(r.GlobalIndex, 0);
    EXPECT_STREQ(r.Manufacturer, "ZENTARIC");
    EXPECT_STREQ(r.Name, "UC500M(MRNN)");
    EXPECT_STREQ(r.SerialNumber, "4711");
    EXPECT_EQ(r.DeviceType, 9);
    EXPECT_EQ(r.Version, 0x1234);
    EXPECT_EQ(r.VendorId, 0x5678);
    EXPECT_EQ(r.DeviceNumber, 0u);
    EXPECT_EQ(r.TimeoutImageRequest, 0u);
    EXPECT_EQ(Table().m_DevList[1].ListIndex, 1u);
    EXPECT_EQ(Table().m_DevList[1].Family, uint32_t(FAMILY_DRN));
    EXPECT_STREQ(Table().m_DRNList[1].Name, "UD205M(SGYY)");

    // Unplugged: offline under its index; plugged again: online under the same index.
    zkr::emu::Drn().RemoveCamera(4711);
    EXPECT_EQ(Scan(), 2);
    EXPECT_EQ(Table().m_DevList[0].OnLineStatus, 0u);
    EXPECT_EQ(Table().m_DevList[1].OnLineStatus, 1u);
    zkr::emu::Drn().AddCamera(cameraSpec);
    EXPECT_EQ(Scan(), 2);
    EXPECT_EQ(Table().m_DevList[0].OnLineStatus, 1u);
    EXPECT_EQ(Table().m_iDRNDevNumber, 2);

    // Same serial, other type: another camera.
    Drn(4711, 10);
    EXPECT_EQ(Scan(), 3);
}

TEST_F(ScanTest, UsbCamerasAreListedFromTheDeviceList)
{
    auto& bus = zkr::emu::UsbBus::Instance();
    zkr::emu::UsbCameraConfig first;
    first.serial = "ZA000101";
    first.product = "PX_K0310M";
    first.release = 0x1234;
    auto camera = bus.Add(first);
    ASSERT_NE(camera, nullptr);
    zkr::emu::UsbCameraConfig tooLong = first;
    tooLong.serial = "ZA0001020304050607080"; // 21 characters: does not fit the record
    ASSERT_NE(bus.Add(tooLong), nullptr);
    zkr::emu::UsbCameraConfig second = first;
    second.serial = "ZA000102";
    second.product = "PX_K4100C";
    ASSERT_NE(bus.Add(second), nullptr);
    Drn(4711);

    ASSERT_EQ(Scan(FAMILY_USB), 2);
    EXPECT_EQ(Table().m_iTotalDevNumber, 2); // the DRN pass did not run
    const UsbDeviceInfo& r = Table().m_USBList[0];
    EXPECT_STREQ(r.SerialNumber, "ZA000101");
    EXPECT_STREQ(r.Name, "PX_K0310M");
    EXPECT_STREQ(r.Manufacturer, "ZENTARIC");
    EXPECT_EQ(r.DeviceType, 0x0310);
    EXPECT_EQ(r.Version, 0x1234);
    EXPECT_EQ(r.VendorId, 0x04B4);
    EXPECT_EQ(r.DeviceNumber, 0u);
    EXPECT_EQ(r.TimeoutImageRequest, 5000u);
    EXPECT_EQ(r.TimeoutImageRetrieve, 1000u);
    EXPECT_STREQ(Table().m_USBList[1].SerialNumber, "ZA000102");
    EXPECT_EQ(Table().m_USBList[1].DeviceNumber, 2u); // its place in the device list
    EXPECT_EQ(Table().m_USBList[1].DeviceType, 0x4101);

    ASSERT_EQ(Scan(), 3);
    bus.Unplug(camera);
    EXPECT_EQ(Scan(FAMILY_USB), 2);
    EXPECT_EQ(Table().m_DevList[0].OnLineStatus, 0u);
    EXPECT_EQ(Table().m_DevList[1].OnLineStatus, 1u);
    EXPECT_EQ(Table().m_DevList[2].OnLineStatus, 1u); // the DRN entry is not the USB scan's
    bus.Replug(camera);
    EXPECT_EQ(Scan(FAMILY_USB), 2);
    EXPECT_EQ(Table().m_DevList[0].OnLineStatus, 1u);
}

TEST_F(ScanTest, ModelNamesFollowTheDeviceType)
{
    const struct {
        int32_t type;
        const char* name;
    } cases[] = {{-1, "UNKOWN TYPE"}, {0, "UC130C(MRNN)"}, {85, "Missing Device"}, {114, "MU3S40M(SGYYO)"},
                 {115, "UNKOWN TYPE"}, {121, "UNKOWN TYPE"}, {65536 + 9, "UNKOWN TYPE"}};
    int32_t serial = 1;
    for (const auto& c : cases)
        Drn(serial++, c.type);
    ASSERT_EQ(Scan(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(Table().m_DRNList[i].Name, cases[i].name) << cases[i].type;
    // A type beyond 16 bits is known again by its stored value, not added anew.
    EXPECT_EQ(Scan(), 7);
}

TEST_F(ScanTest, FailedInformationEndsTheDrnPassAndTheCameraLibraryIsReleased)
{
    Drn(1);
    Drn(2);
    Drn(3);
    zkr::emu::Drn().FailCall(DrnCall::DeviceGetInformationEx, 1, 1);
    const int32_t starts = zkr::emu::Drn().InitCount();
    EXPECT_EQ(Scan(), 1);
    EXPECT_EQ(zkr::emu::Drn().InitCount(), starts);
    EXPECT_EQ(Scan(), 3);
}

TEST_F(ScanTest, TheTableTakesNoMoreThan128Devices)
{
    for (int32_t s = 1; s <= 129; ++s)
        Drn(s);
    EXPECT_EQ(Scan(), 128);
    EXPECT_EQ(Table().m_iDRNDevNumber, 128);
    EXPECT_EQ(Table().m_DRNList[127].GlobalIndex, 127);
    EXPECT_EQ(Scan(), 128);
    int32_t index = 128;
    DeviceInfo info{};
    EXPECT_EQ(KX_DeviceGetInfo(&index, &info, DEVICE_INDEX, FAMILY_ANY), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceGetInfo("129", &info, DEVICE_SN, FAMILY_ANY), RESULT_INVALID_PARAMETER);
}

TEST_F(ScanTest, NullCountIsRefused) { EXPECT_EQ(KX_DeviceScan(nullptr, 0), RESULT_INVALID_PARAMETER); }

class InfoTest : public TableTest {};

TEST_F(InfoTest, KeysFamiliesAndRangesDecideWhatIsRead)
{
    DeviceInfo info{};
    int32_t zero = 0;
    EXPECT_EQ(KX_DeviceGetInfo(&zero, &info, DEVICE_INDEX, FAMILY_ANY), RESULT_INVALID_PARAMETER); // empty table
    EXPECT_EQ(KX_DeviceGetInfo("1", &info, DEVICE_SN, FAMILY_ANY), RESULT_INVALID_PARAMETER);

    InjectUsb("ZA0001"); // g0, USB 0
    Drn(77);             // g1, DRN 0
    Scan(FAMILY_DRN);
    struct Case {
        const void* key;
        uint32_t mode, family;
        RESULT_CODE result;
        uint32_t entryFamily;
        const char* serial;
    };
    static const int32_t i0 = 0, i1 = 1, i2 = 2, minus1 = -1;
    const Case cases[] = {
        {&i0, DEVICE_INDEX, FAMILY_ANY, RESULT_OK, FAMILY_USB, "ZA0001"},
        {&i1, DEVICE_INDEX, FAMILY_ANY, RESULT_OK, FAMILY_DRN, "77"},
        {&i0, DEVICE_INDEX, FAMILY_DRN, RESULT_OK, FAMILY_DRN, "77"},
        {&i0, DEVICE_INDEX, FAMILY_USB, RESULT_OK, FAMILY_USB, "ZA0001"},
        {&i1, DEVICE_INDEX, FAMILY_DRN, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i2, DEVICE_INDEX, FAMILY_ANY, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&minus1, DEVICE_INDEX, FAMILY_ANY, RESULT_INVALID_PARAMETER, 0, nullptr},
        {"77", DEVICE_SN, FAMILY_ANY, RESULT_OK, FAMILY_DRN, "77"},
        {"77", DEVICE_SN, FAMILY_DRN, RESULT_OK, FAMILY_DRN, "77"},
        {"77", DEVICE_SN, FAMILY_USB, RESULT_INVALID_PARAMETER, 0, nullptr},
        {"78", DEVICE_SN, FAMILY_ANY, RESULT_INVALID_PARAMETER, 0, nullptr},
        {"77", DEVICE_MAC, FAMILY_ANY, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, DEVICE_INDEX, FAMILY_GEV, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, DEVICE_INDEX, FAMILY_U3V, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, DEVICE_INDEX, FAMILY_GRB, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, DEVICE_INDEX, FAMILY_TPX, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, DEVICE_INDEX, 7, RESULT_INVALID_PARAMETER, 0, nullptr},
        {&i0, 3, FAMILY_ANY, RESULT_INVALID_PARAMETER, 0, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        DeviceInfo out{7, 7, 7, nullptr};
        ASSERT_EQ(KX_DeviceGetInfo(c.key, &out, c.mode, c.family), c.result) << "case " << i;
        if (c.result != RESULT_OK) {
            EXPECT_EQ(out.Family, 7u) << "case " << i << ": written on refusal";
            continue;
        }
        EXPECT_EQ(out.Family, c.entryFamily) << "case " << i;
        EXPECT_EQ(out.OnLineStatus, 1u);
        EXPECT_EQ(out.Opened, 0u);
        ASSERT_NE(out.FamilyRecord, nullptr);
        EXPECT_STREQ(static_cast<const UsbDeviceInfo*>(out.FamilyRecord)->SerialNumber, c.serial) << "case " << i;
    }
    EXPECT_EQ(KX_DeviceGetInfo(nullptr, &info, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceGetInfo(&zero, nullptr, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
}

class OpenTest : public TableTest {};

TEST_F(OpenTest, OpenBuildsTheStateAndCloseUndoesEverythingInOrder)
{
    Drn(4711);
    Scan();
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY), RESULT_OK);
    fake::Get().pixelFormat = PIX_BAYRG8;

    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fake::Get().loadedImages.load(), 1);
    const auto loads = fake::Get().CallsOf(fake::kLoad);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].args[0], 0u);                                           // list index
    EXPECT_EQ(loads[0].args[1], uint64_t(uintptr_t(info.FamilyRecord)));        // the record in the table
    const SdkDeviceState* s = fake::Get().lastState;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(loads[0].args[2], uint64_t(uintptr_t(s)));
    for (int k = 0; k < 8; ++k) {
        EXPECT_NE(s->Displays[k], nullptr);
        ASSERT_NE(s->Records[k], nullptr);
        EXPECT_EQ(s->Records[k]->Recording, 0u);
        EXPECT_EQ(s->DisplayEnabled[k], 0u);
    }
    EXPECT_EQ(s->GainR, 1.0);
    EXPECT_EQ(s->GainG, 1.0);
    EXPECT_EQ(s->GainB, 1.0);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(s->LutR[i] == i && s->LutG[i] == i && s->LutB[i] == i);
    EXPECT_EQ(s->DrnFamily, 1u);
    EXPECT_EQ(s->DeviceXml, nullptr); // ConfigEnable is off
    EXPECT_EQ(fake::Get().CallsOf(4).size(), 1u); // the pixel-format read

    const DeviceEntry& e = Table().m_DevList[0];
    EXPECT_EQ(e.Opened, 1u);
    EXPECT_EQ(e.reserved, uint64_t(getpid()));
    EXPECT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, FAMILY_ANY), RESULT_OK);
    EXPECT_EQ(info.Opened, 1u);

    DEVICE_HANDLE second = nullptr;
    EXPECT_EQ(OpenBySerial("4711", second), RESULT_ALREADY_OPENED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(KX_CaptureStart(h), RESULT_OK); // the first handle keeps working

    fake::Get().calls.clear();
    fake::Get().results[2] = RESULT_FAILED; // the stop's answer does not matter to the close
    const DEVICE_HANDLE old = h;
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    EXPECT_EQ(h, nullptr);
    const auto calls = fake::Get().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].slot, 2);
    EXPECT_EQ(calls.back().slot, fake::kUnLoad);
    EXPECT_EQ(calls.back().args[0], uint64_t(uintptr_t(old)));
    EXPECT_EQ(fake::Get().loadedImages.load(), 0); // the plug-in library is unloaded
    EXPECT_EQ(e.Opened, 0u);
    EXPECT_EQ(e.State, nullptr);
    EXPECT_EQ(e.Device, nullptr);
    EXPECT_EQ(e.Module, nullptr);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_INVALID_HANDLE);
    DEVICE_HANDLE stale = old;
    EXPECT_EQ(KX_DeviceClose(&stale), RESULT_INVALID_HANDLE);
    EXPECT_EQ(KX_DeviceClose(nullptr), RESULT_INVALID_HANDLE);

    // And again.
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

TEST_F(OpenTest, EveryFailedOpenLeavesNothingBehindAndTheNextOpenWorks)
{
    Drn(4711);
    Scan();
    struct Case {
        const char* what;
        const char* variant; // the file ZKR_DRN64.so points to (null: missing)
        fake::LoadMode mode;
    } cases[] = {
        {"missing plug-in", nullptr, fake::LoadMode::Normal},
        {"no ZKR_Load", "fake_plugin_noload.so", fake::LoadMode::Normal},
        {"no ZKR_UnLoad", "fake_plugin_nounload.so", fake::LoadMode::Normal},
        {"ZKR_Load returns null", "fake_plugin.so", fake::LoadMode::ReturnNull},
        {"ZKR_Load throws", "fake_plugin.so", fake::LoadMode::Throw},
    };
    for (const Case& c : cases) {
        fake::Get().Reset();
        fake::Get().loadMode = c.mode;
        UsePlugin("ZKR_DRN64.so", c.variant);
        DEVICE_HANDLE h = reinterpret_cast<DEVICE_HANDLE>(uintptr_t(0x1234));
        EXPECT_EQ(OpenBySerial("4711", h), RESULT_OPEN_FAILED) << c.what;
        EXPECT_EQ(h, reinterpret_cast<DEVICE_HANDLE>(uintptr_t(0x1234))) << c.what;
        const DeviceEntry& e = Table().m_DevList[0];
        EXPECT_EQ(e.Opened, 0u) << c.what;
        EXPECT_EQ(e.State, nullptr) << c.what;
        EXPECT_EQ(e.Module, nullptr) << c.what;
        EXPECT_EQ(e.Device, nullptr) << c.what;
        EXPECT_EQ(Table().m_nBusy, 0u) << c.what;
        EXPECT_EQ(fake::Get().loadedImages.load(), 0) << c.what;
        EXPECT_TRUE(fake::Get().CallsOf(fake::kUnLoad).empty()) << c.what;
        EXPECT_EQ(fake::Get().liveDevices.load(), 0) << c.what;
    }
    fake::Get().Reset();
    UsePlugin("ZKR_DRN64.so", "fake_plugin.so");
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

TEST_F(OpenTest, BadArgumentsAreRefusedBeforeTheBusyWord)
{
    Drn(4711);
    Scan();
    DEVICE_HANDLE h = nullptr;
    int32_t index = 0, high = 1, negative = -1;
    EXPECT_EQ(KX_DeviceOpen(nullptr, &h, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceOpen(&index, nullptr, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
    for (uint32_t family : {1u, 4u, 5u, 6u, 7u, 100u})
        EXPECT_EQ(KX_DeviceOpen(&index, &h, DEVICE_INDEX, family), RESULT_INVALID_PARAMETER) << family;
    EXPECT_EQ(KX_DeviceOpen(&high, &h, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceOpen(&negative, &h, DEVICE_INDEX, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceOpen(&index, &h, DEVICE_INDEX, FAMILY_USB), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_DeviceOpen("4712", &h, DEVICE_SN, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(fake::Get().CallsOf(fake::kLoad).empty());
}

TEST_F(OpenTest, EachFamilyLoadsItsOwnPlugin)
{
    Drn(4711);
    Scan();
    const uint32_t usb = InjectUsb("za0001");
    UsePlugin("ZKR_USB64.so", nullptr);
    DEVICE_HANDLE h = nullptr;
    int32_t index = int32_t(usb);
    EXPECT_EQ(KX_DeviceOpen(&index, &h, DEVICE_INDEX, FAMILY_ANY), RESULT_OPEN_FAILED); // no USB plug-in
    ASSERT_EQ(OpenBySerial("4711", h, FAMILY_DRN), RESULT_OK);                       // the DRN one is there
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    UsePlugin("ZKR_USB64.so", "fake_plugin.so");
    ASSERT_EQ(OpenBySerial("za0001", h, FAMILY_USB), RESULT_OK);
    EXPECT_EQ(fake::Get().lastState->DrnFamily, 0u);
    EXPECT_EQ(fake::Get().lastListIndex, 0);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

TEST_F(OpenTest, AnEntryWhoseOpenerDiedCountsAsNotOpened)
{
    Drn(4711);
    Scan();
    const pid_t gone = StartChild([] { return 0; });
    ASSERT_EQ(WaitChild(gone), 0);
    DeviceEntry& e = Table().m_DevList[0];
    e.Opened = 1;
    e.reserved = uint64_t(gone);
    DeviceInfo info{};
    ASSERT_EQ(KX_DeviceGetInfo("4711", &info, DEVICE_SN, 0), RESULT_OK);
    EXPECT_EQ(info.Opened, 0u);
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    EXPECT_EQ(e.reserved, uint64_t(getpid()));
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

class HandleTest : public TableTest {};

TEST_F(HandleTest, OnlyHandlesThisProcessOpenedReachTheDevice)
{
    Drn(4711);
    Scan();
    DEVICE_HANDLE h = nullptr;
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    DEVICE_HANDLE closed = nullptr;
    Drn(4712);
    Scan();
    ASSERT_EQ(OpenBySerial("4712", closed), RESULT_OK);
    DEVICE_HANDLE stale = closed;
    ASSERT_EQ(KX_DeviceClose(&closed), RESULT_OK);
    int local = 0;

    FrameInfo frame{};
    uint32_t value = 0;
    const auto exports = [&](DEVICE_HANDLE d) {
        return std::vector<RESULT_CODE>{
            KX_CaptureStart(d), KX_CaptureStop(d), KX_SingleFrameCapture(d, &frame, 0, 10, 1),
            KX_SingleFrameWaitCompleteEvent(d, 5), KX_SetFrameCallback(d, nullptr, nullptr, 0),
            KX_SetInfoCallback(d, nullptr, nullptr), KX_RegValueSet(d, 0, 1, 2), KX_RegValueGet(d, 0, 1, &value),
            KX_DataBufSend(d, 0, nullptr, 0), KX_DataBufRecv(d, 0, nullptr, nullptr), KX_SaveConfigFile(d, "x"),
            KX_LoadConfigFile(d, "x")};
    };
    struct Case {
        const char* what;
        DEVICE_HANDLE handle;
        RESULT_CODE expected;
        bool deviceCalled;
    } cases[] = {
        {"null", nullptr, RESULT_INVALID_HANDLE, false},
        {"stale", stale, RESULT_INVALID_HANDLE, false},
        {"foreign", &local, RESULT_INVALID_HANDLE, false},
    };
    for (const Case& c : cases) {
        fake::Get().calls.clear();
        for (RESULT_CODE r : exports(c.handle))
            EXPECT_EQ(r, c.expected) << c.what;
        DEVICE_HANDLE copy = c.handle;
        EXPECT_EQ(KX_DeviceClose(&copy), c.expected) << c.what;
        EXPECT_TRUE(fake::Get().Calls().empty()) << c.what << ": the device was called";
    }

    // An index the object reports beyond the table, and an entry another writer marked closed.
    fake::Get().globalIndexOverride = 200;
    for (RESULT_CODE r : exports(h))
        EXPECT_EQ(r, RESULT_INVALID_PARAMETER);
    fake::Get().globalIndexOverride = -1;
    Table().m_DevList[0].Opened = 0;
    for (RESULT_CODE r : exports(h))
        EXPECT_EQ(r, RESULT_NOT_OPENED);
    DEVICE_HANDLE copy = h;
    EXPECT_EQ(KX_DeviceClose(&copy), RESULT_NOT_OPENED);
    Table().m_DevList[0].Opened = 1;
    for (RESULT_CODE r : exports(h))
        EXPECT_EQ(r, RESULT_OK);
    EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
}

} // namespace

// The per-device settings documents: created and read at scan, open and when ConfigEnable is
// switched on through a handle, written back by the colour parameters, and read by a later
// process.
#include <cstring>
#include <string>

#include "ParamFixture.h"
#include "ZKR_TinyXML.h"

namespace {

// Switches ConfigEnable (0x0003) through an open handle, sets colour parameters by id, and reads
// the results back through separate CZKR_TinyXML objects opened by document name. Data is followed
// both ways: from parameter to document, and from a document written beforehand into the state of
// a device opened later. Colour settings move only while ConfigEnable is on, so each test that
// expects a value to be stored or applied switches it on first. TearDown switches it off again
// before the base fixture goes.
class SettingsTest : public ParamTest {
protected:
    void TearDown() override
    {
        if (h) {
            // An EXPECT, so that the base TearDown still runs when this call fails.
            EXPECT_EQ(SetInt(0x0003, 0), RESULT_OK);
        }
        ParamTest::TearDown();
    }
    // Must match the name the device forms for itself: serial 123 gives DRN_123.
    std::string Document() const { return "DRN_" + std::to_string(serial); }
    static int32_t Key(CZKR_TinyXML& document, const char* key)
    {
        // A value no test expects, so a failed read cannot pass for a stored setting.
        int32_t value = -999;
        EXPECT_TRUE(document.GetNodeText(key, value)) << key;
        return value;
    }
    // The switch is an attribute of the BayerFilter_RGB node, not a node text, so Key cannot read
    // it.
    static int32_t Enable(CZKR_TinyXML& document)
    {
        int32_t value = -999;
        EXPECT_TRUE(document.GetNodeAttr("BayerFilter_RGB", "Enable", value));
        return value;
    }
};

TEST_F(SettingsTest, SwitchingConfigOnCreatesTheColourSettingsThatGainsThenWriteBack)
{
    ASSERT_EQ(state->DeviceXml, nullptr);
    ASSERT_EQ(SetInt(0x0003, 1), RESULT_OK);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(state->DeviceXml, nullptr);
    EXPECT_EQ(state->DeviceXml->m_strName, Document());
    {
        // ConfigEnable itself is kept in the ZKRSDK document, apart from the per-device ones.
        CZKR_TinyXML settings("ZKRSDK");
        EXPECT_EQ(Key(settings, "ConfigEnable"), 1);
    }
    // This one reader stays open through the writes below, so the later checks need it to see what
    // the device stores through its own object.
    CZKR_TinyXML document(Document());
    // The values of a freshly opened device; the device keeps them.
    EXPECT_EQ(Enable(document), 0);
    // Gains are stored in hundredths: 100 is a factor of 1.0.
    EXPECT_EQ(Key(document, "BayerFilter_Red"), 100);
    EXPECT_EQ(Key(document, "BayerFilter_Green"), 100);
    EXPECT_EQ(Key(document, "BayerFilter_Blue"), 100);
    EXPECT_EQ(state->BayerEnable, 0u);
    EXPECT_FALSE(document.QueryNode("PARAM_SFNC")) << "DefaultParamConfig is off";

    ASSERT_EQ(SetInt(0x0103, 150), RESULT_OK);
    ASSERT_EQ(SetInt(0x0104, 87), RESULT_OK);
    ASSERT_EQ(SetInt(0x0100, 1), RESULT_OK);
    ASSERT_EQ(SetInt(0x0106, 20), RESULT_OK);
    EXPECT_EQ(Key(document, "BayerFilter_Red"), 150);
    EXPECT_EQ(Key(document, "BayerFilter_Blue"), 87);
    EXPECT_EQ(Enable(document), 1);
    EXPECT_FALSE(document.QueryNode("BayerFilterOffset_Red")) << "offset keys are never created";

    // Off: the document stays with the device, and nothing more is written to it.
    ASSERT_EQ(SetInt(0x0003, 0), RESULT_OK);
    EXPECT_NE(state->DeviceXml, nullptr);
    ASSERT_EQ(SetInt(0x0103, 120), RESULT_OK);
    // Neither the 120 above nor this reset, which takes no value, may reach the document, so red
    // must still read 150 there.
    PARAM_ITEM reset = ById(0x0109);
    ASSERT_EQ(KX_ParamSetValue(h, &reset, nullptr, VALUE_INT), RESULT_OK);
    EXPECT_EQ(Key(document, "BayerFilter_Red"), 150);

    // On again: the stored values come back into the device.
    ASSERT_EQ(SetInt(0x0003, 1), RESULT_OK);
    // The device was moved away from 150 while the switch was off, so this value can only come
    // from the document.
    EXPECT_EQ(Get(0x0103), 150);
    EXPECT_EQ(Get(0x0104), 87);
    EXPECT_EQ(state->BayerEnable, 1u);
    EXPECT_EQ(state->LutR[100], 150);
}

TEST_F(SettingsTest, OpeningAppliesTheStoredColourSettings)
{
    // One hand-written document and the device state that opening must derive from it.
    struct Row {
        bool withEnable;
        int32_t enable, red;
        uint32_t bayerEnable;
        double gain;
        int lut100, lut200;
    };
    // A missing Enable attribute counts as on, -1 as off and 3 as 1. Table entries are clamped and
    // truncated: 200 x 1.5 = 300 becomes 255, while 100 x 0.29 falls just under 29 in floating
    // point and gives 28, as 200 x 0.29 gives 57.
    const Row rows[] = {{false, 0, 150, 1, 1.5, 150, 255}, {true, -1, 100, 0, 1.0, 100, 200},
                        {true, 3, 29, 1, 0.29, 28, 57}};
    ASSERT_EQ(SetInt(0x0003, 1), RESULT_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        // A new serial for each row, so no row finds the document of the one before.
        const int32_t other = FreshSerial();
        {
            // The inner scope ends this object before the device is opened and reads the same
            // document.
            CZKR_TinyXML document("DRN_" + std::to_string(other));
            const std::string root = document.m_strName;
            ASSERT_TRUE(document.InsNodeText(root, "PARAM_COMMON", ""));
            if (row.withEnable)
                ASSERT_TRUE(document.InsNodeAttr("PARAM_COMMON", "BayerFilter_RGB", "Enable", row.enable));
            else
                ASSERT_TRUE(document.InsNodeText("PARAM_COMMON", "BayerFilter_RGB", ""));
            ASSERT_TRUE(document.InsNodeText("BayerFilter_RGB", "BayerFilter_Red", row.red));
        }
        DEVICE_HANDLE device = OpenAnother(other);
        ASSERT_NE(device, nullptr);
        const SdkDeviceState* s = fake::Get().lastState;
        EXPECT_EQ(s->BayerEnable, row.bayerEnable);
        EXPECT_DOUBLE_EQ(s->GainR, row.gain);
        // The document has no green key, so green keeps its default.
        EXPECT_DOUBLE_EQ(s->GainG, 1.0);
        EXPECT_EQ(s->LutR[100], row.lut100);
        EXPECT_EQ(s->LutR[200], row.lut200);
        EXPECT_EQ(Get(0x0103, device), row.red);
    }
}

TEST_F(SettingsTest, AScanReadsTheTransportSettingsOfTheDevicesItAdds)
{
    ASSERT_EQ(SetInt(0x0003, 1), RESULT_OK);
    const int32_t other = FreshSerial();
    Drn(other);
    Scan();
    ZKRSHARE& table = Table();
    // Entry 0 is taken by the fixture's own device.
    const UsbDeviceInfo& record = table.m_DRNList[1];
    ASSERT_EQ(std::string(record.SerialNumber), std::to_string(other));
    CZKR_TinyXML document("DRN_" + std::to_string(other));
    EXPECT_TRUE(document.QueryNode("USB"));
    EXPECT_EQ(Key(document, "UserIDConfig"), 0);
    // Starts non-empty, so the empty result shows that the read replaced it.
    std::string uid = "x";
    EXPECT_TRUE(document.GetNodeText("DevUID", uid));
    EXPECT_EQ(uid, "");
    EXPECT_EQ(Key(document, "TimeoutImageRequest"), 5000);
    EXPECT_EQ(Key(document, "TimeoutImageRetrieve"), 1000);
    EXPECT_EQ(record.TimeoutImageRequest, 0u) << "creating the defaults leaves the record as scanned";

    // A new table: the scan adds the device again and takes the edited values; a negative value
    // is no time-out and leaves the scan's.
    ASSERT_TRUE(document.SetNodeText("TimeoutImageRequest", 8000));
    ASSERT_TRUE(document.SetNodeText("TimeoutImageRetrieve", -5));
    // The handle is closed before the table is zeroed; the last line opens it again, since
    // TearDown needs a handle.
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    std::memset(&table, 0, sizeof table);
    Scan();
    ASSERT_EQ(table.m_iDRNDevNumber, 2);
    const UsbDeviceInfo& again = table.m_DRNList[1];
    ASSERT_EQ(std::string(again.SerialNumber), std::to_string(other));
    EXPECT_EQ(again.TimeoutImageRequest, 8000u);
    EXPECT_EQ(again.TimeoutImageRetrieve, 0u);
    ASSERT_EQ(OpenBySerial(std::to_string(serial).c_str(), h), RESULT_OK);
}

TEST_F(SettingsTest, AUsbSerialInLowerCaseNamesOneDocumentWhereverItIsFormed)
{
    const std::string serialText = "za" + std::to_string(FreshSerial());
    InjectUsb(serialText.c_str());
    // Opened while ConfigEnable is off, switched on through its own handle: the record's case.
    DEVICE_HANDLE usb = nullptr;
    ASSERT_EQ(OpenBySerial(serialText.c_str(), usb), RESULT_OK);
    SdkDeviceState* s = fake::Get().lastState;
    ASSERT_EQ(SetInt(0x0003, 1, usb), RESULT_OK);
    ASSERT_NE(s->DeviceXml, nullptr);
    EXPECT_EQ(s->DeviceXml->m_strName, "USB_" + serialText);
    // 133 is not the default, so reading it after the second open shows that both spellings lead
    // to one document.
    ASSERT_EQ(SetInt(0x0102, 133, usb), RESULT_OK);
    ASSERT_EQ(KX_DeviceClose(&usb), RESULT_OK);

    // Opened while it is on: upper case, the same document.
    ASSERT_EQ(OpenBySerial(serialText.c_str(), usb), RESULT_OK);
    others.push_back(usb);
    s = fake::Get().lastState;
    ASSERT_NE(s->DeviceXml, nullptr);
    // Only the prefix changes case: za42 gives USB_za42 above and USB_ZA42 here.
    EXPECT_EQ(s->DeviceXml->m_strName, "USB_ZA" + serialText.substr(2));
    EXPECT_EQ(Get(0x0102, usb), 133);
}

TEST_F(SettingsTest, ColourSettingsWrittenByOneProcessAreAppliedInTheNext)
{
    const int32_t other = FreshSerial();
    Drn(other);
    Scan();
    // The child reports by exit code, as a failed expectation there would not reach this process:
    // 1 for the open, 2 for a parameter, 3 for the close.
    const pid_t child = StartChild([other] {
        DEVICE_HANDLE device = nullptr;
        if (KX_DeviceOpen(std::to_string(other).c_str(), &device, DEVICE_SN, FAMILY_ANY) != RESULT_OK)
            return 1;
        int32_t on = 1, red = 175;
        PARAM_ITEM config = ById(0x0003), gain = ById(0x0103), enable = ById(0x0100);
        // The order matters: gain and enable are stored only once ConfigEnable is on.
        if (KX_ParamSetValue(device, &config, &on, VALUE_INT) != RESULT_OK ||
            KX_ParamSetValue(device, &gain, &red, VALUE_INT) != RESULT_OK ||
            KX_ParamSetValue(device, &enable, &on, VALUE_INT) != RESULT_OK)
            return 2;
        return KX_DeviceClose(&device) == RESULT_OK ? 0 : 3;
    });
    // Waiting here ensures that the child has written and closed before this process opens the
    // device.
    ASSERT_EQ(WaitChild(child), 0);
    // This process still has ConfigEnable off in memory: switch it on, then open.
    ASSERT_EQ(SetInt(0x0003, 1), RESULT_OK);
    DEVICE_HANDLE device = nullptr;
    ASSERT_EQ(OpenBySerial(std::to_string(other).c_str(), device), RESULT_OK);
    others.push_back(device);
    EXPECT_EQ(Get(0x0103, device), 175);
    EXPECT_EQ(Get(0x0100, device), 1);
}

} // namespace

// Sensor defaults and the read-back per sensor type against the emulated camera's request log,
// and the geometry setters: rounding, bounds, refusals, the pause of a running capture.
#include <atomic>
#include <thread>

#include "camera_fixture.h"
#include "wait_until.h"

using namespace zkr;
using emu::ControlFault;

namespace {

class Sensor : public test::CameraTest {
protected:
    // The log's order is kept, and the tests compare whole vectors, so a changed order of reads
    // fails them just as a missing register does.
    std::vector<uint16_t> ReadAddresses()
    {
        std::vector<uint16_t> reads;
        for (const auto& c : model->RegisterCommands())
            if (!c.write)
                reads.push_back(c.address);
        return reads;
    }
    std::vector<std::pair<uint16_t, uint32_t>> Writes()
    {
        std::vector<std::pair<uint16_t, uint32_t>> writes;
        for (const auto& c : model->RegisterCommands())
            if (c.write)
                writes.emplace_back(c.address, c.value);
        return writes;
    }
};

// These registers are read last, after those of the sensor type, and in this order.
const std::vector<uint16_t> kCommon = {0xFF43, 0xFF44, 0xFF42, 0xFF4B, 0xFF4C, 0xFF4A, 0xFF45, 0xFF4D};

std::vector<uint16_t> With(std::vector<uint16_t> list)
{
    list.insert(list.end(), kCommon.begin(), kCommon.end());
    return list;
}

TEST_F(Sensor, DefaultsAndReadBackOfEverySensorType)
{
    // The read lists decide which fields can come from the camera. 0xC002 and 0xC003 never read
    // 0xFF11 to 0xFF14, so their region stays at the defaults. 0xC001 does not read 0xFF1C and has
    // no digital gain. The four types that do not read 0xFF1F expect a frame rate of 0. A new
    // sensor type needs its own row with its exact read order.
    struct Case {
        const char* product;
        uint32_t type;
        std::vector<uint16_t> reads;
        uint32_t maxW, maxH, pixelFormat, pixelBits, bitDepth, black, gainMax, digitalMax;
        int32_t binningModes;
        uint32_t hasDigital, frameRate;
    } cases[] = {
        {"PX_K0310M", 0xC001,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF65, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1D, 0xFF3F, 0xFF40, 0xFF16,
               0xFF15, 0xFF0D, 0xFF1F}),
         1600, 1088, PIX_MONO12, 16, 12, 4095, 480, 0, 1, 0, 60},
        {"PX_K4100C", 0xC002,
         With({0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF15, 0xFF16, 0xFF65, 0xFF0D}),
         5472, 3648, PIX_BAYRG12, 16, 12, 255, 1957, 3, 2, 1, 0},
        {"PX_K4100M", 0xC003,
         With({0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF15, 0xFF16, 0xFF65, 0xFF0D}),
         5472, 3648, PIX_MONO16, 16, 16, 255, 1957, 3, 2, 1, 0},
        {"PX_K0860M", 0xC004,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF62, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF16,
               0xFF15, 0xFF0D, 0xFF1F}),
         2592, 2056, PIX_MONO12, 16, 12, 4095, 179, 63, 1, 1, 30},
        {"PX_K0860C", 0xC005,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF62, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF16,
               0xFF15, 0xFF0D, 0xFF1F}),
         2592, 2056, PIX_BAYRG12, 16, 12, 4095, 179, 63, 1, 1, 30},
        {"PX_K0860N", 0xC006,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF62, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF16,
               0xFF15, 0xFF0D, 0xFF1F}),
         2592, 2056, PIX_BAYRG12, 16, 12, 4095, 179, 63, 1, 1, 30},
        {"PX_K4100M", 0xC007,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF15, 0xFF16,
               0xFF65, 0xFF0D, 0xFF62}),
         5472, 3648, PIX_MONO12, 16, 12, 255, 1957, 3, 2, 1, 0},
        {"PX_K4100C", 0xC008,
         With({0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF22, 0xFF21, 0xFF23, 0xFF17, 0xFF1C, 0xFF1D, 0xFF40, 0xFF15, 0xFF16,
               0xFF65, 0xFF0D, 0xFF62}),
         5472, 3648, PIX_BAYRG12, 16, 12, 255, 1957, 3, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        emu::UsbCameraConfig config;
        config.sensorType = c.type;
        Connect(c.product, config, c.type);
        // With the upper half in 0xFF22 left alone, this low half alone must give an exposure of
        // 5000 microseconds.
        model->SetRegister(0xFF21, 5000);
        model->SetRegister(0xFF17, 0x10042);  // only the low 16 bits are kept
        model->SetRegister(0xFF43, 77);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(ReadAddresses(), c.reads);
        EXPECT_EQ(camera->m_nMaxWidth, c.maxW);
        EXPECT_EQ(camera->m_nMaxHeight, c.maxH);
        EXPECT_EQ(camera->m_nSensorWidth, c.maxW);
        EXPECT_EQ(camera->m_nWidth, c.maxW);
        EXPECT_EQ(camera->m_nHeight, c.maxH);
        EXPECT_EQ(camera->m_nPixelFormat, c.pixelFormat);
        EXPECT_EQ(camera->m_nFramePixelFormat, c.pixelFormat);
        EXPECT_EQ(camera->m_nPixelBits, c.pixelBits);
        EXPECT_EQ(camera->m_nBitDepth, c.bitDepth);
        EXPECT_EQ(camera->m_nBlackLevelMax, c.black);
        EXPECT_EQ(camera->m_nAnalogGainMax, c.gainMax);
        EXPECT_EQ(camera->m_nDigitalGainMax, c.digitalMax);
        EXPECT_EQ(camera->m_nBinningModes, c.binningModes);
        EXPECT_EQ(camera->m_bHasDigitalGain, c.hasDigital);
        EXPECT_EQ(camera->m_nExposureMin, 155u);
        EXPECT_EQ(camera->m_nExposureMax, 0xFFFFFFu);
        EXPECT_EQ(camera->m_nExposureUs, 5000u);
        EXPECT_EQ(camera->m_nAnalogGain, 0x42);
        EXPECT_EQ(camera->m_nTriggerPulseWidth, 77u);
        EXPECT_EQ(camera->m_nTriggerMode, 0);
        // With the trigger mode at 0, the software flag depends on the sensor type: off for 0xC001
        // and 0xC004 to 0xC006, on for the other four.
        EXPECT_EQ(camera->m_bTriggerSoftware, c.type == 0xC001 || (c.type >= 0xC004 && c.type <= 0xC006) ? 0u : 1u);
        EXPECT_EQ(camera->m_nFrameRate, c.frameRate);
        camera.reset();
        emu::UsbBus::Instance().RemoveAll();
    }
}

// The common block does not depend on the type: an unrecognised one skips the type's own list and
// still reads these registers.
TEST_F(Sensor, UnknownSensorTypeReadsOnlyTheCommonRegisters)
{
    Connect("PX_K0860M", {}, 0xC000);
    camera->InitSensorDefaultParam();
    EXPECT_EQ(ReadAddresses(), kCommon);
}

TEST_F(Sensor, ReadBackEdgeCases)
{
    {
        // The same sensor type gave Mono16 with 16 bits in the table above, so the firmware
        // version takes part in the choice of the default format.
        SCOPED_TRACE("0xC003 firmware 0x1109: Mono12");
        emu::UsbCameraConfig config;
        config.firmware = 0x1109;
        Connect("PX_K4100M", config);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_nPixelFormat, PIX_MONO12);
        EXPECT_EQ(camera->m_nBitDepth, 12u);
        Disconnect();
    }
    // 0x1104 is the last release without horizontal mirroring and 0x1105 the first with it, so the
    // pair pins the comparison as strictly greater.
    for (uint16_t version : {0x1104, 0x1105}) {
        SCOPED_TRACE(version);
        emu::UsbCameraConfig config;
        config.release = version;
        Connect("PX_K4100C", config);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_bHasReverseX, version > 0x1104 ? 1u : 0u);
        Disconnect();
    }
    {
        // The width 1602 goes down to 1600, a multiple of 8, and binning halves the output to 800
        // by 544. The exposure is 0xFF22 as the upper 16 bits and 0xFF21 as the lower: 0x186A0 is
        // 100000. The trigger delay is joined the same way from 0xFF3F and 0xFF40: 2 and 5 give
        // 0x20005.
        SCOPED_TRACE("0xC001 1602 wide with 2x2 binning, exposure in two halves, trigger");
        Connect("PX_K0310M");
        model->SetRegister(0xFF11, 1602);
        model->SetRegister(0xFF65, 1);
        model->SetRegister(0xFF22, 1);
        model->SetRegister(0xFF21, 0x86A0);
        model->SetRegister(0xFF1D, 3);
        model->SetRegister(0xFF3F, 2);
        model->SetRegister(0xFF40, 5);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_nSensorWidth, 1600u);
        EXPECT_EQ(camera->m_nWidth, 800u);
        EXPECT_EQ(camera->m_nHeight, 544u);
        EXPECT_EQ(camera->m_nBinningMode, 1);
        EXPECT_EQ(camera->m_nExposureUs, 100000u);
        EXPECT_EQ(camera->m_nTriggerMode, 3);
        EXPECT_EQ(camera->m_bTriggerSoftware, 0u);
        EXPECT_EQ(camera->m_nTriggerDelay, 0x20005u);
        Disconnect();
    }
    {
        // 54 times 48 is 2592, the largest multiple not above 2600. With 0 in 0xFF62 the format,
        // the pixel bits and the bit depth all change to 8 bits together.
        SCOPED_TRACE("0xC005 2600 wide: multiple of 48; 8-bit output");
        Connect("PX_K0860C");
        model->SetRegister(0xFF11, 2600);
        model->SetRegister(0xFF62, 0);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_nSensorWidth, 2592u);
        EXPECT_EQ(camera->m_nPixelFormat, PIX_BAYRG8);
        EXPECT_EQ(camera->m_nPixelBits, 8u);
        EXPECT_EQ(camera->m_nBitDepth, 8u);
        Disconnect();
    }
    // On this type the register folds two settings into one number: 0 is off, 1 is triggered by
    // software, 2 is triggered with the software flag off. The mode is therefore 1 for both 1 and
    // 2, whereas 0xC001 above keeps the 3 it reads. Binning register 4 means mode 2, which divides
    // both sides by four: 5472 to 1368 and 3648 to 912.
    for (uint32_t trigger : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "0xC002 trigger register " << trigger);
        Connect("PX_K4100C");
        model->SetRegister(0xFF1D, trigger);
        model->SetRegister(0xFF65, 4);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_nTriggerMode, trigger ? 1 : 0);
        EXPECT_EQ(camera->m_bTriggerSoftware, trigger == 2 ? 0u : 1u);
        EXPECT_EQ(camera->m_nBinningMode, 2);
        EXPECT_EQ(camera->m_nWidth, 1368u);
        EXPECT_EQ(camera->m_nHeight, 912u);
        Disconnect();
    }
    {
        SCOPED_TRACE("a region beyond the sensor is held to the sensor");
        Connect("PX_K0860M");
        // A value this close to the 32-bit limit would wrap if something were added to it before
        // the comparison. It must end as the sensor's width, not as a small number.
        model->SetRegister(0xFF11, 0xFFFFFFF8);
        model->SetRegister(0xFF12, 99999);
        camera->InitSensorDefaultParam();
        EXPECT_EQ(camera->m_nSensorWidth, 2592u);
        EXPECT_EQ(camera->m_nSensorHeight, 2056u);
        Disconnect();
    }
}

TEST_F(Sensor, FailedReadsKeepTheDefaultAndLogTheirWord)
{
    // The faults hit one register at the start of the type's list, one at its end and the last
    // common one. The log lines for all three must appear, so a failed read does not end the
    // sequence.
    Connect("PX_K0860C");
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF11});
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF1F});
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF4D});
    // The register holds 12, yet the frame rate must stay 0: a refused read leaves the default in
    // place and takes nothing from the camera.
    model->SetRegister(0xFF1F, 12);
    camera->InitSensorDefaultParam();
    EXPECT_EQ(camera->m_nSensorWidth, 2592u);
    EXPECT_EQ(camera->m_nFrameRate, 0u);
    EXPECT_TRUE(Logged("ZKRUSB::InitCanonSensorDefaultParam--Get Sensor Width Failed !"));
    EXPECT_TRUE(Logged("ZKRUSB::InitCanonSensorDefaultParam--Get Sensor FrameRate Failed !"));
    EXPECT_TRUE(Logged("ZKRUSB::InitSonySensorDefaultParam--Get FLSAH Pulse Source Output Select Failed !"));
    Disconnect();

    // The function name at the front of a message does not follow the sensor type: this one camera
    // logs under both names in a single pass. The texts are compared word for word, so a change in
    // the plug-in's wording has to be made here too.
    Connect("PX_K4100C");
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF15});
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF1C});
    camera->InitSensorDefaultParam();
    EXPECT_TRUE(Logged("ZKRUSB::InitCanonSensorDefaultParam--Get Sensor HFlip Failed !"));
    EXPECT_TRUE(Logged("ZKRUSB::InitSonySensorDefaultParam--Get Sensor DigtitalGain Failed !"));
}

TEST_F(Sensor, BinningModes)
{
    // This type has no binning. The setter logs that and returns before any register write, and
    // the width keeps its value.
    Connect("PX_K0860M");
    camera->InitSensorDefaultParam();
    model->ClearRequests();
    camera->SetBinningMode(1);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(Logged("ZKRUSB::InitSonySensorDefaultParam--Set Sensor BINNINGMODE Not Support !"));
    EXPECT_EQ(camera->m_nWidth, 2592u);
    Disconnect();

    Connect("PX_K4100M");
    camera->InitSensorDefaultParam();
    model->ClearRequests();
    camera->m_nBinningMode = 2;
    camera->SetBinningMode(2);
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint32_t>>{{0xFF65, 4}}));
    EXPECT_EQ(camera->m_nWidth, 1368u);
    EXPECT_EQ(camera->m_nHeight, 912u);
    // The output size is worked out from the sensor region and not from the current output. Going
    // from mode 2 to mode 1 gives 5472 / 2 = 2736, not a further division of 1368.
    camera->m_nBinningMode = 1;
    camera->SetBinningMode(1);
    EXPECT_EQ(camera->m_nWidth, 2736u);
    camera->m_nBinningMode = 0;
    camera->SetBinningMode(0);
    EXPECT_EQ(camera->m_nWidth, 5472u);
    EXPECT_EQ(model->Register(0xFF65), 0u);
    Disconnect();

    // Values that are no binning mode never reach the camera or the object.
    Connect("PX_K4100M");
    camera->InitSensorDefaultParam();
    model->ClearRequests();
    // The 64-bit value has to be checked before it is narrowed. The low 16 bits of 0x10001 are 1
    // and the low 32 bits of 1 << 40 are 0, and both would pass as valid modes after a cast. 3 is
    // the first value above the highest mode.
    for (int64_t bad : {int64_t(-1), int64_t(3), int64_t(0x10001), int64_t(1) << 40}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(camera->SetBinningValue(bad), RESULT_REFUSED);
    }
    EXPECT_TRUE(model->Requests().empty());
    EXPECT_EQ(camera->m_nBinningMode, 0);
    EXPECT_EQ(camera->m_nWidth, 5472u);
    EXPECT_EQ(camera->SetBinningValue(1), RESULT_OK);
    EXPECT_EQ(camera->m_nWidth, 2736u);
    Disconnect();

    Connect("PX_K0310M");
    camera->InitSensorDefaultParam();
    camera->m_nSensorWidth = 1596;
    camera->SetBinningMode(1);
    EXPECT_EQ(camera->m_nWidth, 792u);  // 798 down to a multiple of 8
    EXPECT_EQ(model->Register(0xFF65), 1u);
}

TEST_F(Sensor, ImageSizeSetters)
{
    Connect("PX_K0310M");
    camera->InitSensorDefaultParam();
    model->ClearRequests();
    const uint64_t t0 = clock.NowMs();
    // Both values are refused before a request goes out, so they also add nothing to the 40 ms
    // measured from t0 further down.
    EXPECT_EQ(camera->SetImageWidth(15), RESULT_REFUSED);
    EXPECT_EQ(camera->SetImageHeight(7), RESULT_REFUSED);
    EXPECT_TRUE(model->Requests().empty());

    // With binning on, the caller gives output pixels and the sensor region is twice that. The
    // width 100 first goes down to 96, a multiple of 8, and then gives 192 sensor columns;
    // doubling first would give 200. The height 100 is kept and gives 200 lines. The sensor size
    // is written before the output size.
    camera->m_nBinningMode = 1;
    EXPECT_EQ(camera->SetImageWidth(100), RESULT_OK);
    EXPECT_EQ(camera->m_nSensorWidth, 192u);
    EXPECT_EQ(camera->m_nWidth, 96u);
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint32_t>>{{0xFF11, 192}, {0x0B61, 96}}));
    model->ClearRequests();
    EXPECT_EQ(camera->SetImageHeight(100), RESULT_OK);
    EXPECT_EQ(camera->m_nSensorHeight, 200u);
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint32_t>>{{0xFF12, 200}, {0x0B62, 100}}));
    EXPECT_EQ(clock.NowMs() - t0, 40u);  // four exchanges, no pause while idle

    // Past the sensor's edge: refused, nothing changes.
    camera->m_nOffsetY = 100;
    model->ClearRequests();
    EXPECT_EQ(camera->SetImageHeight(495), RESULT_REFUSED);
    EXPECT_EQ(camera->m_nSensorHeight, 200u);
    EXPECT_EQ(camera->m_nHeight, 100u);
    EXPECT_TRUE(model->Requests().empty());

    // The camera refuses: FAILED, and the object keeps mirroring the camera.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF11});
    EXPECT_EQ(camera->SetImageWidth(200), RESULT_FAILED);
    EXPECT_EQ(camera->m_nWidth, 96u);
    EXPECT_EQ(camera->m_nSensorWidth, 192u);
}

TEST_F(Sensor, SensorRegionSetters)
{
    Connect("PX_K4100M");
    camera->InitSensorDefaultParam();
    // The field is set directly, so the output size is still the unbinned one at this point.
    // SetSensorWidth recomputes both sides: the height becomes 1824 as well, though only the width
    // registers are written.
    camera->m_nBinningMode = 1;
    model->ClearRequests();
    EXPECT_EQ(camera->SetSensorWidth(4000), RESULT_OK);
    EXPECT_EQ(camera->m_nSensorWidth, 4000u);
    EXPECT_EQ(camera->m_nWidth, 2000u);
    EXPECT_EQ(camera->m_nHeight, 1824u);
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint32_t>>{{0xFF11, 4000}, {0x0B61, 2000}}));
    EXPECT_EQ(camera->SetSensorHeight(3000), RESULT_OK);
    EXPECT_EQ(camera->m_nHeight, 1500u);
    EXPECT_EQ(model->Register(0x0B62), 1500u);

    model->ClearRequests();
    // 5473 is one past the sensor and must be refused, not rounded down to 5472. 0xFFFFFFF8 is a
    // multiple of 8 that rounding leaves as it is, so it has to be caught by the bounds check.
    for (uint32_t bad : {0u, 5473u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(camera->SetSensorWidth(bad), RESULT_REFUSED);
    }
    EXPECT_EQ(camera->SetSensorHeight(3649), RESULT_REFUSED);
    EXPECT_TRUE(model->Requests().empty());
    // Here a write the camera declines also returns RESULT_REFUSED, where SetImageWidth returns
    // RESULT_FAILED. The stored height stays at 3000 either way.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF12});
    EXPECT_EQ(camera->SetSensorHeight(1000), RESULT_REFUSED);
    EXPECT_EQ(camera->m_nSensorHeight, 3000u);
}

TEST_F(Sensor, GeometryValuesAreRoundedPerSensorTypeAndBoundsChecked)
{
    // Widths go down to a multiple of 8, or of 48 on the PX_K0860M: 1001 becomes 1000 there and 20
    // times 48 = 960 here. Heights are rounded on the PX_K0310M, where 1003 becomes 1000, and kept
    // as given on the other two products. The refused values -8, 1 << 40 and 0x7FFFFFF8 are
    // multiples of 8, so rounding does not change them and the range check alone has to stop them.
    struct Case {
        const char* product;
        uint32_t paramId;
        int64_t value;
        RESULT_CODE result;
        uint32_t sensorWidth, sensorHeight;
    } cases[] = {
        {"PX_K0310M", usbcam::kParamWidth, 1001, RESULT_OK, 1000, 1088},
        {"PX_K0310M", usbcam::kParamHeight, 1001, RESULT_OK, 1600, 1000},
        {"PX_K0310M", usbcam::kParamSensorWidth, 1001, RESULT_OK, 1000, 1088},
        {"PX_K0310M", usbcam::kParamSensorHeight, 1003, RESULT_OK, 1600, 1000},
        {"PX_K0860M", usbcam::kParamWidth, 1001, RESULT_OK, 960, 2056},
        {"PX_K0860M", usbcam::kParamSensorWidth, 1001, RESULT_OK, 960, 2056},
        {"PX_K0860M", usbcam::kParamHeight, 1001, RESULT_OK, 2592, 1001},
        {"PX_K4100C", usbcam::kParamWidth, 1003, RESULT_OK, 1000, 3648},
        {"PX_K4100C", usbcam::kParamSensorHeight, 1003, RESULT_OK, 5472, 1003},
        {"PX_K0310M", usbcam::kParamWidth, -8, RESULT_REFUSED, 1600, 1088},
        {"PX_K0310M", usbcam::kParamHeight, -1, RESULT_REFUSED, 1600, 1088},
        {"PX_K0310M", usbcam::kParamSensorWidth, int64_t(1) << 40, RESULT_REFUSED, 1600, 1088},
        {"PX_K0310M", usbcam::kParamWidth, 0x7FFFFFF8, RESULT_REFUSED, 1600, 1088},
        {"PX_K0310M", 0x1113, 16, RESULT_NOT_SUPPORTED, 1600, 1088},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " " << std::hex << c.paramId << std::dec << " = " << c.value);
        Connect(c.product);
        camera->InitSensorDefaultParam();
        model->ClearRequests();
        // Binning is off after the defaults, so an image width and a sensor width give the same
        // sensor region, and both kinds of parameter can be checked through the sensor fields.
        EXPECT_EQ(camera->SetGeometryValue(c.paramId, c.value), c.result);
        EXPECT_EQ(camera->m_nSensorWidth, c.sensorWidth);
        EXPECT_EQ(camera->m_nSensorHeight, c.sensorHeight);
        if (c.result != RESULT_OK) {
            EXPECT_TRUE(model->Requests().empty());
        }
        Disconnect();
    }
}

TEST_F(Sensor, SettersPauseARunningCaptureAndLeaveItRunning)
{
    Connect("PX_K0310M");
    camera->InitSensorDefaultParam();
    // Serve is not called in this test and no capture thread runs, so the setters have to finish
    // without an answer from one.
    ASSERT_EQ(camera->acquisition.Start(), RESULT_OK);
    // Whether the capture was paused whenever a register command reached the camera.
    std::atomic<int> commands{0}, pausedCommands{0};
    model->OnRequest([&](const emu::UsbRequest& r) {
        // Request 0x01 going out is a register command. Replies and other requests are left out,
        // so the two counters compare like with like.
        if (r.kind == emu::UsbRequest::Kind::ControlOut && r.request == 0x01) {
            ++commands;
            pausedCommands += camera->GeometryPaused() ? 1 : 0;
        }
    });
    const struct {
        const char* what;
        std::function<RESULT_CODE()> set;
        RESULT_CODE result;
    } setters[] = {
        {"image width", [&] { return camera->SetImageWidth(800); }, RESULT_OK},
        {"image height", [&] { return camera->SetImageHeight(600); }, RESULT_OK},
        {"sensor width", [&] { return camera->SetSensorWidth(1200); }, RESULT_OK},
        {"sensor height", [&] { return camera->SetSensorHeight(1000); }, RESULT_OK},
        {"past the edge", [&] { return camera->SetImageWidth(1608); }, RESULT_REFUSED},
    };
    // The refused setter is held to the same end state as the others: still acquiring and no
    // longer paused. A path that returned early without ending the pause would fail here.
    for (const auto& s : setters) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.set(), s.result);
        EXPECT_TRUE(camera->acquisition.Acquiring());
        EXPECT_FALSE(camera->GeometryPaused());
    }
    // Without this check the equality below would also hold at zero commands and prove nothing.
    EXPECT_GT(commands.load(), 0);
    EXPECT_EQ(pausedCommands.load(), commands.load());

    // A stop during the pause stays a stop: the setter never writes the acquisition flag.
    model->OnRequest([&](const emu::UsbRequest&) {
        camera->acquisition.Stop(std::chrono::milliseconds(0), std::chrono::milliseconds(0), {});
    });
    EXPECT_EQ(camera->SetImageWidth(640), RESULT_OK);
    EXPECT_FALSE(camera->acquisition.Acquiring());
    // The handler uses the fixture's camera, so it is removed before teardown can send further
    // requests.
    model->OnRequest(nullptr);
}

// The pause is a handshake: a setter writes the camera only once the capture thread has answered
// between two frames, however long its read takes (longer here than the nudge's interval), and
// the capture thread starts no read until the setter is done.
TEST_F(Sensor, SettersWriteOnlyWhileTheCaptureThreadIsBetweenFrames)
{
    Connect("PX_K0310M");
    camera->InitSensorDefaultParam();
    usbcam::CZKRUSBAcquisition& acquisition = camera->acquisition;
    // Serve tells the acquisition that a capture thread exists, so a setter has to wait for its
    // answer. It is withdrawn below only after the thread has been joined.
    acquisition.Serve(true);
    ASSERT_EQ(acquisition.Start(), RESULT_OK);
    std::atomic<bool> reading{false}, run{true};
    std::atomic<int> reads{0};
    std::thread capture([&] {
        while (run) {
            // BeginPass is the point between two frames where the thread can answer a pause. While
            // it returns false no read may start, and the short sleep keeps the loop from
            // spinning.
            if (!acquisition.BeginPass()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            reading = true;
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * usbcam::kGeometryPauseNudgeMs / 2));
            // This must be cleared before the next BeginPass. Otherwise a setter released there
            // could see the flag still up and be counted as writing during a read.
            reading = false;
        }
    });
    // No early return: the capture thread is joined below.
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return reads > 0; })) << "the capture thread never read";
    std::atomic<int> commands{0}, duringRead{0};
    model->OnRequest([&](const emu::UsbRequest& r) {
        if (r.kind == emu::UsbRequest::Kind::ControlOut && r.request == 0x01) {
            ++commands;
            duringRead += reading ? 1 : 0;
        }
    });
    EXPECT_EQ(camera->SetImageWidth(800), RESULT_OK);
    EXPECT_EQ(camera->SetSensorHeight(1000), RESULT_OK);
    // The handler holds references to the two local counters, so it has to go before they leave
    // scope.
    model->OnRequest(nullptr);
    // The flag is cleared first, so that the loop ends at its next check once Shutdown has been
    // called and the join can return.
    run = false;
    acquisition.Shutdown();
    capture.join();
    acquisition.Serve(false);
    EXPECT_GT(commands.load(), 0);
    EXPECT_EQ(duringRead.load(), 0) << "register writes while the capture thread was reading";
}
} // namespace

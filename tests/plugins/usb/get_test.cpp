// Parameter gets: what each value type receives, the measured rates and their texts, the pixel
// format names, the frame rate read from the camera, and the SDK values.
#include <cmath>

#include "param_fixture.h"

using namespace zkr;
using namespace zkr::usbcam;
using emu::ControlFault;

namespace {

// Checks parameter gets at two levels: GetRaw shows the result code and exactly what happened to
// the caller's buffer, while the inherited helpers return just the value or text. Tests open an
// emulated camera, preset fields of `device` directly, then compare the answers and, where it
// matters, the requests that reached the emulated camera.
class ParamGet : public test::ParamTest {
protected:
    // The buffer is passed on as it is, so a caller can fill it with a marker first and tell an
    // untouched buffer from one that was written.
    RESULT_CODE GetRaw(uint32_t id, void* buffer, uint32_t type)
    {
        PARAM_ITEM item = Item(id);
        return device->ParamGetValue(&item, buffer, type);
    }
    // Two markers keep the outcomes apart: -2 means the get was refused, -1 means it succeeded
    // without writing the float.
    float GetFloat(uint32_t id)
    {
        float f = -1.0f;
        return GetRaw(id, &f, VALUE_FLOAT) == RESULT_OK ? f : -2.0f;
    }
};

TEST_F(ParamGet, EachTypeGetsItsOwnAnswerOrItsPreset)
{
    Open("PX_K0310M");
    // Makes the expected integer 1, which differs from both the marker and the preset 0.
    device->SetAcquiring(true);
    uint32_t i = 0xDEADBEEF;
    EXPECT_EQ(GetRaw(kSdkAcquisition, &i, VALUE_INT), RESULT_OK);
    EXPECT_EQ(i, 1u);
    float f = -1.0f;
    EXPECT_EQ(GetRaw(kSdkAcquisition, &f, VALUE_FLOAT), RESULT_OK);
    // An integer-only value still answers OK for the other types: the float receives its preset 0,
    // and the text buffer is not touched.
    EXPECT_EQ(f, 0.0f);
    char text[8] = "intact";
    EXPECT_EQ(GetRaw(kSdkAcquisition, text, VALUE_STRING), RESULT_OK);
    EXPECT_STREQ(text, "intact");

    // Not served: the number types hold their preset 0.
    i = 0xDEADBEEF;
    EXPECT_EQ(GetRaw(kParamBlackLevel, &i, VALUE_INT), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(i, 0u);
    f = -1.0f;
    EXPECT_EQ(GetRaw(0x7777, &f, VALUE_FLOAT), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(f, 0.0f);

    // Unknown types and null buffers are refused with nothing written.
    i = 0xDEADBEEF;
    // The marker survives, so the type is checked before the preset 0 is written.
    EXPECT_EQ(GetRaw(kParamWidth, &i, 3), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(i, 0xDEADBEEF);
    EXPECT_EQ(GetRaw(kParamWidth, nullptr, VALUE_INT), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(device->ParamGetValue(nullptr, &i, VALUE_INT), RESULT_INVALID_PARAMETER);

    EXPECT_EQ(Get(kParamWidth), 1600u);
    // The 63 '#' characters are the helper's own filling, returned when the get writes no text.
    EXPECT_EQ(GetText(kParamWidth), std::string(63, '#')); // no text for a number
    EXPECT_EQ(GetText(kParamExposureAuto), "Off");
    EXPECT_EQ(Get(kParamGainAuto), 0u);
    EXPECT_EQ(Get(kParamUserSetLoad), 0u);
    EXPECT_EQ(Get(kParamHeightMax), 1088u);
    // The gets above are answered from state the plug-in holds, with no control request to the
    // camera.
    EXPECT_TRUE(model->Requests().empty());
}

TEST_F(ParamGet, MeasuredRatesAsNumberTextAndFloat)
{
    Open("PX_K0310M");
    // The rate the 1 s timer measured: `frames` counted over `ms`.
    const auto measured = [&](uint32_t frames, double ms) {
        // Restart at 0 ms and one Tick at `ms` make a single interval, so the rate is frames *
        // 1000 / ms with no real waiting.
        device->m_Fps.Restart(0);
        for (uint32_t i = 0; i < frames; ++i)
            device->m_Fps.Count();
        device->m_Fps.Tick(ms);
    };
    // 129 frames in 10 s is 12.9 per second: the integer is cut to 12, not rounded to 13, and the
    // text has two decimals.
    measured(129, 10000);
    EXPECT_EQ(Get(kParamAcquisitionRate), 12u);
    EXPECT_EQ(GetText(kParamAcquisitionRate), "12.90");
    EXPECT_FLOAT_EQ(GetFloat(kParamAcquisitionRate), 12.9f);

    // 59 frames in 2 s is 29.5 per second, times 1000 bytes gives 29500. Using a rate already cut
    // to 29 would give 29000.
    measured(59, 2000);
    device->m_FrameInfo.Size = 1000;
    EXPECT_EQ(Get(kParamBandwidth), 29500u);
    EXPECT_EQ(GetText(kParamBandwidth), "29500.00");
    EXPECT_FLOAT_EQ(GetFloat(kParamBandwidth), 29500.0f);

    // Far beyond 32 bits, the integer answer saturates.
    device->m_FrameInfo.Size = 0xFFFFFFFF;
    // 100000 frames per second times 4294967295 bytes is about 4.29e14. The text is not saturated
    // to 32 bits by this check; it only has to leave room for its terminator.
    measured(100000, 1000);
    EXPECT_EQ(Get(kParamBandwidth), 0xFFFFFFFFu);
    EXPECT_LT(GetText(kParamBandwidth).size(), kValueTextBytes);

    device->m_nFrameCounter = 77;
    EXPECT_EQ(Get(kParamBlockCount), 77u);
}

TEST_F(ParamGet, PixelFormatNames)
{
    struct Case {
        uint32_t code;
        const char* name;
    } cases[] = {
        {PIX_MONO8, "Mono8"},        {PIX_MONO10, "Mono10"},       {PIX_MONO12, "Mono12"},
        {PIX_MONO14, "Mono14"},      {PIX_MONO16, "Mono16"},       {PIX_BAYBG8, "BayerBG8"},
        {PIX_BAYGR8, "BayerGR8"},    {PIX_BAYRG8, "BayerRG8"},     {PIX_BAYGB8, "BayerGB8"},
        {PIX_BAYBG10, "BayerBG10"},  {PIX_BAYGR10, "BayerGR10"},   {PIX_BAYRG10, "BayerRG10"},
        {PIX_BAYGB10, "BayerGB10"},  {PIX_BAYBG12, "BayerBG12"},   {PIX_BAYGR12, "BayerGR12"},
        {PIX_BAYRG12, "BayerRG12"},  {PIX_BAYGB12, "BayerGB12"},
    };
    Open("PX_K0310M");
    for (const Case& c : cases) {
        // Set directly, so one camera model covers formats it need not offer itself. The integer
        // get returns the code unchanged.
        device->m_nPixelFormat = c.code;
        EXPECT_EQ(GetText(kParamPixelFormat), c.name);
        EXPECT_EQ(Get(kParamPixelFormat), c.code);
    }
    device->m_nPixelFormat = PIX_RGB8; // no name: the text is left as it was
    EXPECT_EQ(GetText(kParamPixelFormat), std::string(63, '#'));

    // Two adjacent firmware versions pin the boundary for this model: 0x110A opens as Mono16,
    // 0x1109 as Mono12.
    emu::UsbCameraConfig config;
    config.firmware = 0x110A;
    Open("PX_K4100M", config);
    EXPECT_EQ(GetText(kParamPixelFormat), "Mono16");
    config.firmware = 0x1109;
    Open("PX_K4100M", config);
    EXPECT_EQ(GetText(kParamPixelFormat), "Mono12");
}

TEST_F(ParamGet, FrameRateComesFromTheCameraWhereItHasTheRegister)
{
    emu::UsbCameraConfig config;
    config.frameRate = 45;
    Open("PX_K0310M", config);
    // Clearing the cached rate proves that the 45 was read from the camera; the get also stores it
    // back.
    device->m_nFrameRate = 0;
    EXPECT_EQ(Get(kParamAcquisitionFrameRate), 45u);
    EXPECT_EQ(device->m_nFrameRate, 45u);
    EXPECT_EQ(GetText(kParamAcquisitionFrameRate), std::string(63, '#'));

    // With the register read refused, the get yields 0 and logs the failure, but the cached 45 is
    // kept.
    model->InjectControlFault({ControlFault::Kind::Refuse, 0x01, 0xFF1F});
    EXPECT_EQ(Get(kParamAcquisitionFrameRate), 0u);
    EXPECT_TRUE(Logged("ZKRUSB::InitCanonSensorDefaultParam--Get Sensor FrameRate Failed !"));
    EXPECT_EQ(device->m_nFrameRate, 45u);

    // Without the register the rate paces the capture in software.
    device->m_nSensorType = 0xC000;
    model->ClearRequests();
    // 25 frames per second gives a period of 1000000 / 25 = 40000 us. A rate of 0 has no period:
    // it is accepted and reads back as 0, while the last period stays.
    EXPECT_EQ(Set(kParamAcquisitionFrameRate, 25), RESULT_OK);
    EXPECT_EQ(device->m_fFramePeriodUs, 40000.0f);
    EXPECT_EQ(Set(kParamAcquisitionFrameRate, 0), RESULT_OK);
    EXPECT_EQ(device->m_fFramePeriodUs, 40000.0f);
    EXPECT_EQ(Get(kParamAcquisitionFrameRate), 0u);
    // Neither the sets nor the get may reach the camera on this path.
    EXPECT_TRUE(model->Requests().empty());
}

} // namespace

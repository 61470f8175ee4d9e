// Parameter set and get of the USB3 device object: each identifier mapped onto the camera's
// registers and the sensor state, and the SDK identifiers that reach a plug-in. A register-backed
// member changes only after the camera accepted the write; a refused value changes nothing.
#include "CZKRUSB_Param.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "BulkTimeout.h"
#include "ParamIds.h"
#include "ZKR_Log4z.h"
#include "zkr/os/clock.h"

namespace zkr::usbcam {
namespace {

constexpr int64_t kUint32Max = UINT32_MAX;
constexpr int64_t kUint16Max = UINT16_MAX;

bool Within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

bool IsCommand(uint32_t id) { return id == kParamTriggerSoftware || id == kParamUserSetLoad || id == kParamUserSetSave; }

// The sensors whose binning register the camera takes.
bool CameraBins(uint32_t t) { return t == 0xC001 || t == 0xC003 || t == 0xC007; }

bool IsRegisterFrameRateSensor(uint32_t t) { return t >= 0xC001 && t <= 0xC008; }

// The Bayer phase follows a horizontal flip on these colour sensors.
bool IsFlipPhaseSensor(uint32_t t) { return t == 0xC002 || t == 0xC005 || t == 0xC008; }

// A measured rate as an integer: truncated toward zero, within 32 bits.
uint32_t TruncatedCount(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 4294967295.0f)
        return UINT32_MAX;
    return uint32_t(value);
}

const char* BinningArithmeticText(uint32_t mode)
{
    switch (mode) {
    case 1: return "DivideByTwo";
    case 2: return "DivideByFour";
    case 3: return "DivideByEight";
    default: return "Sum";
    }
}

const char* BinningText(uint32_t mode)
{
    switch (mode) {
    case 1: return "2x2Binning";
    case 2: return "4x4Binning";
    default: return "NoBinning";
    }
}

const char* SonyTriggerSourceText(int32_t mode)
{
    switch (mode) {
    case 1: return "Software";
    case 2: return "TriggerLine0";
    case 3: return "TriggerStartContinuous";
    case 4: return "ContinuousWithTriggerFlag";
    default: return "Continuous";
    }
}

} // namespace

const CZKRUSBParam::RegisterParam* CZKRUSBParam::FindRegisterParam(uint32_t id)
{
    static const RegisterParam kRows[] = {
        {kParamReverseY, 0xFF16, &CZKRUSBParam::m_nReverseY, 0, 1, false, RESULT_REFUSED},
        {kParamTriggerDelay, 0xFF40, &CZKRUSBParam::m_nTriggerDelay, 0, 0x7FFFFFFF, false, RESULT_REFUSED},
        {kParamSensorExposureTimeRaw, 0xFF23, &CZKRUSBParam::m_nExposureLines, 1, kUint32Max, false, RESULT_FAILED},
        {kParamIOControlTriggerDebounce, 0xFF45, &CZKRUSBParam::m_nTriggerDebounce, 0, kUint16Max, false, RESULT_FAILED},
        {kParamIOControlTriggerPulseWidth, 0xFF43, &CZKRUSBParam::m_nTriggerPulseWidth, 0, kUint16Max, false,
         RESULT_FAILED},
        {kParamIOControlTriggerInterval, 0xFF44, &CZKRUSBParam::m_nTriggerPulseInterval, 0, kUint16Max, false,
         RESULT_FAILED},
        {kParamIOControlTriggerPolarity, 0xFF42, &CZKRUSBParam::m_nTriggerPolarity, INT64_MIN, INT64_MAX, true,
         RESULT_FAILED},
        {kParamIOControlStrobeEnable, 0xFF4D, &CZKRUSBParam::m_nStrobeEnable, INT64_MIN, INT64_MAX, true, RESULT_FAILED},
        {kParamIOControlStrobeWidth, 0xFF4B, &CZKRUSBParam::m_nStrobeWidth, 0, kUint16Max, false, RESULT_FAILED},
        {kParamIOControlStrobeDelay, 0xFF4C, &CZKRUSBParam::m_nStrobeDelay, 0, kUint16Max, false, RESULT_FAILED},
        {kParamIOControlStrobePolarity, 0xFF4A, &CZKRUSBParam::m_nStrobePolarity, INT64_MIN, INT64_MAX, true,
         RESULT_FAILED},
    };
    for (const RegisterParam& row : kRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

RESULT_CODE CZKRUSBParam::ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType)
{
    if (m_bLost)
        return RESULT_INVALID_STATE;
    if (pItem == nullptr)
        return RESULT_INVALID_PARAMETER;
    const uint32_t id = uint32_t(pItem->lParamID);
    ParamInput in;
    // A command takes no value: a null one is as good as any, of a known type.
    if (pValue == nullptr && IsCommand(id) && valueType <= VALUE_STRING)
        return SetValue(id, in);
    if (const RESULT_CODE r = ReadParamInput(pValue, valueType, in); r != RESULT_OK)
        return r;
    return SetValue(id, in);
}

RESULT_CODE CZKRUSBParam::ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType)
{
    if (m_bLost)
        return RESULT_INVALID_STATE;
    if (pItem == nullptr || pValue == nullptr || valueType > VALUE_STRING)
        return RESULT_INVALID_PARAMETER;
    ParamOutput out(pValue, valueType);
    return GetValue(uint32_t(pItem->lParamID), out);
}

RESULT_CODE CZKRUSBParam::SetValue(uint32_t id, const ParamInput& in)
{
    // Identifiers that take no value, or read their text themselves.
    switch (id) {
    case kParamSensorShutterMode:
    case kParamDecimationHorizontal:
    case kParamDecimationVertical:
    case kParamPixelFormat:
    case kParamTestPattern:
    case kParamTriggerActivation:
    case kParamExposureMode:
        return RESULT_OK;
    case kParamBinningHorizontalMode:
    case kParamBinningVerticalMode: {
        const int64_t mode =
            EnumChoice(in, {{"Sum", 0}, {"DivideByTwo", 1}, {"DivideByFour", 2}, {"DivideByEight", 3}}).value_or(0);
        m_nBinningArithmeticMode = uint16_t(Within(mode, 1, 3) ? mode : 0);
        return RESULT_OK;
    }
    case kParamBinningHorizontal:
    case kParamBinningVertical:
        return SetBinning(in);
    case kParamTriggerMode:
        return SetTriggerMode(in);
    case kParamTriggerSoftware:
        // While acquiring in software-trigger mode each trigger answered OK is owed a frame, or
        // refused when too many are owed already.
        if (m_nTriggerMode == 1 && m_bTriggerSoftware == 1) {
            if (const RESULT_CODE r = m_Acquisition.PostTrigger(); r != RESULT_INVALID_STATE)
                return r;
        }
        WriteFPGA(0x0B69, 1, m_nWriteSettle);
        return RESULT_OK;
    case kParamUserSetLoad:
    case kParamUserSetSave:
        return SetUserSet(id, 0);
    default:
        break;
    }

    std::optional<int64_t> value;
    switch (id) {
    case kParamTriggerSource:
        value = m_nSensorType == 0xC001 ? EnumChoice(in, {{"Continuous", 0},
                                                          {"Software", 1},
                                                          {"TriggerLine0", 2},
                                                          {"ExternalTrigger", 2},
                                                          {"TriggerStartContinuous", 3},
                                                          {"ContinuousWithTriggerFlag", 4}})
                                        : EnumChoice(in, {{"Software", 0}, {"TriggerLine0", 1}, {"ExternalTrigger", 1}});
        break;
    case kParamGainSelector:
        value = EnumChoice(in, {{"Analog", 0}, {"Digital", 1}});
        break;
    case kParamUserSetSelector:
    case kParamUserSetDefault:
        value = EnumChoice(in, {{"Default", 0}, {"UserSet1", 1}, {"UserSet2", 2}});
        break;
    default:
        value = EnumChoice(in, {});
        break;
    }
    if (!value)
        return RESULT_INVALID_PARAMETER;
    const int64_t v = *value;

    if (id < kSdkIdLimit)
        return SetSdkValue(id, v);
    if (const RegisterParam* row = FindRegisterParam(id))
        return SetRegisterParam(*row, v);
    switch (id) {
    case kParamSensorWidth:
    case kParamSensorHeight:
    case kParamWidth:
    case kParamHeight:
        return SetGeometryValue(id, v);
    case kParamOffsetX:
    case kParamOffsetY:
        return SetOffset(id == kParamOffsetX, v);
    case kParamReverseX:
        return SetReverseX(v);
    case kParamAcquisitionFrameRate:
        return SetFrameRate(v);
    case kParamTriggerSource:
        return SetTriggerSource(v);
    case kParamExposureTime:
        return SetExposureTime(v);
    case kParamGainSelector:
        m_nGainSelector = uint32_t(v & 1);
        return RESULT_OK;
    case kParamGain:
        return SetGain(m_nGainSelector == 1, v);
    case kParamSensorGainDigitalRaw:
        return SetGain(true, v);
    case kParamUserSetSelector:
    case kParamUserSetDefault:
        return SetUserSet(id, v);
    default:
        return RESULT_NOT_SUPPORTED;
    }
}

RESULT_CODE CZKRUSBParam::SetRegisterParam(const RegisterParam& row, int64_t v)
{
    if (!Within(v, row.min, row.max))
        return RESULT_REFUSED;
    const uint32_t word = row.bit ? uint32_t(v & 1) : uint32_t(v);
    if (!WriteFPGA(row.address, word, m_nWriteSettle))
        return row.refused;
    this->*row.member = word;
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetSdkValue(uint32_t id, int64_t v)
{
    switch (id) {
    case kSdkLogFile:
    case kSdkTrace:
        if (m_pLog != nullptr)
            (id == kSdkLogFile ? m_pLog->m_bLogFile : m_pLog->m_bTrace) = v == 1 ? 1 : 0;
        return RESULT_OK;
    case kSdkDisplayEnable:
        m_bDisplayEnable = v == 1 ? 1 : 0;
        return RESULT_OK;
    case kSdkDisplayWindow:
        m_nDisplayWindow = v;
        return RESULT_OK;
    case kSdkDisplayVSync:
        m_bDisplayVSync = v == 1 ? 1 : 0;
        return RESULT_OK;
    case kSdkDisplayWidth:
    case kSdkDisplayHeight:
    case kSdkDisplayX:
    case kSdkDisplayY: {
        if (!Within(v, INT32_MIN, INT32_MAX))
            return RESULT_REFUSED;
        int32_t* const slot[] = {&m_nDisplayWidth, &m_nDisplayHeight, &m_nDisplayX, &m_nDisplayY};
        *slot[id - kSdkDisplayWidth] = int32_t(v);
        return RESULT_OK;
    }
    default:
        return RESULT_NOT_SUPPORTED;
    }
}

RESULT_CODE CZKRUSBParam::SetOffset(bool x, int64_t value)
{
    const uint32_t max = x ? m_nMaxWidth : m_nMaxHeight;
    if (!Within(value, 0, max))
        return RESULT_REFUSED;
    uint32_t offset = uint32_t(value);
    if (m_nSensorType == 0xC001)
        offset -= offset % (x ? 8 : 16);
    // The region stays on the sensor, as the size setters keep it against the offset.
    if (uint64_t(offset) + (x ? m_nSensorWidth : m_nSensorHeight) > max)
        return RESULT_REFUSED;
    const uint16_t address = x ? 0xFF13 : 0xFF14;
    if (!WriteFPGA(address, offset, m_nWriteSettle))
        return RESULT_REFUSED;
    // The camera reports the offset it took; it feeds size arithmetic, so never past the sensor.
    uint32_t taken = 0;
    if (ReadFPGA(address, &taken, m_nReadSettle))
        (x ? m_nOffsetX : m_nOffsetY) = std::min(taken, max);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetBinning(const ParamInput& in)
{
    const int64_t mode = EnumChoice(in, {{"NoBinning", 0}, {"2x2Binning", 1}, {"4x4Binning", 2}}).value_or(0);
    // A mode the sensor does not offer would leave the object's binning factor off the camera's.
    if (!Within(mode, 0, std::max(m_nBinningModes, 0)))
        return RESULT_REFUSED;
    // Where the camera cannot bin, the mode it is in is all there is: asking for it is no change.
    if (mode == m_nBinningMode && (m_nBinningModes <= 0 || !CameraBins(m_nSensorType)))
        return RESULT_OK;
    return SetBinningValue(mode);
}

RESULT_CODE CZKRUSBParam::SetReverseX(int64_t value)
{
    if (!Within(value, 0, 1))
        return RESULT_REFUSED;
    if (!WriteFPGA(0xFF15, uint32_t(value), m_nWriteSettle))
        return RESULT_REFUSED;
    m_nReverseX = uint32_t(value);
    if (IsFlipPhaseSensor(m_nSensorType)) {
        const auto format = [this](uint32_t pixelFormat, uint32_t bits, uint32_t depth) {
            m_nPixelFormat = m_nFramePixelFormat = pixelFormat;
            m_nPixelBits = bits;
            m_nBitDepth = depth;
        };
        if (m_nBitDepth == 8)
            format(value ? PIX_BAYGR8 : PIX_BAYRG8, 8, 8);
        else if (m_nBitDepth == 12)
            format(value ? PIX_BAYGR12 : PIX_BAYRG12, 16, 12);
    }
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetFrameRate(int64_t value)
{
    if (!Within(value, 0, 100000))
        return RESULT_REFUSED;
    const uint32_t rate = uint32_t(value);
    if (IsRegisterFrameRateSensor(m_nSensorType)) {
        if (!WriteFPGA(0xFF1F, rate, m_nWriteSettle))
            return RESULT_REFUSED;
        m_nFrameRate = rate;
        return RESULT_OK;
    }
    m_nFrameRate = rate;
    if (rate != 0)
        m_fFramePeriodUs = float(1000000 / rate);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetTriggerMode(const ParamInput& in)
{
    const bool on = EnumChoice(in, {{"Off", 0}, {"On", 1}}).value_or(0) == 1;
    const uint32_t word = on ? (m_bTriggerSoftware == 1 ? 1 : 2) : 0;
    if (!WriteFPGA(0xFF1D, word, m_nWriteSettle))
        return RESULT_FAILED;
    // 0xC001 keeps the register's own value as its trigger mode.
    m_nTriggerMode = m_nSensorType == 0xC001 ? int32_t(word) : on ? 1 : 0;
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetTriggerSource(int64_t value)
{
    if (value < 0 || value > kUint32Max)
        return RESULT_REFUSED;
    if (m_nSensorType == 0xC001) {
        if (value > 5)
            return RESULT_NOT_SUPPORTED;
        if (!WriteFPGA(0xFF1D, uint32_t(value), m_nWriteSettle))
            return RESULT_FAILED;
        m_bTriggerSoftware = value == 1 ? 1 : 0;
        m_nTriggerMode = int32_t(value);
        return RESULT_OK;
    }
    const uint32_t software = value == 0 ? 1 : 0;
    // With the trigger off only the choice is kept; the register follows at the next TriggerMode.
    if (m_nTriggerMode != 0 && !WriteFPGA(0xFF1D, software ? 1 : 2, m_nWriteSettle))
        return RESULT_FAILED;
    m_bTriggerSoftware = software;
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetExposureTime(int64_t value)
{
    if (!Within(value, 1, kUint32Max))
        return RESULT_REFUSED;
    const uint32_t us = uint32_t(value);
    // Both halves, low then high, as the reconnection writes them: a high half the camera kept
    // from before (after a replug it holds anything) would otherwise add to the new time.
    if (!WriteFPGA(0xFF21, us & 0xFFFF, m_nWriteSettle) || !WriteFPGA(0xFF22, us >> 16, m_nWriteSettle))
        return RESULT_REFUSED;
    m_nExposureUs = us;
    SetBulkTimeout(BulkTimeoutMs(m_nBulkTimeout, us));
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetGain(bool digital, int64_t value)
{
    const uint32_t min = digital ? m_nDigitalGainMin : m_nAnalogGainMin;
    const uint32_t max = std::min<uint32_t>(digital ? m_nDigitalGainMax : m_nAnalogGainMax, UINT16_MAX);
    if (!Within(value, min, max))
        return RESULT_REFUSED;
    if (!WriteFPGA(digital ? 0xFF1C : 0xFF17, uint32_t(value), m_nWriteSettle))
        return RESULT_FAILED;
    (digital ? m_nDigitalGain : m_nAnalogGain) = uint16_t(value);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::SetUserSet(uint32_t id, int64_t value)
{
    switch (id) {
    case kParamUserSetSelector:
        if (!Within(value, 0, 2))
            return RESULT_REFUSED;
        m_nUserSetSelector = uint8_t(value);
        return RESULT_OK;
    case kParamUserSetLoad:
        if (m_nUserSetSelector > 2)
            return RESULT_REFUSED;
        if (!WriteFPGA(0xFF0C, m_nUserSetSelector, kUserSetLoadSettleMs))
            return RESULT_FAILED;
        zkr::os::SleepMs(kUserSetLoadPauseMs);
        InitSensorDefaultParam();
        // The loaded exposure may need a longer wait for each frame.
        SetBulkTimeout(BulkTimeoutMs(m_nBulkTimeout, m_nExposureUs));
        return RESULT_OK;
    case kParamUserSetSave:
        if (m_nUserSetSelector > 2)
            return RESULT_REFUSED;
        return WriteFPGA(0xFF0B, m_nUserSetSelector, m_nWriteSettle) ? RESULT_OK : RESULT_FAILED;
    default: // UserSetDefault
        if (!Within(value, 0, 2))
            return RESULT_REFUSED;
        if (!WriteFPGA(0xFF0D, uint32_t(value), m_nWriteSettle))
            return RESULT_FAILED;
        m_nPowerOnUserSet = uint8_t(value);
        return RESULT_OK;
    }
}

RESULT_CODE CZKRUSBParam::GetValue(uint32_t id, ParamOutput& out)
{
    if (id < kSdkIdLimit)
        return GetSdkValue(id, out);
    if (const RegisterParam* row = FindRegisterParam(id)) {
        out.Int(this->*row->member);
        return RESULT_OK;
    }
    switch (id) {
    case kParamSensorWidth: out.Int(m_nSensorWidth); break;
    case kParamSensorHeight: out.Int(m_nSensorHeight); break;
    case kParamWidthMax: out.Int(m_nMaxWidth); break;
    case kParamHeightMax: out.Int(m_nMaxHeight); break;
    case kParamWidth: out.Int(m_nWidth); break;
    case kParamHeight: out.Int(m_nHeight); break;
    case kParamOffsetX: out.Int(m_nOffsetX); break;
    case kParamOffsetY: out.Int(m_nOffsetY); break;
    case kParamSensorShutterMode:
    case kParamDecimationHorizontal:
    case kParamDecimationVertical:
    case kParamTestPattern:
    case kParamTriggerActivation:
    case kParamExposureMode:
        break;
    case kParamBinningHorizontalMode:
    case kParamBinningVerticalMode:
        out.Int(m_nBinningArithmeticMode);
        out.Text(BinningArithmeticText(m_nBinningArithmeticMode));
        break;
    case kParamBinningHorizontal:
    case kParamBinningVertical:
        out.Int(m_nBinningMode);
        out.Text(BinningText(m_nBinningMode));
        break;
    case kParamReverseX: out.Int(m_nReverseX); break;
    case kParamPixelFormat:
        out.Int(m_nPixelFormat);
        if (const char* name = PixelFormatName(m_nPixelFormat))
            out.Text(name);
        break;
    case kParamAcquisitionFrameRate: GetFrameRate(out); break;
    case kParamTriggerMode:
        out.Int(m_nTriggerMode != 0 ? 1 : 0);
        out.Text(m_nTriggerMode != 0 ? "On" : "Off");
        break;
    case kParamTriggerSoftware: out.Int(m_bTriggerSoftware == 0 ? 1 : 0); break;
    case kParamTriggerSource:
        if (m_nSensorType == 0xC001) {
            out.Int(uint32_t(m_nTriggerMode));
            out.Text(SonyTriggerSourceText(m_nTriggerMode));
        } else {
            out.Int(m_bTriggerSoftware == 1 ? 0 : 1);
            out.Text(m_bTriggerSoftware == 1 ? "Software" : "TriggerLine0");
        }
        break;
    case kParamExposureTime: out.Int(m_nExposureUs); break;
    case kParamExposureAuto:
    case kParamGainAuto: out.Text("Off"); break;
    case kParamGainSelector:
        out.Int(m_nGainSelector);
        out.Text(m_nGainSelector == 1 ? "Digital" : "Analog");
        break;
    case kParamGain: out.Int(m_nGainSelector == 1 ? m_nDigitalGain : m_nAnalogGain); break;
    case kParamUserSetSelector: out.Int(m_nUserSetSelector); break;
    case kParamUserSetLoad:
    case kParamUserSetSave: break;
    case kParamUserSetDefault: out.Int(m_nPowerOnUserSet); break;
    case kParamSensorGainAnalogRaw: out.Int(m_nAnalogGain); break;
    case kParamSensorGainDigitalRaw: out.Int(m_nDigitalGain); break;
    case kParamAcquisitionRate: {
        const float rate = m_Fps.Rate();
        out.Int(TruncatedCount(rate));
        out.FixedText(rate);
        out.Float(rate);
        break;
    }
    case kParamBandwidth: {
        uint32_t size = 0;
        {
            std::lock_guard lock(m_csFrame);
            size = m_FrameInfo.Size;
        }
        const float bytesPerSecond = float(size) * m_Fps.Rate();
        out.Int(TruncatedCount(bytesPerSecond));
        out.FixedText(bytesPerSecond);
        out.Float(bytesPerSecond);
        break;
    }
    case kParamBlockCount: out.Int(m_nFrameCounter); break;
    default: return RESULT_NOT_SUPPORTED;
    }
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::GetSdkValue(uint32_t id, ParamOutput& out)
{
    switch (id) {
    case kSdkLogFile: out.Int(m_pLog != nullptr ? m_pLog->m_bLogFile.load() : 0); break;
    case kSdkTrace: out.Int(m_pLog != nullptr ? m_pLog->m_bTrace.load() : 0); break;
    case kSdkDisplayEnable: out.Int(m_bDisplayEnable); break;
    case kSdkDisplayWindow: out.Int(uint32_t(uint64_t(m_nDisplayWindow))); break;
    case kSdkDisplayVSync: out.Int(m_bDisplayVSync); break;
    case kSdkDisplayWidth: out.Int(uint32_t(m_nDisplayWidth)); break;
    case kSdkDisplayHeight: out.Int(uint32_t(m_nDisplayHeight)); break;
    case kSdkDisplayX: out.Int(uint32_t(m_nDisplayX)); break;
    case kSdkDisplayY: out.Int(uint32_t(m_nDisplayY)); break;
    case kSdkAcquisition: out.Int(m_Acquisition.Acquiring() ? 1 : 0); break;
    default: return RESULT_NOT_SUPPORTED;
    }
    return RESULT_OK;
}

void CZKRUSBParam::GetFrameRate(ParamOutput& out)
{
    // Only an integer answer has a value, so only it asks the camera.
    if (!out.Wants(VALUE_INT))
        return;
    if (!IsRegisterFrameRateSensor(m_nSensorType)) {
        out.Int(m_nFrameRate);
        return;
    }
    uint32_t rate = 0;
    if (ReadFPGA(0xFF1F, &rate, m_nReadSettle)) {
        m_nFrameRate = rate;
        out.Int(rate);
    } else {
        LogText(1, "ZKRUSB::InitCanonSensorDefaultParam--Get Sensor FrameRate Failed !");
    }
}

} // namespace zkr::usbcam

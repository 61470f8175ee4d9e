// Sensor defaults per sensor type, the read-back of the camera's NIOS registers over them, and
// the geometry setters (binning, sensor region, output image size).
#include <algorithm>
#include <chrono>

#include "CZKRUSB_Camera.h"

namespace zkr::usbcam {
namespace {

constexpr const char* kSony = "InitSonySensorDefaultParam";
constexpr const char* kCanon = "InitCanonSensorDefaultParam";

bool IsLargeSensor(uint32_t t) { return t == 0xC002 || t == 0xC003 || t == 0xC007 || t == 0xC008; }
bool IsMidSensor(uint32_t t) { return t == 0xC004 || t == 0xC005 || t == 0xC006; }

} // namespace

uint32_t CZKRUSBCamera::BinningFactor() const
{
    return m_nBinningMode == 1 ? 2 : m_nBinningMode == 2 ? 4 : 1;
}

CZKRUSBCamera::GeometrySnapshot CZKRUSBCamera::TakeGeometry() const
{
    return {m_nWidth, m_nHeight, m_nSensorWidth, m_nSensorHeight};
}

void CZKRUSBCamera::RestoreGeometry(const GeometrySnapshot& s)
{
    m_nWidth = s.width;
    m_nHeight = s.height;
    m_nSensorWidth = s.sensorWidth;
    m_nSensorHeight = s.sensorHeight;
}

void CZKRUSBCamera::InitSensorDefaultParam()
{
    const uint32_t type = m_nSensorType;
    // One register of a read-back list: a failed read keeps the member and logs its word.
    const auto read = [this](uint16_t address, const char* routine, const char* word, auto&& store) {
        uint32_t v = 0;
        if (ReadFPGA(address, &v, m_nReadSettle))
            store(v);
        else
            LogText(1, "ZKRUSB::%s--Get %s Failed !", routine, word);
    };
    // The camera's region size steers frame sizes and buffer use: never more than the sensor.
    const auto width = [this](uint32_t v, uint32_t step) {
        m_nSensorWidth = std::min(v, m_nMaxWidth) / step * step;
        m_nWidth = m_nSensorWidth;
    };
    const auto height = [this](uint32_t v) {
        m_nSensorHeight = std::min(v, m_nMaxHeight);
        m_nHeight = m_nSensorHeight;
    };
    const auto binning = [this](uint32_t divisor, uint16_t mode) {
        m_nBinningMode = mode;
        m_nWidth = (m_nSensorWidth / divisor) & ~7u;
        m_nHeight = m_nSensorHeight / divisor;
    };
    const auto format = [this](uint32_t pixelFormat, uint32_t bits, uint32_t depth) {
        m_nPixelFormat = m_nFramePixelFormat = pixelFormat;
        m_nPixelBits = bits;
        m_nBitDepth = depth;
    };
    const auto exposureHigh = [this](uint32_t v) { m_nExposureUs = v; };
    const auto exposureLow = [this](uint32_t v) { m_nExposureUs = (m_nExposureUs << 16) + v; };

    if (type >= 0xC001 && type <= 0xC008) {
        // Defaults of the sensor's column.
        const bool large = IsLargeSensor(type);
        const bool mid = IsMidSensor(type);
        m_nMaxWidth = large ? 5472 : mid ? 2592 : 1600;
        m_nMaxHeight = large ? 3648 : mid ? 2056 : 1088;
        m_nSensorWidth = m_nWidth = m_nMaxWidth;
        m_nSensorHeight = m_nHeight = m_nMaxHeight;
        m_nOffsetX = m_nOffsetY = 0;
        uint32_t pixelFormat = PIX_MONO12;
        if (type == 0xC002 || type == 0xC008 || type == 0xC005 || type == 0xC006)
            pixelFormat = PIX_BAYRG12;
        else if (type == 0xC003 && m_nFirmwareVersion >= 0x110A)
            pixelFormat = PIX_MONO16;
        format(pixelFormat, 16, pixelFormat == PIX_MONO16 ? 16 : 12);
        m_nBlackLevelMin = 0;
        m_nBlackLevelMax = large ? 255 : 4095;
        m_nExposureMin = 155;
        m_nExposureMax = 0xFFFFFF;
        m_nExposureLinesMin = 8;
        m_nExposureLinesMax = 65535;
        m_nAnalogGainMin = 0;
        m_nAnalogGainMax = large ? 1957 : mid ? 179 : 480;
        m_nDigitalGainMin = 0;
        m_nDigitalGainMax = large ? 3 : mid ? 63 : 0;
        m_nGainSelector = 0;
        m_nTriggerModeMax = 1;
        m_bHasReverseX = large ? (m_pDeviceInfo && m_pDeviceInfo->Version > 0x1104 ? 1 : 0) : 1;
        m_bHasReverseY = 1;
        m_nBinningModes = large ? 2 : 1;
        m_nBinningArithmeticModes = large ? 3 : 0;
        m_bHasAnalogGain = 1;
        m_bHasDigitalGain = type == 0xC001 ? 0 : 1;
        m_nReverseX = m_nReverseY = m_nExposureUs = 0;
        m_nAnalogGain = m_nDigitalGain = m_nBinningMode = m_nBinningArithmeticMode = 0;
        m_bTriggerSoftware = 1;
        m_nTriggerMode = 0;
    }

    if (type == 0xC001) {
        read(0xFF11, kSony, "Sensor Width", [&](uint32_t v) { width(v, 4); });
        read(0xFF12, kSony, "Sensor Height", height);
        read(0xFF13, kSony, "Sensor XOffset", [this](uint32_t v) { m_nOffsetX = v; });
        read(0xFF14, kSony, "Sensor YOffset", [this](uint32_t v) { m_nOffsetY = v; });
        read(0xFF65, kSony, "Sensor BINNINGMODE", [&](uint32_t v) { v == 1 ? binning(2, 1) : binning(1, 0); });
        read(0xFF22, kSony, "Sensor H ExposureTime(us)", exposureHigh);
        read(0xFF21, kSony, "Sensor L ExposureTime(us)", exposureLow);
        read(0xFF23, kSony, "Sensor Exposure(Line)", [this](uint32_t v) { m_nExposureLines = v; });
        read(0xFF17, kSony, "Sensor AnalogGain", [this](uint32_t v) { m_nAnalogGain = uint16_t(v); });
        read(0xFF1D, kSony, "Sensor TriggerMode", [this](uint32_t v) {
            m_nTriggerMode = int32_t(v);
            m_bTriggerSoftware = v == 1 ? 1 : 0;
        });
        read(0xFF3F, kSony, "Trigger Delay", [this](uint32_t v) { m_nTriggerDelay = v << 16; });
        read(0xFF40, kSony, "Trigger Delay", [this](uint32_t v) { m_nTriggerDelay += v; });
        read(0xFF16, kSony, "Sensor VFlip", [this](uint32_t v) { m_nReverseY = v; });
        read(0xFF15, kSony, "Sensor HFlip", [this](uint32_t v) { m_nReverseX = v; });
        read(0xFF0D, kSony, "UsersetSelect PowerOn", [this](uint32_t v) { m_nPowerOnUserSet = uint8_t(v); });
        read(0xFF1F, kCanon, "Sensor FrameRate", [this](uint32_t v) { m_nFrameRate = v; });
    } else if (IsLargeSensor(type)) {
        const bool selectable = type == 0xC007 || type == 0xC008;
        if (selectable) {
            read(0xFF11, kSony, "Sensor Width", [&](uint32_t v) { width(v, 4); });
            read(0xFF12, kSony, "Sensor Height", height);
            read(0xFF13, kSony, "Sensor XOffset", [this](uint32_t v) { m_nOffsetX = v; });
            read(0xFF14, kSony, "Sensor YOffset", [this](uint32_t v) { m_nOffsetY = v; });
        }
        read(0xFF22, kSony, "Sensor H ExposureTime(us)", exposureHigh);
        read(0xFF21, kSony, "Sensor L ExposureTime(us)", exposureLow);
        read(0xFF23, kSony, "Sensor Exposure(Line)", [this](uint32_t v) { m_nExposureLines = v; });
        read(0xFF17, kSony, "Sensor AnalogGain", [this](uint32_t v) { m_nAnalogGain = uint16_t(v); });
        read(0xFF1C, kSony, "Sensor DigtitalGain", [this](uint32_t v) { m_nDigitalGain = uint16_t(v); });
        read(0xFF1D, kSony, "Sensor TriggerMode", [this](uint32_t v) {
            m_nTriggerMode = v ? 1 : 0;
            m_bTriggerSoftware = v == 2 ? 0 : 1;
        });
        read(0xFF40, kSony, "Trigger Delay", [this](uint32_t v) { m_nTriggerDelay = v; });
        read(0xFF15, kCanon, "Sensor HFlip", [this](uint32_t v) { m_nReverseX = v; });
        read(0xFF16, kSony, "Sensor VFlip", [this](uint32_t v) { m_nReverseY = v; });
        read(0xFF65, kSony, "Sensor BINNINGMODE", [&](uint32_t v) {
            if (v == 4)
                binning(4, 2);
            else if (v == 1)
                binning(2, 1);
            else
                binning(1, 0);
        });
        read(0xFF0D, kSony, "UsersetSelect PowerOn", [this](uint32_t v) { m_nPowerOnUserSet = uint8_t(v); });
        if (selectable) {
            read(0xFF62, kCanon, "Sensor PixelFormat", [&](uint32_t v) {
                const bool mono = type == 0xC007;
                if (v == 0)
                    format(mono ? PIX_MONO8 : PIX_BAYRG8, 8, 8);
                else
                    format(mono ? PIX_MONO12 : PIX_BAYRG12, 16, 12);
            });
        }
    } else if (IsMidSensor(type)) {
        read(0xFF11, kCanon, "Sensor Width", [&](uint32_t v) { width(v, 48); });
        read(0xFF12, kCanon, "Sensor Height", height);
        read(0xFF13, kCanon, "Sensor XOffset", [this](uint32_t v) { m_nOffsetX = v; });
        read(0xFF14, kCanon, "Sensor YOffset", [this](uint32_t v) { m_nOffsetY = v; });
        read(0xFF62, kCanon, "Sensor PixelFormat", [&](uint32_t v) {
            const bool mono = type == 0xC004;
            if (v == 0)
                format(mono ? PIX_MONO8 : PIX_BAYRG8, 8, 8);
            else
                format(mono ? PIX_MONO12 : PIX_BAYRG12, 16, 12);
        });
        read(0xFF22, kCanon, "Sensor H ExposureTime(us)", exposureHigh);
        read(0xFF21, kCanon, "Sensor L ExposureTime(us)", exposureLow);
        read(0xFF23, kCanon, "Sensor Exposure(Line)", [this](uint32_t v) { m_nExposureLines = v; });
        read(0xFF17, kCanon, "Sensor AnalogGain", [this](uint32_t v) { m_nAnalogGain = uint16_t(v); });
        read(0xFF1C, kCanon, "Sensor DigtitalGain", [this](uint32_t v) { m_nDigitalGain = uint16_t(v); });
        read(0xFF1D, kCanon, "Sensor TriggerMode", [this](uint32_t v) {
            m_nTriggerMode = int32_t(v);
            m_bTriggerSoftware = v == 1 ? 1 : 0;
        });
        read(0xFF40, kCanon, "Trigger Delay", [this](uint32_t v) { m_nTriggerDelay = v; });
        read(0xFF16, kCanon, "Sensor VFlip", [this](uint32_t v) { m_nReverseY = v; });
        read(0xFF15, kCanon, "Sensor HFlip", [this](uint32_t v) { m_nReverseX = v; });
        read(0xFF0D, kCanon, "UsersetSelect PowerOn", [this](uint32_t v) { m_nPowerOnUserSet = uint8_t(v); });
        read(0xFF1F, kCanon, "Sensor FrameRate", [this](uint32_t v) { m_nFrameRate = v; });
    }

    read(0xFF43, kSony, "Trigger Pulse Width", [this](uint32_t v) { m_nTriggerPulseWidth = v; });
    read(0xFF44, kSony, "Trigger Pulse Interval", [this](uint32_t v) { m_nTriggerPulseInterval = v; });
    read(0xFF42, kSony, "Trigger Pulse Polarity", [this](uint32_t v) { m_nTriggerPolarity = v; });
    read(0xFF4B, kSony, "FLSAH Pulse Width", [this](uint32_t v) { m_nStrobeWidth = v; });
    read(0xFF4C, kSony, "FLSAH Pulse Delay", [this](uint32_t v) { m_nStrobeDelay = v; });
    read(0xFF4A, kSony, "FLSAH Pulse Polarity", [this](uint32_t v) { m_nStrobePolarity = v; });
    read(0xFF45, kSony, "Trigger Pulse Debounce Width", [this](uint32_t v) { m_nTriggerDebounce = v; });
    read(0xFF4D, kSony, "FLSAH Pulse Source Output Select", [this](uint32_t v) { m_nStrobeEnable = v; });
}

RESULT_CODE CZKRUSBCamera::SetBinningMode(uint32_t mode)
{
    if (m_nBinningModes <= 0)
        return RESULT_NOT_SUPPORTED;
    uint32_t value = 0;
    uint32_t divisor = 1;
    if (m_nSensorType == 0xC001) {
        if (mode == 1) {
            value = 1;
            divisor = 2;
        }
    } else if (m_nSensorType == 0xC003 || m_nSensorType == 0xC007) {
        if (mode == 1) {
            value = 1;
            divisor = 2;
        } else if (m_nBinningMode == 2) {
            value = 4;
            divisor = 4;
        }
    } else {
        LogText(1, "ZKRUSB::InitSonySensorDefaultParam--Set Sensor BINNINGMODE Not Support !");
        return RESULT_NOT_SUPPORTED;
    }
    m_nWidth = (m_nSensorWidth / divisor) & ~7u;
    m_nHeight = m_nSensorHeight / divisor;
    if (!WriteFPGA(0xFF65, value, m_nWriteSettle)) {
        LogText(1, "ZKRUSB::InitSonySensorDefaultParam--Set Sensor BINNINGMODE Failed !");
        return RESULT_FAILED;
    }
    return RESULT_OK;
}

// A running capture idles while the geometry changes: the setter asks for the pause and goes on
// once the capture thread answers that it is between frames. The pause is a request of its own,
// so a stop that comes meanwhile is kept, never undone by the setter.
CZKRUSBCamera::Pause::Pause(CZKRUSBCamera& camera) : m_camera(camera)
{
    m_camera.m_rAcquisition.BeginPause(std::chrono::milliseconds(kGeometryPauseNudgeMs),
                                       [this] { m_camera.AbortBulkTransfers(); });
}

CZKRUSBCamera::Pause::~Pause()
{
    // The capture thread resumes with the whole new geometry.
    m_camera.PublishStreamSettings();
    m_camera.m_rAcquisition.EndPause();
}

RESULT_CODE CZKRUSBCamera::SetSensorWidth(uint32_t width)
{
    // An empty region or one past the sensor's edge never reaches the camera.
    if (width == 0 || uint64_t(width) + m_nOffsetX > m_nMaxWidth)
        return RESULT_REFUSED;
    Pause pause(*this);
    if (!WriteFPGA(0xFF11, width, m_nWriteSettle))
        return RESULT_REFUSED;
    uint32_t v = 0;
    if (ReadFPGA(0xFF11, &v, m_nReadSettle)) {
        m_nSensorWidth = std::min(v, m_nMaxWidth);
        m_nWidth = m_nSensorWidth / BinningFactor();
        m_nHeight = m_nSensorHeight / BinningFactor();
    }
    m_nWidth &= ~7u;
    WriteFPGA(0x0B61, m_nWidth, m_nWriteSettle);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBCamera::SetSensorHeight(uint32_t height)
{
    if (height == 0 || uint64_t(height) + m_nOffsetY > m_nMaxHeight)
        return RESULT_REFUSED;
    Pause pause(*this);
    if (!WriteFPGA(0xFF12, height, m_nWriteSettle))
        return RESULT_REFUSED;
    uint32_t v = 0;
    if (ReadFPGA(0xFF12, &v, m_nReadSettle)) {
        m_nSensorHeight = std::min(v, m_nMaxHeight);
        // The output width stays a multiple of 8, as the FPGA takes it.
        m_nWidth = (m_nSensorWidth / BinningFactor()) & ~7u;
        m_nHeight = m_nSensorHeight / BinningFactor();
    }
    WriteFPGA(0x0B62, m_nHeight, m_nWriteSettle);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBCamera::SetImageWidth(uint32_t width)
{
    if (width < 16)
        return RESULT_REFUSED;
    Pause pause(*this);
    const uint32_t w = width & ~7u;
    const uint64_t sensor = uint64_t(w) * BinningFactor();
    if (sensor + m_nOffsetX > m_nMaxWidth)
        return RESULT_REFUSED;
    const GeometrySnapshot before = TakeGeometry();
    m_nWidth = w;
    m_nSensorWidth = uint32_t(sensor);
    if (!WriteFPGA(0xFF11, m_nSensorWidth, m_nWriteSettle)) {
        RestoreGeometry(before);  // the object keeps mirroring what the camera holds
        return RESULT_FAILED;
    }
    WriteFPGA(0x0B61, m_nWidth, m_nWriteSettle);
    return RESULT_OK;
}

RESULT_CODE CZKRUSBCamera::SetImageHeight(uint32_t height)
{
    if (height < 8)
        return RESULT_REFUSED;
    Pause pause(*this);
    const uint64_t sensor = uint64_t(height) * BinningFactor();
    if (sensor + m_nOffsetY > m_nMaxHeight)
        return RESULT_REFUSED;
    const GeometrySnapshot before = TakeGeometry();
    m_nSensorHeight = uint32_t(sensor);
    m_nHeight = height;
    if (!WriteFPGA(0xFF12, m_nSensorHeight, m_nWriteSettle)) {
        RestoreGeometry(before);
        return RESULT_FAILED;
    }
    WriteFPGA(0x0B62, m_nHeight, m_nWriteSettle);
    return RESULT_OK;
}

uint32_t CZKRUSBCamera::GeometryStep(uint32_t sensorType, uint32_t paramId)
{
    const bool widthLike = paramId == kParamSensorWidth || paramId == kParamWidth;
    if (sensorType == 0xC001)
        return widthLike ? 8 : 4;
    if (!widthLike)
        return 1;
    return IsMidSensor(sensorType) ? 48 : 4;
}

RESULT_CODE CZKRUSBCamera::SetGeometryValue(uint32_t paramId, int64_t value)
{
    if (paramId != kParamSensorWidth && paramId != kParamSensorHeight && paramId != kParamWidth &&
        paramId != kParamHeight)
        return RESULT_NOT_SUPPORTED;
    if (value < 0 || value > INT32_MAX)
        return RESULT_REFUSED;
    const uint32_t step = GeometryStep(m_nSensorType, paramId);
    const uint32_t v = uint32_t(value) / step * step;
    switch (paramId) {
    case kParamSensorWidth: return SetSensorWidth(v);
    case kParamSensorHeight: return SetSensorHeight(v);
    case kParamWidth: return SetImageWidth(v);
    default: return SetImageHeight(v);
    }
}

RESULT_CODE CZKRUSBCamera::SetBinningValue(int64_t mode)
{
    if (mode < 0 || mode > 2)
        return RESULT_REFUSED;
    // The object keeps mirroring the camera when the mode does not take.
    const GeometrySnapshot before = TakeGeometry();
    const uint16_t oldMode = m_nBinningMode;
    m_nBinningMode = uint16_t(mode);
    const RESULT_CODE result = SetBinningMode(uint32_t(mode));
    if (result != RESULT_OK) {
        m_nBinningMode = oldMode;
        RestoreGeometry(before);
    }
    return result;
}

} // namespace zkr::usbcam

// The emulated DRN camera's behaviour.
#include "DrnCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zkr/os/clock.h"

namespace zkr::emu {
namespace {

constexpr int32_t kExposureMaxMs = 2000;
constexpr int32_t kVerticalFlip = 11, kBinning = 12, kHorizontalFlip = 13;

} // namespace

DrnCamera::DrnCamera(const DrnCameraSpec& cameraSpec)
    : m_spec(cameraSpec), m_frameRate(cameraSpec.frameRate > 0 ? cameraSpec.frameRate : 30.0f), m_eeprom(kDrnEepromSize, 0xFF)
{
    m_params = {
        {0, {10, 1, kExposureMaxMs}}, {1, {32, 0, 255}}, {2, {32, 0, 255}}, {3, {32, 0, 255}},
        {11, {0, 0, 1}}, {12, {0, 0, 3}}, {13, {0, 0, 1}}, {23, {500, 1, 65535}},
        {25, {0, 0, 65535}}, {29, {0, 0, 255}},
    };
    m_fov = DefaultFieldOfView();
    // A camera set for a high rate starts with an exposure that leaves the rate as it is.
    m_exposureMs = std::min(m_exposureMs, 1000.0f / m_frameRate);
}

DrnCamera::Output DrnCamera::OutputLocked() const
{
    Output out;
    out.fov = m_fov;
    out.bin = m_params.at(kBinning).value + 1;
    out.mirrorX = m_params.at(kHorizontalFlip).value != 0;
    out.mirrorY = m_params.at(kVerticalFlip).value != 0;
    out.width = m_fov.cols / out.bin;
    out.height = m_fov.rows / out.bin;
    return out;
}

void DrnCamera::OutputSize(int32_t& width, int32_t& height)
{
    std::lock_guard lock(m_mutex);
    const Output out = OutputLocked();
    width = out.width;
    height = out.height;
}

void DrnCamera::Unplug()
{
    m_plugged = false;
    m_trigger.Set(); // a capture waiting for a trigger ends now
}

int DrnCamera::Refuse(const std::string& why)
{
    m_error = why;
    return 0;
}

void DrnCamera::SetError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_error = text;
}

std::string DrnCamera::Error()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

int DrnCamera::GetParam(int32_t param, int32_t& value)
{
    std::lock_guard lock(m_mutex);
    switch (param) {
    case 0: value = int32_t(m_exposureMs); return 1;
    case 7: value = m_fov.colStart; return 1;
    case 8: value = m_fov.rowStart; return 1;
    case 27: value = m_triggerMode; return 1;
    default: break;
    }
    const auto it = m_params.find(param);
    if (it == m_params.end())
        return Refuse("unknown parameter " + std::to_string(param));
    value = it->second.value;
    return 1;
}

int DrnCamera::SetParam(int32_t param, int32_t value)
{
    std::lock_guard lock(m_mutex);
    switch (param) {
    case 0:
        if (value < 1 || value > kExposureMaxMs)
            return Refuse("exposure out of range");
        m_exposureMs = float(value);
        return 1;
    case 7:
    case 8: {
        DrnFieldOfView fov = m_fov;
        (param == 7 ? fov.colStart : fov.rowStart) = value;
        if (value < 0 || int64_t(fov.colStart) + fov.cols > m_spec.width || int64_t(fov.rowStart) + fov.rows > m_spec.height)
            return Refuse("start out of range");
        m_fov = fov;
        return 1;
    }
    case 27:
        if (value < 0 || value > 2)
            return Refuse("trigger mode out of range");
        m_triggerMode = value;
        return 1;
    case 11:
        if (!m_spec.verticalFlip)
            return Refuse("no vertical flip");
        break;
    case 13:
        if (!m_spec.horizontalFlip)
            return Refuse("no horizontal flip");
        break;
    default:
        break;
    }
    const auto it = m_params.find(param);
    if (it == m_params.end())
        return Refuse("unknown parameter " + std::to_string(param));
    if (value < it->second.min || value > it->second.max)
        return Refuse("value out of range");
    it->second.value = value;
    return 1;
}

int DrnCamera::GetParamRange(int32_t param, int32_t& min, int32_t& max)
{
    std::lock_guard lock(m_mutex);
    switch (param) {
    case 7: min = 0; max = m_spec.width - 1; return 1;
    case 8: min = 0; max = m_spec.height - 1; return 1;
    case 27: min = 0; max = 2; return 1;
    default: break;
    }
    const auto it = m_params.find(param);
    if (it == m_params.end())
        return Refuse("unknown parameter " + std::to_string(param));
    min = it->second.min;
    max = it->second.max;
    return 1;
}

DrnFieldOfView DrnCamera::DefaultFieldOfView() const { return {0, 0, m_spec.width, m_spec.height, 0, 0}; }

DrnFieldOfView DrnCamera::FieldOfView()
{
    std::lock_guard lock(m_mutex);
    return m_fov;
}

int DrnCamera::SetFieldOfView(const DrnFieldOfView& f)
{
    std::lock_guard lock(m_mutex);
    if (f.colStart < 0 || f.rowStart < 0 || f.cols < 1 || f.rows < 1 || f.colMode < 0 || f.colMode > 3
        || f.rowMode < 0 || f.rowMode > 3 || int64_t(f.colStart) + f.cols > m_spec.width
        || int64_t(f.rowStart) + f.rows > m_spec.height)
        return Refuse("field of view out of range");
    m_fov = f;
    return 1;
}

int DrnCamera::SetExposure(float ms)
{
    std::lock_guard lock(m_mutex);
    if (!std::isfinite(ms) || ms <= 0.0f || ms > float(kExposureMaxMs))
        return Refuse("exposure out of range");
    m_exposureMs = ms;
    return 1;
}

float DrnCamera::Exposure()
{
    std::lock_guard lock(m_mutex);
    return m_exposureMs;
}

int DrnCamera::SetFrameRate(float fps)
{
    std::lock_guard lock(m_mutex);
    if (!m_spec.fixedFrameRate)
        return Refuse("fixed frame rate not supported");
    if (!std::isfinite(fps) || fps <= 0.0f || fps > 1000.0f)
        return Refuse("frame rate out of range");
    m_frameRate = fps;
    return 1;
}

int DrnCamera::FrameRate(float& fps)
{
    std::lock_guard lock(m_mutex);
    if (!m_spec.fixedFrameRate)
        return Refuse("fixed frame rate not supported");
    fps = m_frameRate;
    return 1;
}

int DrnCamera::SetTriggerMode(int32_t mode)
{
    std::lock_guard lock(m_mutex);
    if (mode < 0 || mode > 2)
        return Refuse("trigger mode out of range");
    m_triggerMode = mode;
    return 1;
}

int DrnCamera::CaptureRawData(uint8_t* buffer)
{
    int32_t mode;
    float periodMs;
    {
        std::lock_guard lock(m_mutex);
        if (!buffer)
            return Refuse("no buffer");
        mode = m_triggerMode;
        // A frame cannot come sooner than its exposure allows.
        periodMs = std::max(1000.0f / m_frameRate, m_exposureMs);
    }
    if (mode == 0) {
        zkr::os::SleepMs(uint32_t(periodMs));
    } else if (mode == 1 && !m_trigger.Wait(m_spec.triggerTimeoutMs)) {
        SetError("trigger time-out");
        return 0;
    }
    if (!m_plugged) {
        SetError("camera disconnected");
        return 0;
    }
    Output o;
    {
        std::lock_guard lock(m_mutex);
        o = OutputLocked();
    }
    const uint32_t frame = m_frames.fetch_add(1) + 1;
    const int32_t bits = m_spec.bits;
    uint8_t* out = buffer;
    for (int32_t y = 0; y < o.height; ++y) {
        // Each bin is represented by its first sensor pixel, so the pattern stays checkable.
        const int32_t binY = o.mirrorY ? o.height - 1 - y : y;
        for (int32_t x = 0; x < o.width; ++x) {
            const int32_t binX = o.mirrorX ? o.width - 1 - x : x;
            const uint16_t v = DrnPatternPixel(frame, uint32_t(o.fov.colStart + binX * o.bin),
                                               uint32_t(o.fov.rowStart + binY * o.bin), bits);
            *out++ = uint8_t(v);
            if (bits > 8)
                *out++ = uint8_t(v >> 8);
        }
    }
    return 1;
}

void DrnCamera::WriteSensor(uint16_t address, uint16_t value)
{
    std::lock_guard lock(m_mutex);
    m_sensor[address] = value;
}

uint16_t DrnCamera::ReadSensor(uint16_t address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sensor.find(address);
    return it == m_sensor.end() ? 0 : it->second;
}

void DrnCamera::WriteFpga(uint8_t address, uint16_t value)
{
    std::lock_guard lock(m_mutex);
    m_fpga[address] = value;
}

uint16_t DrnCamera::ReadFpga(uint8_t address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_fpga.find(address);
    return it == m_fpga.end() ? 0 : it->second;
}

int DrnCamera::WriteEeprom(uint32_t address, uint8_t value)
{
    std::lock_guard lock(m_mutex);
    if (address >= m_eeprom.size())
        return Refuse("EEPROM address out of range");
    m_eeprom[address] = value;
    return 1;
}

int DrnCamera::ReadEeprom(uint32_t address, uint8_t& value)
{
    std::lock_guard lock(m_mutex);
    if (address >= m_eeprom.size())
        return Refuse("EEPROM address out of range");
    value = m_eeprom[address];
    return 1;
}

} // namespace zkr::emu

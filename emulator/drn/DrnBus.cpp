// The process's DRN cameras and the camera library's view of them: reference-counted start,
// channels that stay put while the library is started, failure injection and the call log.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DrnCamera.h"
#include "zkr/emu/config.h"
#include "zkr/os/debug_sink.h"

namespace zkr::emu {
namespace {

constexpr size_t kCallLogLimit = 100000; // oldest records go first beyond this

bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

template <class T>
void Put(T* out, T value)
{
    if (out)
        *out = value;
}

} // namespace

bool DrnSpecFromEntry(const std::string& serial, const std::string& type,
                      const std::vector<std::pair<std::string, std::string>>& options, DrnCameraSpec& cameraSpec,
                      std::string& why)
{
    int64_t v = 0;
    if (!ParseInt(serial, INT32_MIN, INT32_MAX, v)) {
        why = "serial is not a 32-bit decimal number";
        return false;
    }
    cameraSpec.serial = int32_t(v);
    if (!ParseInt(type, INT32_MIN, INT32_MAX, v)) {
        why = "device type is not a number";
        return false;
    }
    cameraSpec.deviceType = int32_t(v);
    for (const auto& [key, value] : options) {
        struct Field {
            const char* key;
            int64_t min, max;
        };
        static const Field fields[] = {{"width", 1, 16384}, {"height", 1, 16384}, {"bits", 8, 16}, {"mono", 0, 1},
                                       {"bayer", INT32_MIN, INT32_MAX}, {"hflip", 0, 1}, {"vflip", 0, 1},
                                       {"fw", 0, 0xFFFF}, {"fpga", 0, 0xFFFF}, {"fps", 1, 1000}, {"fixedrate", 0, 1},
                                       {"triggerms", 0, 60000}};
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (key == f.key)
                field = &f;
        if (!field) {
            why = "unknown option " + key;
            return false;
        }
        if (!ParseInt(value, field->min, field->max, v)) {
            why = "bad value for " + key;
            return false;
        }
        if (key == "width") cameraSpec.width = int32_t(v);
        else if (key == "height") cameraSpec.height = int32_t(v);
        else if (key == "bits") cameraSpec.bits = int32_t(v);
        else if (key == "mono") cameraSpec.mono = v != 0;
        else if (key == "bayer") cameraSpec.bayerMode = int32_t(v);
        else if (key == "hflip") cameraSpec.horizontalFlip = v != 0;
        else if (key == "vflip") cameraSpec.verticalFlip = v != 0;
        else if (key == "fw") cameraSpec.firmwareVersion = uint16_t(v);
        else if (key == "fpga") cameraSpec.fpgaVersion = uint16_t(v);
        else if (key == "fps") cameraSpec.frameRate = float(v);
        else if (key == "fixedrate") cameraSpec.fixedFrameRate = v != 0;
        else if (key == "triggerms") cameraSpec.triggerTimeoutMs = uint32_t(v);
    }
    return true;
}

DrnBus::DrnBus()
{
    for (const CameraSpec& entry : CamerasFromEnvironment("drn")) {
        DrnCameraSpec cameraSpec;
        std::string why;
        const std::vector<std::pair<std::string, std::string>> options(entry.options.begin(), entry.options.end());
        if (DrnSpecFromEntry(entry.serial, entry.model, options, cameraSpec, why))
            m_plugged.push_back(std::make_shared<DrnCamera>(cameraSpec));
        else
            zkr::os::DebugOutput(("ZKR_EMULATED_CAMERAS: skipped drn camera " + entry.serial + ": " + why + "\n").c_str());
    }
}

DrnBus::~DrnBus() = default;

DrnBus& Drn()
{
    static DrnBus bus;
    return bus;
}

void DrnBus::AddCamera(const DrnCameraSpec& cameraSpec)
{
    std::lock_guard lock(m_mutex);
    m_plugged.push_back(std::make_shared<DrnCamera>(cameraSpec));
}

void DrnBus::RemoveCamera(int32_t serial)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_plugged.begin(); it != m_plugged.end();) {
        if ((*it)->Settings().serial == serial) {
            (*it)->Unplug();
            it = m_plugged.erase(it);
        } else {
            ++it;
        }
    }
}

void DrnBus::Reset()
{
    std::lock_guard lock(m_mutex);
    for (auto& camera : m_plugged)
        camera->Unplug();
    m_plugged.clear();
    m_channels.clear();
    m_failures.clear();
    m_log.clear();
}

void DrnBus::FailCall(DrnCall call, int32_t channel, int32_t times)
{
    if (times == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_failures.push_back({call, channel, times});
}

void DrnBus::ClearFailures()
{
    std::lock_guard lock(m_mutex);
    m_failures.clear();
}

void DrnBus::Trigger(int32_t serial)
{
    std::lock_guard lock(m_mutex);
    for (auto& camera : m_plugged)
        if (camera->Settings().serial == serial)
            camera->Trigger();
}

std::vector<DrnCallRecord> DrnBus::CallLog() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void DrnBus::ClearCallLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

int32_t DrnBus::InitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_initCount;
}

bool DrnBus::ParamOf(int32_t serial, int32_t param, int32_t& value) const
{
    std::shared_ptr<DrnCamera> camera;
    {
        std::lock_guard lock(m_mutex);
        for (auto& c : m_plugged)
            if (c->Settings().serial == serial)
                camera = c;
    }
    return camera && camera->GetParam(param, value) == 1;
}

uint32_t DrnBus::FramesOf(int32_t serial) const
{
    std::lock_guard lock(m_mutex);
    for (auto& c : m_plugged)
        if (c->Settings().serial == serial)
            return c->Frames();
    return 0;
}

bool DrnBus::Enter(DrnCall call, int32_t channel, int64_t arg0, int64_t arg1)
{
    std::lock_guard lock(m_mutex);
    if (m_log.size() >= kCallLogLimit)
        m_log.erase(m_log.begin(), m_log.begin() + kCallLogLimit / 2);
    m_log.push_back({call, channel, arg0, arg1});
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->call != call || (it->channel != -1 && it->channel != channel))
            continue;
        if (it->times > 0 && --it->times == 0)
            m_failures.erase(it);
        if (channel >= 0 && size_t(channel) < m_channels.size())
            m_channels[size_t(channel)]->SetError("injected failure");
        else
            m_busError = "injected failure";
        return false;
    }
    return true;
}

std::shared_ptr<DrnCamera> DrnBus::Channel(int ch)
{
    std::lock_guard lock(m_mutex);
    if (ch < 0 || size_t(ch) >= m_channels.size()) {
        m_busError = "invalid channel";
        return nullptr;
    }
    auto camera = m_channels[size_t(ch)];
    if (!camera->Plugged()) {
        camera->SetError("camera disconnected");
        return nullptr;
    }
    return camera;
}

int DrnBus::Init()
{
    if (!Enter(DrnCall::Init, -1))
        return 0;
    std::lock_guard lock(m_mutex);
    if (m_initCount++ == 0)
        m_channels.clear();
    // Cameras plugged since the last start join at the end: existing channels keep their numbers.
    for (auto& camera : m_plugged) {
        bool known = false;
        for (auto& c : m_channels)
            known = known || c == camera;
        if (!known)
            m_channels.push_back(camera);
    }
    return 1;
}

int DrnBus::UnInit()
{
    if (!Enter(DrnCall::UnInit, -1))
        return 0;
    std::lock_guard lock(m_mutex);
    if (m_initCount > 0 && --m_initCount == 0)
        m_channels.clear();
    return 1;
}

int DrnBus::DeviceGetCount()
{
    if (!Enter(DrnCall::DeviceGetCount, -1))
        return 0;
    std::lock_guard lock(m_mutex);
    return int(m_channels.size());
}

int DrnBus::DeviceGetInformationEx(int ch, int* type, int* serial, uint16_t* firmware, uint16_t* fpga)
{
    if (!Enter(DrnCall::DeviceGetInformationEx, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !type || !serial || !firmware || !fpga)
        return 0;
    const DrnCameraSpec& cameraSpec = camera->Settings();
    *type = cameraSpec.deviceType;
    *serial = cameraSpec.serial;
    *firmware = cameraSpec.firmwareVersion;
    *fpga = cameraSpec.fpgaVersion;
    return 1;
}

int DrnBus::QueryFunction(int ch, int function, int* answer)
{
    if (!Enter(DrnCall::QueryFunction, ch, function))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !answer)
        return 0;
    const DrnCameraSpec& cameraSpec = camera->Settings();
    switch (function) {
    case 0: *answer = cameraSpec.mono ? 1 : 0; break;
    case 2: *answer = cameraSpec.horizontalFlip ? 1 : 0; break;
    case 3: *answer = cameraSpec.verticalFlip ? 1 : 0; break;
    default: *answer = 0; break;
    }
    return 1;
}

int DrnBus::GetParam(int ch, int param, int* value)
{
    if (!Enter(DrnCall::GetParam, ch, param))
        return 0;
    auto camera = Channel(ch);
    int32_t v = 0;
    if (!camera || !value || camera->GetParam(param, v) != 1)
        return 0;
    *value = v;
    return 1;
}

int DrnBus::SetParam(int ch, int param, int value)
{
    if (!Enter(DrnCall::SetParam, ch, param, value))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->SetParam(param, value) : 0;
}

int DrnBus::GetParamRange(int ch, int param, int* min, int* max)
{
    if (!Enter(DrnCall::GetParamRange, ch, param))
        return 0;
    auto camera = Channel(ch);
    int32_t lo = 0, hi = 0;
    if (!camera || !min || !max || camera->GetParamRange(param, lo, hi) != 1)
        return 0;
    *min = lo;
    *max = hi;
    return 1;
}

int DrnBus::BayerGetDefaultMode(int ch, int* mode)
{
    if (!Enter(DrnCall::BayerGetDefaultMode, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !mode)
        return 0;
    *mode = camera->Settings().bayerMode;
    return 1;
}

namespace {
void PutFov(const DrnFieldOfView& f, int* colStart, int* rowStart, int* cols, int* rows, int* colMode, int* rowMode)
{
    Put(colStart, f.colStart);
    Put(rowStart, f.rowStart);
    Put(cols, f.cols);
    Put(rows, f.rows);
    Put(colMode, f.colMode);
    Put(rowMode, f.rowMode);
}
} // namespace

int DrnBus::CaptureGetDefaultFieldOfView(int ch, int* colStart, int* rowStart, int* cols, int* rows, int* colMode,
                                         int* rowMode)
{
    if (!Enter(DrnCall::CaptureGetDefaultFieldOfView, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    PutFov(camera->DefaultFieldOfView(), colStart, rowStart, cols, rows, colMode, rowMode);
    return 1;
}

int DrnBus::CaptureGetFieldOfView(int ch, int* colStart, int* rowStart, int* cols, int* rows, int* colMode,
                                  int* rowMode)
{
    if (!Enter(DrnCall::CaptureGetFieldOfView, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    PutFov(camera->FieldOfView(), colStart, rowStart, cols, rows, colMode, rowMode);
    return 1;
}

int DrnBus::CaptureSetFieldOfView(int ch, int colStart, int rowStart, int cols, int rows, int colMode, int rowMode)
{
    if (!Enter(DrnCall::CaptureSetFieldOfView, ch, int64_t(colStart) << 32 | uint32_t(rowStart),
               int64_t(cols) << 32 | uint32_t(rows)))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->SetFieldOfView({colStart, rowStart, cols, rows, colMode, rowMode}) : 0;
}

int DrnBus::CaptureGetSize(int ch, int* width, int* height)
{
    if (!Enter(DrnCall::CaptureGetSize, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    int32_t w = 0, h = 0;
    camera->OutputSize(w, h);
    Put(width, w);
    Put(height, h);
    return 1;
}

int DrnBus::CaptureGetSizeEx(int ch, int* width, int* height, int* bits)
{
    if (!Enter(DrnCall::CaptureGetSizeEx, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    int32_t w = 0, h = 0;
    camera->OutputSize(w, h);
    Put(width, w);
    Put(height, h);
    Put(bits, camera->Settings().bits);
    return 1;
}

int DrnBus::CaptureRawData(int ch, uint8_t* buffer)
{
    if (!Enter(DrnCall::CaptureRawData, ch))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->CaptureRawData(buffer) : 0;
}

int DrnBus::EmptyFrameBuffer(int ch)
{
    if (!Enter(DrnCall::EmptyFrameBuffer, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    camera->EmptyFrameBuffer();
    return 1;
}

int DrnBus::GetErrorInfo(int ch, char* text256)
{
    if (!text256)
        return 0;
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (ch >= 0 && size_t(ch) < m_channels.size())
            text = m_channels[size_t(ch)]->Error();
        else
            text = m_busError;
    }
    if (!Enter(DrnCall::GetErrorInfo, ch))
        return 0;
    const size_t n = text.size() < 255 ? text.size() : 255;
    std::memcpy(text256, text.data(), n);
    text256[n] = '\0';
    return 1;
}

int DrnBus::ExposureTimeSet(int ch, float ms)
{
    if (!Enter(DrnCall::ExposureTimeSet, ch, int64_t(ms * 1000.0f)))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->SetExposure(ms) : 0;
}

int DrnBus::ExposureTimeGet(int ch, float* ms)
{
    if (!Enter(DrnCall::ExposureTimeGet, ch))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !ms)
        return 0;
    *ms = camera->Exposure();
    return 1;
}

int DrnBus::SetFixedFrameRateEx(int ch, float fps)
{
    if (!Enter(DrnCall::SetFixedFrameRateEx, ch, int64_t(fps * 1000.0f)))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->SetFrameRate(fps) : 0;
}

int DrnBus::GetFixedFrameRateEx(int ch, float* fps)
{
    if (!Enter(DrnCall::GetFixedFrameRateEx, ch))
        return 0;
    auto camera = Channel(ch);
    float v = 0.0f;
    if (!camera || !fps || camera->FrameRate(v) != 1)
        return 0;
    *fps = v;
    return 1;
}

int DrnBus::TriggerModeSet(int ch, int mode)
{
    if (!Enter(DrnCall::TriggerModeSet, ch, mode))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->SetTriggerMode(mode) : 0;
}

int DrnBus::WrSensorRegX(int ch, uint16_t address, uint16_t value)
{
    if (!Enter(DrnCall::WrSensorRegX, ch, address, value))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    camera->WriteSensor(address, value);
    return 1;
}

int DrnBus::RdSensorRegX(int ch, uint16_t address, uint16_t* value)
{
    if (!Enter(DrnCall::RdSensorRegX, ch, address))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !value)
        return 0;
    *value = camera->ReadSensor(address);
    return 1;
}

int DrnBus::WrFpgaReg(int ch, uint8_t address, uint16_t value)
{
    if (!Enter(DrnCall::WrFpgaReg, ch, address, value))
        return 0;
    auto camera = Channel(ch);
    if (!camera)
        return 0;
    camera->WriteFpga(address, value);
    return 1;
}

int DrnBus::RdFpgaReg(int ch, uint8_t address, uint16_t* value)
{
    if (!Enter(DrnCall::RdFpgaReg, ch, address))
        return 0;
    auto camera = Channel(ch);
    if (!camera || !value)
        return 0;
    *value = camera->ReadFpga(address);
    return 1;
}

int DrnBus::WrEEPROMEx(int ch, uint32_t address, uint8_t value)
{
    if (!Enter(DrnCall::WrEEPROMEx, ch, address, value))
        return 0;
    auto camera = Channel(ch);
    return camera ? camera->WriteEeprom(address, value) : 0;
}

int DrnBus::RdEEPROMEx(int ch, uint32_t address, uint8_t* value)
{
    if (!Enter(DrnCall::RdEEPROMEx, ch, address))
        return 0;
    auto camera = Channel(ch);
    uint8_t v = 0;
    if (!camera || !value || camera->ReadEeprom(address, v) != 1)
        return 0;
    *value = v;
    return 1;
}

} // namespace zkr::emu

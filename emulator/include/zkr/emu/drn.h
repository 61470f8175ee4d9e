// The emulated DRN cameras behind libKSJApi64.so: a camera model per configured camera and the
// process's one bus of them. The camera library's functions are served by DrnBus; tests add,
// unplug and trigger cameras, inject failures and read the ordered call log through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZKR_Export.h"

namespace zkr::emu {

struct DrnCameraSpec {
    int32_t deviceType = 9;        // KSJ device type number
    int32_t serial = 0;            // decimal serial number
    uint16_t firmwareVersion = 0x0100;
    uint16_t fpgaVersion = 0x0200;
    bool mono = false;
    int32_t bayerMode = 0;         // 0 BG, 1 GR, 2 RG, 3 GB (other values are reported as given)
    bool horizontalFlip = true;    // flip functions the camera offers
    bool verticalFlip = true;
    int32_t width = 64;            // largest (default) field of view
    int32_t height = 48;
    int32_t bits = 8;              // 8: one byte per pixel, 9 to 16: two bytes, little-endian
    bool fixedFrameRate = true;    // whether a fixed frame rate can be set
    float frameRate = 100.0f;      // frames per second in free run (fewer when the exposure is longer)
    uint32_t triggerTimeoutMs = 1000; // how long a capture waits for an external trigger
};

// The camera library's functions, as named in the call log and for failure injection.
enum class DrnCall : int32_t {
    Init, UnInit, DeviceGetCount, DeviceGetInformationEx, QueryFunction, GetParam, SetParam, GetParamRange,
    BayerGetDefaultMode, CaptureGetDefaultFieldOfView, CaptureGetFieldOfView, CaptureSetFieldOfView,
    CaptureGetSize, CaptureGetSizeEx, CaptureRawData, EmptyFrameBuffer, GetErrorInfo, ExposureTimeSet,
    ExposureTimeGet, SetFixedFrameRateEx, GetFixedFrameRateEx, TriggerModeSet, WrSensorRegX, RdSensorRegX,
    WrFpgaReg, RdFpgaReg, WrEEPROMEx, RdEEPROMEx,
};

struct DrnCallRecord {
    DrnCall call;
    int32_t channel;  // -1 for calls without one
    int64_t arg0;     // the call's first value argument (parameter, address, mode ...), else 0
    int64_t arg1;     // its second (value), else 0
};

// The value of the pattern pixel at sensor column x and row y of frame `frame` (the first frame
// is 1), masked to `bits`. A torn, shifted or stale frame does not match it.
constexpr uint16_t DrnPatternPixel(uint32_t frame, uint32_t x, uint32_t y, int32_t bits)
{
    const uint32_t v = x + 3u * y + 101u * frame;
    return uint16_t(v & ((1u << (bits > 16 ? 16 : bits)) - 1u));
}

constexpr uint32_t kDrnEepromSize = 8192;
// Parameters the model knows: 0 exposure (ms), 1 gain, 2 and 3 (set with the gain), 7 column
// start, 8 row start, 11 vertical flip, 12 binning, 13 horizontal flip, 23 exposure in lines,
// 25 trigger delay, 27 trigger mode, 29 black level.

class DrnCamera;

class ZKR_API DrnBus {
public:
    DrnBus();
    ~DrnBus();
    DrnBus(const DrnBus&) = delete;
    DrnBus& operator=(const DrnBus&) = delete;

    // --- test interface ---
    // Plugs a camera in; it gets a channel at the next KSJ_Init.
    void AddCamera(const DrnCameraSpec& cameraSpec);
    // Unplugs the camera: its channel (if any) fails every call from now on.
    void RemoveCamera(int32_t serial);
    // Unplugs every camera, forgets failures and the call log, and drops all channels (the
    // library's reference count is kept).
    void Reset();
    // Makes `call` fail (result 0) on `channel` (-1: any) the next `times` times (-1: always).
    void FailCall(DrnCall call, int32_t channel = -1, int32_t times = -1);
    void ClearFailures();
    // An external trigger edge for the camera with this serial.
    void Trigger(int32_t serial);
    std::vector<DrnCallRecord> CallLog() const;
    void ClearCallLog();
    int32_t InitCount() const;
    // The camera's current value of parameter `param` (false when unknown).
    bool ParamOf(int32_t serial, int32_t param, int32_t& value) const;
    // Frames the camera has delivered so far.
    uint32_t FramesOf(int32_t serial) const;

    // --- the camera library (results: 1 ok, anything else failure, unless said otherwise) ---
    int Init();
    int UnInit();
    int DeviceGetCount();  // the number of channels
    int DeviceGetInformationEx(int ch, int* type, int* serial, uint16_t* firmware, uint16_t* fpga);
    int QueryFunction(int ch, int function, int* answer);
    int GetParam(int ch, int param, int* value);
    int SetParam(int ch, int param, int value);
    int GetParamRange(int ch, int param, int* min, int* max);
    int BayerGetDefaultMode(int ch, int* mode);
    int CaptureGetDefaultFieldOfView(int ch, int* colStart, int* rowStart, int* cols, int* rows, int* colMode, int* rowMode);
    int CaptureGetFieldOfView(int ch, int* colStart, int* rowStart, int* cols, int* rows, int* colMode, int* rowMode);
    int CaptureSetFieldOfView(int ch, int colStart, int rowStart, int cols, int rows, int colMode, int rowMode);
    int CaptureGetSize(int ch, int* width, int* height);
    int CaptureGetSizeEx(int ch, int* width, int* height, int* bits);
    // Waits for the frame (free run: one frame period, or the exposure when that is longer;
    // external trigger: up to 1 s for a trigger; software trigger: no wait) and writes the
    // frame into `buffer`: the field of view in bins of (parameter 12) + 1 pixels a side, each
    // bin its first sensor pixel, mirrored left to right when parameter 13 is set and top to
    // bottom when parameter 11 is.
    int CaptureRawData(int ch, uint8_t* buffer);
    int EmptyFrameBuffer(int ch);
    int GetErrorInfo(int ch, char* text256);
    int ExposureTimeSet(int ch, float ms);
    int ExposureTimeGet(int ch, float* ms);
    int SetFixedFrameRateEx(int ch, float fps);
    int GetFixedFrameRateEx(int ch, float* fps);
    int TriggerModeSet(int ch, int mode);
    int WrSensorRegX(int ch, uint16_t address, uint16_t value);
    int RdSensorRegX(int ch, uint16_t address, uint16_t* value);
    int WrFpgaReg(int ch, uint8_t address, uint16_t value);
    int RdFpgaReg(int ch, uint8_t address, uint16_t* value);
    int WrEEPROMEx(int ch, uint32_t address, uint8_t value);
    int RdEEPROMEx(int ch, uint32_t address, uint8_t* value);

private:
    struct Failure {
        DrnCall call;
        int32_t channel;
        int32_t times;
    };
    // Logs the call and answers whether it goes ahead: false for an injected failure.
    bool Enter(DrnCall call, int32_t channel, int64_t arg0 = 0, int64_t arg1 = 0);
    // The camera of a channel, or null (with the reason kept as the error text).
    std::shared_ptr<DrnCamera> Channel(int ch);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<DrnCamera>> m_plugged;   // cameras attached now
    std::vector<std::shared_ptr<DrnCamera>> m_channels;  // what the library enumerated
    std::vector<Failure> m_failures;
    std::vector<DrnCallRecord> m_log;
    int32_t m_initCount = 0;
    std::string m_busError;
};

// The process's DRN cameras; at first use it holds the `drn:` entries of ZKR_EMULATED_CAMERAS.
ZKR_API DrnBus& Drn();

// The camera that a `drn:serial:type[:key=value...]` entry describes (keys: width, height, bits, mono,
// bayer, hflip, vflip, fw, fpga, fps, fixedrate, triggerms); false with `why` set when it is malformed.
ZKR_API bool DrnSpecFromEntry(const std::string& serial, const std::string& type,
                              const std::vector<std::pair<std::string, std::string>>& options,
                              DrnCameraSpec& cameraSpec, std::string& why);

} // namespace zkr::emu

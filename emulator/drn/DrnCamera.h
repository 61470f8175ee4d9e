// One emulated DRN camera: identity, parameters with their ranges, field of view, exposure,
// frame rate, trigger mode, registers and the pattern frame it delivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zkr/emu/drn.h"
#include "zkr/os/event.h"

namespace zkr::emu {

struct DrnFieldOfView {
    int32_t colStart = 0, rowStart = 0, cols = 0, rows = 0, colMode = 0, rowMode = 0;
};

class DrnCamera {
public:
    explicit DrnCamera(const DrnCameraSpec& cameraSpec);

    const DrnCameraSpec& Settings() const { return m_spec; }
    bool Plugged() const { return m_plugged.load(); }
    void Unplug();
    void Trigger() { m_trigger.Set(); }
    uint32_t Frames() const { return m_frames.load(); }

    // Each answers 1 when done and 0 when refused (the reason becomes the error text).
    int GetParam(int32_t param, int32_t& value);
    int SetParam(int32_t param, int32_t value);
    int GetParamRange(int32_t param, int32_t& min, int32_t& max);
    DrnFieldOfView DefaultFieldOfView() const;
    DrnFieldOfView FieldOfView();
    // The size of the frames it delivers: the field of view divided by the binning.
    void OutputSize(int32_t& width, int32_t& height);
    int SetFieldOfView(const DrnFieldOfView& fov);
    int SetExposure(float ms);
    float Exposure();
    int SetFrameRate(float fps);
    int FrameRate(float& fps);
    int SetTriggerMode(int32_t mode);
    void EmptyFrameBuffer() { m_trigger.Reset(); }
    int CaptureRawData(uint8_t* buffer);
    void WriteSensor(uint16_t address, uint16_t value);
    uint16_t ReadSensor(uint16_t address);
    void WriteFpga(uint8_t address, uint16_t value);
    uint16_t ReadFpga(uint8_t address);
    int WriteEeprom(uint32_t address, uint8_t value);
    int ReadEeprom(uint32_t address, uint8_t& value);

    void SetError(const std::string& text);
    std::string Error();

private:
    struct Param {
        int32_t value, min, max;
    };
    // What a frame is made of: the field of view, the bin size and the mirroring.
    struct Output {
        DrnFieldOfView fov;
        int32_t bin = 1;
        bool mirrorX = false, mirrorY = false;
        int32_t width = 0, height = 0;
    };
    int Refuse(const std::string& why); // keeps the reason, answers 0
    Output OutputLocked() const;

    const DrnCameraSpec m_spec;
    std::mutex m_mutex;
    std::map<int32_t, Param> m_params;
    DrnFieldOfView m_fov;
    float m_exposureMs = 10.0f;
    float m_frameRate;
    int32_t m_triggerMode = 0;
    std::map<uint16_t, uint16_t> m_sensor;
    std::map<uint8_t, uint16_t> m_fpga;
    std::vector<uint8_t> m_eeprom;
    std::string m_error;
    std::atomic<bool> m_plugged{true};
    std::atomic<uint32_t> m_frames{0};
    zkr::os::Event m_trigger{zkr::os::Event::Mode::Auto};
};

} // namespace zkr::emu

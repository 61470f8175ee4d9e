// Internal parts of the emulated USB3 camera shared by its source files: wire constants, the
// precomputed image rows and the frame being sent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zkr/emu/usb_camera.h"

namespace zkr::emu::detail {

inline constexpr uint32_t kLeaderBytes = 52;
inline constexpr uint32_t kTrailerBytes = 32;

// The NIOS registers a user set holds.
inline constexpr uint16_t kUserSetRegisters[] = {
    0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF15, 0xFF16, 0xFF17, 0xFF1C, 0xFF1D, 0xFF1F, 0xFF21, 0xFF22, 0xFF23,
    0xFF3F, 0xFF40, 0xFF42, 0xFF43, 0xFF44, 0xFF45, 0xFF4A, 0xFF4B, 0xFF4C, 0xFF4D, 0xFF62, 0xFF65,
};

// Sensors with the window onto their registers at 0x1000.
inline bool IsWindowType(uint32_t sensorType)
{
    return sensorType == 0xC002 || sensorType == 0xC003 || sensorType == 0xC007 || sensorType == 0xC008;
}

inline UsbRequest Entry(UsbRequest::Kind kind, bool ok)
{
    UsbRequest r;
    r.kind = kind;
    r.ok = ok;
    return r;
}

} // namespace zkr::emu::detail

namespace zkr::emu {

struct UsbCamera::Pattern {
    uint32_t width = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t mask = 0;
    std::vector<uint8_t> wide;

    const uint8_t* Row(uint32_t y, uint64_t frame) const
    {
        const uint64_t period = uint64_t(mask) + 1;
        return wide.data() + ((7ull * y + 13ull * (frame % period)) % period) * bytesPerPixel;
    }
};

struct UsbCamera::Frame {
    uint64_t number = 0;
    uint32_t width = 0, height = 0, bytesPerPixel = 0;
    uint32_t leaderWidth = 0, leaderHeight = 0;
    uint32_t pixelFormat = 0;
    uint32_t statusWord = 0;
    bool hasStatusWord = false;
    uint64_t timestampNs = 0;
    uint64_t imageBytes = 0;
    uint64_t total = 0;      // bytes the camera sends for this frame
    uint64_t offset = 0;     // bytes already sent
    bool corruptLeader = false, corruptTrailer = false;
    std::shared_ptr<const Pattern> pattern;

    void Copy(uint64_t from, uint8_t* dst, uint64_t n) const;
};

} // namespace zkr::emu

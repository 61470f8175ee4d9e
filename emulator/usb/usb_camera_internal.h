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

// The image pattern of one geometry, prepared once. Frame n's row y is `wide` from pixel
// (7y + 13n) mod (mask + 1) on. Rows repeat every mask + 1 rows, so where it fits, `cycle` holds
// those mask + 1 rows of frame 0 back to back: frame n's image is then the bytes of `cycle` from
// row 13n/7 (mod mask + 1) on, read round, and is sent with one or a few plain copies.
struct UsbCamera::Pattern {
    uint32_t width = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t mask = 0;
    uint64_t rowBytes = 0;
    uint64_t rowStep = 0;  // 13 / 7 modulo (mask + 1): the rows by which frame n + 1 moves on
    std::vector<uint8_t> wide;
    std::vector<uint8_t> cycle;  // empty when too large or 7 has no inverse

    uint64_t Period() const { return uint64_t(mask) + 1; }
    // Where in `wide` row y of frame n starts, in pixels.
    uint64_t RowStart(uint32_t y, uint64_t frame) const { return (7ull * y + 13ull * (frame % Period())) % Period(); }
    // Where in `cycle` frame n's image starts.
    uint64_t CycleStart(uint64_t frame) const { return (frame % Period()) * rowStep % Period() * rowBytes; }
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
    uint64_t cycleStart = 0;  // where the image starts in pattern->cycle
    uint8_t leader[detail::kLeaderBytes] = {};
    uint8_t trailer[detail::kTrailerBytes] = {};

    // Fills leader, trailer and cycleStart from the fields above, once the faults are applied.
    void Prepare();
    void Copy(uint64_t from, uint8_t* dst, uint64_t n) const;
};

} // namespace zkr::emu

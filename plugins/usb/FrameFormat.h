// A frame as the camera sends it on the bulk-in endpoint: a 52-byte leader, the image and a
// 32-byte trailer, and the checks a received frame must pass before anyone reads its pixels.
#pragma once

#include <cstdint>
#include <cstring>

#include "ZKR_SDKDef.h"

namespace zkr::usbcam {

inline constexpr uint32_t kLeaderBytes = 52;
inline constexpr uint32_t kTrailerBytes = 32;
inline constexpr uint32_t kFrameOverheadBytes = kLeaderBytes + kTrailerBytes;
inline constexpr uint8_t kLeaderMagic[4] = {0x55, 0x33, 0x56, 0x4C};  // "U3VL"
inline constexpr uint8_t kTrailerMagic[4] = {0x55, 0x33, 0x56, 0x54}; // "U3VT"
// The status word some sensors put in the last four image bytes; it is cleared from the image.
inline constexpr uint32_t kStatusWordMarker = 0xAA55AA55u;

// A geometry a frame can have: the leader carries 16 bits of each size, and an empty image is none.
constexpr bool StreamGeometryValid(uint32_t width, uint32_t height)
{
    return width != 0 && height != 0 && width <= 0xFFFF && height <= 0xFFFF;
}

// Image bytes in the stream for a valid geometry; 64-bit, as the factors come from camera registers.
constexpr uint64_t StreamImageBytes(uint32_t pixelBits, uint32_t width, uint32_t height)
{
    return uint64_t(pixelBits) * width * height / 8;
}

// What one frame read asks for: the complete frame rounded up to a multiple of 1024 bytes.
constexpr uint64_t FrameReadLength(uint64_t imageBytes) { return (imageBytes + 1107) & ~uint64_t(1023); }

inline uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct LeaderFields {
    uint32_t timeStamp; // low 32 bits of the leader's time stamp
    uint32_t width;     // low 16 bits of the leader's width
    uint32_t height;    // low 16 bits of the leader's height
};

inline LeaderFields ReadLeader(const uint8_t* frame)
{
    return {ReadLe32(frame + 20), ReadLe32(frame + 32) & 0xFFFF, ReadLe32(frame + 36) & 0xFFFF};
}

// The first check a read fails, in the order they are made.
enum class FrameFault { None, ReadFailed, Length, Leader, Trailer };

// Judges one read of `received` bytes into `frame` for an image of `imageBytes`. The leader and
// trailer are looked at only once the count says they are there.
inline FrameFault CheckFrame(bool readOk, const uint8_t* frame, uint64_t imageBytes, uint64_t received)
{
    if (!readOk)
        return FrameFault::ReadFailed;
    if (received != imageBytes + kFrameOverheadBytes)
        return FrameFault::Length;
    if (std::memcmp(frame, kLeaderMagic, 4) != 0)
        return FrameFault::Leader;
    if (std::memcmp(frame + kLeaderBytes + imageBytes, kTrailerMagic, 4) != 0)
        return FrameFault::Trailer;
    return FrameFault::None;
}

inline RESULT_CODE FrameFaultResult(FrameFault fault)
{
    switch (fault) {
    case FrameFault::None: return RESULT_OK;
    case FrameFault::ReadFailed: return RESULT_FAILED;
    case FrameFault::Length: return RESULT_LENGTH_ERROR;
    case FrameFault::Leader:
    case FrameFault::Trailer: return RESULT_DEVICE_ERROR;
    }
    return RESULT_FAILED;
}

} // namespace zkr::usbcam

// The caller's packed rows (Mono8, Mono16, BGR8 or BGRa8) as the encoder's YUV 4:2:0 planes.
// Mono8 needs no scaler: its luma comes from a range table and its chroma is constant. The
// other layouts go through libswscale, which splits the rows among its own threads.
#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

class FramePlanes {
public:
    // Full-range grey (0 to 255) to the limited luma range (16 to 235), rounded.
    static uint8_t LimitedLuma(uint8_t grey);

    // bytesPerPixel 1 to 4; `threads` (at least 1) the scaler may use. Null when the scaler
    // cannot be set up.
    static std::unique_ptr<FramePlanes> Create(uint32_t bytesPerPixel, int width, int height, int threads);
    ~FramePlanes();
    FramePlanes(const FramePlanes&) = delete;
    FramePlanes& operator=(const FramePlanes&) = delete;

    // Fills `out`, a writable YUV 4:2:0 frame of the width and height, from one frame of packed
    // rows (bytesPerPixel x width bytes each, top row first). False when the scaler failed.
    bool Fill(const uint8_t* pixels, AVFrame* out);

private:
    FramePlanes() = default;

    uint32_t m_bytesPerPixel = 0;
    int m_width = 0, m_height = 0;
    SwsContext* m_scaler = nullptr; // null for Mono8
    AVFrame* m_source = nullptr;    // the caller's rows, lent to the scaler
};

// The two demosaic methods of the image-file writer: 8-bit Bayer mosaic in, red-green-blue out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zkr::imagefile {

// Both need width and height of at least 2 and fill every destination pixel. The AHD one may
// throw std::bad_alloc, before it writes anything.
void DemosaicBilinearRgb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter);
void DemosaicAhdRgb(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter);

// Bilinear pixels of the frame outside [x0, x1) x [y0, y1) (the part another method has filled).
void DemosaicBilinearFrame(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t filter,
                           uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);

} // namespace zkr::imagefile

// The SDK's own bilinear demosaics of single frames: 8-bit mosaics to BGR8 through the device's
// colour tables, 16-bit mosaics to three 16-bit samples in blue, green, red order.
#pragma once

#include <cstdint>

// Sets the first and last row and the first and last pixel of every row of a BGR8 image to 0.
void ClearRgbBorder(uint8_t* pBgr, uint32_t width, uint32_t height);

// Width at least 3, height at least 2. Every pixel is written; border pixels repeat the nearest
// inner pixel. Returns 0.
int DemosaicBilinear8(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                      const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB);

// Width at least 3, height at least 2. The one-pixel border of the output is 0. Returns 0.
int DemosaicBilinear16(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter);

// The SDK's own bilinear demosaics of single frames: 8-bit mosaics to BGR8 through the device's
// colour tables, 16-bit mosaics to three 16-bit samples in blue, green, red order. Each output row
// depends only on the mosaic, so bands of rows of one image may be worked on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets the first and last row and the first and last pixel of every row of a BGR8 image to 0.
void ClearRgbBorder(uint8_t* pBgr, uint32_t width, uint32_t height);

// Width and height at least 3. Every pixel is written; border pixels repeat the nearest inner
// pixel. Returns 0.
int DemosaicBilinear8(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                      const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB);

// Output rows [y0, y1) of DemosaicBilinear8, the same bytes.
void DemosaicBilinear8Rows(const uint8_t* pSrc, uint8_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                           const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB, uint32_t y0,
                           uint32_t y1);

// Width at least 3, height at least 2. The one-pixel border of the output is 0. Returns 0.
int DemosaicBilinear16(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter);

// Output rows [y0, y1) of DemosaicBilinear16, the same samples.
void DemosaicBilinear16Rows(const uint16_t* pSrc, uint16_t* pDst, uint32_t width, uint32_t height, uint32_t filter,
                            uint32_t y0, uint32_t y1);

// The ways a 256-entry byte table is applied to a run of bytes: one look-up a byte, sixteen
// 16-entry shuffles per 32 bytes (AVX2), or two 128-entry permutes per 64 bytes (AVX-512 VBMI).
enum class TableKernel { kScalar, kAvx2, kAvx512Vbmi };

// The processor runs `kernel`.
bool TableKernelRuns(TableKernel kernel);

// out[i] = table[in[i]] for i < n, with `kernel` (which the processor must run); in and out may
// be the same.
void MapThroughTable(TableKernel kernel, const uint8_t* table, const uint8_t* in, uint8_t* out, size_t n);

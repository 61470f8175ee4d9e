// The one-shot white balance of an open device: one raw frame from the camera, reduced to 8 bits
// and demosaiced, gives red and blue gains that bring their colour sums to the green sum.
#pragma once

#include <cstdint>

#include "ZKR_SDKDef.h"

// Grabs one frame (waiting up to 1000 ms) on the calling thread and sets the gains from it.
// 0 on success; the capture's code when the grab fails; RESULT_FAILED, with no gain changed,
// for a frame that is missing, too small or shorter than its size says, or that has no red,
// green or blue light; RESULT_NO_MEMORY when the working image cannot be allocated.
RESULT_CODE WhiteBalance(uint32_t globalIndex);

// Demosaics `width` x `height` 8-bit samples of phase `filter` into blue, green, red pixels,
// each from the 2 x 2 block it starts; the last row and the last column repeat their
// neighbours. Width and height must both be at least 2. Returns 0.
int32_t DemosaicSimple8(const uint8_t* bayer, uint8_t* bgr, uint32_t width, uint32_t height,
                        BAYER_FILTER filter);

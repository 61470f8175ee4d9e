// The quantisers a recorded file was coded with, read back by FFmpeg's own decoder.
#pragma once

#include <string>
#include <vector>

struct QuantiserRange {
    int lowest = 0, highest = 0; // over the macroblocks of one frame
};

// One range per decoded frame of the first video stream; empty when the file does not decode
// or the decoder exports no quantisers.
std::vector<QuantiserRange> FrameQuantisers(const std::string& path);

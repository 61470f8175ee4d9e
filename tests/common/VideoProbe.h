// Independent readers of the recorded files: ffprobe for the stream's facts, ffmpeg to decode the
// frames back to raw pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VideoFacts {
    bool ok = false;
    std::string codec, pixelFormat, frameRate;
    int width = 0, height = 0;
    int64_t frames = -1; // counted by decoding
};

// The first video stream of the file at `path` (any name: it is read as a plain file).
VideoFacts ProbeVideo(const std::string& path);
// All frames decoded to `pixelFormat` ("gray", "bgr24"), back to back; empty on failure.
std::vector<uint8_t> DecodeVideo(const std::string& path, const char* pixelFormat);
// Peak signal-to-noise ratio of b against a, in dB (infinite for equal data).
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

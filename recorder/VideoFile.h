// One video file being written: MPEG-4 part 2 frames (YUV 4:2:0, made by FramePlanes from the
// caller's Mono8, Mono16, BGR8 or BGRa8 rows) in an AVI, MP4, MOV or Matroska container.
#pragma once

#include <cstdint>
#include <memory>

#include "OutputFile.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class FramePlanes;

struct VideoFormat {
    const char* fileName = nullptr;
    uint32_t bytesPerPixel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double frameRate = 0;

    uint64_t FrameBytes() const { return uint64_t(bytesPerPixel) * width * height; }
};

class VideoFile {
public:
    // Checks the format, sets up the encoder, creates the file and writes its header. RESULT_OK,
    // or RESULT_INVALID_PARAMETER (no name, no pixels, a frame rate outside 1/65535 to
    // 65535), RESULT_NOT_SUPPORTED (bytes per pixel other than 1 to 4, a side above 8191),
    // RESULT_SAVE_FAILED (the file cannot be created, its header written or room set aside for
    // its end; nothing is left),
    // RESULT_NO_MEMORY or RESULT_FAILED (the encoder could not be set up).
    static uint32_t Open(const VideoFormat& format, std::unique_ptr<VideoFile>& out);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Converts and encodes one frame of FrameBytes() bytes and writes what the encoder gives.
    // RESULT_OK, RESULT_FAILED (encoding), RESULT_SAVE_FAILED (writing, or no room for the frame
    // and the file's end: the frame is not written) or RESULT_NO_MEMORY. After a failure no
    // further frame is written.
    uint32_t Encode(const uint8_t* pixels);
    // Ends the file: drains the encoder (unless `failure`, the recording's failure so far, is
    // set), writes the trailer, and leaves the file under its name, so a recording that stopped
    // short plays as far as it got. A recording that holds no frame leaves nothing, and an older
    // file stays, when it failed or had an older file to replace. The recording's result: its
    // failure, else RESULT_OK when all of it was written. Called once.
    uint32_t Finish(uint32_t failure);
    // Drops the file instead, keeping an older one: for a recording that could not be started
    // after all.
    void Discard() { m_file->Remove(); }

private:
    VideoFile();
    uint32_t Drain();
    // A new buffer for m_frame (its content undefined); false without memory.
    bool NewFrameBuffer();

    int64_t m_nextPts = 0;
    uint64_t m_frames = 0;  // frames written; the first one is known to be in the file
    uint64_t m_planned = 0; // what the file may hold in all once the frames so far and the end are in
    std::unique_ptr<OutputFile> m_file;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVStream* m_stream = nullptr;
    std::unique_ptr<FramePlanes> m_planes;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

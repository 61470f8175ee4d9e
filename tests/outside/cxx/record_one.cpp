// A C++ application built against the installed SDK only (found by find_package): it opens the
// first USB3 camera, streams, records the frames of its callback into a video file, grabs a single
// frame into its own buffer, saves one frame as a BMP file, and closes the camera. What it needs beyond the SDK library (plug-in,
// video-record library, image-file writer) therefore comes from the installed tree.
//
// Usage: record_one <output folder>
// Exit status 0 when both files were written; the reason for a failure on standard error.
#include <KX_SDK.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A minimum, not an exact number: frames keep being added until main sees the count and clears the
// recording flag.
constexpr uint32_t kRecordedFrames = 10;

// Links the callback to main. The atomics are read without the lock; last and lastPixels belong
// together and are touched only while it is held, so that a geometry never meets the pixels of
// another frame.
struct Stream {
    std::atomic<bool> recording{false};
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> recorded{0};
    std::atomic<uint32_t> addFailures{0};
    std::mutex lock;
    FrameInfo last{};                 // geometry of the latest frame
    std::vector<uint8_t> lastPixels;  // and its pixels, for the single-frame save
};

void OnFrame(DEVICE_HANDLE device, FrameInfo frame, void* user)
{
    auto& stream = *static_cast<Stream*>(user);
    if (frame.Buffer == nullptr || frame.Size == 0)
        return;
    // Off until main has set up the recorder. Frames that arrive before that only update the
    // latest frame.
    if (stream.recording) {
        if (KX_VideoRecordAddFrame(device, 0, frame.Buffer, frame.Size) == RESULT_OK)
            ++stream.recorded;
        else
            ++stream.addFailures;
    }
    {
        std::lock_guard<std::mutex> hold(stream.lock);
        stream.last = frame;
        // The pixels are copied, so main does not depend on how long the frame's buffer lives. The
        // Buffer pointer kept in last is not used for reading; main replaces it before saving.
        stream.lastPixels.assign(frame.Buffer, frame.Buffer + frame.Size);
    }
    // Counted after the copy: once main sees frames above 0, a complete frame is there to fetch.
    ++stream.frames;
}

// Polls the condition every 10 ms for up to 10 s. The condition is tested before the time, so one
// that already holds returns at once, and one met during the last sleep still counts.
template <typename Done>
bool WaitFor(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reports and passes the outcome on as a bool, which lets main chain SDK calls with && and stop at
// the first that fails.
bool Check(const char* what, RESULT_CODE result)
{
    if (result != RESULT_OK)
        std::fprintf(stderr, "record_one: %s failed: 0x%04X\n", what, result);
    return result == RESULT_OK;
}

bool NonEmptyFile(const std::filesystem::path& path)
{
    std::error_code error;
    // The order matters: on failure file_size returns the largest value of its type, which would
    // pass as above 0. The test for a regular file keeps a missing path from getting that far.
    const bool ok = std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > 0;
    if (!ok)
        std::fprintf(stderr, "record_one: %s was not written\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_one <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Kept as named strings because the SDK calls below take c_str() pointers into them.
    const std::string video = (folder / "clip.avi").string();
    const std::string image = (folder / "frame.bmp").string();

    uint8_t count = 0;
    if (!Check("KX_DeviceScan", KX_DeviceScan(&count, FAMILY_USB)))
        return 1;
    if (count == 0) {
        std::fprintf(stderr, "record_one: no USB3 camera\n");
        return 1;
    }
    // Index 0 within FAMILY_USB, the same family that was scanned, so cameras of other families do
    // not shift it.
    const int32_t first = 0;
    DEVICE_HANDLE device = nullptr;
    if (!Check("KX_DeviceOpen", KX_DeviceOpen(&first, &device, DEVICE_INDEX, FAMILY_USB)))
        return 1;

    Stream stream;
    // Registered before the start, so that the first frames already find their receiver. A failed
    // registration skips the start.
    bool ok = Check("KX_SetFrameCallback", KX_SetFrameCallback(device, OnFrame, &stream, FRAME_CALLBACK_RAW))
              && Check("KX_CaptureStart", KX_CaptureStart(device));
    if (ok && !WaitFor([&] { return stream.frames > 0; })) {
        std::fprintf(stderr, "record_one: no frame arrived\n");
        ok = false;
    }
    FrameInfo geometry{};
    std::vector<uint8_t> pixels;
    if (ok) {
        // Takes geometry and pixels in one hold of the lock; the callback goes on replacing both
        // while the stream runs.
        std::lock_guard<std::mutex> hold(stream.lock);
        geometry = stream.last;
        pixels = stream.lastPixels;
    }
    // Rounds up to whole bytes: 8 bits give 1, 10 bits give 17 / 8 = 2, and 24 bits give 3.
    const uint32_t bytesPerPixel = (geometry.Bits + 7u) / 8u;
    if (ok && Check("KX_VideoRecordInit", KX_VideoRecordInit(device, 0, video.c_str(), bytesPerPixel, geometry.Width,
                                                             geometry.Height, 25.0f, 0))) {
        // Set only after the recorder was initialised, as OnFrame starts adding frames as soon as
        // it sees this.
        stream.recording = true;
        if (!WaitFor([&] { return stream.recorded >= kRecordedFrames; })) {
            std::fprintf(stderr, "record_one: %u frames recorded, %u refused\n", stream.recorded.load(),
                         stream.addFailures.load());
            ok = false;
        }
        stream.recording = false;
        // The call stands left of && so that a recorder that was initialised is also finished
        // after a timeout, and an earlier failure is still kept in ok.
        ok = Check("KX_VideoRecordFini", KX_VideoRecordFini(device, 0)) && ok;
    } else {
        ok = false;
    }
    FrameInfo single{};
    // At least one byte, so that data() points at real storage even when no frame was fetched.
    // Otherwise the buffer has the size of a streamed frame.
    std::vector<uint8_t> singlePixels(pixels.size() > 0 ? pixels.size() : 1);
    single.Buffer = singlePixels.data();
    single.Size = uint32_t(singlePixels.size());
    ok = ok && Check("KX_SingleFrameCapture", KX_SingleFrameCapture(device, &single, 0, 2000, 1));
    // The grabbed frame must match the streamed one in size, as both come from the same camera
    // with no change of settings between them here.
    if (ok && (single.Width != geometry.Width || single.Height != geometry.Height)) {
        std::fprintf(stderr, "record_one: the single frame is %ux%u, the stream's %ux%u\n", single.Width,
                     single.Height, geometry.Width, geometry.Height);
        ok = false;
    }
    // Stop and close run whatever happened before, while the save between them needs everything so
    // far to have worked.
    ok = Check("KX_CaptureStop", KX_CaptureStop(device)) && ok;
    KX_SetFrameCallback(device, nullptr, nullptr, FRAME_CALLBACK_RAW);

    if (ok) {
        // Points the saved geometry at main's own copy of the pixels, which stays valid after the
        // stream has stopped.
        geometry.Buffer = pixels.data();
        ok = Check("KX_SingleFrameSavefile",
                   KX_SingleFrameSavefile(device, &geometry, SAVE_FILE_BMP, image.c_str(), 90));
    }
    ok = Check("KX_DeviceClose", KX_DeviceClose(&device)) && ok;
    if (!ok)
        return 1;
    // Looked at only after the recorder is finished and the device closed. A missing video ends
    // the check, so the image is then not reported.
    if (!NonEmptyFile(video) || !NonEmptyFile(image))
        return 1;
    std::printf("recorded %u frames of %ux%u into %s, grabbed frame %u, saved %s\n", stream.recorded.load(),
                geometry.Width, geometry.Height, video.c_str(), single.FrameNumber, image.c_str());
    return 0;
}

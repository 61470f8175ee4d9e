// The first program an SDK user writes: find the cameras, open the first one (USB3 or DRN),
// stream its frames to a callback for a few seconds while printing the frame rate and counts,
// grab one single frame, then stop and close. Without hardware it runs against the cameras that
// ZKR_EMULATED_CAMERAS describes (scripts/demo.sh sets a default).
//
// Usage: zkr_demo [seconds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <thread>
#include <vector>

#include "KX_SDK.h"

namespace {

struct Counts {
    std::atomic<uint32_t> frames{0};
    std::atomic<uint32_t> missed{0};     // frame numbers that never reached the callback
    std::atomic<uint32_t> lastNumber{0};
    std::atomic<uint32_t> width{0}, height{0}, size{0};
};

// Runs on the SDK's processing thread for every frame; the frame is valid only until it returns.
void OnFrame(DEVICE_HANDLE, FrameInfo frame, void* user)
{
    auto& counts = *static_cast<Counts*>(user);
    const uint32_t last = counts.lastNumber.exchange(frame.FrameNumber);
    if (last != 0 && frame.FrameNumber > last + 1)
        counts.missed += frame.FrameNumber - last - 1;
    counts.frames++;
    counts.width = frame.Width;
    counts.height = frame.Height;
    counts.size = frame.Size;
}

int Fail(const char* what, RESULT_CODE result)
{
    std::fprintf(stderr, "%s failed: 0x%04X\n", what, result);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // Every family the SDK serves (USB3 and DRN): the table lists each camera the machine ever
    // showed, so the first one online that nobody has open is taken.
    uint8_t count = 0;
    RESULT_CODE r = KX_DeviceScan(&count, 0);
    if (r != RESULT_OK)
        return Fail("KX_DeviceScan", r);
    int32_t chosen = -1;
    uint32_t online = 0;
    DeviceInfo info{};
    for (int32_t index = 0; index < int32_t(count); ++index) {
        DeviceInfo entry{};
        if (KX_DeviceGetInfo(&index, &entry, DEVICE_INDEX, 0) != RESULT_OK || entry.OnLineStatus == 0)
            continue;
        ++online;
        if (chosen < 0 && entry.Opened == 0) {
            chosen = index;
            info = entry;
        }
    }
    std::printf("Cameras found: %u\n", online);
    if (chosen < 0) {
        const char* emulated = std::getenv("ZKR_EMULATED_CAMERAS");
        if (online > 0)
            std::printf("Every camera is open in another program.\n");
        else if (emulated && emulated[0] != '\0')
            std::printf("None of the emulated cameras in ZKR_EMULATED_CAMERAS=\"%s\" came up; ZKR_DEBUG_OUTPUT=1 "
                        "shows why an entry was skipped.\n", emulated);
        else
            std::printf("No camera. Connect one, or set ZKR_EMULATED_CAMERAS, e.g. usb:ZA000101:PX_K0310M\n");
        return 0;
    }

    if (info.FamilyRecord != nullptr) {
        const auto* record = static_cast<const UsbDeviceInfo*>(info.FamilyRecord);
        std::printf("Opening %s camera %.256s, serial %.20s\n", info.Family == FAMILY_DRN ? "DRN" : "USB3",
                    record->Name, record->SerialNumber);
    }

    DEVICE_HANDLE device = nullptr;
    r = KX_DeviceOpen(&chosen, &device, DEVICE_INDEX, 0);
    if (r != RESULT_OK)
        return Fail("KX_DeviceOpen", r);

    Counts counts;
    KX_SetFrameCallback(device, OnFrame, &counts, FRAME_CALLBACK_RAW);
    r = KX_CaptureStart(device);
    if (r != RESULT_OK) {
        KX_DeviceClose(&device);
        return Fail("KX_CaptureStart", r);
    }

    uint32_t before = 0;
    auto tick = std::chrono::steady_clock::now();
    for (int s = 1; s <= seconds; ++s) {
        tick += std::chrono::seconds(1);
        std::this_thread::sleep_until(tick);
        const uint32_t frames = counts.frames;
        const uint32_t fps = frames - before;
        before = frames;
        std::printf("[%ds] %5u frames/s  frames %u  missed %u  (%ux%u, %u bytes a frame)\n", s, fps, frames,
                    counts.missed.load(), counts.width.load(), counts.height.load(), counts.size.load());
        std::fflush(stdout);
    }

    // One single frame into our own buffer while the stream runs.
    const uint32_t lastSize = counts.size;
    std::vector<uint8_t> image(lastSize > 0 ? lastSize : 16u << 20);
    FrameInfo single{};
    single.Buffer = image.data();
    single.Size = uint32_t(image.size());
    r = KX_SingleFrameCapture(device, &single, 0, 2000, 1);
    if (r == RESULT_OK)
        std::printf("Single frame %u: %ux%u, %u bytes, %u bits\n", single.FrameNumber, single.Width, single.Height,
                    single.Size, unsigned(single.Bits));
    else
        std::printf("Single frame failed: 0x%04X\n", r);

    r = KX_CaptureStop(device);
    if (r != RESULT_OK)
        std::printf("KX_CaptureStop: 0x%04X\n", r);
    KX_SetFrameCallback(device, nullptr, nullptr, FRAME_CALLBACK_RAW);
    r = KX_DeviceClose(&device);
    if (r != RESULT_OK)
        return Fail("KX_DeviceClose", r);
    std::printf("Closed. %u frames in %d s.\n", counts.frames.load(), seconds);
    return 0;
}

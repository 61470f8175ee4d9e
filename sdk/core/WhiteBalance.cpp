// The one-shot white balance and the small demosaic it measures with.
#include "core/WhiteBalance.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ZKR_SpecialDevice.h"
#include "ZKR_TinyXML.h"
#include "core/ColourGains.h"
#include "core/OpenDevices.h"
#include "core/SdkContext.h"
#include "frame/DeepSamples.h"
#include "zkr/os/debug_sink.h"

namespace {

// Works out red and blue gains from a single raw frame and hands them to the device, its XML, the
// displays and the stored state. WhiteBalance checks the frame, FormatOf tells how its samples are
// laid out, ReduceTo8Bits shrinks 2-byte samples inside the frame's own buffer, and
// DemosaicSimple8 fills a separate image whose channels are summed. The values of Colour are byte
// offsets within a pixel and also index those sums. The early returns all come before the first
// gain is set.
enum Colour : uint8_t { kBlue = 0, kGreen = 1, kRed = 2 };

// A side of 16 is refused and 17 accepted, which also meets DemosaicSimple8's need for two rows
// and two columns.
constexpr uint32_t kSmallestSide = 16; // a frame must be larger in both directions

struct SampleFormat {
    uint32_t bytes;  // per sample in the raw frame
    uint32_t shift;  // of a 2-byte sample down to 8 bits
    BAYER_FILTER phase;
};

// The shift drops the bits beyond eight: a 10-bit 1023 becomes 1023 >> 2 = 255, a 12-bit 4095
// becomes 4095 >> 4 = 255.
SampleFormat FormatOf(uint32_t pixType)
{
    switch (pixType) {
    case PIX_BAYGR8: return {1, 0, BAYER_GR};
    case PIX_BAYRG8: return {1, 0, BAYER_RG};
    case PIX_BAYGB8: return {1, 0, BAYER_GB};
    case PIX_BAYBG8: return {1, 0, BAYER_BG};
    case PIX_BAYGR10: return {2, 2, BAYER_GR};
    case PIX_BAYRG10: return {2, 2, BAYER_RG};
    case PIX_BAYGB10: return {2, 2, BAYER_GB};
    case PIX_BAYBG10: return {2, 2, BAYER_BG};
    case PIX_BAYGR12: return {2, 4, BAYER_GR};
    case PIX_BAYRG12: return {2, 4, BAYER_RG};
    case PIX_BAYGB12: return {2, 4, BAYER_GB};
    case PIX_BAYBG12: return {2, 4, BAYER_BG};
    case PIX_BAYGR16: return {2, 8, BAYER_GR};
    case PIX_BAYRG16: return {2, 8, BAYER_RG};
    case PIX_BAYGB16: return {2, 8, BAYER_GB};
    case PIX_BAYBG16: return {2, 8, BAYER_BG};
    default: return {1, 0, BAYER_GR}; // taken as 8-bit samples
    }
}

// Sample i (2 bytes, little-endian) becomes byte i of the same buffer; going forward never
// overwrites a sample before it is read.
void ReduceTo8Bits(uint8_t* buffer, uint64_t samples, uint32_t shift)
{
    for (uint64_t i = 0; i < samples; ++i) {
        // Bytes FF 03 give 0x3FF, and a shift of 2 stores FF. The narrowing keeps the low eight
        // bits, so too small a shift would wrap bright values, not cap them.
        const uint32_t sample = uint32_t(buffer[2 * i]) | uint32_t(buffer[2 * i + 1]) << 8;
        buffer[i] = uint8_t(sample >> shift);
    }
}

// The device's answer is ignored and exceptions end here, so a device that refuses a gain does not
// keep WhiteBalance from storing the rest.
void SetDeviceGain(CZKRSPECIALDEVICE* device, int32_t id, int32_t value) noexcept
{
    PARAM_ITEM item{0, id, ""};
    try {
        device->ParamSetValue(&item, &value, VALUE_INT); // only other families' plug-ins use it
    } catch (...) {
    }
}

} // namespace

// Position parity decides which colour each sample of the block is. An RG block of 200, 100 over
// 120, 50 gives red 200, blue 50 and green (100 + 120 + 1) >> 1 = 110. The output takes width *
// height * 3 bytes and must not overlap the input, since three bytes are written per sample.
int32_t DemosaicSimple8(const uint8_t* bayer, uint8_t* bgr, uint32_t width, uint32_t height, BAYER_FILTER filter)
{
    // The colour of each position of the 2 x 2 pattern, [row parity][column parity].
    static constexpr Colour kPatterns[4][2][2] = {
        {{kRed, kGreen}, {kGreen, kBlue}}, // BAYER_RG
        {{kGreen, kBlue}, {kRed, kGreen}}, // BAYER_GB
        {{kGreen, kRed}, {kBlue, kGreen}}, // BAYER_GR
        {{kBlue, kGreen}, {kGreen, kRed}}, // BAYER_BG
    };
    // The table rows must stay in the numeric order of BAYER_FILTER; the mask keeps the index
    // inside the table.
    const auto& pattern = kPatterns[uint32_t(filter) & 3];
    const size_t w = width, rowBytes = size_t(width) * 3;
    for (uint32_t y = 0; y + 1 < height; ++y) {
        const uint8_t* row = bayer + size_t(y) * w;
        const uint8_t* below = row + w;
        uint8_t* out = bgr + size_t(y) * rowBytes;
        for (uint32_t x = 0; x + 1 < width; ++x, out += 3) {
            const uint32_t own = row[x], right = row[x + 1], down = below[x], diagonal = below[x + 1];
            const Colour colour = pattern[y & 1][x & 1];
            if (colour != kGreen) {
                out[colour] = uint8_t(own);
                out[kGreen] = uint8_t((right + down + 1) >> 1);
                out[colour == kRed ? kBlue : kRed] = uint8_t(diagonal);
            } else {
                // On a green sample the right neighbour is red or blue and the one below is the
                // other, so the row's colour places both.
                const Colour rowColour = pattern[y & 1][(x + 1) & 1];
                out[rowColour] = uint8_t(right);
                out[rowColour == kRed ? kBlue : kRed] = uint8_t(down);
                out[kGreen] = uint8_t((own + diagonal + 1) >> 1);
            }
        }
    }
    // The last row repeats the one above it, then each row's last pixel its left neighbour.
    std::memcpy(bgr + size_t(height - 1) * rowBytes, bgr + size_t(height - 2) * rowBytes, rowBytes - 3);
    for (uint32_t y = height; y-- > 0;) {
        uint8_t* last = bgr + size_t(y) * rowBytes + rowBytes - 3;
        std::memcpy(last, last - 3, 3);
    }
    return 0;
}

RESULT_CODE WhiteBalance(uint32_t globalIndex)
{
    const OpenDeviceView open = OpenDeviceAt(globalIndex);
    if (!open.device || !open.state)
        return RESULT_NOT_OPENED;
    SdkDeviceState& state = *open.state;

    FrameInfo frame{}; // no buffer: the device names one of its own
    RESULT_CODE r = RESULT_OK;
    try {
        r = open.device->CaptureSingleFrame(&frame, 0, 1000, 1);
    } catch (...) {
        r = RESULT_ERROR;
    }
    if (r != RESULT_OK) {
        SdkLogLine(2, "ZKRSDK::WhiteBalance--CaptureSingleFrame Fail RetVal:0x%08x", r);
        return r;
    }
    const SampleFormat format = FormatOf(frame.PixType);
    const uint64_t samples = uint64_t(frame.Width) * frame.Height;
    // This must come before any sample is read, as the later steps go by width, height and sample
    // size alone. A 1920 x 1080 frame of 2-byte samples needs 4147200 bytes.
    if (!frame.Buffer || frame.Width <= kSmallestSide || frame.Height <= kSmallestSide ||
        samples * format.bytes > frame.Size) {
        SdkLogLine(2, "ZKRSDK::WhiteBalance--Failed(Invalid frame)");
        return RESULT_FAILED;
    }
    std::unique_ptr<uint8_t[]> bgr(new (std::nothrow) uint8_t[samples * 3]);
    if (!bgr)
        return RESULT_NO_MEMORY;
    if (format.bytes == 2)
        ReduceTo8Bits(frame.Buffer, samples, DeepSampleShift(format.shift, frame.Bits));
    DemosaicSimple8(frame.Buffer, bgr.get(), frame.Width, frame.Height, format.phase);

    double sums[3] = {0, 0, 0};
    uint64_t columnSums[3] = {0, 0, 0};
    const uint8_t* pixel = bgr.get();
    // Exact integer sums per row, so the sum of a large frame does not drift.
    for (uint32_t y = 0; y < frame.Height; ++y) {
        columnSums[0] = columnSums[1] = columnSums[2] = 0;
        for (uint32_t x = 0; x < frame.Width; ++x, pixel += 3) {
            columnSums[0] += pixel[0];
            columnSums[1] += pixel[1];
            columnSums[2] += pixel[2];
        }
        for (int c = 0; c < 3; ++c)
            sums[c] += double(columnSums[c]);
    }
    const double totalB = sums[kBlue], totalG = sums[kGreen], totalR = sums[kRed];
    // Red and blue are divisors below, and a zero green sum would make both gains zero.
    if (totalR == 0 || totalG == 0 || totalB == 0) {
        SdkLogLine(2, "ZKRSDK::WhiteBalance--Failed(No colour)");
        return RESULT_FAILED;
    }
    // Sums of red 800, green 1200 and blue 1000 give gains of 1.5 and 1.2.
    const float red = float(totalG / totalR), blue = float(totalG / totalB);
    char text[256];
    std::snprintf(text, sizeof text, "lTotalR %4.2f lTotalG %4.2f lTotalB %4.2f[R:%4.2f B:%4.2f]", totalR, totalG,
                  totalB, double(red), double(blue));
    zkr::os::DebugOutput(text);

    const int32_t rVal = GainPercent(red), gVal = 100, bVal = GainPercent(blue);
    SdkLogLine(2, "ZKRSDK::WhiteBalance--FilterAWB Act Once Get RVal:%d / GVal:%d / lBVal:%d", rVal, gVal, bVal);
    SetDeviceGain(open.device, 0x0103, rVal);
    SetDeviceGain(open.device, 0x0102, gVal);
    SetDeviceGain(open.device, 0x0104, bVal);
    if (AppConfigEnabled() && state.DeviceXml) {
        state.DeviceXml->SetNodeText("BayerFilter_Red", rVal);
        state.DeviceXml->SetNodeText("BayerFilter_Green", gVal);
        state.DeviceXml->SetNodeText("BayerFilter_Blue", bVal);
    }
    // Displays and state get the unrounded ratios, unlike the device and the XML. The state is
    // filled before RebuildColourTables, which is handed nothing but the state.
    PassGainsToDisplays(state, red, 1.0, blue);
    StoreRelaxed(state.GainR, double(red));
    StoreRelaxed(state.GainG, 1.0);
    StoreRelaxed(state.GainB, double(blue));
    RebuildColourTables(state);
    return RESULT_OK;
}

// Single-frame conversion and save preparation. Every frame is checked against its pixel format
// and Size (in 64 bits) before a pixel is read; buffers live only for the call. Large frames are
// worked in bands of rows that the process's row pool shares out; the call returns when all are
// done, and the bytes are the same however the rows were shared.
#include "frame/FrameConvert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ZKR_SDKDef.h"
#include "frame/DeepSamples.h"
#include "frame/FrameConvertDemosaic.h"
#include "zkr/imagefile/pixel_layout.h"
#include "zkr/os/row_pool.h"

namespace {

enum class Kind { kBayer8, kBayer10, kBayer12, kBayer16, kMonoDeep, kOther };

Kind KindOf(uint32_t pixType)
{
    switch (pixType) {
    case PIX_BAYGR8: case PIX_BAYRG8: case PIX_BAYGB8: case PIX_BAYBG8: return Kind::kBayer8;
    case PIX_BAYGR10: case PIX_BAYRG10: case PIX_BAYGB10: case PIX_BAYBG10: return Kind::kBayer10;
    case PIX_BAYGR12: case PIX_BAYRG12: case PIX_BAYGB12: case PIX_BAYBG12: return Kind::kBayer12;
    case PIX_BAYGR16: case PIX_BAYRG16: case PIX_BAYGB16: case PIX_BAYBG16: return Kind::kBayer16;
    case PIX_MONO10: case PIX_MONO12: case PIX_MONO14: case PIX_MONO16: return Kind::kMonoDeep;
    default: return Kind::kOther;
    }
}

bool IsBayer(Kind kind) { return kind <= Kind::kBayer16; }

// Bytes of one pixel as the format's size field gives it (bits 16 to 23 of the code).
uint32_t FormatBytesPerPixel(uint32_t pixType) { return (PixelFormatBits(pixType) + 7) / 8; }

// Width x height x bytes in 64 bits; 0 when it does not fit the address space.
size_t ImageBytes(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t(width) * height, uint64_t(bytesPerPixel), &bytes) ||
        bytes > uint64_t(PTRDIFF_MAX))
        return 0;
    return size_t(bytes);
}

// The frame holds at least width x height pixels of bytesPerPixel (and is not empty).
bool FrameHolds(const FrameInfo& frame, uint32_t bytesPerPixel)
{
    const size_t needed = ImageBytes(frame.Width, frame.Height, bytesPerPixel);
    return needed != 0 && frame.Buffer && uint64_t(frame.Size) >= needed;
}

template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// The low 8 bits of each sample shifted right by `shift`.
void ReduceSamples(const uint16_t* in, uint8_t* out, size_t count, uint32_t shift)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = uint8_t(in[i] >> shift);
}

const uint16_t* Samples16(const FrameInfo& frame) { return reinterpret_cast<const uint16_t*>(frame.Buffer); }

// Pixels of the smallest band of rows handed to another thread: a frame of fewer than two bands
// is worked on the calling thread alone.
constexpr uint32_t kBandPixels = 128 * 1024;

// work(first, end) over the rows of a width x height image, in bands that the row pool may share
// out; all of them are done when it returns.
void ForRowBands(uint32_t width, uint32_t height, const std::function<void(uint32_t, uint32_t)>& work)
{
    zkr::os::ShareRows(height, std::max(1u, kBandPixels / std::max(width, 1u)), 1, work);
}

} // namespace

int32_t BayerFilterOfPixType(uint32_t pixType)
{
    switch (pixType) {
    case PIX_BAYRG8: case PIX_BAYRG10: case PIX_BAYRG12: case PIX_BAYRG16: return BAYER_RG;
    case PIX_BAYGB8: case PIX_BAYGB10: case PIX_BAYGB12: case PIX_BAYGB16: return BAYER_GB;
    case PIX_BAYGR8: case PIX_BAYGR10: case PIX_BAYGR12: case PIX_BAYGR16: return BAYER_GR;
    case PIX_BAYBG8: case PIX_BAYBG10: case PIX_BAYBG12: case PIX_BAYBG16: return BAYER_BG;
    default: return -1;
    }
}

namespace {

// Whether src converts to dstPixType, checked before anything is read or allocated for it:
// RESULT_NOT_SUPPORTED for a pair outside the table, RESULT_INVALID_PARAMETER for a frame that
// does not hold what its sizes claim or that the conversion cannot take.
RESULT_CODE CheckConversion(const FrameInfo& src, uint32_t dstPixType)
{
    const Kind kind = KindOf(src.PixType);
    const bool toBgr8 = dstPixType == PIX_BGR8 && (IsBayer(kind) || kind == Kind::kMonoDeep);
    const bool toRgb16 = dstPixType == PIX_RGB16 && IsBayer(kind) && kind != Kind::kBayer8;
    if (!toBgr8 && !toRgb16)
        return RESULT_NOT_SUPPORTED;
    if (!FrameHolds(src, FormatBytesPerPixel(src.PixType)))
        return RESULT_INVALID_PARAMETER;
    // The demosaics need an inner pixel; deep mono samples are reduced by Bits - 8.
    if (IsBayer(kind) && (src.Width < 3 || src.Height < 3))
        return RESULT_INVALID_PARAMETER;
    if (kind == Kind::kMonoDeep && (src.Bits < 8 || src.Bits > 16))
        return RESULT_INVALID_PARAMETER;
    return RESULT_OK;
}

} // namespace

RESULT_CODE ConvertFrame(const FrameInfo& src, const FrameInfo& dst, const ColourTables& tables)
{
    return ConvertFrame(src, dst, tables, dst.Size);
}

RESULT_CODE ConvertFrame(const FrameInfo& src, const FrameInfo& dst, const ColourTables& tables, uint64_t capacity)
{
    if (!src.Buffer || !dst.Buffer)
        return RESULT_INVALID_PARAMETER;
    if (const RESULT_CODE check = CheckConversion(src, dst.PixType); check != RESULT_OK)
        return check;
    // The destination is the caller's: it takes the whole image or not a byte of it.
    const size_t needed = ImageBytes(src.Width, src.Height, dst.PixType == PIX_RGB16 ? 6 : 3);
    if (needed == 0 || capacity < needed)
        return RESULT_INVALID_PARAMETER;
    const Kind kind = KindOf(src.PixType);
    const bool toRgb16 = dst.PixType == PIX_RGB16;

    const uint32_t w = src.Width, h = src.Height;
    const size_t pixels = size_t(w) * h;
    const uint32_t filter = uint32_t(BayerFilterOfPixType(src.PixType));
    if (toRgb16) {
        const uint16_t* in = Samples16(src);
        uint16_t* out = reinterpret_cast<uint16_t*>(dst.Buffer);
        ForRowBands(w, h, [&](uint32_t y0, uint32_t y1) { DemosaicBilinear16Rows(in, out, w, h, filter, y0, y1); });
        return RESULT_OK;
    }
    if (kind == Kind::kMonoDeep) {
        const uint16_t* in = Samples16(src);
        const uint32_t shift = src.Bits - 8u;
        ForRowBands(w, h, [&](uint32_t y0, uint32_t y1) {
            for (size_t i = size_t(y0) * w, end = size_t(y1) * w; i < end; ++i)
                memset(dst.Buffer + 3 * i, uint8_t(in[i] >> shift), 3);
        });
        return RESULT_OK;
    }
    const uint8_t* mosaic = src.Buffer;
    std::unique_ptr<uint8_t[]> reduced;
    if (kind != Kind::kBayer8) {
        // Deep Bayer samples go to 8 bits in one pass first, so the 256-entry tables apply.
        reduced = TryAllocate<uint8_t>(pixels);
        if (!reduced)
            return RESULT_NO_MEMORY;
        const uint32_t shift =
            DeepSampleShift(kind == Kind::kBayer10 ? 2 : (kind == Kind::kBayer12 ? 4 : 8), src.Bits);
        const uint16_t* in = Samples16(src);
        ForRowBands(w, h, [&](uint32_t y0, uint32_t y1) {
            ReduceSamples(in + size_t(y0) * w, reduced.get() + size_t(y0) * w, size_t(y1 - y0) * w, shift);
        });
        mosaic = reduced.get();
    }
    ForRowBands(w, h, [&](uint32_t y0, uint32_t y1) {
        DemosaicBilinear8Rows(mosaic, dst.Buffer, w, h, filter, tables.lutR, tables.lutG, tables.lutB, y0, y1);
    });
    return RESULT_OK;
}

namespace {

// Bits that describe the format's own layout, for frames handed to the writer as they are.
bool BitsFitFormat(uint32_t pixType, uint32_t bits)
{
    switch (pixType) {
    case PIX_MONO8: return bits == 8;
    case PIX_BGR8: case PIX_RGB8: return bits == 24;
    case PIX_MONO10: case PIX_MONO12: case PIX_MONO14: case PIX_MONO16: return bits >= 9 && bits <= 16;
    case PIX_RGB16: return bits == 30 || bits == 36 || bits == 42 || bits == 48;
    default: return false;
    }
}

// The frame's own buffer, to be written with the frame's Bits: checked so that the writer,
// which reads by Bits, stays inside the frame.
bool OwnBufferSavable(const FrameInfo& frame)
{
    const uint32_t bytes = std::max(FormatBytesPerPixel(frame.PixType), zkr::imagefile::InputBytesPerPixel(frame.Bits));
    return FrameHolds(frame, bytes);
}

} // namespace

RESULT_CODE SaveFrame(uint32_t index, const FrameInfo& frame, uint32_t fileType, const char* fileName, int32_t quality,
                      const ConvertFunction& convert, SaveFileFunction save)
{
    if (!frame.Buffer || !fileName)
        return RESULT_INVALID_PARAMETER;
    const Kind kind = KindOf(frame.PixType);
    const uint32_t pix = frame.PixType;
    const void* pixels = nullptr;
    int32_t bits = frame.Bits;
    std::unique_ptr<uint8_t[]> prepared;
    std::unique_ptr<uint16_t[]> prepared16;

    // A new image of the frame converted to BGR8 (24 bits) or RGB16 (three times the frame's
    // bits). The frame is checked against its Size first, so a record whose sizes claim more
    // than its buffer holds never makes the image be allocated.
    auto converted = [&](bool rgb16) -> RESULT_CODE {
        if (const RESULT_CODE check = CheckConversion(frame, rgb16 ? PIX_RGB16 : PIX_BGR8); check != RESULT_OK)
            return check;
        const size_t bytes = ImageBytes(frame.Width, frame.Height, rgb16 ? 6 : 3);
        if (bytes == 0)
            return RESULT_INVALID_PARAMETER;
        FrameInfo dst = frame;
        if (rgb16) {
            prepared16 = TryAllocate<uint16_t>(bytes / 2);
            dst.Buffer = reinterpret_cast<uint8_t*>(prepared16.get());
        } else {
            prepared = TryAllocate<uint8_t>(bytes);
            dst.Buffer = prepared.get();
        }
        if (!dst.Buffer)
            return RESULT_NO_MEMORY;
        dst.PixType = rgb16 ? PIX_RGB16 : PIX_BGR8;
        dst.Bits = rgb16 ? 48 : 24;
        dst.Size = bytes <= UINT32_MAX ? uint32_t(bytes) : UINT32_MAX;
        const RESULT_CODE result = convert(frame, dst, bytes);
        pixels = dst.Buffer;
        bits = rgb16 ? 3 * frame.Bits : 24;
        return result;
    };

    switch (fileType) {
    case SAVE_FILE_RAW:
        if (!OwnBufferSavable(frame))
            return RESULT_INVALID_PARAMETER;
        pixels = frame.Buffer;
        break;
    case SAVE_FILE_BMP:
    case SAVE_FILE_JPEG:
        if (kind == Kind::kMonoDeep) {
            if (frame.Bits < 8 || frame.Bits > 16 || !FrameHolds(frame, 2))
                return RESULT_INVALID_PARAMETER;
            const size_t count = size_t(frame.Width) * frame.Height;
            prepared = TryAllocate<uint8_t>(count);
            if (!prepared)
                return RESULT_NO_MEMORY;
            ReduceSamples(Samples16(frame), prepared.get(), count, frame.Bits - 8u);
            pixels = prepared.get();
            bits = 8;
        } else if (pix == PIX_MONO8 || pix == PIX_BGR8) {
            if (!BitsFitFormat(pix, frame.Bits) || !OwnBufferSavable(frame))
                return RESULT_INVALID_PARAMETER;
            pixels = frame.Buffer;
        } else if (pix == PIX_RGB8) {
            if (!BitsFitFormat(pix, frame.Bits) || !OwnBufferSavable(frame))
                return RESULT_INVALID_PARAMETER;
            const size_t count = size_t(frame.Width) * frame.Height;
            prepared = TryAllocate<uint8_t>(count * 3);
            if (!prepared)
                return RESULT_NO_MEMORY;
            const uint8_t* in = frame.Buffer;
            uint8_t* out = prepared.get();
            for (size_t i = 0; i < count; ++i) {
                out[3 * i] = in[3 * i + 2];
                out[3 * i + 1] = in[3 * i + 1];
                out[3 * i + 2] = in[3 * i];
            }
            pixels = out;
        } else if (const RESULT_CODE result = converted(false); result != RESULT_OK) {
            return result;
        }
        break;
    case SAVE_FILE_TIFF:
        if (pix == PIX_MONO8 || kind == Kind::kMonoDeep || pix == PIX_BGR8 || pix == PIX_RGB16) {
            if (!BitsFitFormat(pix, frame.Bits) || !OwnBufferSavable(frame))
                return RESULT_INVALID_PARAMETER;
            pixels = frame.Buffer;
        } else if (kind == Kind::kBayer8) {
            if (const RESULT_CODE result = converted(false); result != RESULT_OK)
                return result;
        } else if (IsBayer(kind)) {
            if (frame.Bits < 9 || frame.Bits > 16)
                return RESULT_INVALID_PARAMETER;
            if (const RESULT_CODE result = converted(true); result != RESULT_OK)
                return result;
        } else {
            return RESULT_INVALID_PARAMETER;
        }
        break;
    default:
        return RESULT_INVALID_PARAMETER;
    }

    const int32_t written = save(int32_t(index), pixels, fileName, int32_t(fileType), int32_t(frame.Width),
                                 int32_t(frame.Height), bits, quality);
    return written ? RESULT_OK : RESULT_SAVE_FAILED;
}

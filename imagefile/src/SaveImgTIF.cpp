// TIFF writer over libtiff: one LZW strip, top-left orientation, unsigned samples. Deep samples
// are scaled up to the full 16 bits and colour pixels go from blue-green-red to red-green-blue.
#include <algorithm>
#include <tiffio.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include "Writers.h"
#include "zkr/os/replace_file.h"

namespace zkr::imagefile {
namespace {

struct TiffLayout {
    uint16_t samples;
    uint16_t bitsPerSample;
    uint16_t photometric;
    enum Transform { kAsIs, kShift16, kSwap8, kSwapShift16 } transform;
    uint32_t shift;
};

TiffLayout LayoutOf(int32_t bits)
{
    if (bits == 8)
        return {1, 8, PHOTOMETRIC_MINISBLACK, TiffLayout::kAsIs, 0};
    if (bits >= 9 && bits < 16)
        return {1, 16, PHOTOMETRIC_MINISBLACK, TiffLayout::kShift16, uint32_t(16 - bits)};
    if (bits == 16)
        return {1, 16, PHOTOMETRIC_MINISBLACK, TiffLayout::kAsIs, 0};
    if (bits == 24)
        return {3, 8, PHOTOMETRIC_RGB, TiffLayout::kSwap8, 0};
    if (bits == 32)
        return {4, 8, PHOTOMETRIC_RGB, TiffLayout::kAsIs, 0};
    return {3, 16, PHOTOMETRIC_RGB, TiffLayout::kSwapShift16, uint32_t(16 - bits / 3)};
}

int ErrorToDebug(TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[1024] = {};
    vsnprintf(text, sizeof text, format, args);
    DebugPrintf("%s: %s\n", module ? module : "TIFF", text);
    return 1;
}

int WarningIgnored(TIFF*, void*, const char*, const char*, va_list) { return 1; }

#if defined(__x86_64__)
// Blue-green-red to red-green-blue, five pixels per 16-byte step; each step's sixteenth byte is
// rewritten by the next step. Returns the pixels done.
__attribute__((target("ssse3"))) uint32_t SwapBytes3Ssse3(const uint8_t* in, uint8_t* out, uint32_t width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t x = 0;
    for (; (x + 6) <= width; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * size_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t(x)), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#endif

void ConvertRow(const TiffLayout& layout, const uint8_t* source, uint8_t* row, uint32_t width)
{
    switch (layout.transform) {
    case TiffLayout::kShift16: {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(source);
        uint16_t* out = reinterpret_cast<uint16_t*>(row);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = uint16_t(in[x] << layout.shift);
        break;
    }
    case TiffLayout::kSwap8: {
        uint32_t x = 0;
#if defined(__x86_64__)
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (ssse3)
            x = SwapBytes3Ssse3(source, row, width);
#endif
        for (; x < width; ++x) {
            row[3 * x] = source[3 * x + 2];
            row[3 * x + 1] = source[3 * x + 1];
            row[3 * x + 2] = source[3 * x];
        }
        break;
    }
    case TiffLayout::kSwapShift16: {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(source);
        uint16_t* out = reinterpret_cast<uint16_t*>(row);
        for (uint32_t x = 0; x < width; ++x) {
            out[3 * x] = uint16_t(in[3 * x + 2] << layout.shift);
            out[3 * x + 1] = uint16_t(in[3 * x + 1] << layout.shift);
            out[3 * x + 2] = uint16_t(in[3 * x] << layout.shift);
        }
        break;
    }
    case TiffLayout::kAsIs:
        break;
    }
}

} // namespace

int SaveImgTIF(const char* fileName, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bits)
{
    const TiffLayout layout = LayoutOf(bits);
    const bool deep = (bits >= 9 && bits <= 16) || (bits >= 27 && bits != 32);
    DebugPrintf("SaveImgTIF[%d %d %d]  %d %d %d.\n", int(width), int(height), int(bits), int(layout.samples),
                int(layout.bitsPerSample / 8), deep ? 3 : 1);

    zkr::os::ReplaceFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return 0;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorToDebug, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, WarningIgnored, nullptr);
    TIFF* tif = nullptr;
    // libtiff goes back into the file to write the directory, which a device or FIFO written in
    // place does not keep: such a target is refused before anything reaches it. libtiff closes
    // a descriptor of its own; the file's own descriptor stays for the final close, whose result
    // counts.
    if (file.Open(fileName) && !file.IsDeviceOrFifo()) {
        const int fd = dup(file.Descriptor());
        tif = fd < 0 ? nullptr : TIFFFdOpenExt(fd, fileName, "w", options);
        if (!tif && fd >= 0)
            close(fd);
    }
    TIFFOpenOptionsFree(options);
    if (!tif) {
        DebugPrintf("Cannot open file for output[%s].\n", fileName);
        return 0;
    }

    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (ok && layout.samples == 4) {
        // The fourth sample is declared, so readers do not take the file for a broken RGB image.
        const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min(TIFFDefaultStripSize(tif, height), height));

    const size_t rowLength = size_t(layout.bitsPerSample / 8) * layout.samples * width;
    void* buffer = nullptr;
    if (ok && layout.transform != TiffLayout::kAsIs) {
        buffer = _TIFFmalloc(tmsize_t(rowLength));
        ok = buffer != nullptr;
    }
    const uint8_t* source = pixels;
    for (uint32_t y = 0; ok && y < height; ++y, source += rowLength) {
        const uint8_t* row = source;
        if (buffer) {
            ConvertRow(layout, source, static_cast<uint8_t*>(buffer), width);
            row = static_cast<const uint8_t*>(buffer);
        }
        // libtiff takes a non-const row but does not change it when no predictor is set.
        ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(row), y, 0) == 1;
    }
    if (buffer)
        _TIFFfree(buffer);
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok)
        file.Fail();
    return file.Commit() ? 1 : 0;
}

} // namespace zkr::imagefile

// ZKR_SaveFile and the application object it works with: the refusals (index, quality, null
// pointers, sizes, bit depths the format cannot hold) and the dispatch to the four writers.
#include "ImscribeApp.h"

#include <climits>

#include "SizeCheck.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_Imscribe.h"

namespace zkr::imagefile {

int CZKR_ImscribeApp::InitInstance()
{
    g_JpegEncoder.fill(nullptr);
    return 1;
}

int CZKR_ImscribeApp::ExitInstance()
{
    // SaveJpeg holds the same lock, so no slot is released while an encode is using it.
    std::lock_guard lock(jpegLock);
    for (JpegEncoderRecord*& slot : g_JpegEncoder) {
        JPEGRelease(slot);
        slot = nullptr;
    }
    return 0;
}

CZKR_ImscribeApp& TheApp()
{
    // Built once on first use, even with several threads calling; its destructor releases the
    // remaining records at exit.
    static CZKR_ImscribeApp app;
    return app;
}

namespace {

// Built at load, like the platform's application object.
[[maybe_unused]] const CZKR_ImscribeApp& g_loaded = TheApp();

bool FormatTakesBits(int32_t fileType, int32_t bits)
{
    switch (fileType) {
    case SAVE_FILE_BMP: return BmpTakesBits(bits);
    case SAVE_FILE_RAW: return RawTakesBits(bits);
    case SAVE_FILE_JPEG: return JpegTakesBits(bits);
    case SAVE_FILE_TIFF: return TiffTakesBits(bits);
    // An unknown file type takes no bit depth, which is how ZKR_SaveFile refuses it.
    default: return false;
    }
}

int SaveJpeg(int32_t index, const uint8_t* pixels, const char* fileName, uint32_t width, uint32_t height, int32_t bits,
             int32_t quality)
{
    CZKR_ImscribeApp& app = TheApp();
    // Held through the whole encode, so JPEG saves run one at a time even for different indexes;
    // the other formats do not take it.
    std::lock_guard lock(app.jpegLock);
    JpegEncoderRecord*& slot = app.g_JpegEncoder[size_t(index)];
    // The record of the previous save stays in its slot until the same index is used again or
    // ExitInstance runs.
    JPEGRelease(slot);
    slot = JPEGCreate(quality, width, height);
    if (!slot)
        return 0;
    JPEGSetSize(slot, width, height);
    // SaveImgJPG reports success as 0, while callers here expect 1.
    return SaveImgJPG(slot, quality, pixels, fileName, bits) == 0 ? 1 : 0;
}

} // namespace
} // namespace zkr::imagefile

int32_t ZKR_SaveFile(int32_t index, const void* pData, const char* fileName, int32_t fileType, int32_t width,
                     int32_t height, int32_t bits, int32_t quality)
{
    using namespace zkr::imagefile;
    // The index must be 0 to 254 because it subscripts the encoder table; index and quality are
    // checked for every format, so a BMP save with quality 0 is refused too.
    if (index < 0 || index >= kJpegSlots || quality <= 0)
        return 0;
    // The null test comes before the name is read, and positive sizes keep the unsigned casts
    // below exact.
    if (!pData || !fileName || !*fileName || width <= 0 || height <= 0)
        return 0;
    if (!FormatTakesBits(fileType, bits))
        return 0;
    // At 24 bits, InputBytesPerPixel gives (24 + 6) / 8 = 3 bytes; at 12 bits it gives 2.
    if (!ImageBytes(uint32_t(width), uint32_t(height), InputBytesPerPixel(bits)))
        return 0;
    const auto* pixels = static_cast<const uint8_t*>(pData);
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    // The writers' files clean up after themselves when something is thrown.
    return zkr::GuardValue(int32_t(0), [&]() -> int32_t {
        switch (fileType) {
        case SAVE_FILE_BMP: return SaveImgBMP(w, h, fileName, pixels, bits);
        case SAVE_FILE_RAW: return SaveImgRAW(fileName, pixels, w, h, bits);
        case SAVE_FILE_JPEG: return SaveJpeg(index, pixels, fileName, w, h, bits, quality);
        case SAVE_FILE_TIFF: return SaveImgTIF(fileName, pixels, w, h, bits);
        default: return 0;
        }
    });
}

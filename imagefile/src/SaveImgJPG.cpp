// JPEG writer: the encoder record per save index, set up and handed to the JPEG kit.
#include <cstdio>
#include <cstring>
#include <new>

#include "JpegKit.h"
#include "Writers.h"

namespace zkr::imagefile {
namespace {

// "Intel(R) JPEG Library, version %s" filled with the kit's version text.
struct CommentText {
    char text[64];
    CommentText() { snprintf(text, sizeof text, "Intel(R) JPEG Library, version %s", kJpegKitVersion); }
};

const CommentText g_comment;

} // namespace

JpegEncoderRecord* JPEGCreate(int32_t quality, uint32_t width, uint32_t height)
{
    auto* record = new (std::nothrow) JpegEncoderRecord();
    if (!record)
        return nullptr;
    if (!JpegKitInit(*record)) {
        DebugPrintf("JPEGCreate Init Fail !\n");
        JpegKitRelease(*record);
        delete record;
        return nullptr;
    }
    record->inputWidth = record->outputWidth = width;
    record->inputHeight = record->outputHeight = height;
    record->inputChannels = 3;
    record->inputColour = JCS_EXT_BGR;
    record->quality = quality;
    return record;
}

void JPEGRelease(JpegEncoderRecord* record)
{
    if (!record)
        return;
    JpegKitRelease(*record);
    delete record;
}

void JPEGSetSize(JpegEncoderRecord* record, uint32_t width, uint32_t height)
{
    record->inputWidth = record->outputWidth = width;
    record->inputHeight = record->outputHeight = height;
}

int SaveImgJPG(JpegEncoderRecord* record, int32_t quality, const uint8_t* pixels, const char* fileName, int32_t bits)
{
    if (!record)
        return 1;
    try {
        record->fileName = fileName;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    record->inputPixels = pixels;
    record->inputChannels = uint32_t(bits / 8);
    record->inputColour = record->inputChannels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    record->inputPadding = 0;
    if (quality > 0)
        record->quality = quality;
    record->comment = g_comment.text;
    record->commentLength = uint32_t(strlen(g_comment.text) + 1);
    const bool written = JpegKitWriteFile(*record);
    record->inputPixels = nullptr; // the caller's pixels are not kept past the call
    return written ? 0 : 1;
}

} // namespace zkr::imagefile

// The JPEG kit over libjpeg-turbo's libjpeg interface: an encoder record that is initialised and
// released, and one call that encodes a whole image into the file the record names.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace zkr::imagefile {

// The kit's version text, carried in the comment segment of every file.
inline constexpr const char kJpegKitVersion[] = "[2.0.18.50]";

struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf escape;
};

struct JpegEncoderRecord {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    // Input image: packed rows, top row first.
    const uint8_t* inputPixels = nullptr;
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    uint32_t inputPadding = 0;
    uint32_t inputChannels = 3;
    J_COLOR_SPACE inputColour = JCS_EXT_BGR;
    // Output file.
    std::string fileName;
    uint32_t outputWidth = 0;
    uint32_t outputHeight = 0;
    int32_t quality = 75;
    const char* comment = nullptr;
    uint32_t commentLength = 0;
};

// false: the record could not be initialised (it needs no release then).
bool JpegKitInit(JpegEncoderRecord& record);
void JpegKitRelease(JpegEncoderRecord& record);
// Encodes the whole input image into record.fileName (written whole or not at all).
bool JpegKitWriteFile(JpegEncoderRecord& record);

} // namespace zkr::imagefile

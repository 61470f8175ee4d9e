// Windows bitmap writer: 54-byte headers, a grey-ramp palette for 8 bits, rows bottom-up and
// padded to four bytes. The rows go out straight from the caller's pixels, gathered into a few
// vectored writes (the headers, then each row followed by its padding).
#include <sys/uio.h>

#include <vector>

#include "Writers.h"
#include "zkr/os/replace_file.h"

namespace zkr::imagefile {
namespace {

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

int SaveImgBMP(uint32_t width, uint32_t height, const char* fileName, const uint8_t* pixels, int32_t bits)
{
    const uint64_t stride = ((uint64_t(bits) * width + 31) & ~uint64_t(31)) / 8;
    const uint64_t rowBytes = uint64_t(width) * uint32_t(bits) / 8;
    const uint32_t palette = bits == 8 ? 1024 : 0;
    const uint32_t offset = 54 + palette;
    const uint64_t imageSize = stride * height;
    if (imageSize + offset > UINT32_MAX) // the headers hold 32-bit sizes
        return 0;

    std::vector<uint8_t> head(offset, 0);
    uint8_t* h = head.data();
    Put16(h + 0, 0x4D42);
    Put32(h + 2, uint32_t(offset + imageSize));
    Put32(h + 10, offset);
    uint8_t* info = h + 14;
    Put32(info + 0, 40);
    Put32(info + 4, width);
    Put32(info + 8, height);
    Put16(info + 12, 1);
    Put16(info + 14, uint16_t(bits));
    Put32(info + 20, uint32_t(imageSize));
    for (uint32_t i = 0; i < palette / 4; ++i) {
        uint8_t* entry = h + 54 + 4 * i;
        entry[0] = entry[1] = entry[2] = uint8_t(i);
    }

    // One part for the headers, then each row and its padding (at most three bytes).
    static const uint8_t kPadding[3] = {};
    const size_t padding = size_t(stride - rowBytes);
    std::vector<iovec> parts;
    parts.reserve(1 + size_t(height) * (padding ? 2 : 1));
    parts.push_back({h, offset});
    for (uint32_t y = height; y-- > 0;) {
        parts.push_back({const_cast<uint8_t*>(pixels + rowBytes * y), size_t(rowBytes)});
        if (padding)
            parts.push_back({const_cast<uint8_t*>(kPadding), padding});
    }

    zkr::os::ReplaceFile file;
    if (!file.Open(fileName))
        return 0;
    file.WriteVector(parts.data(), parts.size());
    return file.Commit() ? 1 : 0;
}

} // namespace zkr::imagefile

// Headerless writer: the input pixels as they are.
#include "AtomicFile.h"
#include "Writers.h"

namespace zkr::imagefile {

int SaveImgRAW(const char* fileName, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bits)
{
    const size_t bytes = size_t(InputBytesPerPixel(bits)) * width * height;
    AtomicFile file;
    if (!file.Open(fileName))
        return 0;
    FILE* out = file.Stream();
    if (!out || fwrite(pixels, 1, bytes, out) != bytes)
        return 0;
    return file.Commit() ? 1 : 0;
}

} // namespace zkr::imagefile

// Headerless writer: the input pixels as they are.
#include "Writers.h"
#include "zkr/os/replace_file.h"

namespace zkr::imagefile {

int SaveImgRAW(const char* fileName, const uint8_t* pixels, uint32_t width, uint32_t height, int32_t bits)
{
    const size_t bytes = size_t(InputBytesPerPixel(bits)) * width * height;
    zkr::os::ReplaceFile file;
    if (!file.Open(fileName))
        return 0;
    file.Write(pixels, bytes);
    return file.Commit() ? 1 : 0;
}

} // namespace zkr::imagefile

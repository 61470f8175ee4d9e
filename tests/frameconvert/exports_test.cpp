// The two exports of the SDK library refuse handles that the handle check refuses, before they
// read anything or write a file.
#include <gtest/gtest.h>

#include <vector>

#include "KX_SDK.h"
#include "../imagefile/image_readers.h"

namespace {

TEST(SingleFrameExports, HandleRefusalsComeFirst)
{
    readers::TempFolder dir;
    // One byte per pixel in, 48 in all, and three out, 144 in all. The 0xEE fill makes a stray
    // write to the output visible.
    std::vector<uint8_t> pixels(8 * 6, 100), out(8 * 6 * 3, 0xEE);
    FrameInfo frame{};
    frame.Width = 8;
    frame.Height = 6;
    frame.Bits = 8;
    frame.PixType = PIX_BAYRG8;
    frame.Buffer = pixels.data();
    frame.Size = uint32_t(pixels.size());
    FrameInfo dst = frame;
    dst.PixType = PIX_BGR8;
    dst.Buffer = out.data();
    // Its address gives a handle that is not null yet was never opened as a device.
    int notADevice = 0;
    for (DEVICE_HANDLE handle : {static_cast<DEVICE_HANDLE>(nullptr), static_cast<DEVICE_HANDLE>(&notADevice)}) {
        const RESULT_CODE expected = handle ? RESULT_NOT_OPENED : RESULT_INVALID_HANDLE;
        EXPECT_EQ(expected, KX_SingleFrameConvert(handle, &frame, &dst, 0));
        // Null frames must still yield the handle's code, which shows that the handle is judged
        // before the other arguments.
        EXPECT_EQ(expected, KX_SingleFrameConvert(handle, nullptr, nullptr, 1));
        EXPECT_EQ(expected, KX_SingleFrameSavefile(handle, &frame, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
        EXPECT_EQ(expected, KX_SingleFrameSavefile(handle, nullptr, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
    }
    // Checked once after both handles, so none of the eight calls may have touched the output or
    // created a file.
    EXPECT_EQ(std::vector<uint8_t>(8 * 6 * 3, 0xEE), out);
    EXPECT_TRUE(dir.Entries().empty());
}

} // namespace

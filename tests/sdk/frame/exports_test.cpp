// The two exports of the SDK library refuse handles that the handle check refuses, before they
// read anything or write a file.
#include <gtest/gtest.h>

#include <vector>

#include "KX_SDK.h"
#include "image_readers.h"

namespace {

TEST(SingleFrameExports, HandleRefusalsComeFirst)
{
    readers::TempFolder dir;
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
    // A null handle, and one that no open gave out (refused as unknown or as not opened).
    EXPECT_EQ(RESULT_INVALID_HANDLE, KX_SingleFrameConvert(nullptr, &frame, &dst, 0));
    EXPECT_EQ(RESULT_INVALID_HANDLE, KX_SingleFrameConvert(nullptr, nullptr, nullptr, 1));
    EXPECT_EQ(RESULT_INVALID_HANDLE, KX_SingleFrameSavefile(nullptr, &frame, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
    EXPECT_EQ(RESULT_INVALID_HANDLE, KX_SingleFrameSavefile(nullptr, nullptr, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
    int notADevice = 0;
    const RESULT_CODE unknown = KX_SingleFrameConvert(&notADevice, &frame, &dst, 0);
    EXPECT_TRUE(unknown == RESULT_INVALID_HANDLE || unknown == RESULT_NOT_OPENED) << std::hex << unknown;
    EXPECT_EQ(unknown, KX_SingleFrameConvert(&notADevice, nullptr, nullptr, 1));
    EXPECT_EQ(unknown, KX_SingleFrameSavefile(&notADevice, &frame, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
    EXPECT_EQ(unknown, KX_SingleFrameSavefile(&notADevice, nullptr, SAVE_FILE_BMP, dir.File("a.bmp").c_str(), 80));
    EXPECT_EQ(std::vector<uint8_t>(8 * 6 * 3, 0xEE), out);
    EXPECT_TRUE(dir.Entries().empty());
}

} // namespace

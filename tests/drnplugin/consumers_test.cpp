// Frames of deep DRN cameras through everything that takes frames: file saving, conversion, the
// live display, the one-shot white balance and video recording. Each consumer gets the frame the
// plug-in handed out and, beside it, the 8-bit frame that the camera's pattern says it shows (the
// top 8 bits of each sample); both must come out the same.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "DrnFixture.h"
#include "KX_SDK_Frame.h"
#include "KX_SDK_Record.h"
#include "VideoProbe.h"
#include "display/Display.h"
#include "zkr/window/testing.h"

namespace {

// A frame grabbed while idle, and the one the camera's pattern says it is.
struct Grabbed {
    FrameInfo frame{};
    std::vector<uint8_t> expectedBytes;
    FrameInfo expected{};
};

class ConsumerTest : public DrnTest {
protected:
    void SetUp() override
    {
        DrnTest::SetUp();
        const char* work = std::getenv("ZKR_TEST_WORK");
        ASSERT_NE(work, nullptr);
        m_folder = std::filesystem::path(work) / "consumers";
        std::filesystem::create_directories(m_folder);
    }

    RESULT_CODE OpenDeep(int32_t bits, bool mono)
    {
        auto cameraSpec = CameraSpec();
        cameraSpec.bits = bits;
        cameraSpec.mono = mono;
        m_bits = bits;
        return Open(cameraSpec);
    }

    // Grabs one frame into the plug-in's buffer and builds its expected twin.
    void Grab(Grabbed& g)
    {
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &g.frame, 0, 1000, 1), RESULT_OK);
        const uint32_t number = zkr::emu::Drn().FramesOf(kSerial);
        const uint32_t shift = m_bits > 8 ? uint32_t(m_bits - 8) : 0;
        const uint32_t width = 64, height = 48;
        g.expectedBytes.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                g.expectedBytes[y * width + x] = uint8_t(zkr::emu::DrnPatternPixel(number, x, y, m_bits) >> shift);
        g.expected.FrameNumber = g.frame.FrameNumber;
        g.expected.Width = width;
        g.expected.Height = height;
        g.expected.Bits = 8;
        g.expected.PixType = g.frame.PixType;
        g.expected.Size = uint32_t(g.expectedBytes.size());
        g.expected.Buffer = g.expectedBytes.data();
    }

    std::string File(const std::string& name) const { return (m_folder / name).string(); }

    static std::vector<uint8_t> Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int32_t m_bits = 8;
    std::filesystem::path m_folder;
};

struct SaveCase {
    const char* name;
    int32_t bits;
    bool mono;
    uint32_t fileType;
    const char* extension;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveTest : public ConsumerTest, public ::testing::WithParamInterface<SaveCase> {};

// Every file type writes the frame as it writes the same picture made 8-bit beforehand, and a
// raw file holds the whole frame.
TEST_P(SaveTest, TheFileIsThatOfTheEightBitPicture)
{
    const SaveCase& c = GetParam();
    ASSERT_EQ(OpenDeep(c.bits, c.mono), RESULT_OK);
    Grabbed g;
    ASSERT_NO_FATAL_FAILURE(Grab(g));
    const std::string grabbedName = File(std::string(c.name) + "-grabbed." + c.extension);
    const std::string expectedName = File(std::string(c.name) + "-expected." + c.extension);
    ASSERT_EQ(KX_SingleFrameSavefile(m_handle, &g.frame, c.fileType, grabbedName.c_str(), 90), RESULT_OK);
    ASSERT_EQ(KX_SingleFrameSavefile(m_handle, &g.expected, c.fileType, expectedName.c_str(), 90), RESULT_OK);
    const std::vector<uint8_t> grabbed = Read(grabbedName), expected = Read(expectedName);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(grabbed == expected) << grabbed.size() << " bytes against " << expected.size();
    if (c.fileType == SAVE_FILE_RAW) {
        EXPECT_EQ(grabbed.size(), size_t(g.frame.Size));
        EXPECT_EQ(grabbed.size(), size_t(64 * 48));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Deep, SaveTest,
    ::testing::Values(SaveCase{"Mono12Bmp", 12, true, SAVE_FILE_BMP, "bmp"},
                      SaveCase{"Mono12Jpeg", 12, true, SAVE_FILE_JPEG, "jpg"},
                      SaveCase{"Mono12Tiff", 12, true, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Bayer12Bmp", 12, false, SAVE_FILE_BMP, "bmp"},
                      SaveCase{"Bayer12Jpeg", 12, false, SAVE_FILE_JPEG, "jpg"},
                      SaveCase{"Bayer12Tiff", 12, false, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Bayer12Raw", 12, false, SAVE_FILE_RAW, "raw"},
                      SaveCase{"Mono9Raw", 9, true, SAVE_FILE_RAW, "raw"}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour conversion of a 12-bit Bayer camera's frame is that of the 8-bit picture.
TEST_F(ConsumerTest, ConversionOfATwelveBitBayerFrame)
{
    ASSERT_EQ(OpenDeep(12, false), RESULT_OK);
    Grabbed g;
    ASSERT_NO_FATAL_FAILURE(Grab(g));
    auto convert = [&](const FrameInfo& src, std::vector<uint8_t>& out) {
        out.assign(size_t(3) * 64 * 48, 0);
        FrameInfo dst = src;
        dst.PixType = PIX_BGR8;
        dst.Buffer = out.data();
        dst.Size = uint32_t(out.size());
        return KX_SingleFrameConvert(m_handle, &src, &dst, 0);
    };
    std::vector<uint8_t> grabbed, expected;
    ASSERT_EQ(convert(g.frame, grabbed), RESULT_OK);
    ASSERT_EQ(convert(g.expected, expected), RESULT_OK);
    EXPECT_TRUE(grabbed == expected);
}

// The live display paints a 12-bit camera's frame as it paints the 8-bit picture, mono and Bayer.
TEST_F(ConsumerTest, DisplayOfTwelveBitFrames)
{
    namespace win = zkr::window;
    win::testing::UseBackend(win::testing::BackendKind::kHeadless);
    for (bool mono : {true, false}) {
        SCOPED_TRACE(mono ? "mono" : "Bayer");
        Close();
        zkr::emu::Drn().Reset();
        ASSERT_EQ(OpenDeep(12, mono), RESULT_OK);
        Grabbed g;
        ASSERT_NO_FATAL_FAILURE(Grab(g));
        auto display = std::make_unique<Display>();
        display->SetTitle("drn");
        ASSERT_EQ(display->Create(0, 3, 5), RESULT_OK);
        constexpr uint32_t kZoomOneToOne = 32771;
        win::SendMessage(display->Window(), win::kMsgCommand, kZoomOneToOne, 0);
        while (win::Pump(0) > 0) {
        }
        auto shown = [&](const FrameInfo& frame) {
            win::Surface screen;
            EXPECT_EQ(display->ShowFrame(&frame, 0), RESULT_OK);
            EXPECT_TRUE(win::testing::Snapshot(display->Window(), &screen));
            return std::vector<uint32_t>(screen.Data(), screen.Data() + size_t(screen.Width()) * screen.Height());
        };
        const std::vector<uint32_t> grabbed = shown(g.frame), expected = shown(g.expected);
        // The picture is there: more shades than the background's.
        const auto painted = std::count_if(expected.begin(), expected.end(),
                                           [&](uint32_t p) { return p != expected[0] && p != win::kBackground; });
        ASSERT_GT(painted, 64 * 48 / 2);
        EXPECT_TRUE(grabbed == expected);
        display.reset();
    }
    win::testing::UseBackend(win::testing::BackendKind::kAuto);
}

// The one-shot white balance of a 12-bit Bayer camera: the camera's pattern is a gentle ramp
// with as much red as green and blue, so the gains it finds stay near 100.
TEST_F(ConsumerTest, WhiteBalanceOfATwelveBitBayerCamera)
{
    ASSERT_EQ(OpenDeep(12, false), RESULT_OK);
    PARAM_ITEM balance = Item(0x0108);
    ASSERT_EQ(KX_ParamSetValue(m_handle, &balance, nullptr, VALUE_INT), RESULT_OK);
    for (int32_t id : {0x0103, 0x0102, 0x0104}) {
        PARAM_ITEM gain = Item(id);
        int32_t value = -1;
        ASSERT_EQ(KX_ParamGetValue(m_handle, &gain, &value, VALUE_INT), RESULT_OK);
        EXPECT_GE(value, 85) << std::hex << id;
        EXPECT_LE(value, 118) << std::hex << id;
    }
}

// Frames of a 12-bit mono camera recorded with the size their record gives decode back to the
// 8-bit pictures.
TEST_F(ConsumerTest, RecordingOfTwelveBitMonoFrames)
{
    ASSERT_EQ(OpenDeep(12, true), RESULT_OK);
    const std::string name = File("mono12.avi");
    std::vector<uint8_t> expected;
    for (int k = 0; k < 6; ++k) {
        Grabbed g;
        ASSERT_NO_FATAL_FAILURE(Grab(g));
        if (k == 0) {
            const uint32_t bytesPerPixel = g.frame.Size / (g.frame.Width * g.frame.Height);
            ASSERT_EQ(KX_VideoRecordInit(m_handle, 0, name.c_str(), bytesPerPixel, g.frame.Width, g.frame.Height,
                                         10.0f, 0),
                      RESULT_OK);
        }
        ASSERT_EQ(KX_VideoRecordAddFrame(m_handle, 0, g.frame.Buffer, g.frame.Size), RESULT_OK);
        expected.insert(expected.end(), g.expectedBytes.begin(), g.expectedBytes.end());
    }
    ASSERT_EQ(KX_VideoRecordFini(m_handle, 0), RESULT_OK);
    const std::vector<uint8_t> decoded = DecodeVideo(name, "gray");
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_GT(Psnr(expected.data(), decoded.data(), expected.size()), 30.0);
}

} // namespace

// Frames grabbed alone from deep DRN cameras through everything that takes frames: file saving,
// conversion, the live display, the one-shot white balance and video recording. A grab of a 9-
// to 16-bit camera carries two bytes a sample, Bits the depth and the pixel format of that depth,
// as the USB3 camera's deep frames do. Beside each grab the test builds two frames from the
// camera's pattern: the same deep frame, as a USB3 camera would deliver it, and the 8-bit picture
// it shows (the top 8 bits of each sample). Consumers that keep the samples (TIFF, RAW, recording)
// must treat the grab as the deep twin; those that show or measure 8 bits (BMP, JPEG,
// conversion, display, white balance) as the 8-bit picture.
#include <algorithm>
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

// The pixel formats of a grab from the test camera (Bayer phase BG) and of its 8-bit picture.
uint32_t DeepFormat(int32_t bits, bool mono)
{
    if (mono)
        return bits <= 10 ? PIX_MONO10 : bits <= 12 ? PIX_MONO12 : bits <= 14 ? PIX_MONO14 : PIX_MONO16;
    return bits <= 10 ? PIX_BAYBG10 : bits <= 12 ? PIX_BAYBG12 : PIX_BAYBG16;
}
uint32_t EightBitFormat(bool mono) { return mono ? PIX_MONO8 : PIX_BAYBG8; }

// A frame grabbed while idle, and the two the camera's pattern says it is.
struct Grabbed {
    FrameInfo frame{};
    std::vector<uint8_t> deepBytes, pictureBytes;
    FrameInfo deep{}, picture{};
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
        m_mono = mono;
        return Open(cameraSpec);
    }

    // Grabs one frame into the plug-in's buffer, checks its record, and builds its twins.
    void Grab(Grabbed& g)
    {
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &g.frame, 0, 1000, 1), RESULT_OK);
        const uint32_t number = zkr::emu::Drn().FramesOf(kSerial);
        const uint32_t width = 64, height = 48;
        ASSERT_EQ(g.frame.Width, width);
        ASSERT_EQ(g.frame.Height, height);
        ASSERT_EQ(g.frame.Size, 2 * width * height);
        ASSERT_EQ(g.frame.Bits, m_bits);
        ASSERT_EQ(g.frame.PixType, DeepFormat(m_bits, m_mono));
        g.deepBytes.resize(size_t(2) * width * height);
        g.pictureBytes.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t sample = zkr::emu::DrnPatternPixel(number, x, y, m_bits);
                const size_t i = size_t(y) * width + x;
                g.deepBytes[2 * i] = uint8_t(sample);
                g.deepBytes[2 * i + 1] = uint8_t(sample >> 8);
                g.pictureBytes[i] = uint8_t(sample >> (m_bits - 8));
            }
        for (FrameInfo* twin : {&g.deep, &g.picture}) {
            twin->FrameNumber = g.frame.FrameNumber;
            twin->Width = width;
            twin->Height = height;
        }
        g.deep.Bits = uint8_t(m_bits);
        g.deep.PixType = DeepFormat(m_bits, m_mono);
        g.deep.Size = uint32_t(g.deepBytes.size());
        g.deep.Buffer = g.deepBytes.data();
        g.picture.Bits = 8;
        g.picture.PixType = EightBitFormat(m_mono);
        g.picture.Size = uint32_t(g.pictureBytes.size());
        g.picture.Buffer = g.pictureBytes.data();
        ASSERT_TRUE(std::equal(g.deepBytes.begin(), g.deepBytes.end(), g.frame.Buffer)) << "not the camera's samples";
    }

    std::string File(const std::string& name) const { return (m_folder / name).string(); }

    static std::vector<uint8_t> Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    int32_t m_bits = 8;
    bool m_mono = false;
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

// BMP and JPEG files of a grab are those of its 8-bit picture; TIFF and RAW files keep the
// samples and are those of the deep twin; a RAW file holds the whole frame, two bytes a sample.
TEST_P(SaveTest, TheFileIsThatOfItsTwin)
{
    const SaveCase& c = GetParam();
    ASSERT_EQ(OpenDeep(c.bits, c.mono), RESULT_OK);
    Grabbed g;
    ASSERT_NO_FATAL_FAILURE(Grab(g));
    const bool keepsSamples = c.fileType == SAVE_FILE_TIFF || c.fileType == SAVE_FILE_RAW;
    const std::string grabbedName = File(std::string(c.name) + "-grabbed." + c.extension);
    const std::string expectedName = File(std::string(c.name) + "-expected." + c.extension);
    ASSERT_EQ(KX_SingleFrameSavefile(m_handle, &g.frame, c.fileType, grabbedName.c_str(), 90), RESULT_OK);
    ASSERT_EQ(KX_SingleFrameSavefile(m_handle, keepsSamples ? &g.deep : &g.picture, c.fileType,
                                     expectedName.c_str(), 90),
              RESULT_OK);
    const std::vector<uint8_t> grabbed = Read(grabbedName), expected = Read(expectedName);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(grabbed == expected) << grabbed.size() << " bytes against " << expected.size();
    if (c.fileType == SAVE_FILE_RAW) {
        EXPECT_TRUE(grabbed == g.deepBytes) << grabbed.size() << " bytes, not the " << 2 * 64 * 48 << " of the frame";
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
                      SaveCase{"Mono9Bmp", 9, true, SAVE_FILE_BMP, "bmp"},
                      SaveCase{"Mono9Tiff", 9, true, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Mono9Raw", 9, true, SAVE_FILE_RAW, "raw"},
                      SaveCase{"Bayer9Jpeg", 9, false, SAVE_FILE_JPEG, "jpg"},
                      SaveCase{"Bayer9Tiff", 9, false, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Bayer11Tiff", 11, false, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Mono14Jpeg", 14, true, SAVE_FILE_JPEG, "jpg"},
                      SaveCase{"Mono16Tiff", 16, true, SAVE_FILE_TIFF, "tif"},
                      SaveCase{"Bayer16Bmp", 16, false, SAVE_FILE_BMP, "bmp"},
                      SaveCase{"Bayer16Raw", 16, false, SAVE_FILE_RAW, "raw"}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour conversion of a deep Bayer camera's grab is that of its 8-bit picture, whether the
// application converts it or asks for a converted single frame (mode 1).
TEST_F(ConsumerTest, ConversionOfDeepBayerGrabs)
{
    for (int32_t bits : {9, 12, 16}) {
        SCOPED_TRACE(bits);
        Close();
        zkr::emu::Drn().Reset();
        ASSERT_EQ(OpenDeep(bits, false), RESULT_OK);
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
        ASSERT_EQ(convert(g.picture, expected), RESULT_OK);
        EXPECT_TRUE(grabbed == expected);

        FrameInfo converted{};
        ASSERT_EQ(KX_SingleFrameCapture(m_handle, &converted, 1, 1000, 1), RESULT_OK);
        EXPECT_EQ(converted.Status, RESULT_OK);
        EXPECT_EQ(converted.PixType, uint32_t(PIX_BGR8));
        ASSERT_GE(converted.Size, 3u * 64 * 48);
        // The frame mode 1 converted is the camera's latest.
        const uint32_t number = zkr::emu::Drn().FramesOf(kSerial);
        std::vector<uint8_t> mosaic(64 * 48);
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                mosaic[y * 64 + x] = uint8_t(zkr::emu::DrnPatternPixel(number, x, y, bits) >> (bits - 8));
        FrameInfo picture = g.picture;
        picture.Buffer = mosaic.data();
        ASSERT_EQ(convert(picture, expected), RESULT_OK);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), converted.Buffer));
    }
}

// The live display paints a deep camera's grab as it paints the 8-bit picture, mono and Bayer.
TEST_F(ConsumerTest, DisplayOfDeepGrabs)
{
    namespace win = zkr::window;
    win::testing::UseBackend(win::testing::BackendKind::kHeadless);
    const struct {
        int32_t bits;
        bool mono;
    } cases[] = {{9, true}, {9, false}, {12, true}, {12, false}, {14, true}, {16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.mono ? " mono" : " Bayer"));
        Close();
        zkr::emu::Drn().Reset();
        ASSERT_EQ(OpenDeep(c.bits, c.mono), RESULT_OK);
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
        const std::vector<uint32_t> grabbed = shown(g.frame), expected = shown(g.picture);
        // The picture is there: more shades than the background's.
        const auto painted = std::count_if(expected.begin(), expected.end(),
                                           [&](uint32_t p) { return p != expected[0] && p != win::kBackground; });
        ASSERT_GT(painted, 64 * 48 / 2);
        EXPECT_TRUE(grabbed == expected);
        display.reset();
    }
    win::testing::UseBackend(win::testing::BackendKind::kAuto);
}

// The one-shot white balance of a deep Bayer camera: the camera's pattern is a gentle ramp with
// as much red as green and blue, so the gains it finds stay near 100.
TEST_F(ConsumerTest, WhiteBalanceOfDeepBayerCameras)
{
    for (int32_t bits : {9, 12}) {
        SCOPED_TRACE(bits);
        Close();
        zkr::emu::Drn().Reset();
        ASSERT_EQ(OpenDeep(bits, false), RESULT_OK);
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
}

// Grabs of a deep mono camera recorded with the size their record gives decode as two-byte
// frames do (the USB3 camera's Mono12 and Mono16 among them): the grey of each pixel is the
// high byte of its sample.
TEST_F(ConsumerTest, RecordingOfDeepMonoGrabs)
{
    for (int32_t bits : {12, 16}) {
        SCOPED_TRACE(bits);
        Close();
        zkr::emu::Drn().Reset();
        ASSERT_EQ(OpenDeep(bits, true), RESULT_OK);
        const std::string name = File("mono" + std::to_string(bits) + ".avi");
        std::vector<uint8_t> expected;
        for (int k = 0; k < 6; ++k) {
            Grabbed g;
            ASSERT_NO_FATAL_FAILURE(Grab(g));
            if (k == 0) {
                const uint32_t bytesPerPixel = g.frame.Size / (g.frame.Width * g.frame.Height);
                ASSERT_EQ(bytesPerPixel, 2u);
                ASSERT_EQ(KX_VideoRecordInit(m_handle, 0, name.c_str(), bytesPerPixel, g.frame.Width,
                                             g.frame.Height, 10.0f, 0),
                          RESULT_OK);
            }
            ASSERT_EQ(KX_VideoRecordAddFrame(m_handle, 0, g.frame.Buffer, g.frame.Size), RESULT_OK);
            for (size_t i = 1; i < g.deepBytes.size(); i += 2)
                expected.push_back(g.deepBytes[i]);
        }
        ASSERT_EQ(KX_VideoRecordFini(m_handle, 0), RESULT_OK);
        const std::vector<uint8_t> decoded = DecodeVideo(name, "gray");
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_GT(Psnr(expected.data(), decoded.data(), expected.size()), 30.0);
    }
}

} // namespace

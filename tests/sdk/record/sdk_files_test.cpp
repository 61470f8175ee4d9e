// Recording through the SDK with the real video-record library: a whole recording from start to
// end, and one that the device close ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "RecorderFixture.h"
#include "VideoProbe.h"

namespace {

class SdkRecording : public RecordTest {
protected:
    void SetUp() override
    {
        RecordTest::SetUp();
        const char* work = std::getenv("ZKR_TEST_WORK");
        ASSERT_NE(work, nullptr);
        folder = std::filesystem::path(work) / "videos";
        std::filesystem::create_directories(folder);
    }
    std::string File(const char* name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(SdkRecording, FramesAddedWithTheDefaultSizeEndUpInTheFile)
{
    const std::string name = File("channel0.avi");
    ASSERT_EQ(KX_VideoRecordInit(h, 0, name.c_str(), 3, 320, 240, 25.0f, 0), RESULT_OK);
    for (uint32_t k = 0; k < 30; ++k) {
        const std::vector<uint8_t> frame = Pattern(3 * 320 * 240, k);
        ASSERT_EQ(KX_VideoRecordAddFrame(h, 0, frame.data(), 0xFFFFFFFFu), RESULT_OK);
    }
    ASSERT_EQ(KX_VideoRecordFini(h, 0), RESULT_OK);
    const VideoFacts facts = ProbeVideo(name);
    EXPECT_EQ(facts.codec, "mpeg4");
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 240);
    EXPECT_EQ(facts.frames, 30);
    EXPECT_EQ(facts.frameRate, "25/1");
}

TEST_F(SdkRecording, TheRecordersRefusalsComeBackUnchanged)
{
    EXPECT_EQ(KX_VideoRecordInit(h, 1, File("x.avi").c_str(), 7, 320, 240, 25.0f, 0), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(KX_VideoRecordInit(h, 1, File("none/x.avi").c_str(), 1, 320, 240, 25.0f, 0), RESULT_SAVE_FAILED);
    EXPECT_EQ(KX_VideoRecordInit(h, 1, nullptr, 1, 320, 240, 25.0f, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_INVALID_HANDLE);
}

TEST_F(SdkRecording, ClosingTheDeviceFinishesItsRecordings)
{
    const std::string name = File("closed.mp4");
    ASSERT_EQ(KX_VideoRecordInit(h, 2, name.c_str(), 1, 160, 120, 10.0f, 0), RESULT_OK);
    for (uint32_t k = 0; k < 12; ++k) {
        const std::vector<uint8_t> frame = Pattern(160 * 120, k);
        ASSERT_EQ(KX_VideoRecordAddFrame(h, 2, frame.data(), uint32_t(frame.size())), RESULT_OK);
    }
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    EXPECT_EQ(ProbeVideo(name).frames, 12);
}

} // namespace

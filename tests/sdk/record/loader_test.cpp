// The video-record library's loader: a folder that cannot be determined, a missing library, one
// that lacks an entry point, and the library that loads and then stays for the process.
#include <gtest/gtest.h>

#include "FakeRecorderControl.h"
#include "RecorderFixture.h"
#include "record/VideoRecordBinding.h"

namespace {

TEST(RecorderLoaderFolder, AFolderWithoutPathIsRefusedBeforeAnythingIsPrintedOrLoaded)
{
    for (const char* folder : {"", "ZKR"}) {
        void* module = nullptr;
        AVIProcessProcs procs;
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadRecorderFrom(folder, module, procs), RESULT_RECORDER_PATH) << folder;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(procs.FFMPGStart, nullptr);
    }
}

using RecorderLoader = RecordTest;

TEST_F(RecorderLoader, LoadsAtTheFirstGoodStartRetriesAfterFailuresAndThenKeepsTheLibrary)
{
    fakerec::Control& rec = fakerec::Get();
    rec.Reset();
    const std::string path = RecorderPathOfSdk();
    auto start = [&] { return KX_VideoRecordInit(h, 1, "clip.avi", 1, 64, 48, 25.0f, 0); };

    UseRecorder(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(), RESULT_RECORDER_LOAD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path);

    // Lacking ZKRAVI_Start: refused and unloaded again, each time it is tried.
    UseRecorder("fake_recorder_nostart.so");
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(start(), RESULT_RECORDER_ENTRY);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), path);
        EXPECT_EQ(rec.loadedImages.load(), 0);
    }
    EXPECT_TRUE(rec.Calls().empty()) << "nothing is called in a library that failed to bind";
    EXPECT_EQ(KX_VideoRecordAddFrame(h, 1, "x", 0xFFFFFFFFu), RESULT_INVALID_HANDLE) << "the channel stays idle";

    UseRecorder("fake_recorder.so");
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(), RESULT_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), path);
    EXPECT_EQ(rec.loadedImages.load(), 1);
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_OK);

    // Loaded for good: the file may go, device closes do not unload it, nothing is printed again.
    UseRecorder(nullptr);
    ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(start(), RESULT_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(KX_VideoRecordFini(h, 1), RESULT_OK);
    EXPECT_EQ(rec.loadedImages.load(), 1);
    EXPECT_EQ(rec.CallsOf(fakerec::Entry::Start).size(), 2u);
    EXPECT_EQ(rec.CallsOf(fakerec::Entry::Stop).size(), 2u);
    UseRecorder("fake_recorder.so");
}

} // namespace

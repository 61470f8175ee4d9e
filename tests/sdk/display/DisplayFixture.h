// A headless display window of 800 x 600, a frame builder and captured debug output.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "display/Display.h"
#include "zkr/os/debug_sink.h"
#include "zkr/window/testing.h"

// Supplies frames held in memory and a Display on a headless window whose pixels can be read back.
// A test fills a TestFrame, passes its info to the display and compares Screen(). The backend is
// chosen before the window is created and restored after it has gone.
struct TestFrame {
    std::vector<uint8_t> bytes;
    FrameInfo info{};
    TestFrame(uint32_t width, uint32_t height, uint32_t pixType, uint32_t bytesPerPixel)
        : bytes(size_t(width) * height * bytesPerPixel)
    {
        info.Width = width;
        info.Height = height;
        info.PixType = pixType;
        info.Size = uint32_t(bytes.size());
        // Points into bytes, so a test that resizes the vector must set Buffer again.
        info.Buffer = bytes.data();
    }
};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zkr::window::testing::UseBackend(zkr::window::testing::BackendKind::kHeadless);
        // The sink captures this fixture, so TearDown has to remove it.
        zkr::os::SetDebugSink([this](const char* text) {
            std::lock_guard lock(m_debugMutex);
            m_debug += text;
            m_debug += '\n';
        });
        display = std::make_unique<Display>();
        display->SetTitle("test");
        ASSERT_EQ(display->Create(0, 3, 5), RESULT_OK);
        Pump();
    }
    void TearDown() override
    {
        // The display goes first, while its backend and the sink are still in place.
        display.reset();
        zkr::os::SetDebugSink({});
        zkr::window::testing::UseBackend(zkr::window::testing::BackendKind::kAuto);
    }
    static void Pump()
    {
        // Handling one message can post another, so pumping repeats until nothing is left.
        while (zkr::window::Pump(0) > 0) {
        }
    }
    void Command(uint32_t id)
    {
        zkr::window::SendMessage(display->Window(), zkr::window::kMsgCommand, id, 0);
        Pump();
    }
    zkr::window::Surface Screen() const
    {
        zkr::window::Surface surface;
        zkr::window::testing::Snapshot(display->Window(), &surface);
        return surface;
    }
    std::string Debug()
    {
        std::lock_guard lock(m_debugMutex);
        return m_debug;
    }

    std::unique_ptr<Display> display;

private:
    std::mutex m_debugMutex;
    std::string m_debug;
};

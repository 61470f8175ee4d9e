// The display exports: the handle check, then the channel's Display object and flag.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "KX_SDK_Display.h"
#include "core/HandleCheck.h"
#include "core/SdkContext.h"
#include "display/Display.h"
#include "zkr/os/clock.h"

namespace {

// The handle check and the channel bound; on RESULT_OK `display` is the channel's object.
RESULT_CODE Channel(DEVICE_HANDLE hDevice, uint8_t channel, OpenDevice& device, Display*& display)
{
    // A failed handle check returns its own code unchanged, and `display` is left as the caller
    // set it.
    const RESULT_CODE result = CheckDeviceHandle(hDevice, device);
    if (result != RESULT_OK)
        return result;
    // The channel is unsigned, so the upper bound is the whole range test. It and the null test on
    // the state must both come before the index into Displays.
    if (channel >= ZKR_CHANNELS || !device.state)
        return RESULT_INVALID_PARAMETER;
    display = device.state->Displays[channel];
    // An empty slot is reported like a channel out of range, so after RESULT_OK the exports use
    // `display` without a null test of their own.
    return display ? RESULT_OK : RESULT_INVALID_PARAMETER;
}

// The flag is read on frame threads while the window's thread sets or clears it.
void SetEnabled(OpenDevice& device, uint8_t channel, uint32_t value)
{
    // The release store pairs with the acquire load in Enabled: a frame thread that reads the new
    // value also sees what this thread wrote before it.
    __atomic_store_n(&device.state->DisplayEnabled[channel], value, __ATOMIC_RELEASE);
}
bool Enabled(const OpenDevice& device, uint8_t channel)
{
    return __atomic_load_n(&device.state->DisplayEnabled[channel], __ATOMIC_ACQUIRE) != 0;
}

// Runs an export's body and turns an exception into RESULT_ERROR. With noexcept, one that got past
// the catch would end the process.
template <class Body> RESULT_CODE Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return RESULT_ERROR;
    }
}

} // namespace

ZKR_EXPORT RESULT_CODE KX_DisplayInit(DEVICE_HANDLE hDevice, uint8_t channel, HWND hParent, const RECT* pRect,
                                      int32_t, const char* pTitle)
{
    return Guarded([&]() -> RESULT_CODE {
        OpenDevice device;
        Display* display = nullptr;
        if (const RESULT_CODE check = Channel(hDevice, channel, device, display); check != RESULT_OK)
            return check;
        // A channel has one window at a time. A second init without KX_DisplayFini is refused
        // here, before the title or position of the existing window is touched.
        if (display->HasWindow())
            return RESULT_INVALID_HANDLE;
        RESULT_CODE result;
        // With a parent, neither the rectangle nor the title is read, so both may be null.
        if (hParent) {
            result = display->Create(hParent, int32_t(device.globalIndex), channel);
        } else {
            // Tested before SetTitle and Create, so a call without a rectangle changes nothing.
            if (!pRect)
                return RESULT_INVALID_PARAMETER;
            // A title is cut to 255 characters plus the terminator. A null or empty one becomes,
            // for channel 2, "SubDisplay 2".
            char title[256];
            if (pTitle && *pTitle)
                std::snprintf(title, sizeof title, "%s", pTitle);
            else
                std::snprintf(title, sizeof title, "SubDisplay %d", int(channel));
            // The title goes in before Create, which gives the pop-up the text held at that
            // moment.
            display->SetTitle(title);
            result = display->Create(0, int32_t(device.globalIndex), channel);
            // Any RECT the caller gives: its extents are taken in 64 bits.
            const int64_t width = int64_t(pRect->right) - pRect->left, height = int64_t(pRect->bottom) - pRect->top;
            zkr::window::SetWindowPos(display->Window(), {pRect->left, pRect->top, pRect->right, pRect->bottom}, true);
            SdkLogLine(1, "KX_SDK::KX_DisplayInit--SetPosition %d %d %lld %lld", pRect->left, pRect->top,
                       static_cast<long long>(width), static_cast<long long>(height));
        }
        SetEnabled(device, channel, 1);
        return result;
    });
}

ZKR_EXPORT RESULT_CODE KX_DisplaySetWindowPosition(DEVICE_HANDLE hDevice, uint8_t channel, int32_t x, int32_t y,
                                                   int32_t width, int32_t height)
{
    return Guarded([&]() -> RESULT_CODE {
        OpenDevice device;
        Display* display = nullptr;
        if (const RESULT_CODE check = Channel(hDevice, channel, device, display); check != RESULT_OK)
            return check;
        if (!display->HasWindow())
            return RESULT_INVALID_HANDLE;
        // The edges are added in 64 bits and capped: x 2147483000 with width 1000 gives 2147483647
        // instead of wrapping negative. A negative width or height counts as 0.
        const int64_t right = int64_t(x) + std::max(width, 0), bottom = int64_t(y) + std::max(height, 0);
        zkr::window::SetWindowPos(display->Window(),
                                  {x, y, int32_t(std::min<int64_t>(right, INT32_MAX)), int32_t(std::min<int64_t>(bottom, INT32_MAX))},
                                  true);
        SdkLogLine(1, "KX_SDK::KX_DisplaySetWindowPosition--SetPosition %d %d %d %d", x, y, width, height);
        return RESULT_OK;
    });
}

ZKR_EXPORT RESULT_CODE KX_DisplayFrame(DEVICE_HANDLE hDevice, uint8_t channel, const FrameInfo* pFrame, int32_t flag)
{
    return Guarded([&]() -> RESULT_CODE {
        OpenDevice device;
        Display* display = nullptr;
        if (const RESULT_CODE check = Channel(hDevice, channel, device, display); check != RESULT_OK)
            return check;
        // Both conditions count: KX_DisplayFini clears the flag while the window still exists, and
        // from then on new frames are turned away here.
        if (!display->HasWindow() || !Enabled(device, channel))
            return RESULT_INVALID_PARAMETER;
        return display->ShowFrame(pFrame, flag > 0 ? 1 : 0);
    });
}

ZKR_EXPORT RESULT_CODE KX_DisplayAddText(DEVICE_HANDLE hDevice, uint8_t channel, const char* pText, int32_t x,
                                         int32_t y, int32_t, int32_t color)
{
    return Guarded([&]() -> RESULT_CODE {
        OpenDevice device;
        Display* display = nullptr;
        if (const RESULT_CODE check = Channel(hDevice, channel, device, display); check != RESULT_OK)
            return check;
        if (!display->HasWindow() || !Enabled(device, channel))
            return RESULT_INVALID_PARAMETER;
        display->AddText(pText, x, y, color);
        return RESULT_OK;
    });
}

ZKR_EXPORT RESULT_CODE KX_DisplayFini(DEVICE_HANDLE hDevice, uint8_t channel)
{
    return Guarded([&]() -> RESULT_CODE {
        OpenDevice device;
        Display* display = nullptr;
        if (const RESULT_CODE check = Channel(hDevice, channel, device, display); check != RESULT_OK)
            return check;
        if (!display->HasWindow())
            return RESULT_INVALID_HANDLE;
        // The flag falls before the window closes, so frame threads stop entering first. The short
        // sleep gives calls that had already passed the test a moment to finish; it does not wait
        // for them by itself.
        SetEnabled(device, channel, 0);
        zkr::os::SleepMs(5);
        return display->Close();
    });
}

ZKR_EXPORT uint32_t KX_DisplayPump(uint32_t timeoutMs)
{
    try {
        // Guarded is not used because the result is no RESULT_CODE; an exception gives 0 here.
        return uint32_t(zkr::window::Pump(timeoutMs));
    } catch (...) {
        return 0;
    }
}

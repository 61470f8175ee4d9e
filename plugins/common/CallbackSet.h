// The application's callbacks of one device object: a frame callback per kind and the info
// callback, with the device handle each is called with. A registration waits for a callback that
// is running on another thread, so that once it returns no call with the old registration runs
// (an application may then free what it gave as user pointer); from inside a callback it does not
// wait for itself, nor for a callback that is closing the device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "ZKR_SDKDef.h"

namespace zkr::plugin {

inline constexpr uint32_t kFrameCallbackKinds = 3;

class CallbackSet {
public:
    // `rgbBufferBytes`: the buffer held while a kind-1 callback is set.
    explicit CallbackSet(uint64_t rgbBufferBytes) : m_nRgbBufferBytes(rgbBufferBytes) {}
    // For a device that learns the size of its kind-1 buffer only once connected; before any
    // registration.
    void SetRgbBufferBytes(uint64_t bytes) { m_nRgbBufferBytes = bytes; }
    CallbackSet(const CallbackSet&) = delete;
    CallbackSet& operator=(const CallbackSet&) = delete;

    // Sets the handle passed to every callback, and for kinds 0 to 2 the kind's callback and user
    // pointer (null unsets it); other kinds change only the handle. RESULT_NO_MEMORY when the
    // kind-1 buffer cannot be had, RESULT_INVALID_HANDLE when the callback it waited for closes
    // the device (nothing is changed then), else RESULT_OK.
    RESULT_CODE SetFrame(DEVICE_HANDLE handle, FrameCallback callback, void* user, uint32_t kind);
    RESULT_CODE SetInfo(DEVICE_HANDLE handle, InfoCallback callback, void* user);

    // Calls the callback of `kind`, when one is set, on the calling thread. False when the
    // callback closed the device: the device object is gone, and the thread must leave without
    // touching it.
    bool CallFrame(uint32_t kind, const FrameInfo& frame);
    bool CallInfo(uint32_t event);

    // The device is being closed by the calling thread. When that thread runs a callback of this
    // set, the close waits for the calls on the device, and registrations waiting for this very
    // callback are among them: they give up now, so that both can return.
    void EndWaitsForThisThreadsCallback();

    // For the device's destructor: when it runs inside a callback of this library's devices, the
    // thread is marked so that the callback's caller learns the object is gone.
    static void MarkClosedOnThisThread();

private:
    // Waits until no callback runs on another thread; false when that callback closes the device.
    bool WaitForRunningCallback(std::unique_lock<std::mutex>& lock);
    void EndCall();

    uint64_t m_nRgbBufferBytes;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRunning = false;
    std::thread::id m_runningThread;
    bool m_bRunningCloses = false; // the running callback closes the device
    DEVICE_HANDLE m_hCallbackHandle = nullptr;
    FrameCallback m_pFrameCallback[kFrameCallbackKinds] = {};
    void* m_pFrameCallbackUser[kFrameCallbackKinds] = {};
    uint32_t m_bFrameCallbackEnabled[kFrameCallbackKinds] = {};
    InfoCallback m_pInfoCallback = nullptr;
    void* m_pInfoCallbackUser = nullptr;
    std::unique_ptr<uint8_t[]> m_pRgbCallbackBuffer; // held while kind 1 is set; kind 1 is never called
};

} // namespace zkr::plugin

// Registering and calling the application's callbacks.
#include "CallbackSet.h"

#include <new>

namespace zkr::plugin {
namespace {

// Set on a thread whose callback closed its device: from then on it must not touch the object.
thread_local bool t_closedFromCallback = false;

} // namespace

void CallbackSet::MarkClosedOnThisThread() { t_closedFromCallback = true; }

// Needs the lock held and returns with it held whatever the result, so the caller's checks and
// changes follow the wait with no gap.
bool CallbackSet::WaitForRunningCallback(std::unique_lock<std::mutex>& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    // A registration made from inside the callback runs on m_runningThread and passes at once;
    // otherwise it would wait for its own return.
    m_cv.wait(lock, [&] { return !m_bRunning || m_runningThread == self || m_bRunningCloses; });
    // The condition is read again without m_bRunningCloses: if only that flag ended the wait,
    // another thread's callback is still running and the registration must give up.
    return !m_bRunning || m_runningThread == self;
}

RESULT_CODE CallbackSet::SetFrame(DEVICE_HANDLE handle, FrameCallback callback, void* user, uint32_t kind)
{
    // Allocated before the lock is taken and before anything is stored, so a failed allocation
    // leaves the handle and the old registration as they were.
    std::unique_ptr<uint8_t[]> rgbBuffer;
    if (kind == FRAME_CALLBACK_RGB && callback != nullptr) {
        rgbBuffer.reset(new (std::nothrow) uint8_t[m_nRgbBufferBytes]);
        if (!rgbBuffer)
            return RESULT_NO_MEMORY;
    }
    std::unique_lock lock(m_mutex);
    if (!WaitForRunningCallback(lock))
        return RESULT_INVALID_HANDLE;
    m_hCallbackHandle = handle;
    // The three arrays hold kFrameCallbackKinds entries, so this check keeps kind 3 and above from
    // indexing past them.
    if (kind >= kFrameCallbackKinds)
        return RESULT_OK;
    m_pFrameCallback[kind] = callback;
    m_pFrameCallbackUser[kind] = user;
    m_bFrameCallbackEnabled[kind] = callback != nullptr ? 1 : 0;
    // When the callback is null, rgbBuffer is empty and the move releases the buffer held until
    // now.
    if (kind == FRAME_CALLBACK_RGB)
        m_pRgbCallbackBuffer = std::move(rgbBuffer);
    return RESULT_OK;
}

RESULT_CODE CallbackSet::SetInfo(DEVICE_HANDLE handle, InfoCallback callback, void* user)
{
    std::unique_lock lock(m_mutex);
    if (!WaitForRunningCallback(lock))
        return RESULT_INVALID_HANDLE;
    m_hCallbackHandle = handle;
    m_pInfoCallback = callback;
    m_pInfoCallbackUser = user;
    return RESULT_OK;
}

bool CallbackSet::CallFrame(uint32_t kind, const FrameInfo& frame)
{
    if (kind >= kFrameCallbackKinds)
        return true;
    // The registration is copied under the lock and called without it, because a callback may
    // itself call SetFrame or SetInfo, which lock the same mutex.
    FrameCallback callback;
    void* user;
    DEVICE_HANDLE handle;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bFrameCallbackEnabled[kind] || m_pFrameCallback[kind] == nullptr)
            return true;
        callback = m_pFrameCallback[kind];
        user = m_pFrameCallbackUser[kind];
        handle = m_hCallbackHandle;
        // Set under the same lock as the copies: a registration that locks later sees the call
        // running and waits, and one that locked earlier is already in the copies.
        m_bRunning = true;
        m_runningThread = std::this_thread::get_id();
    }
    try {
        callback(handle, frame, user);
    } catch (...) {
        // An application's exception must not end the device's thread or leave the call running.
    }
    // The flag is thread-local because after a close no member may be read, not even the mutex
    // that EndCall would lock.
    if (t_closedFromCallback)
        return false;
    EndCall();
    return true;
}

bool CallbackSet::CallInfo(uint32_t event)
{
    InfoCallback callback;
    void* user;
    DEVICE_HANDLE handle;
    {
        std::lock_guard lock(m_mutex);
        if (m_pInfoCallback == nullptr)
            return true;
        callback = m_pInfoCallback;
        user = m_pInfoCallbackUser;
        handle = m_hCallbackHandle;
        // Frame and info callbacks share this one running state, so SetInfo also waits for a frame
        // callback and SetFrame for an info callback.
        m_bRunning = true;
        m_runningThread = std::this_thread::get_id();
    }
    try {
        callback(handle, event, user);
    } catch (...) {
        // As for frame callbacks.
    }
    if (t_closedFromCallback)
        return false;
    EndCall();
    return true;
}

void CallbackSet::EndCall()
{
    {
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
        m_runningThread = std::thread::id();
        m_bRunningCloses = false; // a close that gave up: registrations wait again
    }
    m_cv.notify_all();
}

void CallbackSet::EndWaitsForThisThreadsCallback()
{
    {
        std::lock_guard lock(m_mutex);
        // A close from outside the running callback changes nothing here; the waiting
        // registrations are woken by EndCall when the callback returns.
        if (!m_bRunning || m_runningThread != std::this_thread::get_id())
            return;
        m_bRunningCloses = true;
    }
    m_cv.notify_all();
}

} // namespace zkr::plugin

// A message queue per thread and its dispatch pump, the stand-in for a thread's window-message
// queue: any thread posts, the owning thread takes messages out and dispatches them to the
// handlers that objects bound to that thread registered. Device-change notices and window
// repaints travel this way, so they run on the thread that owns the receiver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ZKR_Export.h"

namespace zkr::os {

using HandlerId = uint32_t;

struct Message {
    HandlerId handler = 0;   // who receives it
    uint32_t id = 0;         // what it says
    uint64_t wParam = 0;
    uint64_t lParam = 0;
};

class ZKR_API MessageQueue {
public:
    using Handler = std::function<void(const Message&)>;

    // The queue of the calling thread, made on first use. Posters keep it alive by the pointer.
    static std::shared_ptr<MessageQueue> Current();

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Registers a receiver; its messages are dispatched to it until it is removed.
    HandlerId AddHandler(Handler handler);
    // Drops the receiver and its pending messages. Returns after a dispatch to it that runs on
    // another thread has finished; from inside its own dispatch it returns at once.
    void RemoveHandler(HandlerId handler);

    // From any thread. False when the handler is not registered (the message is dropped).
    bool Post(const Message& message);

    // Looks at the oldest message without waiting; takes it out when remove is true.
    bool Peek(Message* message, bool remove);
    // Takes the oldest message out, waiting up to timeoutMs (kInfinite: for ever). False when
    // nothing came in time or Quit was called.
    bool Get(Message* message, uint32_t timeoutMs);
    // Hands a message to its handler (nothing when the handler is gone).
    void Dispatch(const Message& message);
    // The pump: dispatches every message that is waiting now; returns how many.
    size_t DispatchPending();
    // Makes the Get that waits now (or the next one) return false, to end a message loop.
    void Quit();

    size_t Pending() const;

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::condition_variable m_dispatchDone;
    std::deque<Message> m_messages;
    std::map<HandlerId, std::shared_ptr<Handler>> m_handlers;
    HandlerId m_nextId = 1;
    HandlerId m_dispatching = 0;
    std::thread::id m_dispatchThread;
    bool m_quit = false;
};

} // namespace zkr::os

// The per-thread message queue and its pump.
#include "zkr/os/message_queue.h"

#include <chrono>

namespace zkr::os {

// Keeps one queue per thread and carries messages from any poster to handlers run by whoever pumps
// it. Post, Get and Dispatch share the handler map, the message list and the dispatch marks under
// one mutex, which is released while a handler runs, so a handler may post, remove itself or
// dispatch again.
std::shared_ptr<MessageQueue> MessageQueue::Current()
{
    thread_local std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    return queue;
}

HandlerId MessageQueue::AddHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    HandlerId id = m_nextId++;
    // After the counter wraps, 0 is skipped because m_dispatching uses it for no dispatch.
    if (id == 0)
        id = m_nextId++;
    m_handlers[id] = std::make_shared<Handler>(std::move(handler));
    return id;
}

void MessageQueue::RemoveHandler(HandlerId handler)
{
    std::unique_lock lock(m_mutex);
    m_handlers.erase(handler);
    std::erase_if(m_messages, [handler](const Message& m) { return m.handler == handler; });
    // Waiting on the dispatching thread itself would never end, as the dispatch can only finish
    // after this returns.
    if (m_dispatchThread != std::this_thread::get_id())
        m_dispatchDone.wait(lock, [&] { return m_dispatching != handler; });
}

bool MessageQueue::Post(const Message& message)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_handlers.count(message.handler))
            return false;
        m_messages.push_back(message);
    }
    m_posted.notify_all();
    return true;
}

bool MessageQueue::Peek(Message* message, bool remove)
{
    std::lock_guard lock(m_mutex);
    if (m_messages.empty())
        return false;
    if (message)
        *message = m_messages.front();
    if (remove)
        m_messages.pop_front();
    return true;
}

bool MessageQueue::Get(Message* message, uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_quit || !m_messages.empty(); };
    if (timeoutMs == kInfinite)
        m_posted.wait(lock, ready);
    else if (!m_posted.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    // Quit wins over waiting messages, which stay queued; clearing the flag makes one Quit end one
    // Get.
    if (m_quit) {
        m_quit = false;
        return false;
    }
    if (message)
        *message = m_messages.front();
    m_messages.pop_front();
    return true;
}

void MessageQueue::Dispatch(const Message& message)
{
    std::shared_ptr<Handler> handler;
    HandlerId outer;
    std::thread::id outerThread;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_handlers.find(message.handler);
        if (it == m_handlers.end())
            return;
        // This copy keeps the function alive if the handler is removed while it runs.
        handler = it->second;
        // Saved for nested dispatches: when handler 5 dispatches to 7, the mark goes 5, 7, 5, then
        // 0.
        outer = m_dispatching;
        outerThread = m_dispatchThread;
        m_dispatching = message.handler;
        m_dispatchThread = std::this_thread::get_id();
    }
    (*handler)(message);
    {
        std::lock_guard lock(m_mutex);
        m_dispatching = outer;
        m_dispatchThread = outerThread;
    }
    m_dispatchDone.notify_all();
}

size_t MessageQueue::DispatchPending()
{
    size_t count = 0;
    // The count is taken once, so a handler that posts to itself cannot keep the pump going: with
    // 3 waiting and 1 posted meanwhile, 3 are dispatched and 1 stays. Peek can still come up empty
    // when a handler's removal dropped messages.
    for (size_t waiting = Pending(); waiting > 0; --waiting) {
        Message message;
        if (!Peek(&message, true))
            break;
        Dispatch(message);
        ++count;
    }
    return count;
}

void MessageQueue::Quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_posted.notify_all();
}

size_t MessageQueue::Pending() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

} // namespace zkr::os

// The bulk-in transfers kept queued ahead of the reader, in the order the bus fills them.
#include "bulk_in_queue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zkr::usb::detail {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many transfers exist per device (the 4 MiB cap in 1 MiB transfers, and room for
// transfers of smaller frames).
constexpr size_t kMaxTransfers = 8;
// While the kernel refuses every transfer, the reader asks again after these pauses (doubling).
constexpr auto kFirstRetry = std::chrono::milliseconds(1);
constexpr auto kLongestRetry = std::chrono::milliseconds(50);

uint64_t RoundUp(uint64_t n, uint32_t unit) { return (n + unit - 1) / unit * unit; }

const char* RefusalText(int error)
{
    switch (error) {
    case LIBUSB_ERROR_NO_MEM:
        return "ENOMEM, the kernel's usbfs memory budget is spent (raise usbcore.usbfs_memory_mb for many large "
               "cameras)";
    case LIBUSB_ERROR_BUSY:
        return "EBUSY";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "EINVAL";
    default:
        return libusb_error_name(error);
    }
}

} // namespace

BulkInQueue::BulkInQueue(libusb_device_handle* handle, uint8_t endpoint, uint32_t maxPacket, std::string name,
                         std::function<void()> onGone)
    : m_handle(handle), m_endpoint(endpoint), m_maxPacket(maxPacket ? maxPacket : 512), m_name(std::move(name)),
      m_onGone(std::move(onGone))
{
}

BulkInQueue::~BulkInQueue() { Close(); }

void BulkInQueue::Close()
{
    std::unique_lock lock(m_mutex);
    DropLocked(lock);
    m_closed = true;
    m_free.clear();
    for (const auto& t : m_transfers)
        libusb_free_transfer(t->transfer);
    m_transfers.clear();
}

BulkInQueue::Plan BulkInQueue::PlanFor(uint32_t length) const
{
    // Whole max-packet units: a transfer that ends inside a packet makes the controller report an
    // overflow (babble) and lose the rest of that packet.
    const uint64_t whole = RoundUp(std::max<uint32_t>(length, 1), m_maxPacket);
    const uint64_t largest = std::max<uint64_t>(kMaxTransferBytes / m_maxPacket * m_maxPacket, m_maxPacket);
    Plan plan;
    plan.transferBytes = uint32_t(std::min(whole, largest));
    plan.queuedBytes = std::max<uint64_t>(std::min(kMaxQueuedBytes, 2 * whole), plan.transferBytes);
    return plan;
}

bool BulkInQueue::TopUpLocked(const Plan& plan)
{
    if (m_gone)
        return false;
    if (m_closed)
        return true;
    while (m_queue.empty() || m_queuedBytes + plan.transferBytes <= plan.queuedBytes) {
        Transfer* t = nullptr;
        if (!m_free.empty()) {
            t = m_free.back();
            m_free.pop_back();
        } else if (m_transfers.size() < kMaxTransfers) {
            auto made = std::make_unique<Transfer>();
            made->owner = this;
            made->transfer = libusb_alloc_transfer(0);
            if (!made->transfer)
                return true;
            t = made.get();
            m_transfers.push_back(std::move(made));
        } else {
            return true;
        }
        try {
            if (t->bytes.size() != plan.transferBytes)
                t->bytes.assign(plan.transferBytes, 0);
        } catch (const std::bad_alloc&) {
            t->bytes.clear();
            Release(t);
            return true;  // what is queued goes on; the next read tries again
        }
        t->size = plan.transferBytes;
        t->done = false;
        t->status = 0;
        t->actual = 0;
        t->consumed = 0;
        // No time-out on the bus: the reader's own deadline decides, and cancels.
        libusb_fill_bulk_transfer(t->transfer, m_handle, m_endpoint, t->bytes.data(), int(t->size),
                                  &BulkInQueue::Completed, t, 0);
        const int rc = libusb_submit_transfer(t->transfer);
        if (rc != 0) {
            Release(t);
            if (rc == LIBUSB_ERROR_NO_DEVICE) {
                m_gone = true;
                return false;
            }
            NoteRefusedLocked(rc);
            return true;
        }
        t->inFlight = true;
        m_queue.push_back(t);
        m_queuedBytes += t->size;
        NoteAcceptedLocked();
    }
    return true;
}

bool BulkInQueue::Read(uint8_t* buffer, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                       const std::function<bool()>& closing)
{
    received = 0;
    std::lock_guard reader(m_readMutex);
    std::unique_lock lock(m_mutex);
    if (m_gone || m_closed)
        return false;
    const uint64_t generation = m_abortGeneration;
    if (m_dropPending)
        Break(lock, 0);
    const uint64_t drops = m_drops;
    const Plan plan = PlanFor(length);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto broken = [&] { return m_abortGeneration != generation || m_drops != drops || closing(); };
    auto retry = kFirstRetry;
    bool ok = false;
    bool gone = false;
    while (!ok) {
        if (!TopUpLocked(plan)) {
            gone = true;
            Break(lock, received);
            break;
        }
        if (m_queue.empty()) {
            // Every submission was refused: the device waits meanwhile, and is asked again soon.
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                Break(lock, received);
                break;
            }
            m_cv.wait_until(lock, std::min(deadline, now + retry), broken);
            if (broken()) {
                if (m_drops == drops)
                    Break(lock, received);
                break;
            }
            retry = std::min(retry * 2, kLongestRetry);
            continue;
        }
        retry = kFirstRetry;
        Transfer* const head = m_queue.front();
        const bool arrived = m_cv.wait_until(lock, deadline, [&] { return head->done || broken(); });
        if (m_drops != drops)
            break;  // a pipe reset dropped the queue under this read
        if (!arrived || !head->done || broken()) {
            // A time-out, an abort or a close: the stream is broken here.
            Break(lock, received);
            break;
        }
        if (head->status != LIBUSB_TRANSFER_COMPLETED) {
            // A stall, a protocol error or a lost device.
            if (head->status == LIBUSB_TRANSFER_NO_DEVICE) {
                m_gone = true;
                gone = true;
            }
            Break(lock, received);
            break;
        }
        const bool shortTransfer = head->actual < head->size;
        if (m_skipToEnd) {
            // What is left of a transfer of the device that an earlier read broke off: that frame
            // is dropped whole, up to the short packet that ends it.
            m_queue.pop_front();
            m_queuedBytes -= head->size;
            Release(head);
            if (shortTransfer) {
                m_skipToEnd = false;
                m_atBoundary = true;
            }
            continue;
        }
        const bool endOnly = head->actual == 0 && received == 0 && m_endMayFollow;
        m_endMayFollow = false;
        const uint32_t n = std::min(length - received, head->actual - head->consumed);
        if (n > 0)
            std::memcpy(buffer + received, head->bytes.data() + head->consumed, n);
        head->consumed += n;
        received += n;
        if (head->consumed == head->actual) {
            m_queue.pop_front();
            m_queuedBytes -= head->size;
            Release(head);
            if (endOnly)
                continue;  // the zero-length packet that ended the device's last transfer
            if (shortTransfer) {
                ok = true;  // the end of the device's transfer
                m_atBoundary = true;
            } else if (received == length) {
                ok = true;
                m_endMayFollow = true;
                m_atBoundary = false;
            }
        } else if (received == length) {
            ok = true;  // the rest of this transfer is the next read's
            m_atBoundary = false;
        }
        if (ok && !TopUpLocked(plan))
            gone = true;  // told now; the next read fails at once
    }
    lock.unlock();
    if (gone && m_onGone)
        m_onGone();
    return ok;
}

void BulkInQueue::Break(std::unique_lock<std::mutex>& lock, uint32_t received)
{
    const bool lost = DropLocked(lock);
    // Bytes of a transfer of the device were taken or thrown away: the rest of it, when it
    // comes, is no frame of its own.
    if (lost || received > 0 || !m_atBoundary)
        m_skipToEnd = true;
}

void BulkInQueue::Abort()
{
    std::lock_guard lock(m_mutex);
    ++m_abortGeneration;
    m_dropPending = true;
    for (Transfer* t : m_queue)
        if (t->inFlight)
            libusb_cancel_transfer(t->transfer);
    m_cv.notify_all();
}

void BulkInQueue::Drop()
{
    std::unique_lock lock(m_mutex);
    DropLocked(lock);
    m_skipToEnd = false;
    m_atBoundary = true;
}

uint64_t BulkInQueue::QueuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

bool BulkInQueue::DropLocked(std::unique_lock<std::mutex>& lock)
{
    for (Transfer* t : m_queue)
        if (t->inFlight)
            libusb_cancel_transfer(t->transfer);
    m_cv.wait(lock, [&] {
        return std::none_of(m_queue.begin(), m_queue.end(), [](const Transfer* t) { return t->inFlight; });
    });
    bool lost = false;
    for (Transfer* t : m_queue) {
        lost = lost || t->actual > t->consumed;
        Release(t);
    }
    m_queue.clear();
    m_queuedBytes = 0;
    m_endMayFollow = false;
    m_dropPending = false;
    ++m_drops;
    m_cv.notify_all();
    return lost;
}

void BulkInQueue::Release(Transfer* t)
{
    t->inFlight = false;
    t->done = false;
    t->actual = 0;
    t->consumed = 0;
    m_free.push_back(t);
}

void BulkInQueue::NoteRefusedLocked(int error)
{
    uint32_t count = 0;
    if (!m_refusals.Count(count))
        return;
    if (count <= 1)
        Notice(kNoticeWarning, "USB %s: a bulk-in transfer was refused (%s); it is tried again", m_name.c_str(),
               RefusalText(error));
    else
        Notice(kNoticeWarning, "USB %s: %u bulk-in transfers refused since the last notice (%s); each is tried again",
               m_name.c_str(), count, RefusalText(error));
}

void BulkInQueue::NoteAcceptedLocked()
{
    if (const uint32_t left = m_refusals.Settle())
        Notice(kNoticeInfo, "USB %s: %u more bulk-in transfers were refused, then the kernel took them again",
               m_name.c_str(), left);
}

void LIBUSB_CALL BulkInQueue::Completed(libusb_transfer* transfer)
{
    auto* t = static_cast<Transfer*>(transfer->user_data);
    BulkInQueue* const self = t->owner;
    std::lock_guard lock(self->m_mutex);
    t->inFlight = false;
    t->done = true;
    t->status = transfer->status;
    t->actual = uint32_t(std::max(transfer->actual_length, 0));
    self->m_cv.notify_all();
}

} // namespace zkr::usb::detail

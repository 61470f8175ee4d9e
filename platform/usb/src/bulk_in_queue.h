// The bulk-in transfers of one device that are kept queued on the bus ahead of the reader.
//
// The bus fills the queued transfers in the order they were submitted, so the reader takes them
// in exactly that order: a transfer is queued behind the others only once its submission
// succeeded, and one the kernel refuses (its usbfs memory budget is spent, most often) is tried
// again later instead of leaving a gap. While nothing is queued the device simply waits: bulk data
// is not lost for want of a transfer, it is sent once there is one.
//
// What is queued is sized from the read: transfers of the read's length (at most 1 MiB each,
// whole max-packet units), enough for the read and about one frame ahead, at most 4 MiB. The
// kernel charges every queued byte against a budget that all programs using raw USB share (16 MiB
// by default), so an idle camera gives its transfers back (Drop).
//
// A short transfer (a short or zero-length packet) ends the device's transfer and so the read; the
// transfers behind it already hold the next one's bytes. A time-out, an abort, a stall or a lost
// device breaks the stream: every queued transfer is cancelled and its bytes are forgotten.
#pragma once

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_log.h"

namespace zkr::usb::detail {

class BulkInQueue {
public:
    // `onGone` runs (on the reader's thread, without the queue's lock) when the device answers
    // that it is not there any more.
    BulkInQueue(libusb_device_handle* handle, uint8_t endpoint, uint32_t maxPacket, std::string name,
                std::function<void()> onGone);
    ~BulkInQueue();
    BulkInQueue(const BulkInQueue&) = delete;
    BulkInQueue& operator=(const BulkInQueue&) = delete;

    // As Device::BulkIn. `closing` is asked while the read waits.
    bool Read(uint8_t* buffer, uint32_t length, uint32_t& received, uint32_t timeoutMs,
              const std::function<bool()>& closing);
    // Ends a pending read at once as failed; what is queued is cancelled. Any thread.
    void Abort();
    // Cancels what is queued, waits until the bus has given every transfer back and forgets their
    // bytes; the next read starts a transfer of the device afresh (after a pipe reset, or with the
    // stream off). Not on the event thread.
    void Drop();
    // Drops what is queued and frees the transfers: to be done before the device handle closes.
    // Reads fail from then on.
    void Close();
    // Bytes the queued transfers ask of the bus (what the kernel charges, besides its bookkeeping).
    uint64_t QueuedBytes() const;

    static constexpr uint32_t kMaxTransferBytes = 1u << 20;
    static constexpr uint64_t kMaxQueuedBytes = 4u << 20;

private:
    struct Transfer {
        BulkInQueue* owner = nullptr;
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> bytes;
        uint32_t size = 0;       // asked of the bus
        bool inFlight = false;   // submitted, its callback has not run
        bool done = false;       // completed, not yet read out
        int status = 0;
        uint32_t actual = 0;
        uint32_t consumed = 0;
    };

    // The sizes for a read of `length` bytes.
    struct Plan {
        uint32_t transferBytes;
        uint64_t queuedBytes;
    };
    Plan PlanFor(uint32_t length) const;
    // Queues transfers up to the plan. False when the device is gone.
    bool TopUpLocked(const Plan& plan);
    // Cancels and forgets what is queued; true when bytes the bus had delivered were thrown away.
    bool DropLocked(std::unique_lock<std::mutex>& lock);
    // A read fails with `received` bytes taken: the queue is dropped, and the rest of a device
    // transfer it broke off is skipped by the next read.
    void Break(std::unique_lock<std::mutex>& lock, uint32_t received);
    void Release(Transfer* t);
    void NoteRefusedLocked(int error);
    void NoteAcceptedLocked();
    static void LIBUSB_CALL Completed(libusb_transfer* transfer);

    libusb_device_handle* const m_handle;
    const uint8_t m_endpoint;
    const uint32_t m_maxPacket;
    const std::string m_name;
    const std::function<void()> m_onGone;

    std::mutex m_readMutex;  // one reader at a time
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<Transfer>> m_transfers;  // every transfer made
    std::vector<Transfer*> m_free;
    std::deque<Transfer*> m_queue;  // submitted, in the order the bus fills them
    uint64_t m_queuedBytes = 0;
    uint64_t m_abortGeneration = 0;
    bool m_dropPending = false;  // an abort came while no read ran
    uint64_t m_drops = 0;
    bool m_gone = false;
    bool m_closed = false;
    // The last read ended on a full transfer: a zero-length one may follow that only ends the
    // device's transfer, and is no read of its own.
    bool m_endMayFollow = false;
    // The last byte read ended a transfer of the device (a frame).
    bool m_atBoundary = true;
    // A read broke off inside a transfer of the device: its rest is skipped, up to its short packet.
    bool m_skipToEnd = false;
    NoticeThrottle m_refusals;
};

} // namespace zkr::usb::detail

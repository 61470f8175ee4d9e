// Device-change notices reach the registering thread's message queue in order, and the queue's
// post, peek, get and dispatch pump.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "wait_until.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/message_queue.h"
#include "zkr/usb/usb.h"

using namespace zkr;

namespace {

TEST(MessageQueue, PostPeekGetAndDispatchInOrder)
{
    auto queue = os::MessageQueue::Current();
    // Asking twice on one thread gives the same queue, so code that registers and code that pumps
    // can each call Current().
    EXPECT_EQ(queue, os::MessageQueue::Current());
    std::vector<uint32_t> seen;
    const os::HandlerId h = queue->AddHandler([&](const os::Message& m) { seen.push_back(m.id); });
    EXPECT_FALSE(queue->Post({h + 100, 1, 0, 0}));  // nobody to receive it

    std::thread poster([&] {
        for (uint32_t i = 1; i <= 3; ++i)
            queue->Post({h, i, i * 10, 0});
    });
    // Joining first puts all three posts in the queue, which makes the counts below exact.
    poster.join();
    os::Message m;
    // Peek with false leaves the message in place, so three are still pending afterwards.
    ASSERT_TRUE(queue->Peek(&m, false));
    EXPECT_EQ(m.id, 1u);
    EXPECT_EQ(queue->Pending(), 3u);
    // Get takes message 1 out (wParam 1 * 10 = 10) but does not run the handler; Dispatch does
    // that, and DispatchPending then handles the remaining two.
    ASSERT_TRUE(queue->Get(&m, 0));
    EXPECT_EQ(m.wParam, 10u);
    queue->Dispatch(m);
    EXPECT_EQ(queue->DispatchPending(), 2u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(queue->Get(&m, 1));

    queue->Post({h, 9, 0, 0});
    queue->RemoveHandler(h);  // its pending messages go with it
    EXPECT_EQ(queue->Pending(), 0u);
    // Quit has to come before the endless Get, which would otherwise wait forever on the empty
    // queue.
    queue->Quit();
    EXPECT_FALSE(queue->Get(&m, os::MessageQueue::kInfinite));
}

TEST(MessageQueue, RemovingAHandlerWaitsForItsRunningDispatch)
{
    auto queue = std::make_shared<os::MessageQueue>();
    std::atomic<bool> inside{false}, release{false}, finished{false};
    const os::HandlerId h = queue->AddHandler([&](const os::Message&) {
        inside = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    queue->Post({h, 1, 0, 0});
    std::thread pump([&] { queue->DispatchPending(); });
    // The handler must be running before the removal starts; otherwise message 1 could be dropped
    // while still pending and the handler would never run.
    while (!inside)
        std::this_thread::yield();
    std::thread remover([&] {
        queue->RemoveHandler(h);
        EXPECT_TRUE(finished.load());
    });
    // The remover takes the handler away before it waits, so a post to it is refused once the
    // remover is inside its wait (a post that still got in is removed with the handler).
    EXPECT_TRUE(zkr::test::WaitUntil([&] { return !queue->Post({h, 2, 0, 0}); }));
    // Released only after a post was refused, so the removal has begun while the handler still
    // runs. It must also precede the joins, since both threads wait for the handler.
    release = true;
    remover.join();
    pump.join();
}

TEST(UsbNotices, ArrivalAndRemovalArePostedToTheOwningThread)
{
    auto queue = os::MessageQueue::Current();
    std::vector<os::Message> got;
    std::vector<std::thread::id> threads;
    const os::HandlerId h = queue->AddHandler([&](const os::Message& m) {
        got.push_back(m);
        threads.push_back(std::this_thread::get_id());
    });
    auto registration = usb::RegisterDeviceNotices(0x04B4, queue, h);
    ASSERT_TRUE(registration);

    std::shared_ptr<emu::UsbCamera> camera;
    uint64_t first = 0, second = 0;
    std::thread other([&] {
        emu::UsbCameraConfig c;
        c.serial = "N1";
        c.product = "PX_K0310M";
        camera = emu::UsbBus::Instance().Add(c);
        // Read before the unplug, because the replug is a new attachment with its own token.
        first = camera->Token();
        emu::UsbBus::Instance().Unplug(camera);
        emu::UsbBus::Instance().Replug(camera);
        second = camera->Token();
    });
    other.join();
    EXPECT_TRUE(got.empty());  // nothing runs until this thread pumps
    EXPECT_EQ(queue->DispatchPending(), 3u);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, usb::kMsgDeviceArrival);
    EXPECT_EQ(got[0].lParam, first);
    EXPECT_EQ(got[1].id, usb::kMsgDeviceRemoveComplete);
    // The camera is already plugged in again when this is pumped, yet the removal carries the
    // token of the attachment that ended.
    EXPECT_EQ(got[1].lParam, first);
    EXPECT_EQ(got[1].wParam, 0x04B4u);
    EXPECT_EQ(got[2].id, usb::kMsgDeviceArrival);
    EXPECT_EQ(got[2].lParam, second);
    for (auto id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // Dropping the registration ends the notices, so the unplug below posts nothing.
    registration.reset();
    emu::UsbBus::Instance().Unplug(camera);
    EXPECT_EQ(queue->Pending(), 0u);
    // The handler refers to this test's local vectors, so it is removed before they go away.
    queue->RemoveHandler(h);
    emu::UsbBus::Instance().RemoveAll();
}

} // namespace

// Out of memory inside the device exports: whichever allocation of a call fails, the call answers
// RESULT_NO_MEMORY (or still succeeds, where the step that needed memory was optional), nothing is
// thrown out of it, and a call that gave up leaves the device as it was, so the same call works
// once memory is there.
#include <functional>
#include <string>

#include "TableFixture.h"
#include "failing_allocation.h"

namespace {

class NoMemoryTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        Drn(4711);
        Scan();
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
        }
        TableTest::TearDown();
    }

    // Walks every allocation of `call`, failing one per run; `prepare` brings the device to the
    // state the call starts from, `undo` takes a call that succeeded back. Besides RESULT_OK and
    // RESULT_NO_MEMORY a call that met the failure may answer `alsoAllowed`.
    void Sweep(const std::function<void()>& prepare, const std::function<RESULT_CODE()>& call,
               const std::function<void()>& undo = {}, RESULT_CODE alsoAllowed = RESULT_NO_MEMORY)
    {
        RESULT_CODE result = RESULT_ERROR;
        const size_t failures = zkr::test::ForEachFailingAllocation(
            prepare, [&] { result = call(); },
            [&](bool failed) {
                if (failed) {
                    EXPECT_TRUE(result == RESULT_NO_MEMORY || result == RESULT_OK || result == alsoAllowed)
                        << std::hex << result;
                } else {
                    EXPECT_EQ(result, RESULT_OK);
                }
                if (result == RESULT_OK && undo)
                    undo();
            });
        EXPECT_GT(failures, 0u) << "the call allocated nothing: the sweep proves nothing";
    }

    void Open()
    {
        if (!h) {
            ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
        }
    }
    void Close()
    {
        if (h) {
            ASSERT_EQ(KX_DeviceClose(&h), RESULT_OK);
        }
    }

    DEVICE_HANDLE h = nullptr;
};

TEST_F(NoMemoryTest, Scan)
{
    uint8_t count = 0;
    Sweep([] {}, [&] { return KX_DeviceScan(&count, FAMILY_ANY); });
    EXPECT_EQ(Scan(FAMILY_DRN), 1u);
}

// A plug-in whose ZKR_Load runs out of memory answers null, which the open reports as
// RESULT_OPEN_FAILED.
TEST_F(NoMemoryTest, OpenLeavesNothingOpenWhenItGivesUp)
{
    Sweep([&] { Close(); }, [&] { return OpenBySerial("4711", h); }, [&] { Close(); }, RESULT_OPEN_FAILED);
    EXPECT_EQ(fake::Get().liveDevices.load(), 0);
    Open();
    EXPECT_EQ(KX_CaptureStart(h), RESULT_OK);
}

} // namespace

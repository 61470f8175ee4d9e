// Out of memory inside the device exports: whichever allocation of a call fails, the call answers
// RESULT_NO_MEMORY (or still succeeds, where the step that needed memory was optional), nothing is
// thrown out of it, and a call that gave up leaves the device as it was, so the same call works
// once memory is there.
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
    zkr::test::ExpectNoMemoryAtEachAllocation([] {}, [&] { return KX_DeviceScan(&count, FAMILY_ANY); });
    EXPECT_EQ(Scan(FAMILY_DRN), 1u);
}

// A plug-in whose ZKR_Load runs out of memory answers null, which the open reports as
// RESULT_OPEN_FAILED.
TEST_F(NoMemoryTest, OpenLeavesNothingOpenWhenItGivesUp)
{
    zkr::test::ExpectNoMemoryAtEachAllocation([&] { Close(); }, [&] { return OpenBySerial("4711", h); }, [&] { Close(); },
                                              RESULT_OPEN_FAILED);
    EXPECT_EQ(fake::Get().liveDevices.load(), 0);
    Open();
    EXPECT_EQ(KX_CaptureStart(h), RESULT_OK);
}

} // namespace

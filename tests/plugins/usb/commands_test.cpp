// Commands through the SDK's exports: a null value reaches the camera as a command with a value.
#include <algorithm>

#include "usbio_fixture.h"

namespace usbio {
namespace {

class CommandTest : public UsbIoTest {};

TEST_F(CommandTest, ANullValueIsTaken)
{
    struct Case {
        int32_t id;
        uint32_t valueType;
        RESULT_CODE result;
        uint16_t address; // the register the command writes; 0: none
    } cases[] = {
        {0x1210, VALUE_INT, RESULT_OK, 0x0B69},     // TriggerSoftware, idle
        {0x1210, VALUE_STRING, RESULT_OK, 0x0B69},
        {0x1D03, VALUE_FLOAT, RESULT_OK, 0xFF0B},   // UserSetSave
        {0x121A, VALUE_INT, RESULT_INVALID_PARAMETER, 0}, // ExposureTime takes a value
    };
    Open(Camera("CM0001", "PX_K0860M"));
    // Both commands are writable: the software trigger on, a user set selected.
    const auto set = [&](int32_t id, int32_t value) {
        PARAM_ITEM item{};
        item.lParamID = id;
        return KX_ParamSetValue(m_device, &item, &value, VALUE_INT);
    };
    ASSERT_EQ(set(0x1211, 0), RESULT_OK); // TriggerSource Software
    ASSERT_EQ(set(0x120F, 1), RESULT_OK); // TriggerMode On
    ASSERT_EQ(set(0x1D01, 1), RESULT_OK); // UserSetSelector UserSet1
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " type " << c.valueType);
        m_camera->ClearRequests();
        PARAM_ITEM item{};
        item.lParamID = c.id;
        EXPECT_EQ(KX_ParamSetValue(m_device, &item, nullptr, c.valueType), c.result);
        const auto writes = Writes();
        const bool wrote = std::any_of(writes.begin(), writes.end(), [&](auto& w) { return w.first == c.address; });
        EXPECT_EQ(wrote, c.address != 0);
        if (c.address == 0) {
            EXPECT_TRUE(writes.empty());
        }
    }
}

} // namespace
} // namespace usbio

// The parameter tests' fixture.
#include "ParamFixture.h"

#include <unistd.h>

#include <cstring>

PARAM_ITEM ById(int32_t id) { return PARAM_ITEM{0, id, ""}; }

PARAM_ITEM ByName(const char* name)
{
    PARAM_ITEM item{1, 0, ""};
    // Copies at most one byte less than the array, whose zeroed last byte ends the string; a
    // longer name is cut.
    std::strncpy(item.szParamName, name, sizeof item.szParamName - 1);
    return item;
}

int32_t FreshSerial()
{
    static int32_t next = 0;
    // Process 123456 gets 23456001, then 23456002, so test processes running side by side rarely
    // share a serial; the largest base, 99999000, fits in int32_t.
    return int32_t(getpid() % 100000) * 1000 + ++next;
}

void ParamTest::SetUp()
{
    TableTest::SetUp();
    serial = FreshSerial();
    Drn(serial);
    Scan();
    ASSERT_EQ(OpenBySerial(std::to_string(serial).c_str(), h), RESULT_OK);
    state = fake::Get().lastState;
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(SetInt(0x0003, 0), RESULT_OK);
    // Drops the calls recorded while opening and setting up, so a test sees just its own.
    Forget();
}

// The extra handles, then the main one, are closed before the base teardown; EXPECT lets the rest
// go on after a failed close.
void ParamTest::TearDown()
{
    for (DEVICE_HANDLE& other : others)
        EXPECT_EQ(KX_DeviceClose(&other), RESULT_OK);
    if (h) {
        EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
    }
    TableTest::TearDown();
}

// A null handle means the fixture's own device.
RESULT_CODE ParamTest::SetInt(int32_t id, int32_t value, DEVICE_HANDLE handle)
{
    PARAM_ITEM item = ById(id);
    return KX_ParamSetValue(handle ? handle : h, &item, &value, VALUE_INT);
}

RESULT_CODE ParamTest::GetInt(int32_t id, int32_t& value, DEVICE_HANDLE handle)
{
    PARAM_ITEM item = ById(id);
    return KX_ParamGetValue(handle ? handle : h, &item, &value, VALUE_INT);
}

int32_t ParamTest::Get(int32_t id, DEVICE_HANDLE handle)
{
    // A marker that shows up in the result if the read fails without storing a value.
    int32_t value = -12345;
    EXPECT_EQ(GetInt(id, value, handle), RESULT_OK) << std::hex << id;
    return value;
}

// A negative slot selects the calls of all slots.
std::vector<fake::ParamCall> ParamTest::DeviceSaw(int32_t slot)
{
    std::vector<fake::ParamCall> out;
    for (const fake::ParamCall& call : fake::Get().ParamCalls())
        if (slot < 0 || call.slot == slot)
            out.push_back(call);
    return out;
}

void ParamTest::Forget()
{
    fake::Control& c = fake::Get();
    std::lock_guard lock(c.mutex);
    c.calls.clear();
    c.paramCalls.clear();
}

// TearDown closes the returned handle through the copy kept in others, so a test must not close it
// itself.
DEVICE_HANDLE ParamTest::OpenAnother(int32_t other)
{
    Drn(other);
    Scan();
    DEVICE_HANDLE handle = nullptr;
    EXPECT_EQ(OpenBySerial(std::to_string(other).c_str(), handle), RESULT_OK);
    if (handle)
        others.push_back(handle);
    return handle;
}

// The recording fixture.
#include "RecorderFixture.h"

#include <unistd.h>

#include <cstdlib>

#include "zkr/os/module.h"

void UseRecorder(const char* variant)
{
    const std::string folder = zkr::os::ExecutableFolder();
    const std::string path = folder + "ZKR_AVIProcess64.so";
    unlink(path.c_str());
    if (variant && symlink((folder + variant).c_str(), path.c_str()) != 0)
        std::abort();
}

std::string RecorderPathOfSdk() { return zkr::os::ExecutableFolder() + "/ZKR_AVIProcess64.so"; }

void RecordTest::SetUp()
{
    TableTest::SetUp();
    Drn(4711);
    Scan();
    ASSERT_EQ(OpenBySerial("4711", h), RESULT_OK);
    globalIndex = fake::Get().lastRecord ? *static_cast<const uint8_t*>(fake::Get().lastRecord) : 0;
}

void RecordTest::TearDown()
{
    if (h) {
        EXPECT_EQ(KX_DeviceClose(&h), RESULT_OK);
    }
    TableTest::TearDown();
}

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i)
        frame[i] = uint8_t(i * 7 + seed * 13 + (i >> 9));
    return frame;
}

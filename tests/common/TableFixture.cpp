// The device-table test fixture.
#include "TableFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_wait.h"
#include "wait_until.h"
#include "zkr/emu/usb_bus.h"
#include "zkr/os/module.h"

ZKRSHARE& Table()
{
    static ZKRSHARE* table = [] {
        uint8_t n = 0;
        KX_DeviceScan(&n, 7); // makes the SDK map (and so create) the table first
        const char* name = std::getenv("ZKR_SHM_NAME");
        const int fd = shm_open(name, O_RDWR, 0);
        if (fd < 0)
            std::abort();
        void* p = mmap(nullptr, sizeof(ZKRSHARE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            std::abort();
        return static_cast<ZKRSHARE*>(p);
    }();
    return *table;
}

void UsePlugin(const char* file, const char* variant)
{
    const std::string folder = zkr::os::ExecutableFolder();
    const std::string path = folder + file;
    unlink(path.c_str());
    if (variant && symlink((folder + variant).c_str(), path.c_str()) != 0)
        std::abort();
}

pid_t StartChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 100;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

int WaitChild(pid_t pid, int timeoutMs)
{
    int status = 0;
    if (!zkr::test::WaitForChild(pid, std::chrono::milliseconds(timeoutMs), &status))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TableTest::SetUp()
{
    std::memset(&Table(), 0, sizeof(ZKRSHARE));
    zkr::emu::Drn().Reset();
    zkr::emu::UsbBus::Instance().RemoveAll();
    fake::Get().Reset();
    UsePlugin("ZKR_DRN64.so", "fake_plugin.so");
    UsePlugin("ZKR_USB64.so", "fake_plugin.so");
}

void TableTest::TearDown()
{
    EXPECT_EQ(Table().m_nBusy, 0u) << "busy word left taken";
    EXPECT_EQ(fake::Get().liveDevices.load(), 0) << "device object left alive";
}

zkr::emu::DrnCameraSpec TableTest::Drn(int32_t serial, int32_t type)
{
    zkr::emu::DrnCameraSpec cameraSpec;
    cameraSpec.serial = serial;
    cameraSpec.deviceType = type;
    zkr::emu::Drn().AddCamera(cameraSpec);
    return cameraSpec;
}

uint8_t TableTest::Scan(uint32_t family)
{
    uint8_t n = 0xEE;
    EXPECT_EQ(KX_DeviceScan(&n, family), RESULT_OK);
    return n;
}

uint32_t TableTest::InjectUsb(const char* serial)
{
    ZKRSHARE& t = Table();
    const uint32_t g = t.m_iTotalDevNumber, l = t.m_iUSBDevNumber;
    UsbDeviceInfo& r = t.m_USBList[l];
    r = UsbDeviceInfo{};
    r.GlobalIndex = uint8_t(g);
    std::strncpy(r.SerialNumber, serial, sizeof r.SerialNumber - 1);
    r.VendorId = 0x04B4;
    t.m_DevList[g] = DeviceEntry{1, 0, l, FAMILY_USB, nullptr, nullptr, nullptr, 0};
    t.m_iUSBDevNumber++;
    t.m_iTotalDevNumber++;
    return g;
}

RESULT_CODE TableTest::OpenBySerial(const char* serial, DEVICE_HANDLE& handle, uint32_t family)
{
    return KX_DeviceOpen(serial, &handle, DEVICE_SN, family);
}

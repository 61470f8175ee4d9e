// The test program's start: under the libusb back-end the program runs with umockdev's preload
// and the rig exists before anything starts libusb.
#include <gtest/gtest.h>

#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus.h"
#include "zkr/emu/usb_bus.h"

namespace libusbtest {
namespace {

bool LibusbRun()
{
    const char* backend = std::getenv("ZKR_TEST_BACKEND");
    return backend == nullptr || std::string(backend) != "emulated";
}

class EmulatedBus final : public Bus {
public:
    const char* Name() const override { return "emulated"; }
    std::shared_ptr<zkr::emu::UsbCamera> Add(const zkr::emu::UsbCameraConfig& config, usbrig::NodeFaults) override
    {
        return zkr::emu::UsbBus::Instance().Add(config);
    }
    void Unplug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) override { zkr::emu::UsbBus::Instance().Unplug(camera); }
    void Replug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) override { zkr::emu::UsbBus::Instance().Replug(camera); }
    void RemoveAll() override { zkr::emu::UsbBus::Instance().RemoveAll(); }
};

class RigBus final : public Bus {
public:
    const char* Name() const override { return "libusb"; }
    std::shared_ptr<zkr::emu::UsbCamera> Add(const zkr::emu::UsbCameraConfig& config, usbrig::NodeFaults faults) override
    {
        return usbrig::UsbRig::Instance().Add(config, faults);
    }
    void Unplug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) override { usbrig::UsbRig::Instance().Unplug(camera); }
    void Replug(const std::shared_ptr<zkr::emu::UsbCamera>& camera) override { usbrig::UsbRig::Instance().Replug(camera); }
    void RemoveAll() override { usbrig::UsbRig::Instance().RemoveAll(); }
};

} // namespace

bool Bus::Libusb() const { return std::string(Name()) == "libusb"; }

Bus& TheBus()
{
    static Bus* const bus = LibusbRun() ? static_cast<Bus*>(new RigBus) : new EmulatedBus;
    return *bus;
}

} // namespace libusbtest

namespace {

// Gives the scratch folder (where the SDK made its settings as it loaded, still as root) to the
// user the program becomes, so that user can use it and remove it at the end.
int TakeOver(const char* path, const struct stat*, int, FTW*)
{
    return lchown(path, 65534, 65534) == 0 ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // The no-access run: root opens any node, so the program gives up root first (the rig's
    // files are then its own and a node it locks stays locked to it).
    if (std::getenv("ZKR_TEST_UNPRIVILEGED") && geteuid() == 0) {
        const char* scratch = std::getenv("ZKR_TEST_SCRATCH");
        if (scratch && *scratch && mkdir(scratch, 0700) != 0 && errno != EEXIST) {
            std::perror("making the scratch folder");
            return 1;
        }
        if (scratch && *scratch && nftw(scratch, TakeOver, 16, FTW_PHYS) != 0) {
            std::perror("handing over the scratch folder");
            return 1;
        }
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            std::perror("giving up root");
            return 1;
        }
    }
    // umockdev's folders go into the run's own TMPDIR.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && mkdir(tmp, 0700) != 0 && errno != EEXIST) {
        std::perror("making TMPDIR");
        return 1;
    }
    if (libusbtest::LibusbRun()) {
        usbrig::RunPreloaded(argc, argv);
        usbrig::UsbRig::Instance();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

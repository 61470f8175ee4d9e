// A scan on a machine where the USB layer cannot start: a device error with the count left as it
// was, after the DRN cameras of an all-family scan were listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZKR_Share.h"
#include "sdkapp_fixture.h"
#include "test_scratch.h"

using namespace sdkapp;

namespace {

class ScanUsbLayer : public SdkApp {};

TEST_F(ScanUsbLayer, DeviceErrorWhenTheUsbLibraryCannotStart)
{
    const struct {
        const char* name;
        bool usbFails;
        uint32_t family;
        const char* expected;
    } cases[] = {
        {"usb scan, usb library refuses", true, FAMILY_USB, "scan=0x1008 count=77 drn=0x1003"},
        {"all families, usb library refuses", true, FAMILY_ANY, "scan=0x1008 count=77 drn=0x0000"},
        {"drn scan, usb library refuses", true, FAMILY_DRN, "scan=0x0000 count=1 drn=0x0000"},
        {"usb scan", false, FAMILY_USB, "scan=0x0000 count=1 drn=0x1003"},
        {"all families", false, FAMILY_ANY, "scan=0x0000 count=2 drn=0x0000"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> env{"ZKR_EMULATED_CAMERAS=usb:ZA000101:PX_K0310M;drn:4711:9",
            "ZKR_SHM_NAME=" + zkr::test::ChildShmName("scan_" + std::to_string(round++))};
        if (c.usbFails) {
            env.push_back(std::string("LD_PRELOAD=") + ZKR_USB_INIT_FAILS);
            // The preloaded library is not instrumented and comes before the sanitizer's runtime.
            env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        }
        const ChildRun run = Run(ZKR_SCAN_CHILD, {std::to_string(c.family)}, env);
        ASSERT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_NE(run.errors.find(c.expected), std::string::npos) << run.errors;
    }
}

} // namespace

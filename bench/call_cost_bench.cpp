// What the SDK library adds to a call: an export on an open device (the handle check and the
// device's call gate) beside the same call made on the device object directly, and a GenICam
// forwarder beside a direct call of the outside function, each from one thread and from four
// threads calling at once. The device is an emulated DRN camera whose single-frame wait answers
// at once; the outside SDK is a stand-in whose functions return at once. Interleaved rounds
// (--rounds=N, default 9) end in a table of each export against its direct call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "RoundsReporter.h"

#include "KX_SDK.h"
#include "KX_SDK_SV.h"
#include "ZKR_SpecialDevice.h"
#include "zkr/emu/drn.h"

namespace {

DEVICE_HANDLE g_device = nullptr;
decltype(&SVDeviceClose) g_outsideDeviceClose = nullptr;

void Device_Direct(benchmark::State& state)
{
    auto* device = static_cast<CZKRSPECIALDEVICE*>(g_device);
    for (auto _ : state)
        benchmark::DoNotOptimize(device->SingleFrameWaitCompleteEvent(0));
}

void Device_Export(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(KX_SingleFrameWaitCompleteEvent(g_device, 0));
}

void GenICam_Direct(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g_outsideDeviceClose(nullptr));
}

void GenICam_Forwarded(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SVDeviceClose(nullptr));
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/zkr_bench_call_cost_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("ZKR_SHM_NAME", "/zkr_bench_call_cost", 1);
    setenv("ZKR_SETTINGS_DIR", (std::string(folder) + "/settings").c_str(), 1);
    setenv("ZKR_EMULATED_CAMERAS", "", 1);
    setenv("SVS_SDK_BIN_64", BENCH_OUTSIDE_SV_DIR, 1);

    zkr::emu::DrnCameraSpec camera;
    camera.serial = 4711;
    zkr::emu::Drn().AddCamera(camera);
    uint8_t count = 0;
    if (KX_DeviceScan(&count, FAMILY_DRN) != RESULT_OK || KX_DeviceOpen("4711", &g_device, DEVICE_SN, FAMILY_DRN) != RESULT_OK) {
        std::fprintf(stderr, "no device to call\n");
        return 1;
    }
    if (SVLibInit("", "", "", "") != 0) {
        std::fprintf(stderr, "the outside SDK stand-in did not load\n");
        return 1;
    }
    void* outside = dlopen(BENCH_OUTSIDE_SV_DIR "/SVGenSDK64.so", RTLD_NOW | RTLD_NOLOAD);
    g_outsideDeviceClose = outside ? reinterpret_cast<decltype(&SVDeviceClose)>(dlsym(outside, "SVDeviceClose")) : nullptr;
    if (!g_outsideDeviceClose) {
        std::fprintf(stderr, "the outside SDK stand-in is not mapped\n");
        return 1;
    }

    for (auto* b : {benchmark::RegisterBenchmark("Device/Direct", Device_Direct),
                    benchmark::RegisterBenchmark("Device/Export", Device_Export),
                    benchmark::RegisterBenchmark("GenICam/Direct", GenICam_Direct),
                    benchmark::RegisterBenchmark("GenICam/Forwarded", GenICam_Forwarded)})
        b->Threads(1)->Threads(4)->UseRealTime();
    const int status = bench::RunInRounds(
        argc, argv, 9, "call cost, time per call and calling thread, ours / direct call",
        {{"Device/Export/real_time/threads:1", "Device/Direct/real_time/threads:1", "export on an open device, one thread"},
         {"Device/Export/real_time/threads:4", "Device/Direct/real_time/threads:4", "export on an open device, four threads"},
         {"GenICam/Forwarded/real_time/threads:1", "GenICam/Direct/real_time/threads:1", "GenICam forwarder, one thread"},
         {"GenICam/Forwarded/real_time/threads:4", "GenICam/Direct/real_time/threads:4", "GenICam forwarder, four threads"}});

    dlclose(outside);
    SVLibClose();
    KX_DeviceClose(&g_device);
    // What the run made goes with it: its settings folder and its device table.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    shm_unlink("/zkr_bench_call_cost");
    return status;
}

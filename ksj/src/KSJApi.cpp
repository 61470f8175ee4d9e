// The camera library's entry points, served by the emulated DRN cameras of this process. No
// exception leaves an entry point: a failure inside answers 0.
#include "KSJApi.h"

#include "ZKR_ExportGuard.h"
#include "zkr/emu/drn.h"

namespace {

// Runs one library call against the process's camera bus and returns its int unchanged. The entry
// points below pass a lambda holding their own arguments. Being noexcept, it would end the process
// if something still escaped GuardValue.
template <class Call>
int Guarded(Call&& call) noexcept
{
    // Drn() is called inside the guarded lambda, not before it, so a throw while the bus is being
    // obtained is also turned into 0.
    return zkr::GuardValue(0, [&] { return call(zkr::emu::Drn()); });
}

} // namespace

using zkr::emu::DrnBus;

int KSJ_Init(void) { return Guarded([](DrnBus& b) { return b.Init(); }); }
int KSJ_UnInit(void) { return Guarded([](DrnBus& b) { return b.UnInit(); }); }
// A 0 here can mean an empty list or a failure inside; the result alone does not tell them apart.
int KSJ_DeviceGetCount(void) { return Guarded([](DrnBus& b) { return b.DeviceGetCount(); }); }

int KSJ_DeviceGetInformationEx(int ch, int* type, int* serial, uint16_t* fw, uint16_t* fpga)
{
    // Channel and pointers are forwarded untested. Capturing by reference is enough, because the
    // lambda runs before Guarded returns and the parameters outlive it.
    return Guarded([&](DrnBus& b) { return b.DeviceGetInformationEx(ch, type, serial, fw, fpga); });
}

int KSJ_QueryFunction(int ch, int function, int* answer)
{
    return Guarded([&](DrnBus& b) { return b.QueryFunction(ch, function, answer); });
}

int KSJ_GetParam(int ch, int param, int* value) { return Guarded([&](DrnBus& b) { return b.GetParam(ch, param, value); }); }
int KSJ_SetParam(int ch, int param, int value) { return Guarded([&](DrnBus& b) { return b.SetParam(ch, param, value); }); }

int KSJ_GetParamRange(int ch, int param, int* min, int* max)
{
    return Guarded([&](DrnBus& b) { return b.GetParamRange(ch, param, min, max); });
}

int KSJ_BayerGetDefaultMode(int ch, int* mode) { return Guarded([&](DrnBus& b) { return b.BayerGetDefaultMode(ch, mode); }); }

// The six outputs go column before row in each pair: start, count, address mode. They share one
// type, so a swapped pair would still compile.
int KSJ_CaptureGetDefaultFieldOfView(int ch, int* cs, int* rs, int* c, int* r, int* cm, int* rm)
{
    return Guarded([&](DrnBus& b) { return b.CaptureGetDefaultFieldOfView(ch, cs, rs, c, r, cm, rm); });
}

int KSJ_CaptureGetFieldOfView(int ch, int* cs, int* rs, int* c, int* r, int* cm, int* rm)
{
    return Guarded([&](DrnBus& b) { return b.CaptureGetFieldOfView(ch, cs, rs, c, r, cm, rm); });
}

// Takes the values in the order the getter delivers them, so a saved field of view can be handed
// back unchanged.
int KSJ_CaptureSetFieldOfView(int ch, int cs, int rs, int c, int r, int cm, int rm)
{
    return Guarded([&](DrnBus& b) { return b.CaptureSetFieldOfView(ch, cs, rs, c, r, cm, rm); });
}

int KSJ_CaptureGetSize(int ch, int* w, int* h) { return Guarded([&](DrnBus& b) { return b.CaptureGetSize(ch, w, h); }); }

int KSJ_CaptureGetSizeEx(int ch, int* w, int* h, int* bits)
{
    return Guarded([&](DrnBus& b) { return b.CaptureGetSizeEx(ch, w, h, bits); });
}

// No buffer length is passed, so the caller must size it beforehand: 640 x 480 pixels at 12 bits
// need 640 * 480 * 2 = 614400 bytes.
int KSJ_CaptureRawData(int ch, uint8_t* buffer) { return Guarded([&](DrnBus& b) { return b.CaptureRawData(ch, buffer); }); }
int KSJ_EmptyFrameBuffer(int ch) { return Guarded([&](DrnBus& b) { return b.EmptyFrameBuffer(ch); }); }
// The text buffer's length is not passed either; 256 bytes hold the longest text and its
// terminator.
int KSJ_GetErrorInfo(int ch, char* text) { return Guarded([&](DrnBus& b) { return b.GetErrorInfo(ch, text); }); }
int KSJ_ExposureTimeSet(int ch, float ms) { return Guarded([&](DrnBus& b) { return b.ExposureTimeSet(ch, ms); }); }
int KSJ_ExposureTimeGet(int ch, float* ms) { return Guarded([&](DrnBus& b) { return b.ExposureTimeGet(ch, ms); }); }
int KSJ_SetFixedFrameRateEx(int ch, float fps) { return Guarded([&](DrnBus& b) { return b.SetFixedFrameRateEx(ch, fps); }); }
int KSJ_GetFixedFrameRateEx(int ch, float* fps) { return Guarded([&](DrnBus& b) { return b.GetFixedFrameRateEx(ch, fps); }); }
int KSJ_TriggerModeSet(int ch, int mode) { return Guarded([&](DrnBus& b) { return b.TriggerModeSet(ch, mode); }); }
int KSJ_WrSensorRegX(int ch, uint16_t a, uint16_t v) { return Guarded([&](DrnBus& b) { return b.WrSensorRegX(ch, a, v); }); }
int KSJ_RdSensorRegX(int ch, uint16_t a, uint16_t* v) { return Guarded([&](DrnBus& b) { return b.RdSensorRegX(ch, a, v); }); }
// The FPGA address is 8 bits wide, against 16 for the sensor. A wider argument is narrowed before
// the body runs: 0x101 arrives as 0x01.
int KSJ_WrFpgaReg(int ch, uint8_t a, uint16_t v) { return Guarded([&](DrnBus& b) { return b.WrFpgaReg(ch, a, v); }); }
int KSJ_RdFpgaReg(int ch, uint8_t a, uint16_t* v) { return Guarded([&](DrnBus& b) { return b.RdFpgaReg(ch, a, v); }); }
int KSJ_WrEEPROMEx(int ch, uint32_t a, uint8_t v) { return Guarded([&](DrnBus& b) { return b.WrEEPROMEx(ch, a, v); }); }
int KSJ_RdEEPROMEx(int ch, uint32_t a, uint8_t* v) { return Guarded([&](DrnBus& b) { return b.RdEEPROMEx(ch, a, v); }); }

// Capture control, single frames, callbacks and the register, serial-data and configuration-file
// pass-through: each export runs the handle check and calls one operation of the device object
// that this process holds for the handle, passing its result back unchanged.
#include <cstring>
#include <memory>

#include "KX_SDK_Device.h"
#include "KX_SDK_Frame.h"
#include "ZKR_ExportGuard.h"
#include "core/HandleCheck.h"
#include "core/SdkContext.h"

namespace {

// Runs `call` on the checked device.
template <class Call>
RESULT_CODE WithDevice(DEVICE_HANDLE handle, Call&& call) noexcept
{
    // This function is noexcept, so an exception that escaped it would end the process; the handle
    // check and the operation therefore both run inside the guard.
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        // Lives only for this call: an operation may use it by reference but must not keep that
        // reference after returning.
        OpenDevice open;
        // Any nonzero code counts as a refusal and goes back as it is, without the operation
        // having run.
        if (const RESULT_CODE r = CheckDeviceHandle(handle, open))
            return r;
        return call(open);
    });
}

// Converts the raw frame the device has just delivered into BGR8 in the caller's buffer; the
// conversion's result goes to Status.
void ConvertInPlace(DEVICE_HANDLE handle, const OpenDevice& open, FrameInfo* frame)
{
    // Bits 16 to 23 of PixType give the bits per pixel: 0x10 there is 16 bits, so 2 bytes. A value
    // below 8 divides to 0 and is turned away by the rawSize test.
    const uint64_t bytesPerPixel = ((frame->PixType >> 16) & 0xFF) / 8;
    const uint64_t rawSize = uint64_t(frame->Width) * frame->Height * bytesPerPixel;
    // The raw image must lie inside what the frame says its buffer holds.
    if (!frame->Buffer || rawSize == 0 || rawSize > frame->Size) {
        frame->Status = RESULT_LENGTH_ERROR;
        return;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[rawSize]);
    if (!copy) {
        frame->Status = RESULT_NO_MEMORY; // nothing copied or converted; the raw description stays
        return;
    }
    // Taken before PixType and Bits change below, because the converter needs the raw description
    // as its input.
    FrameInfo source = *frame;
    // Input and output share the caller's buffer, and BGR8 takes 3 bytes per pixel. With 1-byte
    // raw pixels, writing output pixel 1 to bytes 3 to 5 would destroy raw pixels 3 to 5 before
    // they were read, hence the copy.
    std::memcpy(copy.get(), frame->Buffer, rawSize);
    // From here the frame describes the wanted output. This is set before the conversion has run,
    // so PixType alone does not show that it succeeded.
    frame->PixType = PIX_BGR8;
    frame->Bits = 24;
    source.Buffer = copy.get();
    // Narrowed to the image itself, so spare room in the caller's buffer is not passed off as raw
    // data.
    source.Size = uint32_t(rawSize);
    frame->Status = KX_SingleFrameConvert(handle, &source, frame, open.state ? open.state->Bayer3x3Enable : 0);
}

} // namespace

// The log line is written before the device is asked, so it records the attempt and not its
// success. KX_CaptureStop does the same.
RESULT_CODE KX_CaptureStart(DEVICE_HANDLE hDevice)
{
    return WithDevice(hDevice, [](const OpenDevice& d) {
        SdkLogLine(1, "KX_SDK::KX_CaptureStart--CaptureStart %d", int(d.globalIndex));
        return d.device->ContinueFrameCaptureStart();
    });
}

RESULT_CODE KX_CaptureStop(DEVICE_HANDLE hDevice)
{
    return WithDevice(hDevice, [](const OpenDevice& d) {
        SdkLogLine(1, "KX_SDK::KX_CaptureStop--CaptureStop %d", int(d.globalIndex));
        return d.device->ContinueFrameCaptureStop();
    });
}

// Mode 0 hands the device's result straight back; mode 1 also converts the frame to BGR8, provided
// the call waited for it. Other modes give RESULT_FAILED without a capture. The handle is checked
// first, so a bad handle is reported even when pFrame is null.
RESULT_CODE KX_SingleFrameCapture(DEVICE_HANDLE hDevice, FrameInfo* pFrame, uint32_t mode, uint32_t timeoutMs,
                                  uint32_t wait)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) -> RESULT_CODE {
        if (!pFrame)
            return RESULT_INVALID_PARAMETER;
        if (mode == 0)
            return d.device->CaptureSingleFrame(pFrame, 0, timeoutMs, wait);
        if (mode != 1)
            return RESULT_FAILED;
        const RESULT_CODE r = d.device->CaptureSingleFrame(pFrame, 1, timeoutMs, wait);
        // Conversion needs a delivered image: after a failure, or with `wait` other than 1, the
        // buffer is left alone.
        if (r != RESULT_OK || wait != 1)
            return r;
        ConvertInPlace(hDevice, d, pFrame);
        // Still the capture's result: a conversion that failed shows only in pFrame->Status.
        return r;
    });
}

RESULT_CODE KX_SingleFrameWaitCompleteEvent(DEVICE_HANDLE hDevice, uint32_t timeoutMs)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->SingleFrameWaitCompleteEvent(timeoutMs); });
}

RESULT_CODE KX_SetFrameCallback(DEVICE_HANDLE hDevice, FrameCallback callback, void* pUser, uint32_t kind)
{
    // The handle goes along with the callback, as the device object is otherwise reached without
    // it.
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->SetFrameCallback(hDevice, callback, pUser, kind); });
}

RESULT_CODE KX_SetInfoCallback(DEVICE_HANDLE hDevice, InfoCallback callback, void* pUser)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->SetInfoCallback(hDevice, callback, pUser); });
}

RESULT_CODE KX_RegValueSet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t value)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->RegValueSet(space, address, value); });
}

RESULT_CODE KX_RegValueGet(DEVICE_HANDLE hDevice, uint8_t space, uint32_t address, uint32_t* pValue)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->RegValueGet(space, address, pValue); });
}

RESULT_CODE KX_DataBufSend(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pData, uint32_t length)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->DataBufSend(portConfig, pData, length); });
}

RESULT_CODE KX_DataBufRecv(DEVICE_HANDLE hDevice, uint32_t portConfig, uint8_t* pBuffer, uint32_t* pLength)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->DataBufRecv(portConfig, pBuffer, pLength); });
}

RESULT_CODE KX_SaveConfigFile(DEVICE_HANDLE hDevice, const char* pFileName)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->SaveConfigFile(pFileName); });
}

RESULT_CODE KX_LoadConfigFile(DEVICE_HANDLE hDevice, const char* pFileName)
{
    return WithDevice(hDevice, [&](const OpenDevice& d) { return d.device->LoadConfigFile(pFileName); });
}

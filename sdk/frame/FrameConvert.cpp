// The single-frame exports KX_SingleFrameConvert and KX_SingleFrameSavefile: the handle check,
// the device's colour tables and global index, and the image-file writer.
#include "KX_SDK_Frame.h"

#include <cstdint>

#include "ZKR_Imscribe.h"
#include "core/HandleCheck.h"
#include "core/SDKApp.h"
#include "frame/FrameConvert.h"

namespace {

// The result only points at the tables, so the device's state must stay alive until the conversion
// ends.
ColourTables TablesOf(const OpenDevice& device)
{
    // Built once, on first use, and kept for the process, so pointers to it stay valid after the
    // return.
    static const struct Identity {
        uint8_t lut[256];
        Identity()
        {
            for (int i = 0; i < 256; ++i)
                lut[i] = uint8_t(i);
        }
    } identity;
    // Without state each colour maps to itself (200 stays 200).
    if (!device.state)
        return {identity.lut, identity.lut, identity.lut};
    return {device.state->LutR, device.state->LutG, device.state->LutB};
}

RESULT_CODE Convert(const OpenDevice& device, const FrameInfo* pSrc, FrameInfo* pDst, uint64_t capacity)
{
    // Has to come before the log call, which reads both records.
    if (!pSrc || !pDst || !pSrc->Buffer || !pDst->Buffer)
        return RESULT_INVALID_PARAMETER;
    // %x takes 32 bits, so only the low half of a 64-bit address is logged.
    SdkLog().Log(2,
                 "KX_SDK::KX_SingleFrameConvert--FrameInfoConvert SrcFrameInfo's PixType %x, SrcFrameInfo's Ptr "
                 "is %x, DstFrameInfo's Ptr is %x",
                 pSrc->PixType, uint32_t(reinterpret_cast<uintptr_t>(pSrc->Buffer)),
                 uint32_t(reinterpret_cast<uintptr_t>(pDst->Buffer)));
    return ConvertFrame(*pSrc, *pDst, TablesOf(device), capacity);
}

} // namespace

RESULT_CODE KX_SingleFrameConvert(DEVICE_HANDLE hDevice, const FrameInfo* pSrc, FrameInfo* pDst, uint32_t /*reserved*/)
{
    try {
        OpenDevice device;
        if (const RESULT_CODE check = CheckDeviceHandle(hDevice, device); check != RESULT_OK)
            return check;
        // The destination's Size is the room its buffer has.
        return Convert(device, pSrc, pDst, pDst ? pDst->Size : 0);
    } catch (...) {
        // No exception leaves the export; whatever was thrown is reported as this code.
        return RESULT_NO_MEMORY;
    }
}

RESULT_CODE KX_SingleFrameSavefile(DEVICE_HANDLE hDevice, const FrameInfo* pFrame, uint32_t fileType,
                                   const char* pFileName, int32_t quality)
{
    try {
        OpenDevice device;
        if (const RESULT_CODE check = CheckDeviceHandle(hDevice, device); check != RESULT_OK)
            return check;
        // Checked here because *pFrame is bound to a reference below; SaveFrame itself rejects a
        // null Buffer or file name.
        if (!pFrame)
            return RESULT_INVALID_PARAMETER;
        // Holding `device` by reference is sound because SaveFrame runs this only during the call.
        // It is reached just for Bayer frames saved as BMP, JPEG or TIFF; other saves never use
        // the colour tables.
        const ConvertFunction convert = [&device](const FrameInfo& src, FrameInfo& dst, uint64_t capacity) {
            return Convert(device, &src, &dst, capacity);
        };
        return SaveFrame(device.globalIndex, *pFrame, fileType, pFileName, quality, convert, ZKR_SaveFile);
    } catch (...) {
        return RESULT_NO_MEMORY;
    }
}

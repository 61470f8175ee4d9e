// The parameter side of the USB3 device object: set and get of every identifier the camera
// serves, through its registers and the sensor state, and the metadata operations over the
// rows of ParamTable.h. It joins the streaming state and the camera side, so CZKRUSB derives
// from it and its members keep their names inside the device object; tests drive it without
// the object's threads.
#pragma once

#include <cstdint>
#include <mutex>

#include "CZKRUSB_Camera.h"
#include "CZKRUSB_Stream.h"
#include "ParamTable.h"
#include "ParamValue.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

namespace zkr::usbcam {

// How long a user-set load lets the camera settle, and the pause before the state is re-read.
inline constexpr uint32_t kUserSetLoadSettleMs = 3000;
inline constexpr uint32_t kUserSetLoadPauseMs = 100;

// The streaming state comes first among the bases: the camera side keeps a reference to its
// acquisition state.
class CZKRUSBParam : protected CZKRUSBStream, protected CZKRUSBCamera {
public:
    // Contract operations 3 to 11.
    RESULT_CODE ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType);
    RESULT_CODE ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType);
    RESULT_CODE ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax);
    RESULT_CODE ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass);
    RESULT_CODE ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid);
    RESULT_CODE ParamGetDescription(PARAM_ITEM* pItem, char* pText);
    RESULT_CODE ParamGetUnit(PARAM_ITEM* pItem, char* pText);
    RESULT_CODE ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo);
    RESULT_CODE ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount);

protected:
    CZKRUSBParam(UsbDeviceInfo* pInfo, SdkDeviceState* pState) : CZKRUSBCamera(pInfo, pState, m_Acquisition) {}

    // The record's image-request time-out, the base of the bulk-in time-out.
    uint32_t m_nBulkTimeout = 0;

    // The internal display values the SDK keeps here (0x0200 to 0x0207 but 0x0203).
    uint32_t m_bDisplayEnable = 0;
    int64_t m_nDisplayWindow = 0;
    uint32_t m_bDisplayVSync = 0;
    int32_t m_nDisplayWidth = 640, m_nDisplayHeight = 480;
    int32_t m_nDisplayX = 0, m_nDisplayY = 0;

    // The block ParamGetInfo rebuilds; applications read it through PARAM_ENUM_INFO.pEnum.
    PARAM_ENUM_BLOCK m_EnumBlock{};

private:
    // One register-backed identifier whose set is a bounds check, a register write and the
    // member; its get reads the member.
    struct RegisterParam {
        uint32_t id;
        uint16_t address;
        uint32_t CZKRUSBCamera::*member;
        int64_t min, max;
        bool bit;            // the value's lowest bit is what is written
        RESULT_CODE refused; // the answer when the camera refuses the write
    };
    static const RegisterParam* FindRegisterParam(uint32_t id);

    RESULT_CODE SetValue(uint32_t id, const ParamInput& in);
    RESULT_CODE GetValue(uint32_t id, ParamOutput& out);
    RESULT_CODE SetRegisterParam(const RegisterParam& row, int64_t value);
    RESULT_CODE SetSdkValue(uint32_t id, int64_t value);
    RESULT_CODE GetSdkValue(uint32_t id, ParamOutput& out);
    RESULT_CODE SetOffset(bool x, int64_t value);
    RESULT_CODE SetBinning(const ParamInput& in);
    RESULT_CODE SetReverseX(int64_t value);
    RESULT_CODE SetFrameRate(int64_t value);
    RESULT_CODE SetTriggerMode(const ParamInput& in);
    RESULT_CODE SetTriggerSource(int64_t value);
    RESULT_CODE SetExposureTime(int64_t value);
    RESULT_CODE SetGain(bool digital, int64_t value);
    RESULT_CODE SetUserSet(uint32_t id, int64_t value);
    void GetFrameRate(ParamOutput& out);
    ParamState MetadataState() const;

    // Two ParamGetInfo calls of one device never rebuild the block at once.
    std::mutex m_csEnumBlock;
};

} // namespace zkr::usbcam

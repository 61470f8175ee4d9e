// Parameter metadata of the USB3 device object: range, class, access, description, unit, the
// enumeration block and the entry count, answered from ParamTable.h over the sensor state. None
// of them talks to the camera, so they also answer while it is lost.
#include <cstdio>
#include <cstring>

#include "CZKRUSB_Param.h"
#include "ParamIds.h"

namespace zkr::usbcam {
namespace {

// The SDK hands over text buffers of this size; the longest text written is 35 characters.
constexpr size_t kMetaTextBytes = 42;

// At most 255 characters are copied, so a name that fills its whole field without a terminator
// still gives a copy that ends in a zero. Bytes behind that zero keep their old content.
void CopyName(char (&to)[256], const char (&from)[256])
{
    const size_t n = strnlen(from, sizeof from - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

// Copies the sensor members into one value, so the table functions need no access to the device
// object. A table rule that depends on a further member can see it only once it is copied here. No
// lock is taken; calls that come through CZKRUSB already hold m_csParam.
ParamState CZKRUSBParam::MetadataState() const
{
    ParamState s;
    s.sensorType = m_nSensorType;
    s.maxWidth = m_nMaxWidth;
    s.maxHeight = m_nMaxHeight;
    s.exposureMin = m_nExposureMin;
    s.exposureMax = m_nExposureMax;
    s.exposureLinesMin = m_nExposureLinesMin;
    s.exposureLinesMax = m_nExposureLinesMax;
    s.analogGainMin = m_nAnalogGainMin;
    s.analogGainMax = m_nAnalogGainMax;
    s.digitalGainMin = m_nDigitalGainMin;
    s.digitalGainMax = m_nDigitalGainMax;
    s.blackLevelMin = m_nBlackLevelMin;
    s.blackLevelMax = m_nBlackLevelMax;
    s.triggerModeMax = m_nTriggerModeMax;
    s.hasReverseX = m_bHasReverseX;
    s.hasReverseY = m_bHasReverseY;
    s.binningModes = m_nBinningModes;
    s.binningArithmeticModes = m_nBinningArithmeticModes;
    s.hasAnalogGain = m_bHasAnalogGain;
    s.hasDigitalGain = m_bHasDigitalGain;
    s.gainSelector = m_nGainSelector;
    s.binningMode = m_nBinningMode;
    s.binningArithmeticMode = m_nBinningArithmeticMode;
    s.pixelFormat = m_nPixelFormat;
    s.triggerMode = m_nTriggerMode;
    s.triggerSoftware = m_bTriggerSoftware;
    s.userSetSelector = m_nUserSetSelector;
    s.powerOnUserSet = m_nPowerOnUserSet;
    s.acquisition = m_Acquisition.Acquiring();
    return s;
}

// Both results are zeroed before the lookup, so an unsupported identifier leaves 0 and 0.
// ParamRange fills locals, so nothing it may have written before refusing reaches the caller.
RESULT_CODE CZKRUSBParam::ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax)
{
    if (pItem == nullptr || pMin == nullptr || pMax == nullptr)
        return RESULT_INVALID_PARAMETER;
    *pMin = *pMax = 0;
    const ParamRow* row = FindParamRow(uint32_t(pItem->lParamID));
    int32_t min = 0, max = 0;
    if (row == nullptr || !ParamRange(*row, MetadataState(), min, max))
        return RESULT_NOT_SUPPORTED;
    *pMin = min;
    *pMax = max;
    return RESULT_OK;
}

// A row whose class is 0 counts as having none and gets the same answer as a missing row. *pClass
// is written only on success.
RESULT_CODE CZKRUSBParam::ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass)
{
    if (pItem == nullptr || pClass == nullptr)
        return RESULT_INVALID_PARAMETER;
    const ParamRow* row = FindParamRow(uint32_t(pItem->lParamID));
    if (row == nullptr || row->paramClass == 0)
        return RESULT_NOT_SUPPORTED;
    *pClass = row->paramClass;
    return RESULT_OK;
}

// ParamAccess gets the present state along with the row, so the answer holds for the moment of the
// call. On a refusal *pValid keeps its old value.
RESULT_CODE CZKRUSBParam::ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid)
{
    if (pItem == nullptr || pValid == nullptr)
        return RESULT_INVALID_PARAMETER;
    const ParamRow* row = FindParamRow(uint32_t(pItem->lParamID));
    uint32_t access = 0;
    if (row == nullptr || !ParamAccess(*row, MetadataState(), access))
        return RESULT_NOT_SUPPORTED;
    *pValid = access;
    return RESULT_OK;
}

// pText must have room for kMetaTextBytes. N/A goes in first, so the caller finds a terminated
// text even when the answer is RESULT_NOT_SUPPORTED.
RESULT_CODE CZKRUSBParam::ParamGetDescription(PARAM_ITEM* pItem, char* pText)
{
    if (pItem == nullptr || pText == nullptr)
        return RESULT_INVALID_PARAMETER;
    std::snprintf(pText, kMetaTextBytes, "%s", "N/A");
    const ParamRow* row = FindParamRow(uint32_t(pItem->lParamID));
    if (row == nullptr || row->description == nullptr)
        return RESULT_NOT_SUPPORTED;
    std::snprintf(pText, kMetaTextBytes, "%s", row->description);
    return RESULT_OK;
}

// Needs no row: the exposure time gets its unit, and every other identifier, known or not, gets
// N/A with RESULT_OK.
RESULT_CODE CZKRUSBParam::ParamGetUnit(PARAM_ITEM* pItem, char* pText)
{
    if (pItem == nullptr || pText == nullptr)
        return RESULT_INVALID_PARAMETER;
    std::snprintf(pText, kMetaTextBytes, "%s", uint32_t(pItem->lParamID) == kParamExposureTime ? "us" : "N/A");
    return RESULT_OK;
}

RESULT_CODE CZKRUSBParam::ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo)
{
    if (pItem == nullptr || pInfo == nullptr)
        return RESULT_INVALID_PARAMETER;
    // The address is the same for each call on this device object, so a later call for another
    // identifier changes what an earlier pEnum shows. It is valid no longer than the object.
    pInfo->pEnum = &m_EnumBlock;
    pInfo->lClassType = CLASS_ENUM;
    pInfo->lParamID = uint32_t(pItem->lParamID);
    CopyName(pInfo->szParamName2, pItem->szParamName);
    CopyName(pInfo->szParamName, pItem->szParamName);
    CopyName(pInfo->szParamName3, pItem->szParamName);
    const ParamState state = MetadataState();
    // The state is gathered before the lock, which covers just the rebuild.
    std::lock_guard lock(m_csEnumBlock);
    BuildEnumBlock(uint32_t(pItem->lParamID), state, m_EnumBlock);
    // The application reads the block through pEnum; the SDK takes no result from here.
    return RESULT_NOT_SUPPORTED;
}

RESULT_CODE CZKRUSBParam::ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount)
{
    if (pItem == nullptr || pCount == nullptr)
        return RESULT_INVALID_PARAMETER;
    const ParamRow* row = FindParamRow(uint32_t(pItem->lParamID));
    uint32_t count = 0;
    if (row == nullptr || !ParamEntryCount(*row, MetadataState(), count))
        return RESULT_NOT_SUPPORTED;
    *pCount = count;
    return RESULT_OK;
}

} // namespace zkr::usbcam

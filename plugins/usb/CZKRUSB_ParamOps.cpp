// Contract operations 3 to 11 of the device object: the parameter side answers them, one call at
// a time under m_csParam. A set publishes what the capture thread reads when it is done.
#include "CZKRUSB.h"

// Wraps the parameter operations of CZKRUSBParam so that m_csParam is held for the whole of each
// call. The base call is qualified with its class name, since the plain name would call the
// wrapper again without end. Only the set goes further: still under the lock it calls
// PublishStreamSettings, which copies the stream members for StreamSnapshot.
RESULT_CODE CZKRUSB::ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType)
{
    std::lock_guard lock(m_csParam);
    const RESULT_CODE result = CZKRUSBParam::ParamSetValue(pItem, pValue, valueType);
    // Done whatever the result, so a member that a refused set had already changed is published
    // too.
    PublishStreamSettings();
    return result;
}

RESULT_CODE CZKRUSB::ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetValue(pItem, pValue, valueType);
}

RESULT_CODE CZKRUSB::ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetRange(pItem, pMin, pMax);
}

RESULT_CODE CZKRUSB::ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetClass(pItem, pClass);
}

RESULT_CODE CZKRUSB::ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetValid(pItem, pValid);
}

RESULT_CODE CZKRUSB::ParamGetDescription(PARAM_ITEM* pItem, char* pText)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetDescription(pItem, pText);
}

RESULT_CODE CZKRUSB::ParamGetUnit(PARAM_ITEM* pItem, char* pText)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetUnit(pItem, pText);
}

RESULT_CODE CZKRUSB::ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo)
{
    // m_csParam is taken first and m_csEnumBlock inside the base call; code that needs both must
    // keep this order.
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetInfo(pItem, pInfo);
}

RESULT_CODE CZKRUSB::ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount)
{
    std::lock_guard lock(m_csParam);
    return CZKRUSBParam::ParamGetEntrys(pItem, pCount);
}

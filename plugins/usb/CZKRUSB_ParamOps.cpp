// Contract operations 3 to 11 of the device object: the parameter side answers them.
#include "CZKRUSB.h"

RESULT_CODE CZKRUSB::ParamSetValue(PARAM_ITEM* pItem, const void* pValue, uint32_t valueType)
{
    return CZKRUSBParam::ParamSetValue(pItem, pValue, valueType);
}

RESULT_CODE CZKRUSB::ParamGetValue(PARAM_ITEM* pItem, void* pValue, uint32_t valueType)
{
    return CZKRUSBParam::ParamGetValue(pItem, pValue, valueType);
}

RESULT_CODE CZKRUSB::ParamGetRange(PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax)
{
    return CZKRUSBParam::ParamGetRange(pItem, pMin, pMax);
}

RESULT_CODE CZKRUSB::ParamGetClass(PARAM_ITEM* pItem, uint32_t* pClass)
{
    return CZKRUSBParam::ParamGetClass(pItem, pClass);
}

RESULT_CODE CZKRUSB::ParamGetValid(PARAM_ITEM* pItem, uint32_t* pValid)
{
    return CZKRUSBParam::ParamGetValid(pItem, pValid);
}

RESULT_CODE CZKRUSB::ParamGetDescription(PARAM_ITEM* pItem, char* pText)
{
    return CZKRUSBParam::ParamGetDescription(pItem, pText);
}

RESULT_CODE CZKRUSB::ParamGetUnit(PARAM_ITEM* pItem, char* pText) { return CZKRUSBParam::ParamGetUnit(pItem, pText); }

RESULT_CODE CZKRUSB::ParamGetInfo(PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo)
{
    return CZKRUSBParam::ParamGetInfo(pItem, pInfo);
}

RESULT_CODE CZKRUSB::ParamGetEntrys(PARAM_ITEM* pItem, uint32_t* pCount)
{
    return CZKRUSBParam::ParamGetEntrys(pItem, pCount);
}

// The parameter exports. The SDK's own identifiers are answered here or handed straight to the
// device object; every other identifier is completed from the feature-name table, checked for
// its access where the export needs it, and handed to the device object as a private copy, so
// the device never sees (or keeps) the caller's record.
#include <cinttypes>
#include <cstring>

#include "KX_SDK_Param.h"
#include "ZKR_ExportGuard.h"
#include "core/ColourGains.h"
#include "core/HandleCheck.h"
#include "core/ParamValue.h"
#include "core/SDKApp.h"
#include "core/SdkContext.h"
#include "core/SdkParams.h"
#include "core/SharedTable.h"

namespace {

// The Bayer values count a float in units of 1 against their hundredths; all others take it as is.
constexpr double kBayerFloatScale = 100.0;

// The failure line prints where the name field lies, not its text, so a name without a terminator
// cannot make the log read too far.
uintptr_t NameAddress(const PARAM_ITEM* item) { return reinterpret_cast<uintptr_t>(item->szParamName); }

// For the precision of a "%.*s", which must be an int. The field's size bounds the scan, so a
// caller's name without a NUL is printed no further than its field.
int NameLength(const PARAM_ITEM* item) { return int(strnlen(item->szParamName, sizeof item->szParamName)); }

// Completes the caller's record; `logName` is the name the export's failure line carries.
RESULT_CODE Complete(PARAM_ITEM* item, const char* logName)
{
    // Works on the caller's own record, so the failure line shows the identifier as it stands
    // after the attempt. `item` must not be null, as that line reads it; the exports check this
    // beforehand.
    const RESULT_CODE r = theApp.CheckParamList(item);
    if (r != RESULT_OK)
        SdkLogLine(4, "KX_SDK::%s--CheckParamList Error @Param<0x%x> ParamName:0x%" PRIxPTR, logName,
                   unsigned(item->lParamID), NameAddress(item));
    return r;
}

// The access of a completed record, asked through the export (and so answered from the SDK's
// table for its own identifiers).
RESULT_CODE AccessOf(DEVICE_HANDLE handle, const PARAM_ITEM* item, uint32_t& access)
{
    // The nested export gets a copy, so the completed record stays as it is. It checks the handle
    // again: if a close of the device has begun meanwhile, the answer is RESULT_INVALID_HANDLE.
    PARAM_ITEM copy = *item;
    access = VALID_NONE;
    return KX_ParamGetValid(handle, &copy, &access);
}

// The access is compared with whole values, not tested as a bit mask, so a value outside the named
// ones is neither writable nor readable.
bool Writable(uint32_t access) { return access == VALID_WRITE || access == VALID_READWRITE; }
bool Readable(uint32_t access) { return access == VALID_READ || access == VALID_READWRITE; }

// The generic path's checks before a set or a get: the record completed, then its access asked
// through KX_ParamGetValid and held to what the operation needs. `need` names the refusal in the
// log line ("Writeable", "Readable").
RESULT_CODE CompleteAndCheckAccess(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, const char* exportName,
                                   bool (*allowed)(uint32_t), const char* need)
{
    // Here, as in the other exports, a code declared in the condition counts as a failure when it
    // is not zero, which relies on RESULT_OK being 0. Completion comes first because the access
    // query and the log lines use the completed identifier.
    if (const RESULT_CODE r = Complete(pItem, exportName))
        return r;
    uint32_t access = VALID_NONE;
    // A query that fails passes its own code on; a query that succeeds but reports the wrong
    // access becomes RESULT_REFUSED below.
    if (const RESULT_CODE r = AccessOf(hDevice, pItem, access)) {
        SdkLogLine(4, "KX_SDK::%s--ParamGetValid Error @Param<0x%x> Valid Error Result :0x%x", exportName,
                   unsigned(pItem->lParamID), r);
        return r;
    }
    // For example, a set on a parameter that reports VALID_READ fails `Writable` and is refused
    // before the device object sees the value.
    if (!allowed(access)) {
        SdkLogLine(4, "KX_SDK::%s--ParamGetValid @Param<0x%x> Valid<%d> Not %s", exportName,
                   unsigned(pItem->lParamID), int(access), need);
        return RESULT_REFUSED;
    }
    return RESULT_OK;
}

// Identifiers that KX_ParamSetValue hands over with neither name completion nor an access query;
// the device object's own result is the answer.
bool GoesStraightToDevice(int32_t id)
{
    return id == SDK_SHOW_CONTROL_WINDOW || id == SDK_SHOW_SERIAL_WINDOW || IsDisplayParam(id);
}

// The start every query export shares: nothing thrown leaves, the handle check, then both the
// record and the answer's pointer must be there.
template <class Out, class Body>
RESULT_CODE Query(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, Out* pOut, Body&& body) noexcept
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        // Lives until the body has returned, and with it the admitted call, so a close of the
        // device waits for the whole query.
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(hDevice, open))
            return r;
        // Checked after the handle, so a call with both a bad handle and a null pointer reports
        // the handle.
        if (!pItem || !pOut)
            return RESULT_INVALID_PARAMETER;
        return body(open);
    });
}

// Completes the caller's record and asks the device object, with a private copy of the record.
template <class... Args>
RESULT_CODE CompleteAndAsk(const OpenDevice& open, PARAM_ITEM* pItem, const char* logName,
                           RESULT_CODE (CZKRSPECIALDEVICE::*operation)(PARAM_ITEM*, Args...), Args... args)
{
    // The caller's record is what gets completed, so the caller finds both identifier and name in
    // it afterwards. The copy must be taken after this step, or the device would receive the
    // half-filled record.
    if (const RESULT_CODE r = Complete(pItem, logName))
        return r;
    PARAM_ITEM copy = *pItem;
    return (open.device->*operation)(&copy, args...);
}

} // namespace

// Routes by identifier, special cases first: the SDK's switches, then what goes straight to the
// device, then the Bayer values, and last the generic path with completion and access check.
RESULT_CODE KX_ParamSetValue(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, const void* pValue, uint32_t valueType)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(hDevice, open))
            return r;
        if (!pItem || !KnownValueType(valueType))
            return RESULT_INVALID_PARAMETER;
        // Taken before any completion: the special routes go by the number in lParamID whatever
        // lMode says, and a name is looked up only on the generic path.
        const int32_t id = pItem->lParamID;
        // The switch receives the checked device as well as the value, because switching
        // ConfigEnable on through a handle also applies that device's stored settings.
        if (IsSdkSwitch(id))
            return SetSdkSwitch(open, *pItem, pValue, valueType);
        if (GoesStraightToDevice(id)) {
            PARAM_ITEM copy = *pItem;
            return open.device->ParamSetValue(&copy, pValue, valueType);
        }
        // Bayer values belong to the SDK's per-device state, so they are addressed by global index
        // and the device object is not asked to set them.
        if (IsBayerParam(id)) {
            const PARAM_ITEM copy = *pItem;
            return BayerFilterSetValue(open.globalIndex, &copy, pValue, valueType);
        }

        if (const RESULT_CODE r = CompleteAndCheckAccess(hDevice, pItem, "KX_ParamSetValue", Writable, "Writeable"))
            return r;
        PARAM_ITEM copy = *pItem;
        return open.device->ParamSetValue(&copy, pValue, valueType);
    });
}

// Values the SDK holds itself are gathered as an int32_t and converted to the caller's type by
// WriteParamValue; on the other routes the device object writes to pValue directly.
RESULT_CODE KX_ParamGetValue(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, void* pValue, uint32_t valueType)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(hDevice, open))
            return r;
        if (!pItem || !pValue || !KnownValueType(valueType))
            return RESULT_INVALID_PARAMETER;
        const int32_t id = pItem->lParamID;
        int32_t value = 0;
        if (IsSdkSwitch(id)) {
            if (const RESULT_CODE r = GetSdkSwitch(id, value))
                return r;
            return WriteParamValue(value, pValue, valueType, 1.0);
        }
        if (id == SDK_DEVICE_TYPE || id == SDK_DEVICE_GLOBAL_INDEX) {
            ZKRSHARE* table = SharedTable();
            if (!table)
                return RESULT_FAILED;
            // The index is in range here: the handle check has compared it with the device count
            // of the same table.
            value = id == SDK_DEVICE_TYPE ? int32_t(table->m_DevList[open.globalIndex].Family)
                                          : int32_t(open.globalIndex);
            return WriteParamValue(value, pValue, valueType, 1.0);
        }
        // A false answer means the identifier is not one of these values, and the search goes on
        // below. The scale turns hundredths into units for a float: a stored 150 is delivered as
        // 1.5.
        if (open.state && BayerFilterGetValue(*open.state, id, value))
            return WriteParamValue(value, pValue, valueType, kBayerFloatScale);
        // The acquisition state can be read this way but is not among the identifiers
        // KX_ParamSetValue sends straight to the device.
        if (IsDisplayParam(id) || id == SDK_ACQUISITION_STATE) {
            PARAM_ITEM copy = *pItem;
            return open.device->ParamGetValue(&copy, pValue, valueType);
        }

        if (const RESULT_CODE r = CompleteAndCheckAccess(hDevice, pItem, "KX_ParamGetValue", Readable, "Readable"))
            return r;
        PARAM_ITEM copy = *pItem;
        return open.device->ParamGetValue(&copy, pValue, valueType);
    });
}

RESULT_CODE KX_ParamGetRange(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, int32_t* pMin, int32_t* pMax)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(hDevice, open))
            return r;
        if (!pItem || !pMin || !pMax)
            return RESULT_INVALID_PARAMETER;
        const int32_t id = pItem->lParamID;
        const SdkParamFacts* facts = FindSdkParam(id);
        // An SDK parameter without a range does not end here: a display parameter is passed to the
        // device, and any other goes through the checks below.
        if (facts && facts->hasRange) {
            *pMin = facts->min;
            *pMax = facts->max;
            return RESULT_OK;
        }
        if (IsDisplayParam(id)) {
            PARAM_ITEM copy = *pItem;
            return open.device->ParamGetRange(&copy, pMin, pMax);
        }

        if (const RESULT_CODE r = Complete(pItem, "KX_ParamGetRange"))
            return r;
        uint32_t access = VALID_NONE;
        if (const RESULT_CODE r = AccessOf(hDevice, pItem, access)) {
            SdkLogLine(4, "KX_SDK::KX_ParamGetRange--ParamGetValid Error @Param<0x%x> Valid Error Res :0x%x",
                       unsigned(pItem->lParamID), r);
            return r;
        }
        uint32_t paramClass = 0;
        PARAM_ITEM classCopy = *pItem;
        // Class and access are both asked through the exports, so identifiers in the SDK's table
        // get their answer from there and the rest from the device.
        if (const RESULT_CODE r = KX_ParamGetClass(hDevice, &classCopy, &paramClass)) {
            SdkLogLine(4, "KX_SDK::KX_ParamGetRange--ParamGetClass Error @Param<0x%x> Valid Error Res :0x%x",
                       unsigned(pItem->lParamID), r);
            return r;
        }
        // Reading or writing alone is enough for a range, unlike in the set and get paths. The
        // class must be a number: an enumeration with VALID_READWRITE is still refused.
        if (access == VALID_NONE || (paramClass != CLASS_INT && paramClass != CLASS_FLOAT)) {
            SdkLogLine(4, "KX_SDK::KX_ParamGetRange--ParamGetRange @Param<0x%x> Valid :0x%x Class :0x%x",
                       unsigned(pItem->lParamID), access, paramClass);
            return RESULT_REFUSED;
        }
        PARAM_ITEM copy = *pItem;
        return open.device->ParamGetRange(&copy, pMin, pMax);
    });
}

RESULT_CODE KX_ParamGetClass(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, uint32_t* pClass)
{
    return Query(hDevice, pItem, pClass, [&](const OpenDevice& open) {
        // A hit in the SDK's table is answered without asking the device, and the caller's record
        // is left uncompleted.
        if (const SdkParamFacts* facts = FindSdkParam(pItem->lParamID)) {
            *pClass = facts->paramClass;
            // The lambda declares no return type, so both returns must have the same one; the cast
            // makes this RESULT_CODE, as below.
            return RESULT_CODE(RESULT_OK);
        }
        return CompleteAndAsk(open, pItem, "KX_ParamGetClass", &CZKRSPECIALDEVICE::ParamGetClass, pClass);
    });
}

// AccessOf comes through here, so this export must not use CompleteAndCheckAccess itself: the two
// would call each other without end.
RESULT_CODE KX_ParamGetValid(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, uint32_t* pValid)
{
    return Query(hDevice, pItem, pValid, [&](const OpenDevice& open) {
        if (const SdkParamFacts* facts = FindSdkParam(pItem->lParamID)) {
            *pValid = facts->valid;
            return RESULT_CODE(RESULT_OK);
        }
        return CompleteAndAsk(open, pItem, "KX_ParamGetValid", &CZKRSPECIALDEVICE::ParamGetValid, pValid);
    });
}

RESULT_CODE KX_ParamGetDescription(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, char* pText)
{
    return Query(hDevice, pItem, pText, [&](const OpenDevice& open) {
        if (const SdkParamFacts* facts = FindSdkParam(pItem->lParamID)) {
            // The terminator is copied too. No size is passed in, so the caller's buffer must have
            // room for the whole description.
            std::memcpy(pText, facts->description, std::strlen(facts->description) + 1);
            return RESULT_CODE(RESULT_OK);
        }
        return CompleteAndAsk(open, pItem, "KX_ParamDescGet", &CZKRSPECIALDEVICE::ParamGetDescription, pText);
    });
}

RESULT_CODE KX_ParamGetUnit(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, char* pText)
{
    // No look-up in the SDK's table here: its own identifiers are completed and passed to the
    // device like any other.
    return Query(hDevice, pItem, pText, [&](const OpenDevice& open) {
        return CompleteAndAsk(open, pItem, "KX_ParamGetUnit", &CZKRSPECIALDEVICE::ParamGetUnit, pText);
    });
}

RESULT_CODE KX_ParamGetInfo(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem, PARAM_ENUM_INFO* pInfo)
{
    return Query(hDevice, pItem, pInfo, [&](const OpenDevice& open) -> RESULT_CODE {
        uint32_t paramClass = 0;
        PARAM_ITEM classCopy = *pItem;
        // A failed class query and a class other than CLASS_ENUM give the same RESULT_FAILED; the
        // query's own code is not passed on.
        if (KX_ParamGetClass(hDevice, &classCopy, &paramClass) != RESULT_OK || paramClass != CLASS_ENUM) {
            SdkLogLine(4, "KX_SDK::KX_ParamInfoGet--ParamGetClass Error @Param<0x%x><%.*s> lClassType != CLASS_ENUM",
                       unsigned(pItem->lParamID), NameLength(pItem), pItem->szParamName);
            return RESULT_FAILED;
        }
        if (const RESULT_CODE r = Complete(pItem, "KX_ParamDescrGet"))
            return r;
        // Starts at 0, so a device that leaves the count untouched is treated as having no entries
        // and passes the limit below.
        uint32_t entries = 0;
        PARAM_ITEM countCopy = *pItem;
        open.device->ParamGetEntrys(&countCopy, &entries); // the count decides, not the result
        SdkLogLine(2, "KX_SDK::KX_ParamDescrGet--ParamEntrys @Param<0x%x> ParamEntrys is %d",
                   unsigned(pItem->lParamID), int(entries));
        // The limit itself is already refused: with MAX_ENUM at 64, 63 entries pass and 64 do not.
        // The check must come before ParamGetInfo, which fills the caller's structure.
        if (entries >= MAX_ENUM) {
            SdkLogLine(4, "KX_SDK::KX_ParamDescrGet--ParamEntrys is %d > MAX_ENUM(64)", int(entries));
            return RESULT_NO_MEMORY;
        }
        PARAM_ITEM copy = *pItem;
        open.device->ParamGetInfo(&copy, pInfo); // answered through pEnum, whatever the result
        return RESULT_OK;
    });
}

RESULT_CODE KX_ParamGetName(DEVICE_HANDLE hDevice, PARAM_ITEM* pItem)
{
    return zkr::GuardResult(RESULT_ERROR, [&]() -> RESULT_CODE {
        OpenDevice open;
        if (const RESULT_CODE r = CheckDeviceHandle(hDevice, open))
            return r;
        if (!pItem)
            return RESULT_INVALID_PARAMETER;
        // Only the name table is consulted; the device object is not asked, and a failure is
        // returned without the log line that Complete would write.
        return theApp.CheckParamList(pItem);
    });
}

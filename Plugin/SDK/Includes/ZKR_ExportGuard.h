// What an export does with an exception that escapes its body: none crosses a library boundary.
// Running out of memory answers RESULT_NO_MEMORY wherever the answer is a result code; anything
// else thrown answers the failure that the export names for itself.
#pragma once

#include <new>

#include "ZKR_SDKDef.h"

namespace zkr {

// For an export that answers a result code.
template <class Body>
RESULT_CODE GuardResult(RESULT_CODE otherFailure, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return RESULT_NO_MEMORY;
    } catch (...) {
        return otherFailure;
    }
}

// For an export whose answer is no result code (a count, a flag, a pointer): `failed` whatever
// was thrown.
template <class T, class Body>
T GuardValue(T failed, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

} // namespace zkr

// The feature-name table: its rows in registration order, and the look-up that completes a
// PARAM_ITEM named by identifier or by feature name.
#include "core/FeatureNames.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

struct FeatureRow {
    int32_t id;
    const char* name;
};

constexpr FeatureRow kFeatureRows[] = {
#include "FeatureTable.inc"
};

static_assert(std::size(kFeatureRows) == 494);

constexpr size_t kNameField = sizeof(PARAM_ITEM::szParamName);

}  // namespace

void ForEachFeatureRow(const std::function<void(int32_t id, const char* name)>& insert)
{
    for (const FeatureRow& row : kFeatureRows) {
        insert(row.id, row.name);
    }
}

RESULT_CODE CompleteParamItem(const FeatureIdToName& idToName, const FeatureNameToId& nameToId, PARAM_ITEM* item)
{
    if (item == nullptr) {
        return RESULT_INVALID_PARAMETER;
    }

    if (item->lMode != 0) {
        if (item->szParamName[0] == '\0') {
            item->lParamID = 0;
            return RESULT_NOT_SUPPORTED;
        }
        // A caller's name without a NUL is read no further than its field.
        const size_t length = strnlen(item->szParamName, kNameField);
        try {
            // find, never operator[]: an unknown name must not become an entry.
            const auto found = nameToId.find(std::string(item->szParamName, length));
            // An unknown name is not refused here: the device object answers for 0x1000 as for
            // any identifier it does not serve.
            item->lParamID = found != nameToId.end() ? found->second : 0x1000;
        } catch (const std::bad_alloc&) {
            return RESULT_NO_MEMORY;
        }
        return RESULT_OK;
    }

    if (item->lParamID == 0) {
        return RESULT_NOT_SUPPORTED;
    }
    const auto found = idToName.find(item->lParamID);
    if (found == idToName.end()) {
        item->szParamName[0] = '\0';
        return RESULT_NOT_SUPPORTED;
    }
    const size_t length = std::min(found->second.size(), kNameField - 1);
    std::memcpy(item->szParamName, found->second.data(), length);
    item->szParamName[length] = '\0';
    return length == 0 ? RESULT_NOT_SUPPORTED : RESULT_OK;
}

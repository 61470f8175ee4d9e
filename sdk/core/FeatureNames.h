// The feature-name table: feature identifiers and GenICam-style names, translated both ways.
// The application object owns the two maps; the rows and the look-up rules live here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ZKR_SDKDef.h"

using FeatureIdToName = std::map<int32_t, std::string>;
using FeatureNameToId = std::map<std::string, int32_t>;

// Calls insert(id, name) for each row of the table, in the table's registration order.
void ForEachFeatureRow(const std::function<void(int32_t id, const char* name)>& insert);

// Completes the half of `item` that its lMode does not name, from the two maps.
RESULT_CODE CompleteParamItem(const FeatureIdToName& idToName, const FeatureNameToId& nameToId, PARAM_ITEM* item);

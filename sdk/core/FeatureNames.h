// The feature-name table: feature identifiers and GenICam-style names, translated both ways.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ZKR_SDKDef.h"

using FeatureIdToName = std::map<int32_t, std::string>;
using FeatureNameToId = std::map<std::string, int32_t>;

// Fills the two maps with the table's rows (the first insert of a key wins).
void RegisterFeatureNames(FeatureIdToName& idToName, FeatureNameToId& nameToId);

// Completes the half of `item` that its lMode does not name, from the application object's maps.
RESULT_CODE CheckParamList(PARAM_ITEM* item);

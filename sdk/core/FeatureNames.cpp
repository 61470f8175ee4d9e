// Interim feature-name table: no rows yet.
#include "core/FeatureNames.h"

void ForEachFeatureRow(const std::function<void(int32_t, const char*)>&) {}

RESULT_CODE CompleteParamItem(const FeatureIdToName&, const FeatureNameToId&, PARAM_ITEM*) { return RESULT_NOT_SUPPORTED; }

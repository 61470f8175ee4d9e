// Settings helpers for tests that drive the SDK library and its plug-ins.
#include "sdk_trace.h"

#include "ZKR_TinyXML.h"

namespace zkr::test {

void EnableSdkTrace()
{
    CZKR_TinyXML settings("ZKRSDK");
    if (!settings.QueryNode("BASIC"))
        settings.InsNodeText(settings.m_strName, "BASIC", "");
    if (settings.QueryNode("TraceEnable"))
        settings.SetNodeText("TraceEnable", 1);
    else
        settings.InsNodeText("BASIC", "TraceEnable", 1);
}

} // namespace zkr::test

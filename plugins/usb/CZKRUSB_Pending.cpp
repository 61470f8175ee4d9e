// Contract operations this plug-in does not serve yet; each says what will answer there.
#include "CZKRUSB.h"

// The camera's two serial ports, tunnelled over the control endpoint.
RESULT_CODE CZKRUSB::DataBufSend(uint32_t, uint8_t*, uint32_t) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::DataBufRecv(uint32_t, uint8_t*, uint32_t* pLength)
{
    if (pLength != nullptr)
        *pLength = 0;
    return RESULT_NOT_SUPPORTED;
}

// The camera parameter file.
RESULT_CODE CZKRUSB::SaveConfigFile(const char*) { return RESULT_NOT_SUPPORTED; }
RESULT_CODE CZKRUSB::LoadConfigFile(const char*) { return RESULT_NOT_SUPPORTED; }

// Placeholder start-up of the outside GenICam SDK: nothing is loaded yet.
#include "genicam/GenICamStartup.h"

int g_bSVSSdkReady = 0;

void GenICamStartup(CZKR_Log4z*) { g_bSVSSdkReady = 0; }
void GenICamShutdown() {}

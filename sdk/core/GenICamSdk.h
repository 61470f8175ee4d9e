// The outside GenICam SDK as core sees it: started and stopped by the application object, asked
// whether it runs by the plug-in loader. The genicam folder defines these; core never includes it.
#pragma once

class CZKR_Log4z;

// Start-up step of the application object: reads the GenICam SDK's environment, loads it and
// starts it; sets g_bSVSSdkReady and logs the outcome through `log`.
void GenICamStartup(CZKR_Log4z* log);
// Closes and unloads the outside SDK when its start entry point was resolved.
void GenICamShutdown();

// 1 when the outside GenICam SDK was loaded and started.
extern int g_bSVSSdkReady;

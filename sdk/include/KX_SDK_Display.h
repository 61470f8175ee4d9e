// Exports of the SDK library: live display windows.
//
// A window belongs to the thread that calls KX_DisplayInit; that thread runs the window's
// messages by calling KX_DisplayPump in its loop (the way a program dispatches its window
// messages). KX_DisplayFrame may be called from any thread, typically a frame callback; it
// paints at once on that thread and never waits for the window's thread.
#pragma once

#include "ZKR_Export.h"
#include "ZKR_SDKDef.h"
#include "ZKR_Share.h"

#ifndef ZKR_WINDOW_TYPES
#define ZKR_WINDOW_TYPES
// A parent window: an X window id, or a window handle of the SDK's own window layer.
typedef uint64_t HWND;
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif

// Makes the channel's window: a child covering `hParent`, or with a null parent a pop-up placed
// at `pRect` and titled `pTitle` ("SubDisplay <channel>" when null or empty). pRect and pTitle
// are read during the call only.
ZKR_EXPORT RESULT_CODE KX_DisplayInit(DEVICE_HANDLE hDevice, uint8_t channel, HWND hParent, const RECT* pRect,
                                      int32_t reserved, const char* pTitle);
ZKR_EXPORT RESULT_CODE KX_DisplaySetWindowPosition(DEVICE_HANDLE hDevice, uint8_t channel, int32_t x, int32_t y,
                                                   int32_t width, int32_t height);
// Shows a frame; a frame that arrives while the previous one is still waiting to be painted is
// dropped (RESULT_OK). The window keeps a copy of the frame's Size bytes for its repaints, so the
// caller's buffer may be reused as soon as the call returns (a frame callback's frame, too).
ZKR_EXPORT RESULT_CODE KX_DisplayFrame(DEVICE_HANDLE hDevice, uint8_t channel, const FrameInfo* pFrame, int32_t flag);
// Sets the text overlay; -1 keeps x, y or the colour (0x00BBGGRR); a null or empty text hides it.
// The text is copied; one of 1024 characters or more is ignored (RESULT_OK).
ZKR_EXPORT RESULT_CODE KX_DisplayAddText(DEVICE_HANDLE hDevice, uint8_t channel, const char* pText, int32_t x,
                                         int32_t y, int32_t reserved, int32_t color);
ZKR_EXPORT RESULT_CODE KX_DisplayFini(DEVICE_HANDLE hDevice, uint8_t channel);
// The calling thread's message loop step: handles what its display windows were sent, waiting
// up to timeoutMs for the first message. Returns the number of messages handled.
ZKR_EXPORT uint32_t KX_DisplayPump(uint32_t timeoutMs);

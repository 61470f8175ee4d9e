// The channel-display functions through which core makes, feeds and frees its displays.
#include "core/ChannelDisplay.h"

#include "display/Display.h"

Display* NewChannelDisplay() { return new Display(); }

void DeleteChannelDisplay(Display* display)
{
    if (!display)
        return;
    if (display->HasWindow())
        display->Close();
    delete display;
}

void SetChannelDisplayGains(Display* display, float red, float green, float blue)
{
    display->SetColorGain(red, green, blue);
}

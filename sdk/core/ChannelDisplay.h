// A device block's channel displays as core sees them: made with the block, given the colour
// gains, closed and freed with it. The display folder defines these; core never includes it.
#pragma once

class Display;

// A new display object for one channel, without a window.
Display* NewChannelDisplay();
// Closes the display's window, if it has one, and frees the object; a null display is ignored.
void DeleteChannelDisplay(Display* display);
// The colour gains the display applies to Bayer frames.
void SetChannelDisplayGains(Display* display, float red, float green, float blue);

// The display window object: closing is all it does so far.
#include "display/Display.h"

Display::~Display() { Close(); }

void Display::Close() { m_hasWindow = false; }

void Display::SetColorGain(float red, float green, float blue)
{
    m_dGainRed = red;
    m_dGainGreen = green;
    m_dGainBlue = blue;
}

// The display window object: closing is all it does so far.
#include "display/Display.h"

Display::~Display() { Close(); }

void Display::Close() { m_hasWindow = false; }

// The live display window of one channel of an open device. For now only what opening and
// closing a device need: an object per channel that knows whether it has a window.
#pragma once

class Display {
public:
    Display() = default;
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // True while the channel's window is open.
    bool HasWindow() const { return m_hasWindow; }
    // Closes the window when one is open.
    void Close();
    // The colour gains the channel's Bayer painting applies (1.0 leaves a colour unchanged).
    void SetColorGain(float red, float green, float blue);

private:
    bool m_hasWindow = false;
    double m_dGainRed = 1.0;
    double m_dGainGreen = 1.0;
    double m_dGainBlue = 1.0;
};

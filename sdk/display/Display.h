// The live display of one channel of an open device: its window (made on the thread that calls
// KX_DisplayInit, whose message loop then runs the window procedure), its own copy of the last
// frame, zoom and scroll state, the overlays and the colour tables of Bayer frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ZKR_SDKDef.h"
#include "zkr/window/window.h"

class Display {
public:
    using WindowHandle = zkr::window::WindowHandle;

    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // True while the channel has a window (from a successful Create until Close).
    bool HasWindow() const { return m_hWnd.load() != 0; }
    WindowHandle Window() const { return m_hWnd.load(); }

    // parent 0: an 800 x 600 pop-up titled with SetTitle's text; else a child covering the parent.
    RESULT_CODE Create(uint64_t parent, int32_t globalIndex, int32_t channel);
    RESULT_CODE Close();
    static int64_t WndProc(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);

    // Keeps a copy of the frame and paints it. RESULT_REFUSED without a frame or buffer;
    // RESULT_NOT_SUPPORTED for a pixel format it does not draw and RESULT_INVALID_PARAMETER for a
    // frame that does not hold its width x height pixels (or a Bayer frame below 2 x 2), before
    // anything is copied; RESULT_OK also when the frame is dropped behind a pending one.
    RESULT_CODE ShowFrame(const FrameInfo* frame, uint32_t flag);
    // Paints the kept frame.
    RESULT_CODE Paint();
    static int DemosaicNearest8(const uint8_t* mosaic, uint8_t* output, uint32_t width, uint32_t height,
                                uint32_t filter, const uint8_t* red, const uint8_t* green, const uint8_t* blue);
    void SetColorGain(float red, float green, float blue);

    // At most 254 characters are kept.
    void SetTitle(const char* title);
    // The text overlay as KX_DisplayAddText sets it.
    void AddText(const char* text, int32_t x, int32_t y, int32_t color);

    // A view of the state, for tests.
    struct State {
        float zoom;
        bool fit, centered, lineProfile, allPixelProfile, showTime, textOn;
        int32_t scrollX, scrollY, firstColumn, firstRow, profileColumn, profileRow;
        uint32_t contentWidth, contentHeight;
        zkr::window::Rect image;
        uint32_t textConfig;
        zkr::window::Font font;
        std::string className, title, text;
        uint32_t textColor; // 0x00BBGGRR
    };
    State Snapshot() const;
    // Sets the profile point (as a click would), for tests.
    void SetProfilePoint(int32_t column, int32_t row);

    // The time-stamp text of the overlay.
    static std::string FormatTimeStamp(int year, int month, int day, int hour, int minute, int second, int millisecond);

private:
    void UpdateScrollBars(WindowHandle window);           // m_lock held
    void ScrollStep(WindowHandle window, bool vertical, uint64_t wParam);
    void Command(WindowHandle window, uint32_t id);
    bool Wheel(int16_t delta); // false when nothing changed
    void ZoomIn();                                         // m_lock held
    void ZoomOut();                                        // m_lock held
    void DrawOverlays(zkr::window::Surface& memory, int32_t dw, int32_t dh);
    void DrawProfiles(zkr::window::Surface& memory, int32_t dw, int32_t dh);
    RESULT_CODE PaintLocked();
    uint32_t SampleAt(uint32_t column, uint32_t row) const; // the drawn pixel, 0x00RRGGBB
    uint8_t Raw8(uint32_t column, uint32_t row) const;       // the frame's sample reduced to 8 bits

    mutable std::mutex m_lock; // frame copy, geometry, overlays, tables; held through a paint

    std::vector<zkr::window::MenuItem> m_hPopupMenu;
    bool m_hInstance = false; // Create ran
    uint64_t m_hParent = 0;
    std::string m_szClassName;
    std::string m_szTitle;
    std::atomic<WindowHandle> m_hWnd{0};
    uint32_t m_nContentWidth = 0, m_nContentHeight = 0;
    std::vector<uint8_t> m_pFrameCopy;
    std::atomic<uint32_t> m_bPainting{0};
    std::atomic<uint32_t> m_bClosing{0};
    FrameInfo m_FrameInfo{};
    std::atomic<uint32_t> m_bFramePending{0};
    uint32_t m_bCentered = 1;
    uint32_t m_bFit = 1;
    float m_fZoom = 1.0f;
    uint32_t m_bZoomChanged = 0;
    int32_t m_iScrollX = 0, m_iScrollY = 0;
    zkr::window::Rect m_rcImage{};
    int32_t m_iFirstColumn = 0, m_iFirstRow = 0;
    uint32_t m_bLineProfile = 0, m_bAllPixelProfile = 0;
    int32_t m_iProfileRow = 100, m_iProfileColumn = 100;
    zkr::window::Font m_hFont;
    uint32_t m_nTextConfig = 0;
    int32_t m_iTextX = 10, m_iTextY = 10;
    uint32_t m_nTextRed = 255, m_nTextGreen = 255, m_nTextBlue = 255;
    uint8_t m_bTextOn = 0;
    uint8_t m_bShowTime = 0;
    std::string m_szText;
    uint8_t m_LutRed[256], m_LutGreen[256], m_LutBlue[256];
    double m_dGainRed = 1.0, m_dGainGreen = 1.0, m_dGainBlue = 1.0;
    int32_t m_globalIndex = -1, m_channel = -1;
    zkr::window::Surface m_memory; // the memory bitmap, kept between paints
    // How the kept frame is read: set by each paint from its pixel format.
    uint32_t m_kind = 0, m_shift = 0, m_filter = 0;
};

// The font settings file: 1 when found; `path` gets the name found or the last one tried.
int GetFontIniPath(std::string& path);

// The display class on a headless window: pixels of every drawn format, fit and zoom geometry,
// menu commands and scrolling, overlays and profiles, frame checks, lifecycle and colour tables.
#include <cstring>
#include <functional>

#include "DisplayFixture.h"

namespace win = zkr::window;

namespace {

// Sends known frames and window messages to a Display and checks the result in two places: the
// pixels of the headless window and the fields of Display::Snapshot(). Most tests set the view
// with Command, call ShowFrame and then read Screen(). The view mode, gains and overlays belong to
// the display and last from frame to frame, so commands come before the frames they should affect.
// Small frames at zoom 1:1 give exact pixel positions, and large ones exercise fitting, scrolling
// and clamping. The values here are the menu command ids sent to the window.
constexpr uint32_t kZoom11 = 32771, kZoomIn = 32773, kZoomOut = 32774, kHistogram = 32777,
                   kShowTime = 32779;

// Packs a colour as Surface::Pixel returns it, with red in the high byte. Colours given to the
// display itself have red in the low byte and go through PixelFromColorref instead.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// The right and bottom edges are excluded, so {0, 0, 800, 600} covers the whole window. The area
// must lie within the surface.
bool Contains(const win::Surface& s, win::Rect area, uint32_t pixel)
{
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x)
            if (s.Pixel(x, y) == pixel)
                return true;
    return false;
}

// One pixel format with a function that both writes a sample and works out what it should look
// like, so the input and the expectation cannot drift apart.
struct FormatCase {
    const char* name;
    uint32_t pixType;
    uint32_t bytes;
    // Fills sample bytes of pixel (x, y) and returns the pixel the window must show.
    std::function<uint32_t(uint8_t* p, uint32_t x, uint32_t y)> fill;
};

} // namespace

// Frames of 8 x 4 at zoom 1:1 land in the middle of the 800 x 600 client, one window pixel per
// frame pixel.
TEST_F(DisplayTest, EveryDrawnFormatShowsItsExactPixelsAtZoomOne)
{
    // Deep mono formats show their top 8 significant bits: 0x0FFF in Mono12 becomes 0xFF, and
    // 0x1234 in Mono16 becomes 0x12. Multiplying by 0x010101 copies the grey into all three
    // channels. The fourth byte of the RGBa8 and BGRa8 samples is 0x55 and must not affect the
    // result.
    const std::vector<FormatCase> cases = {
        {"Mono8", PIX_MONO8, 1, [](uint8_t* p, uint32_t x, uint32_t y) { p[0] = uint8_t(x * 30 + y); return p[0] * 0x010101u; }},
        {"Mono10", PIX_MONO10, 2, [](uint8_t* p, uint32_t x, uint32_t y) { uint16_t v = uint16_t(x * 100 + y); std::memcpy(p, &v, 2); return uint32_t((v >> 2) & 0xFF) * 0x010101u; }},
        {"Mono12", PIX_MONO12, 2, [](uint8_t* p, uint32_t x, uint32_t) { uint16_t v = x == 0 ? 0x0FFF : uint16_t(x * 400); std::memcpy(p, &v, 2); return uint32_t((v >> 4) & 0xFF) * 0x010101u; }},
        {"Mono14", PIX_MONO14, 2, [](uint8_t* p, uint32_t x, uint32_t y) { uint16_t v = uint16_t(x * 1500 + y); std::memcpy(p, &v, 2); return uint32_t((v >> 6) & 0xFF) * 0x010101u; }},
        {"Mono16", PIX_MONO16, 2, [](uint8_t* p, uint32_t x, uint32_t) { uint16_t v = x == 0 ? 0x1234 : uint16_t(x * 7000); std::memcpy(p, &v, 2); return uint32_t(v >> 8) * 0x010101u; }},
        {"RGB8", PIX_RGB8, 3, [](uint8_t* p, uint32_t x, uint32_t y) { p[0] = uint8_t(x * 20); p[1] = uint8_t(y * 40); p[2] = 7; return Rgb(p[0], p[1], p[2]); }},
        {"BGR8", PIX_BGR8, 3, [](uint8_t* p, uint32_t x, uint32_t y) { p[0] = uint8_t(x * 20); p[1] = uint8_t(y * 40); p[2] = 7; return Rgb(p[2], p[1], p[0]); }},
        {"RGBa8", PIX_RGBA8, 4, [](uint8_t* p, uint32_t x, uint32_t y) { p[0] = uint8_t(x * 20); p[1] = uint8_t(y * 40); p[2] = 9; p[3] = 0x55; return Rgb(p[0], p[1], p[2]); }},
        {"BGRa8", PIX_BGRA8, 4, [](uint8_t* p, uint32_t x, uint32_t y) { p[0] = uint8_t(x * 20); p[1] = uint8_t(y * 40); p[2] = 9; p[3] = 0x55; return Rgb(p[2], p[1], p[0]); }},
    };
    // One command is enough for all the cases, since the zoom stays with the display between
    // frames.
    Command(kZoom11);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame frame(8, 4, c.pixType, c.bytes);
        uint32_t expected[4][8];
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                expected[y][x] = c.fill(frame.bytes.data() + (y * 8 + x) * c.bytes, x, y);
        ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        const win::Surface screen = Screen();
        // Centred: 400 - 8 / 2 = 396 and 300 - 4 / 2 = 298, with right and bottom excluded.
        EXPECT_EQ(display->Snapshot().image, (win::Rect{396, 298, 404, 302}));
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_EQ(screen.Pixel(396 + int32_t(x), 298 + int32_t(y)), expected[y][x]) << x << "," << y;
        // The column just left of the image must be untouched, which catches a picture drawn too
        // wide or shifted.
        EXPECT_EQ(screen.Pixel(395, 298), win::kBackground);
    }
}

// Bayer frames show what the nearest-neighbour demosaic makes of them, through the gain tables.
TEST_F(DisplayTest, BayerFramesShowTheDemosaicOfEveryPhase)
{
    Command(kZoom11);
    // The three tables below repeat these gains by hand: red 200 doubles to 400 and is clamped to
    // 255, and blue 201 is halved to 100.
    display->SetColorGain(2.0f, 1.0f, 0.5f);
    // Each row pairs a pixel type with the filter phase it stands for. The four phases are split
    // between 8-bit and wider samples, so both input paths are covered.
    const uint32_t formats[4][2] = {{PIX_BAYRG8, BAYER_RG}, {PIX_BAYGB8, BAYER_GB}, {PIX_BAYGR12, BAYER_GR}, {PIX_BAYBG10, BAYER_BG}};
    uint8_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = uint8_t(std::min(255, i * 2));
        green[i] = uint8_t(i);
        blue[i] = uint8_t(i / 2);
    }
    for (const auto& [pixType, filter] : formats) {
        SCOPED_TRACE(pixType);
        // The upper half of the pixel type tells the storage size: 0x0110 marks the formats kept
        // in two bytes a pixel.
        const bool wide = (pixType >> 16) == 0x0110;
        TestFrame frame(8, 4, pixType, wide ? 2 : 1);
        std::vector<uint8_t> mosaic(32);
        for (uint32_t i = 0; i < 32; ++i) {
            // Runs from 3 to 220 without wrapping, so the 32 samples all differ and a misplaced
            // one shows.
            mosaic[i] = uint8_t(i * 7 + 3);
            if (!wide) {
                frame.bytes[i] = mosaic[i];
            } else {
                // Scales the 8-bit sample up to 12 or 10 bits, so the display's reduction to 8
                // bits gives the mosaic value back: 220 becomes 3520 in 12 bits, and 3520 >> 4 is
                // 220.
                const uint16_t v = uint16_t(mosaic[i] << (pixType == PIX_BAYGR12 ? 4 : 2));
                std::memcpy(&frame.bytes[i * 2], &v, 2);
            }
        }
        std::vector<uint8_t> bgr(32 * 3);
        // The expectation comes from the display's own demosaic. This test therefore checks the
        // steps around it, namely the reduction to 8 bits, the choice of phase, the gain tables
        // and the drawing; DisplayDemosaic checks the demosaic's output against fixed numbers.
        Display::DemosaicNearest8(mosaic.data(), bgr.data(), 8, 4, filter, red, green, blue);
        ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        const win::Surface screen = Screen();
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const uint8_t* p = &bgr[(y * 8 + x) * 3];
                // The demosaic writes blue, green, red, so the bytes are taken in reverse.
                ASSERT_EQ(screen.Pixel(396 + int32_t(x), 298 + int32_t(y)), Rgb(p[2], p[1], p[0])) << x << "," << y;
            }
    }
}

TEST(DisplayDemosaic, EdgesCopyTheirNeighboursAndTinyMosaicsAreLeftAlone)
{
    uint8_t identity[256];
    // Identity tables leave the samples unchanged, so output bytes can be traced straight to the
    // mosaic.
    for (int i = 0; i < 256; ++i)
        identity[i] = uint8_t(i);
    // R G R G / G B G B
    const uint8_t mosaic[8] = {10, 20, 11, 21, 30, 40, 31, 41};
    // 4 x 2 pixels of three bytes: a row is 12 bytes, and the fourth pixel of a row starts at byte
    // 9.
    uint8_t out[24] = {};
    Display::DemosaicNearest8(mosaic, out, 4, 2, BAYER_RG, identity, identity, identity);
    EXPECT_EQ(0, std::memcmp(out, out + 12, 12));            // second row equals the first
    EXPECT_EQ(0, std::memcmp(out + 9, out + 6, 3));           // fourth column equals the third
    EXPECT_EQ(out[0], 40); EXPECT_EQ(out[1], 20); EXPECT_EQ(out[2], 10); // B, G (top-right), R
    EXPECT_EQ(out[3], 40); EXPECT_EQ(out[4], 31); EXPECT_EQ(out[5], 11); // green block: bottom-right
    uint8_t untouched[6] = {1, 2, 3, 4, 5, 6};
    // One column cannot form a 2 x 2 block, so the call must return without writing its output.
    Display::DemosaicNearest8(mosaic, untouched, 1, 2, BAYER_RG, identity, identity, identity);
    EXPECT_EQ(untouched[0], 1);
}

TEST_F(DisplayTest, FitModeCentresTheWholeFrame)
{
    // Height is the tighter limit: 600 / 1024 = 0.5859375 against 800 / 1280 = 0.625. The width
    // becomes 1280 x 0.5859375 = 750, which leaves (800 - 750) / 2 = 25 columns on either side.
    TestFrame frame(1280, 1024, PIX_MONO8, 1);
    // A black top half and a white bottom half make a picture drawn upside down visible.
    for (uint32_t y = 0; y < 1024; ++y)
        std::memset(&frame.bytes[y * 1280], y < 512 ? 0 : 255, 1280);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    const Display::State state = display->Snapshot();
    EXPECT_FLOAT_EQ(state.zoom, 0.5859375f);
    EXPECT_EQ(state.image, (win::Rect{25, 0, 775, 600}));
    const win::Surface screen = Screen();
    EXPECT_EQ(screen.Pixel(25, 0), 0u);           // upright: the dark top half is on top
    // The last drawn column: 25 + 748 - 1 = 772.
    EXPECT_EQ(screen.Pixel(772, 599), 0xFFFFFFu);
    EXPECT_EQ(screen.Pixel(24, 300), win::kBackground);
    EXPECT_EQ(screen.Pixel(773, 300), win::kBackground); // 750 drawn columns rounded down to 748
}

// A fitted picture follows the window: after the window shrinks (or grows) no scroll bar takes
// rows or columns from it.
TEST_F(DisplayTest, FitModeFollowsTheWindowWithoutScrollBars)
{
    TestFrame frame(640, 480, PIX_MONO8, 1);
    std::memset(frame.bytes.data(), 255, frame.bytes.size());
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    // The sizes change which side limits the fit: 300 x 250 and 200 x 600 are bounded by width,
    // 1000 x 700 by height.
    for (const win::Rect size : {win::Rect{0, 0, 300, 250}, win::Rect{0, 0, 200, 600}, win::Rect{0, 0, 1000, 700}}) {
        SCOPED_TRACE(testing::Message() << size.right << "x" << size.bottom);
        ASSERT_TRUE(win::SetWindowPos(display->Window(), size, true));
        Pump();
        ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        Pump();
        win::Rect client;
        ASSERT_TRUE(win::GetClientRect(display->Window(), &client));
        // A scroll bar would make the client area smaller than the window size asked for.
        EXPECT_EQ(client, size);
        const win::Rect image = display->Snapshot().image;
        // A fitted picture fills at least one direction; two pixels are allowed for rounding.
        EXPECT_TRUE(image.right - image.left >= size.right - 2 || image.bottom - image.top >= size.bottom - 2)
            << image.left << "," << image.top << "," << image.right << "," << image.bottom;
        const win::Surface screen = Screen();
        const int32_t midX = (image.left + image.right) / 2, midY = (image.top + image.bottom) / 2;
        EXPECT_EQ(screen.Pixel(image.right - 4, midY), 0xFFFFFFu); // drawn widths round down to 4
        EXPECT_EQ(screen.Pixel(midX, image.bottom - 1), 0xFFFFFFu); // and its bottom row
    }
}

// Widths whose rows are not a multiple of 4 bytes are read with their true row length.
TEST_F(DisplayTest, OddWidthsAreNotSheared)
{
    Command(kZoom11);
    // Both widths would be padded if rows were taken as multiples of 4 bytes. With width 5, row 1
    // would then be read from byte 8 instead of byte 5.
    for (uint32_t width : {5u, 1023u}) {
        TestFrame frame(width, 3, PIX_MONO8, 1);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < width; ++x)
                frame.bytes[y * width + x] = uint8_t(x == 0 ? 200 + y : 0);
        ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        const win::Rect image = display->Snapshot().image;
        const win::Surface screen = Screen();
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(screen.Pixel(image.left, image.top + y), (200u + uint32_t(y)) * 0x010101u) << width;
    }
}

TEST_F(DisplayTest, ZoomStepsAreBoundedBothWays)
{
    Command(kZoom11);
    // Each Zoom In command divides the factor by 1.2, so its value falls: 1 / 1.2 = 0.833333, and
    // after nine steps 1 / 1.2^9 = 0.193807.
    const float steps[] = {0.833333f, 0.694444f, 0.578704f, 0.482253f, 0.401878f, 0.334898f, 0.279082f, 0.232568f, 0.193807f};
    for (float expected : steps) {
        Command(kZoomIn);
        EXPECT_NEAR(display->Snapshot().zoom, expected, 1e-6);
    }
    // A tenth step would go below the lower limit, so the factor must stay where it is.
    Command(kZoomIn);
    EXPECT_NEAR(display->Snapshot().zoom, 0.193807f, 1e-6);
    // The wheel backwards does nothing at the limit; a zero delta enlarges.
    win::SendMessage(display->Window(), win::kMsgMouseWheel, uint64_t(uint16_t(int16_t(-120))) << 16, 0);
    EXPECT_NEAR(display->Snapshot().zoom, 0.193807f, 1e-6);
    win::SendMessage(display->Window(), win::kMsgMouseWheel, 0, 0);
    EXPECT_NEAR(display->Snapshot().zoom, 0.193807f * 1.2f, 1e-5);

    TestFrame frame(1280, 1024, PIX_MONO8, 1);
    // Zoom Out multiplies by 1.2. Two hundred steps would run far past 256 without a limit, and
    // the content size computed from the factor would no longer fit its 32 bits.
    for (int i = 0; i < 200; ++i)
        Command(kZoomOut);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    const Display::State state = display->Snapshot();
    EXPECT_LE(state.zoom, 256.0f);
    // The content width is truncated, not rounded, so the expectation uses the same cast.
    EXPECT_EQ(state.contentWidth, uint32_t(1280 * state.zoom));
    EXPECT_GE(state.scrollX, 0);
    EXPECT_GE(state.scrollY, 0);
}

TEST_F(DisplayTest, ScrollingMovesTheViewAndStaysInsideTheContent)
{
    TestFrame frame(1600, 1200, PIX_MONO8, 1);
    for (uint32_t y = 0; y < 1200; ++y)
        for (uint32_t x = 0; x < 1600; ++x)
            frame.bytes[y * 1600 + x] = uint8_t(x / 8);
    Command(kZoom11);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    Pump();
    win::ScrollInfo v;
    ASSERT_TRUE(win::GetScrollInfo(display->Window(), win::ScrollBar::kVertical, &v));
    win::Rect client;
    win::GetClientRect(display->Window(), &client);
    // The range is inclusive, so 1200 rows end at 1199.
    EXPECT_EQ(v.max, 1199);
    EXPECT_EQ(v.page, uint32_t(client.bottom)); // the part the bars leave
    EXPECT_EQ(client.bottom, 600 - win::kScrollBarSize);
    // Thumb at the top: the view shows the top rows, offset counted from the bottom.
    win::SendMessage(display->Window(), win::kMsgVScroll, win::kScrollThumbTrack, 0);
    EXPECT_EQ(display->Snapshot().scrollY, v.max - int32_t(v.page));
    // Scrolling by hand ends the centring, or the next paint would move the view back.
    EXPECT_FALSE(display->Snapshot().centered);
    // Far past the end: clamped, and the paint keeps the offsets in range.
    for (uint32_t code : {uint32_t(win::kScrollBottom), uint32_t(win::kScrollPageDown)})
        win::SendMessage(display->Window(), win::kMsgVScroll, code, 0);
    // Position 65535 is far beyond the 1600 columns and has to be brought back into range.
    win::SendMessage(display->Window(), win::kMsgHScroll, win::kScrollThumbTrack | (0xFFFFull << 16), 0);
    const Display::State state = display->Snapshot();
    EXPECT_EQ(state.scrollY, 0);
    EXPECT_GE(state.scrollX, 0);
    EXPECT_LE(state.scrollX + client.right, 1600);
    // The right-most frame columns are on screen.
    EXPECT_EQ(Screen().Pixel(client.right - 1, 10), uint32_t(1599 / 8) * 0x010101u);
}

// Frames that do not hold what their format and sizes say are refused before a byte of them is
// copied, with a result that says why; the window keeps the last good frame.
TEST_F(DisplayTest, FramesShortOfTheirFormatAreRefusedBeforeTheCopy)
{
    TestFrame good(8, 4, PIX_MONO8, 1);
    std::memset(good.bytes.data(), 0x40, good.bytes.size());
    Command(kZoom11);
    ASSERT_EQ(display->ShowFrame(&good.info, 0), RESULT_OK);
    // Kept as the reference that the window must still equal after each refused frame.
    const win::Surface before = Screen();

    // Each buffer holds exactly `bytes`, so a copy or a paint reading past it is caught.
    const struct {
        const char* what;
        // Here size is what the frame claims and bytes is what is really allocated. In the 65536 x
        // 65536 case the product is 2^32, which wraps to 0 in 32 bits; computed in 64 bits it is
        // one more than the claimed 0xFFFFFFFF, so the frame is refused.
        uint32_t width, height, pixType, size;
        size_t bytes;
        RESULT_CODE expected;
    } cases[] = {
        {"Size below W x H", 8, 4, PIX_MONO8, 31, 31, RESULT_INVALID_PARAMETER},
        {"BGR8 of one byte a pixel", 8, 4, PIX_BGR8, 32, 32, RESULT_INVALID_PARAMETER},
        {"Mono12 of one byte a pixel", 8, 4, PIX_MONO12, 32, 32, RESULT_INVALID_PARAMETER},
        {"width 0", 0, 4, PIX_MONO8, 4, 4, RESULT_INVALID_PARAMETER},
        {"height 0", 8, 0, PIX_MONO8, 8, 8, RESULT_INVALID_PARAMETER},
        {"Bayer one pixel wide", 1, 16, PIX_BAYRG8, 16, 16, RESULT_INVALID_PARAMETER},
        {"65536 x 65536 claiming 0xFFFFFFFF bytes", 65536, 65536, PIX_MONO8, 0xFFFFFFFFu, 64,
         RESULT_INVALID_PARAMETER},
        {"unknown pixel type", 8, 4, 0x01080099, 32, 32, RESULT_NOT_SUPPORTED},
        {"16-bit Bayer, which is not drawn", 8, 4, PIX_BAYRG16, 64, 64, RESULT_NOT_SUPPORTED},
        {"RGB16, which is not drawn", 8, 4, PIX_RGB16, 192, 192, RESULT_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes]());
        FrameInfo frame{};
        frame.Width = c.width;
        frame.Height = c.height;
        frame.PixType = c.pixType;
        frame.Size = c.size;
        frame.Buffer = bytes.get();
        EXPECT_EQ(display->ShowFrame(&frame, 0), c.expected);
        // Compares the whole surface at four bytes a pixel, so a refusal that drew even one pixel
        // fails.
        EXPECT_EQ(0, std::memcmp(Screen().Data(), before.Data(), size_t(before.Width()) * before.Height() * 4));
        // A repaint still shows the last good frame.
        win::Invalidate(display->Window(), true);
        Pump();
        EXPECT_EQ(Screen().Pixel(396, 298), 0x404040u);
    }
    // A missing frame or a missing buffer has its own result, distinct from the one for sizes that
    // do not add up.
    EXPECT_EQ(display->ShowFrame(nullptr, 0), RESULT_REFUSED);
    TestFrame noBuffer(8, 4, PIX_MONO8, 1);
    noBuffer.info.Buffer = nullptr;
    EXPECT_EQ(display->ShowFrame(&noBuffer.info, 0), RESULT_REFUSED);
}

TEST_F(DisplayTest, UndrawnFormatsAreRefusedAndTheNextFrameShows)
{
    // The buffer has the full two bytes a pixel, so the refusal is due to the format and not to
    // the size.
    TestFrame bayer16(8, 4, PIX_BAYRG16, 2);
    EXPECT_EQ(display->ShowFrame(&bayer16.info, 0), RESULT_NOT_SUPPORTED);
    TestFrame mono(8, 4, PIX_MONO8, 1);
    std::memset(mono.bytes.data(), 0x33, mono.bytes.size());
    Command(kZoom11);
    // A refused frame must leave nothing behind that blocks the next good one.
    EXPECT_EQ(display->ShowFrame(&mono.info, 0), RESULT_OK);
    EXPECT_EQ(Screen().Pixel(396, 298), 0x333333u);
}

// Only the pixels the format and sizes give are kept: a frame whose Size claims more than that
// (a caller's larger buffer) is drawn from its first width x height pixels.
TEST_F(DisplayTest, FramesLargerThanTheirPixelsAreDrawn)
{
    TestFrame frame(8, 4, PIX_MONO8, 1);
    std::memset(frame.bytes.data(), 0x21, frame.bytes.size());
    frame.bytes.resize(4096, 0x21);
    // The resize may have moved the vector's storage, so the pointer is taken again.
    frame.info.Buffer = frame.bytes.data();
    // Claims 4096 bytes where 8 x 4 pixels need 32; too much is accepted, too little is not.
    frame.info.Size = 4096;
    Command(kZoom11);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    EXPECT_EQ(Screen().Pixel(396, 298), 0x212121u);
}

TEST_F(DisplayTest, RepaintsUseTheDisplaysOwnCopy)
{
    Command(kZoom11);
    TestFrame frame(8, 4, PIX_MONO8, 1);
    std::memset(frame.bytes.data(), 0x77, frame.bytes.size());
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    // The caller's memory is overwritten and then given up once ShowFrame has returned. A repaint
    // that still read it would show black or touch freed memory.
    std::memset(frame.bytes.data(), 0x00, frame.bytes.size());
    frame.bytes.clear();
    frame.bytes.shrink_to_fit();
    win::Invalidate(display->Window(), true);
    Pump();
    EXPECT_EQ(Screen().Pixel(396, 298), 0x777777u);
}

TEST_F(DisplayTest, PaintBeforeAnyFrameLeavesTheBackground)
{
    // No frame has been shown yet, so the paint has zero sizes to work with: it must draw no image
    // and report them through the debug sink.
    win::Invalidate(display->Window(), false);
    Pump();
    EXPECT_EQ(Screen().Pixel(400, 300), win::kBackground);
    EXPECT_NE(Debug().find("FrameInfo Error: Wid:0 Hei:0"), std::string::npos);
}

TEST_F(DisplayTest, TextAndTimeStampOverlaysAreDrawn)
{
    TestFrame frame(800, 600, PIX_MONO8, 1); // black, fills the window at zoom 1
    // The text colour has red in the low byte, so 0x0000FF appears as pixel 0xFF0000.
    display->AddText("Hello", 20, 40, 0x0000FF);
    Command(kShowTime);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    const win::Surface screen = Screen();
    EXPECT_TRUE(Contains(screen, {20, 39, 80, 60}, 0xFF0000u));          // red text below its y
    // Together with the check above, this keeps the text near its position instead of merely
    // somewhere on screen.
    EXPECT_FALSE(Contains(screen, {0, 100, 800, 600}, 0xFF0000u));
    EXPECT_TRUE(Contains(screen, {600, 9, 800, 30}, win::PixelFromColorref(0x00AAFF))); // orange stamp near the top
    EXPECT_FALSE(Contains(screen, {0, 0, 590, 600}, win::PixelFromColorref(0x00AAFF)));
    // Fields are padded with zeros, the milliseconds to three digits: 10 becomes 010.
    EXPECT_EQ(Display::FormatTimeStamp(2024, 3, 5, 7, 8, 9, 10), "2024-03-05 07:08:09:010");

    // -1 keeps the rest; 1024 characters are ignored, 1023 kept; empty hides.
    display->AddText("Other", -1, -1, -1);
    EXPECT_EQ(display->Snapshot().textColor, 0x0000FFu);
    EXPECT_EQ(display->Snapshot().text, "Other");
    // One character over the limit drops the whole text instead of cutting it, so the previous one
    // stays.
    display->AddText(std::string(1024, 'x').c_str(), 5, -1, -1);
    EXPECT_EQ(display->Snapshot().text, "Other");
    display->AddText(std::string(1023, 'y').c_str(), -1, -1, -1);
    EXPECT_EQ(display->Snapshot().text.size(), 1023u);
    display->AddText("", -1, -1, -1);
    EXPECT_FALSE(display->Snapshot().textOn);
}

// Constant frames put their row-profile curve at dh - 1 - plot(value).
TEST_F(DisplayTest, LineProfilePlotsTheProfileRowAndColumn)
{
    Command(kHistogram);
    const uint32_t mono = win::PixelFromColorref(0x40FF00);
    // The pairs fit plot = 10 + value x 100 / 255, truncated: 128 gives 10 + 50 = 60. The row
    // curve is measured up from the bottom, so 60 lies at y = 599 - 60 = 539; the column curve is
    // measured from the left, at x = 60.
    for (auto [value, plot] : {std::pair{0, 10}, std::pair{128, 60}, std::pair{255, 110}}) {
        SCOPED_TRACE(value);
        TestFrame frame(800, 600, PIX_MONO8, 1);
        // With a constant frame both curves are straight lines, so one pixel on each is enough to
        // check.
        std::memset(frame.bytes.data(), value, frame.bytes.size());
        ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
        const win::Surface screen = Screen();
        EXPECT_EQ(screen.Pixel(300, 599 - plot), mono);
        EXPECT_EQ(screen.Pixel(plot, 300), mono); // column profile
    }
    // A profile point outside the frame draws no curve and reads nothing out of bounds.
    display->SetProfilePoint(5000, 5000);
    TestFrame small(800, 600, PIX_MONO8, 1);
    ASSERT_EQ(display->ShowFrame(&small.info, 0), RESULT_OK);
    EXPECT_FALSE(Contains(Screen(), {200, 0, 800, 580}, mono));
}

TEST_F(DisplayTest, CrossHairFollowsZoomAndFirstColumn)
{
    TestFrame frame(1600, 1200, PIX_MONO8, 1);
    Command(kZoom11);
    Command(kZoomOut);
    Command(kZoomOut); // 1.44
    Command(kHistogram);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    const Display::State state = display->Snapshot();
    // The point is set relative to the first visible column and row, so the expected position does
    // not depend on how far the view is scrolled.
    display->SetProfilePoint(state.firstColumn + 50, state.firstRow + 50);
    display->Paint();
    // Fifty frame columns at zoom 1.44 are 72 window pixels from the left edge.
    const int32_t x = int32_t(50 * state.zoom);
    EXPECT_EQ(Screen().Pixel(x, 300), win::PixelFromColorref(0x0080FF));
}

TEST_F(DisplayTest, ClickSetsTheProfilePointOnlyInsideTheImage)
{
    TestFrame frame(400, 300, PIX_MONO8, 1);
    Command(kZoom11);
    ASSERT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    const win::Rect image = display->Snapshot().image; // (200, 150, 600, 450)
    win::SendMessage(display->Window(), win::kMsgLButtonDown, 1, win::PackPoint(image.left + 30, image.top + 40));
    // 100 is the value the point had before the click.
    EXPECT_EQ(display->Snapshot().profileColumn, 100); // profile off: unchanged
    Command(kHistogram);
    // A click on the leftmost image column itself does not count as inside.
    win::SendMessage(display->Window(), win::kMsgLButtonDown, 1, win::PackPoint(image.left, image.top + 40));
    EXPECT_EQ(display->Snapshot().profileColumn, 100); // on the border
    win::SendMessage(display->Window(), win::kMsgLButtonDown, 1, win::PackPoint(image.left + 30, image.top + 40));
    // At zoom 1:1 the offset from the image corner is the frame position itself.
    EXPECT_EQ(display->Snapshot().profileColumn, 30);
    EXPECT_EQ(display->Snapshot().profileRow, 40);
}

TEST_F(DisplayTest, RightClickMenuCarriesTheCommandsInOrder)
{
    std::vector<std::string> texts;
    // Stands in for the user: it receives the menu as it would pop up, and the returned number is
    // the zero-based position of the chosen item.
    win::testing::SetMenuChooser([&](const win::Menu& menu) {
        for (const auto& item : menu)
            texts.push_back(item.text);
        return 6; // " ShowOSDTime "
    });
    // Button 3 is the right one; the menu opens while the message is pumped.
    win::testing::InjectButton(display->Window(), 100, 100, 3);
    Pump();
    // The chooser holds a reference to the local texts, so it must be removed before this test
    // returns.
    win::testing::SetMenuChooser({});
    // The leading and trailing blanks belong to the texts, and the order decides what an index
    // selects.
    EXPECT_EQ(texts, (std::vector<std::string>{" Zoom 1:1", " Zoom Fit", " Zoom In", " Zoom Out", " Center ",
                                               " Histogram ", " ShowOSDTime ", " Histogram AllPixel "}));
    // Shows that the chosen item was carried out and not just listed.
    EXPECT_TRUE(display->Snapshot().showTime);
}

TEST_F(DisplayTest, LifecycleClassNameSecondCreateAndUserClose)
{
    // The last two arguments of Create form the class name: 3 and 5 here.
    EXPECT_EQ(display->Snapshot().className, "DisplayWindow_3_5");
    // An object that already has a window refuses to make a second one.
    EXPECT_EQ(display->Create(0, 3, 5), RESULT_FAILED);
    // The user closes the window: later frames are survived and draw nothing.
    const win::WindowHandle window = display->Window();
    win::testing::InjectCloseRequest(window);
    Pump();
    EXPECT_FALSE(win::IsWindow(window));
    TestFrame frame(8, 4, PIX_MONO8, 1);
    // The window is gone but the display has not been closed yet, so the frame is accepted without
    // being drawn. Only after Close does the same call fail.
    EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_OK);
    EXPECT_EQ(display->Close(), RESULT_OK);
    EXPECT_FALSE(display->HasWindow());
    EXPECT_EQ(display->ShowFrame(&frame.info, 0), RESULT_FAILED);
}

TEST_F(DisplayTest, WindowOutlivingItsObjectReachesNothing)
{
    // A class of the same name with no object behind it: the procedure finds an empty cell.
    Display* raw = display.release();
    const win::WindowHandle window = raw->Window();
    delete raw; // closes and destroys the window, clears the cell
    EXPECT_FALSE(win::IsWindow(window));
    // Uses the display's own window procedure under the same class name, so messages reach it with
    // no Display to serve them.
    ASSERT_TRUE(win::RegisterWindowClass("DisplayWindow_3_5", &Display::WndProc));
    win::CreateParams params{"DisplayWindow_3_5", "orphan", 0, {0, 0, 100, 100}};
    const win::WindowHandle orphan = win::CreateWindow(params);
    ASSERT_NE(orphan, 0u);
    win::Invalidate(orphan, false);
    Pump();
    // Without an object the procedure must still let a close request destroy the window.
    win::SendMessage(orphan, win::kMsgClose, 0, 0);
    EXPECT_FALSE(win::IsWindow(orphan));
    EXPECT_TRUE(win::UnregisterWindowClass("DisplayWindow_3_5"));
}

TEST(DisplayFont, DefaultsWithoutAFontFileAndTitlesAreBounded)
{
    std::string path;
    // An installed settings file could change the defaults checked below, so the test is skipped
    // there.
    if (GetFontIniPath(path))
        GTEST_SKIP() << "a font settings file is installed: " << path;
    EXPECT_EQ(path, "/etc/ZKDFont.ini");
    // Create is never called: the font defaults and the title can be read without a window.
    Display display;
    const Display::State state = display.Snapshot();
    EXPECT_EQ(state.textConfig, 0u);
    EXPECT_EQ(state.font.family, "Arial");
    EXPECT_EQ(state.font.height, 16);
    EXPECT_EQ(state.font.width, 12);
    EXPECT_TRUE(state.font.bold);
    display.SetTitle(std::string(400, 't').c_str());
    // Unlike overlay text, an overlong title is shortened: 400 characters become 254.
    EXPECT_EQ(display.Snapshot().title.size(), 254u);
}

TEST(DisplayColour, GainsRebuildTheTables)
{
    // This test does not use the fixture, so it has to choose the headless backend itself before
    // creating a window.
    zkr::window::testing::UseBackend(zkr::window::testing::BackendKind::kHeadless);
    Display display;
    ASSERT_EQ(display.Create(0, 1, 0), RESULT_OK);
    display.SetColorGain(2.0f, 1.0f, 0.0f);
    win::SendMessage(display.Window(), win::kMsgCommand, kZoom11, 0);
    // A flat RG mosaic of 200: red 255 (clamped), green 200, blue 0.
    TestFrame frame(8, 4, PIX_BAYRG8, 1);
    std::memset(frame.bytes.data(), 200, frame.bytes.size());
    ASSERT_EQ(display.ShowFrame(&frame.info, 0), RESULT_OK);
    win::Surface screen;
    win::testing::Snapshot(display.Window(), &screen);
    // The point lies inside the image, which covers 396 to 403 by 298 to 301. All samples are
    // equal, so the result depends on the gains alone: 200 x 2 clamped, 200 x 1 and 200 x 0.
    EXPECT_EQ(screen.Pixel(398, 299), Rgb(255, 200, 0));
}

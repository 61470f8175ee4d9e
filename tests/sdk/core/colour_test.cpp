// Colour gains, offsets and tables of an open device, the gain reset, and the one-shot white
// balance on synthetic Bayer frames that the fake device hands out.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "ParamFixture.h"

namespace {

class ColourTest : public ParamTest {
public:
    RESULT_CODE SetFloat(int32_t id, float value)
    {
        PARAM_ITEM item = ById(id);
        return KX_ParamSetValue(h, &item, &value, VALUE_FLOAT);
    }
    // Runs a parameter that acts as a command, by setting it with a null value pointer. The
    // balance (0x0108) and the reset (0x0109) are started this way.
    RESULT_CODE Command(int32_t id)
    {
        PARAM_ITEM item = ById(id);
        return KX_ParamSetValue(h, &item, nullptr, VALUE_INT);
    }
    // True when the table maps each index to itself, which is what a gain of 100 hundredths gives.
    // The parameter is a reference to an array of 256, so a table of another size does not
    // compile.
    static bool Identity(const uint8_t (&table)[256])
    {
        for (int i = 0; i < 256; ++i)
            if (table[i] != i)
                return false;
        return true;
    }
};

// A table entry is index times gain, cut to a whole number and held to 0..255. With gain 1.5,
// index 169 gives 253.5, stored as 253, and 170 gives exactly 255. With gain 50, index 5 gives 250
// while 6 would give 300 and stays at 255. A negative gain turns the entries to 0.
TEST_F(ColourTest, GainsRebuildTheirTableAndReadBackInHundredths)
{
    struct Row {
        int32_t id;
        // Takes the fixture as an argument so that each row can choose its own way in: integer,
        // float or text.
        std::function<RESULT_CODE(ColourTest&)> set;
        double gain;           // the state's gain afterwards
        int32_t readBack;
        std::vector<std::pair<int, int>> entries; // (index, entry) of that colour's table
    };
    // The largest count of hundredths the integer read-back can hold. A float of 1e30 ends at this
    // same value.
    const int32_t big = std::numeric_limits<int32_t>::max();
    const Row rows[] = {
        {0x0103, [](ColourTest& t) { return t.SetInt(0x0103, 150); }, 1.5, 150, {{100, 150}, {169, 253}, {170, 255}, {255, 255}}},
        {0x0102, [](ColourTest& t) { return t.SetFloat(0x0102, 0.5f); }, 0.5, 50, {{255, 127}, {1, 0}, {3, 1}}},
        {0x0102, [](ColourTest& t) { return t.SetInt(0x0102, 5000); }, 50.0, 5000, {{5, 250}, {6, 255}}},
        {0x0104, [](ColourTest& t) { return t.SetFloat(0x0104, 1.15f); }, 1.15, 115, {{100, 114}, {200, 229}}},
        {0x0104, [](ColourTest& t) { return t.SetInt(0x0104, -50); }, -0.5, -50, {{0, 0}, {1, 0}, {255, 0}}},
        // Arithmetic holds to its range: no wrapped entries, no overflowing read-back.
        {0x0103, [big](ColourTest& t) { return t.SetInt(0x0103, big); }, big / 100.0, big, {{0, 0}, {1, 255}, {255, 255}}},
        {0x0103, [](ColourTest& t) { return t.SetFloat(0x0103, 1e30f); }, big / 100.0, big, {{1, 255}}},
        {0x0102, [](ColourTest& t) {
             PARAM_ITEM item = ById(0x0102);
             return KX_ParamSetValue(t.h, &item, "0.8", VALUE_STRING);
         }, 0.8, 80, {{100, 80}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.id << std::dec << " row " << (&row - rows));
        ASSERT_EQ(row.set(*this), RESULT_OK);
        // The ids do not run in red, green, blue order: 0x0102 is green, 0x0103 red and 0x0104
        // blue.
        const double& gain = row.id == 0x0102 ? state->GainG : row.id == 0x0103 ? state->GainR : state->GainB;
        const uint8_t(&table)[256] = row.id == 0x0102 ? state->LutG : row.id == 0x0103 ? state->LutR : state->LutB;
        // For the row set with 1.15f this holds only if the state keeps 115 / 100 as a double. The
        // float widened directly, about 1.14999998, is too far from 1.15 to pass.
        EXPECT_DOUBLE_EQ(gain, row.gain);
        EXPECT_EQ(Get(row.id), row.readBack);
        for (const auto& [index, entry] : row.entries)
            EXPECT_EQ(table[index], entry) << "entry " << index;
        // Back to neutral, so the next row starts clean, and proof that the table is rebuilt on
        // the way down as well as up.
        ASSERT_EQ(SetInt(row.id, 100), RESULT_OK);
        EXPECT_TRUE(Identity(table));
    }
    // The colour processing is the SDK's own: nothing reaches the device.
    EXPECT_TRUE(DeviceSaw().empty());
}

// Walks each whole percent because hundredths do not survive a careless trip through a double: 115
// is stored as 1.15, and 1.15 * 100 is 114.99999999999999, which would read back as 114 if it were
// cut instead of rounded.
TEST_F(ColourTest, EveryGainInItsRangeReadsBackAsSet)
{
    for (int32_t id : {0x0102, 0x0103, 0x0104})
        for (int32_t percent = 10; percent <= 1000; ++percent) {
            ASSERT_EQ(SetInt(id, percent), RESULT_OK);
            ASSERT_EQ(Get(id), percent) << std::hex << id;
        }
}

TEST_F(ColourTest, SwitchesAndOffsetsTakeTheValueAsConverted)
{
    PARAM_ITEM item = ById(0x0100);
    // A null value switches 0x0100 on, as if 1 had been given.
    ASSERT_EQ(KX_ParamSetValue(h, &item, nullptr, VALUE_INT), RESULT_OK);
    EXPECT_EQ(state->BayerEnable, 1u);
    ASSERT_EQ(SetInt(0x0100, -1), RESULT_OK); // stored as given
    EXPECT_EQ(state->BayerEnable, 0xFFFFFFFFu);
    EXPECT_EQ(Get(0x0100), -1);
    // Unlike 0x0100, which keeps the number it is given, 0x0101 ends as 0 or 1 here: 1 turns it
    // on, while 2 turns it off.
    ASSERT_EQ(SetInt(0x0101, 2), RESULT_OK);
    EXPECT_EQ(state->Bayer3x3Enable, 0u);
    ASSERT_EQ(SetInt(0x0101, 1), RESULT_OK);
    EXPECT_EQ(state->Bayer3x3Enable, 1u);
    ASSERT_EQ(SetFloat(0x0101, 1.0f), RESULT_OK); // a float counts in units of 1: 100 hundredths
    EXPECT_EQ(state->Bayer3x3Enable, 0u);
    ASSERT_EQ(SetFloat(0x0106, 0.2f), RESULT_OK);
    EXPECT_EQ(state->OffsetR, 20);
    EXPECT_EQ(Get(0x0106), 20);
    float f = 0;
    item = ById(0x0106);
    ASSERT_EQ(KX_ParamGetValue(h, &item, &f, VALUE_FLOAT), RESULT_OK);
    EXPECT_FLOAT_EQ(f, 0.2f);
    ASSERT_EQ(SetInt(0x0105, -300), RESULT_OK); // the reported range is not enforced
    EXPECT_EQ(Get(0x0105), -300);
}

// A gain or offset given as text means what the same number given as a float means.
TEST_F(ColourTest, TextsMeanWhatTheSameFloatMeans)
{
    struct Case {
        const char* text;
        float number;
        int32_t readBack; // hundredths
    };
    const Case cases[] = {{"1.5", 1.5f, 150}, {"0.25", 0.25f, 25}, {" 2 ", 2.0f, 200}, {"-0.2", -0.2f, -20},
                          {"1e1", 10.0f, 1000}};
    // Covers the three gains and the three offsets. For an offset id the gain comparisons below
    // show that the gains stay as they were.
    for (int32_t id = 0x0102; id <= 0x0107; ++id)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << id << std::dec << " " << c.text);
            PARAM_ITEM item = ById(id);
            ASSERT_EQ(KX_ParamSetValue(h, &item, c.text, VALUE_STRING), RESULT_OK);
            const int32_t asText = Get(id);
            // Copied before the parameter is set again, since the state holds only the latest
            // gains.
            const double gains[] = {state->GainR, state->GainG, state->GainB};
            // Clears the value the text left, so a float set that did nothing could not pass as
            // equal.
            ASSERT_EQ(SetInt(id, 0), RESULT_OK);
            ASSERT_EQ(SetFloat(id, c.number), RESULT_OK);
            EXPECT_EQ(asText, Get(id));
            EXPECT_EQ(asText, c.readBack);
            EXPECT_DOUBLE_EQ(gains[0], state->GainR);
            EXPECT_DOUBLE_EQ(gains[1], state->GainG);
            EXPECT_DOUBLE_EQ(gains[2], state->GainB);
        }
}

TEST_F(ColourTest, ValuesThatCannotBeReadChangeNothing)
{
    // Starts from a gain that is not neutral, so a refused set that fell back to 1.0 or 0 would
    // show at the end.
    ASSERT_EQ(SetInt(0x0103, 150), RESULT_OK);
    for (float bad : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(SetFloat(0x0103, bad), RESULT_INVALID_PARAMETER);
    PARAM_ITEM item = ById(0x0103);
    EXPECT_EQ(KX_ParamSetValue(h, &item, "lots", VALUE_STRING), RESULT_INVALID_PARAMETER);
    const int32_t value = 200;
    // The number itself is good; the value type 4 is what gets refused.
    EXPECT_EQ(KX_ParamSetValue(h, &item, &value, 4), RESULT_INVALID_PARAMETER);
    // The reset reads its value too: given NaN it is refused and does not run, which the gain of
    // 1.5 below confirms.
    EXPECT_EQ(SetFloat(0x0109, NAN), RESULT_INVALID_PARAMETER);
    EXPECT_DOUBLE_EQ(state->GainR, 1.5);
    EXPECT_EQ(state->LutR[100], 150);
}

TEST_F(ColourTest, GainResetRestoresNeutralColoursButKeepsTheSwitch)
{
    ASSERT_EQ(SetInt(0x0103, 150), RESULT_OK);
    ASSERT_EQ(SetInt(0x0102, 80), RESULT_OK);
    ASSERT_EQ(SetInt(0x0104, 120), RESULT_OK);
    ASSERT_EQ(SetInt(0x0106, 20), RESULT_OK);
    ASSERT_EQ(SetInt(0x0100, 1), RESULT_OK);
    ASSERT_EQ(Command(0x0109), RESULT_OK);
    EXPECT_EQ(Get(0x0102), 100);
    EXPECT_EQ(Get(0x0103), 100);
    EXPECT_EQ(Get(0x0104), 100);
    // The OR of the three offsets is 0 only when each one is 0, negative values included.
    EXPECT_EQ(Get(0x0105) | Get(0x0106) | Get(0x0107), 0);
    EXPECT_TRUE(Identity(state->LutR) && Identity(state->LutG) && Identity(state->LutB));
    EXPECT_EQ(state->BayerEnable, 1u);
}

// A mosaic of one value per colour: sample (x, y) of phase `phase` (0 RG, 1 GB, 2 GR, 3 BG).
std::vector<uint8_t> Mosaic(uint32_t width, uint32_t height, int phase, uint8_t r, uint8_t g, uint8_t b)
{
    static const char kColours[4][5] = {"RGGB", "GBRG", "GRBG", "BGGR"};
    std::vector<uint8_t> out(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The strings list a 2 x 2 tile row by row, and the low bits of y and x pick the
            // entry. In phase 1, "GBRG", the sample at x = 0, y = 1 has index 2 and is red.
            const char c = kColours[phase][(y & 1) * 2 + (x & 1)];
            out[size_t(y) * width + x] = c == 'R' ? r : c == 'G' ? g : b;
        }
    return out;
}

// Widens 8-bit samples to little-endian 2-byte samples that reduce back to them, with low bits
// set that the reduction must drop.
std::vector<uint8_t> Widen(const std::vector<uint8_t>& samples, uint32_t shift)
{
    std::vector<uint8_t> out(samples.size() * 2);
    // Fills the bits below the sample with ones. With shift 4, sample 160 becomes 2575 (0x0A0F),
    // stored as 0x0F then 0x0A, and shifting right by 4 gives 160 again. A reduction that rounded
    // up instead of dropping these bits would give 161.
    const uint32_t low = (1u << shift) - 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t v = uint32_t(samples[i]) << shift | low;
        out[2 * i] = uint8_t(v);
        out[2 * i + 1] = uint8_t(v >> 8);
    }
    return out;
}

class WhiteBalanceTest : public ColourTest {
public:
    // Prepares what the next capture returns. A size left at 0 does not make the frame count as
    // short, while a size one byte below what the pixels need does. The frame info is cleared
    // first, so nothing stays from an earlier case.
    void Frame(uint32_t width, uint32_t height, uint32_t pixType, std::vector<uint8_t> pixels, uint32_t size = 0)
    {
        fake::Control& c = fake::Get();
        c.frame = FrameInfo{};
        c.frame.Width = width;
        c.frame.Height = height;
        c.frame.PixType = pixType;
        c.frame.Size = size;
        c.pixels = std::move(pixels);
    }
    // The gains the balance handed to the device, in order.
    std::vector<std::pair<int32_t, int32_t>> GainsSent()
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const fake::ParamCall& call : DeviceSaw(3))
            out.push_back({call.item.lParamID, call.value});
        return out;
    }
    // Expects the state that the refusal test sets before each row: switch off, red at 1.5 and
    // blue neutral. It also needs a Forget() before the balance, or older operations would count
    // as gains sent.
    void ExpectUnchanged()
    {
        EXPECT_EQ(state->BayerEnable, 0u);
        EXPECT_DOUBLE_EQ(state->GainR, 1.5);
        EXPECT_DOUBLE_EQ(state->GainB, 1.0);
        EXPECT_EQ(state->LutR[100], 150);
        EXPECT_TRUE(GainsSent().empty());
    }
};

TEST_F(WhiteBalanceTest, AGreyFrameGivesNeutralGains)
{
    // A red gain left over from before must be replaced by the balance, not multiplied into its
    // result.
    ASSERT_EQ(SetInt(0x0103, 150), RESULT_OK);
    Frame(32, 24, PIX_BAYRG8, std::vector<uint8_t>(32 * 24, 80));
    Forget();
    ASSERT_EQ(Command(0x0108), RESULT_OK);
    EXPECT_EQ(state->BayerEnable, 1u);
    EXPECT_EQ(Get(0x0103), 100);
    EXPECT_EQ(Get(0x0104), 100);
    EXPECT_TRUE(Identity(state->LutR) && Identity(state->LutB));
    const auto grabs = fake::Get().CallsOf(12);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].args[1], 0u);    // mode 0
    EXPECT_EQ(grabs[0].args[2], 1000u); // waits up to 1000 ms
    EXPECT_EQ(grabs[0].args[3], 1u);
    // The gains go to the device in hundredths, red first, then green, then blue.
    const std::vector<std::pair<int32_t, int32_t>> sent = {{0x0103, 100}, {0x0102, 100}, {0x0104, 100}};
    EXPECT_EQ(GainsSent(), sent);
}

TEST_F(WhiteBalanceTest, GainsBringRedAndBlueToGreenInEveryFormatAndPhase)
{
    struct Format {
        uint32_t pixType[4]; // by phase RG, GB, GR, BG
        uint32_t shift;      // 0: one byte per sample
    };
    const Format formats[] = {
        {{PIX_BAYRG8, PIX_BAYGB8, PIX_BAYGR8, PIX_BAYBG8}, 0},
        {{PIX_BAYRG10, PIX_BAYGB10, PIX_BAYGR10, PIX_BAYBG10}, 2},
        {{PIX_BAYRG12, PIX_BAYGB12, PIX_BAYGR12, PIX_BAYBG12}, 4},
        {{PIX_BAYRG16, PIX_BAYGB16, PIX_BAYGR16, PIX_BAYBG16}, 8},
    };
    const uint32_t w = 34, h8 = 20;
    for (const Format& format : formats)
        for (int phase = 0; phase < 4; ++phase) {
            SCOPED_TRACE(testing::Message() << std::hex << format.pixType[phase]);
            // The expected gains are the same in each round, so without this reset a balance that
            // did nothing would pass on the previous round's values.
            ASSERT_EQ(Command(0x0109), RESULT_OK);
            // Green 80 over red 40 gives a red gain of 2.0, read as 200; green 80 over blue 160
            // gives 0.5, read as 50. Entry 101 of the blue table is then 50.5, cut to 50.
            const std::vector<uint8_t> mosaic = Mosaic(w, h8, phase, 40, 80, 160);
            Frame(w, h8, format.pixType[phase], format.shift ? Widen(mosaic, format.shift) : mosaic);
            Forget();
            ASSERT_EQ(Command(0x0108), RESULT_OK);
            EXPECT_EQ(Get(0x0103), 200);
            EXPECT_EQ(Get(0x0102), 100);
            EXPECT_EQ(Get(0x0104), 50);
            EXPECT_EQ(state->LutR[100], 200);
            EXPECT_EQ(state->LutB[101], 50);
            const std::vector<std::pair<int32_t, int32_t>> sent = {{0x0103, 200}, {0x0102, 100}, {0x0104, 50}};
            EXPECT_EQ(GainsSent(), sent);
            // Deep samples are reduced in the device's own buffer before the demosaic.
            const std::vector<uint8_t>& buffer = fake::Get().pixels;
            // Compares only the first width * height bytes. A deep frame's buffer is twice that
            // long, and its reduced samples are packed at the front.
            EXPECT_EQ(std::memcmp(buffer.data(), mosaic.data(), mosaic.size()), 0);
        }
}

// The demosaic of the white balance, written out per pixel from its rule, for a reference.
void ReferenceSums(const std::vector<uint8_t>& s, uint32_t w, uint32_t h, int phase, double sums[3])
{
    static const char kColours[4][5] = {"RGGB", "GBRG", "GRBG", "BGGR"};
    auto at = [&](uint32_t x, uint32_t y) { return uint32_t(s[size_t(y) * w + x]); };
    auto colour = [&](uint32_t x, uint32_t y) { return kColours[phase][(y & 1) * 2 + (x & 1)]; };
    std::vector<uint32_t> bgr(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The last column and row have no neighbour beyond them, so they reuse the block
            // before: at width 37, x = 36 takes the block at 35. Both sizes must be at least 2, or
            // the subtraction would wrap.
            const uint32_t bx = x + 1 < w ? x : x - 1, by = y + 1 < h ? y : y - 1; // the block used
            uint32_t* p = &bgr[(size_t(y) * w + x) * 3];
            const char own = colour(bx, by);
            uint32_t r, g, b;
            if (own == 'G') {
                // Both greens of the block lie on one diagonal here; their mean rounds a half up,
                // so 3 and 4 give 4.
                g = (at(bx, by) + at(bx + 1, by + 1) + 1) / 2;
                const uint32_t beside = at(bx + 1, by), below = at(bx, by + 1);
                // On a green corner, the colour to its right tells whether red lies beside and
                // blue below, or the other way round.
                const bool redRow = colour(bx + 1, by) == 'R';
                r = redRow ? beside : below;
                b = redRow ? below : beside;
            } else {
                g = (at(bx + 1, by) + at(bx, by + 1) + 1) / 2;
                // On a red or blue corner the other of the two colours is diagonally opposite.
                r = own == 'R' ? at(bx, by) : at(bx + 1, by + 1);
                b = own == 'B' ? at(bx, by) : at(bx + 1, by + 1);
            }
            p[0] = b, p[1] = g, p[2] = r;
        }
    sums[0] = sums[1] = sums[2] = 0;
    // Pixels are stored blue, green, red, so sums[0] is blue and sums[2] is red.
    for (size_t i = 0; i < bgr.size(); ++i)
        sums[i % 3] += bgr[i];
}

TEST_F(WhiteBalanceTest, GainsFollowTheDemosaicOfAnIrregularFrame)
{
    const uint32_t w = 37, h8 = 19; // odd sizes: the last row and column are copies
    std::vector<uint8_t> samples(size_t(w) * h8);
    // A fixed seed makes the frame the same on each run. The unsigned arithmetic wraps by
    // definition, and the samples stay within 1..254.
    uint32_t seed = 12345;
    for (uint8_t& s : samples) {
        seed = seed * 1103515245u + 12345u;
        s = uint8_t(1 + (seed >> 16) % 254);
    }
    const uint32_t types[4] = {PIX_BAYRG8, PIX_BAYGB8, PIX_BAYGR8, PIX_BAYBG8};
    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(phase);
        Frame(w, h8, types[phase], samples);
        ASSERT_EQ(Command(0x0108), RESULT_OK);
        double sums[3];
        ReferenceSums(samples, w, h8, phase, sums);
        // An exact comparison: the balance keeps the full float ratio in the state and does not
        // round it to hundredths. Only the read-back is in hundredths.
        EXPECT_EQ(state->GainR, double(float(sums[1] / sums[2])));
        EXPECT_EQ(state->GainB, double(float(sums[1] / sums[0])));
        EXPECT_EQ(state->GainG, 1.0);
    }
    // Any other pixel format is taken as 8-bit samples of phase GR.
    Frame(w, h8, PIX_MONO8, samples);
    ASSERT_EQ(Command(0x0108), RESULT_OK);
    double sums[3];
    ReferenceSums(samples, w, h8, 2, sums);
    EXPECT_EQ(state->GainR, double(float(sums[1] / sums[2])));
}

TEST_F(WhiteBalanceTest, AFrameThatCannotBeBalancedChangesNothing)
{
    struct Row {
        const char* what;
        std::function<void(WhiteBalanceTest&)> frame;
        RESULT_CODE result;
    };
    // Each frame has one fault. The short frames miss the needed size by a single byte: 767 of 768
    // for 8-bit samples, 1535 of 1536 for two-byte ones. In the frames without one colour, that
    // colour's sum is 0, so a ratio would divide by zero or come out as 0.
    const Row rows[] = {
        {"capture times out", [](WhiteBalanceTest& t) {
             t.Frame(32, 24, PIX_BAYRG8, std::vector<uint8_t>(32 * 24, 80));
             fake::Get().results[12] = RESULT_TIMEOUT;
         }, RESULT_TIMEOUT},
        {"16 x 16", [](WhiteBalanceTest& t) { t.Frame(16, 16, PIX_BAYRG8, std::vector<uint8_t>(256, 80)); }, RESULT_FAILED},
        {"17 x 16", [](WhiteBalanceTest& t) { t.Frame(17, 16, PIX_BAYRG8, std::vector<uint8_t>(272, 80)); }, RESULT_FAILED},
        {"no buffer", [](WhiteBalanceTest& t) { t.Frame(32, 24, PIX_BAYRG8, {}); }, RESULT_FAILED},
        {"short 8-bit frame", [](WhiteBalanceTest& t) {
             t.Frame(32, 24, PIX_BAYRG8, std::vector<uint8_t>(32 * 24, 80), 32 * 24 - 1);
         }, RESULT_FAILED},
        {"short 12-bit frame", [](WhiteBalanceTest& t) {
             t.Frame(32, 24, PIX_BAYRG12, std::vector<uint8_t>(32 * 24 * 2, 0x55), 32 * 24 * 2 - 1);
         }, RESULT_FAILED},
        {"black frame", [](WhiteBalanceTest& t) { t.Frame(32, 24, PIX_BAYRG8, std::vector<uint8_t>(32 * 24, 0)); }, RESULT_FAILED},
        {"no red light", [](WhiteBalanceTest& t) { t.Frame(32, 24, PIX_BAYRG8, Mosaic(32, 24, 0, 0, 90, 90)); }, RESULT_FAILED},
        {"no blue light", [](WhiteBalanceTest& t) { t.Frame(32, 24, PIX_BAYBG8, Mosaic(32, 24, 3, 90, 90, 0)); }, RESULT_FAILED},
        {"no green light", [](WhiteBalanceTest& t) { t.Frame(32, 24, PIX_BAYGR8, Mosaic(32, 24, 2, 90, 0, 90)); }, RESULT_FAILED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Undoes the time-out that the first row leaves in the fake device, which would otherwise
        // decide the later rows as well.
        fake::Get().results[12] = RESULT_OK;
        ASSERT_EQ(Command(0x0109), RESULT_OK);
        // Needed besides the reset, which does not touch this switch.
        ASSERT_EQ(SetInt(0x0100, 0), RESULT_OK);
        ASSERT_EQ(SetInt(0x0103, 150), RESULT_OK);
        row.frame(*this);
        // A copy, because deep samples are reduced in place: a short 12-bit frame must be refused
        // before any of its samples is rewritten.
        const std::vector<uint8_t> before = fake::Get().pixels;
        Forget();
        EXPECT_EQ(Command(0x0108), row.result);
        ExpectUnchanged();
        EXPECT_EQ(fake::Get().pixels, before) << "a refused frame is not touched";
    }
}

} // namespace

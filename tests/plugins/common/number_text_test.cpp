// Numbers given as text: the one decimal reading the SDK library and both device plug-ins share,
// and the settings switches' leading integer.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "NumberText.h"

namespace {

using zkr::NumberText;

// For NotANumber and NonFinite the 0 in a row is only filler: the loop then checks that the output
// kept its starting value.
struct TextCase {
    const char* text;
    NumberText kind;
    double value; // for Number and TooLarge
};

// Underflow and overflow are told apart: "1e-400" is still a Number and gives 0, while "1e400" is
// TooLarge and gives a signed infinity. The word "inf" is NonFinite and writes nothing, so a
// caller can tell it from an overflow.
TEST(NumberText, DecimalWhateverTheTextLooksLike)
{
    const double inf = std::numeric_limits<double>::infinity();
    const TextCase cases[] = {
        {"01000", NumberText::Number, 1000},   // leading zeros are not octal
        {"0008", NumberText::Number, 8},
        {"1.5", NumberText::Number, 1.5},
        {" 42 \t\n", NumberText::Number, 42},
        {"+7", NumberText::Number, 7},
        {"-0.25", NumberText::Number, -0.25},
        {"1e3", NumberText::Number, 1000},
        {"2E-2", NumberText::Number, 0.02},
        {"010e1", NumberText::Number, 100},
        {".5", NumberText::Number, 0.5},
        {"5.", NumberText::Number, 5},
        {"1e-400", NumberText::Number, 0},            // below the smallest double
        {"0.000e999999999999", NumberText::Number, 0}, // a zero with any exponent
        {"1e400", NumberText::TooLarge, inf},
        {"-1e400", NumberText::TooLarge, -inf},
        {"123456789e305", NumberText::TooLarge, inf},
        {"0x10", NumberText::NotANumber, 0},  // no hexadecimal
        {"0X1p3", NumberText::NotANumber, 0},
        {"1,5", NumberText::NotANumber, 0},
        {"1 2", NumberText::NotANumber, 0},
        {"12abc", NumberText::NotANumber, 0},
        {"", NumberText::NotANumber, 0},
        {"   ", NumberText::NotANumber, 0},
        {"-", NumberText::NotANumber, 0},
        {".", NumberText::NotANumber, 0},
        {"1e", NumberText::NotANumber, 0},
        {"1e+", NumberText::NotANumber, 0},
        {"e5", NumberText::NotANumber, 0},
        {"--1", NumberText::NotANumber, 0},
        {"On", NumberText::NotANumber, 0},
        {"infx", NumberText::NotANumber, 0},
        {"nan(", NumberText::NotANumber, 0},
        {"inf", NumberText::NonFinite, 0},
        {"-Infinity", NumberText::NonFinite, 0},
        {" NaN ", NumberText::NonFinite, 0},
        {"nan(1)", NumberText::NonFinite, 0},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // No row expects -12345, so an untouched output cannot be mistaken for a written 0.
        double value = -12345;
        // The bound is larger than each literal's array, so the reader has to stop at the
        // terminator and not run on to 256.
        const NumberText kind = zkr::ReadNumberText(c.text, 256, value);
        EXPECT_EQ(int(kind), int(c.kind));
        // The comparison is exact: "2E-2" must give the very double the compiler makes of 0.02. It
        // also works for the infinities, whose difference would be NaN.
        if (c.kind == NumberText::Number || c.kind == NumberText::TooLarge)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, -12345) << "the value is left alone";
    }
}

// A text with no terminator within its bound is no number, and nothing past the bound is read
// (ASan reports an over-read of the exactly sized buffer).
TEST(NumberText, AnUnterminatedTextIsReadNoFurtherThanItsBound)
{
    const std::vector<char> digits(16, '7');
    double value = 0;
    EXPECT_EQ(int(zkr::ReadNumberText(digits.data(), digits.size(), value)), int(NumberText::NotANumber));
    std::vector<char> terminated(digits);
    // The size stays 16, now 15 digits and a terminator in the last byte allowed, so the bound
    // counts the terminator.
    terminated.back() = '\0';
    EXPECT_EQ(int(zkr::ReadNumberText(terminated.data(), terminated.size(), value)), int(NumberText::Number));
    // Fifteen sevens lie below 2^53, so a double holds the number exactly.
    EXPECT_EQ(value, 777777777777777.0);
}

// A program that set a locale whose decimal mark is a comma reads "1.5" as before.
TEST(NumberText, TheLocalePlaysNoPart)
{
    const char* const before = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because later setlocale calls may overwrite the string the query returned.
    const std::string saved = before ? before : "C";
    bool commaLocale = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // A locale that is not installed gives null and changes nothing; one that is accepted must
        // still prove to use a comma.
        if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            commaLocale = true;
            break;
        }
    }
    double value = 0;
    EXPECT_EQ(int(zkr::ReadNumberText("1.5", 256, value)), int(NumberText::Number));
    EXPECT_EQ(value, 1.5);
    // A reader that followed the locale, as strtod does, would take this as 1.5.
    EXPECT_EQ(int(zkr::ReadNumberText("1,5", 256, value)), int(NumberText::NotANumber));
    // The locale belongs to the whole process, so it is put back before the skip, which returns
    // from the test.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!commaLocale)
        GTEST_SKIP() << "no locale with a decimal comma is installed; read in the C locale only";
}

// Unlike ReadNumberText, this reading ignores what follows the integer: "1.9" gives 1 and "0x1"
// stops at the x with 0. Text without leading digits gives 0, and values out of range are clamped
// to the int32_t limits.
TEST(NumberText, SettingsReadTheirLeadingDecimalInteger)
{
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"1", 1},     {" 1", 1},   {"01", 1},    {"1abc", 1},  {"+1", 1},   {"-1", -1},
        {"0x1", 0},   {"abc", 0},  {"", 0},      {"1.9", 1},   {"010", 10},
        {"99999999999", std::numeric_limits<int32_t>::max()},
        {"-99999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zkr::ReadSettingNumber(c.text), c.value);
    }
}

} // namespace

/*
 * Tests the float text conversions. float_to_text formats a double, and single_to_double widens a
 * 32-bit single given as its bit pattern. text_to_double parses text and returns a status code,
 * and double_to_single narrows a double back to a bit pattern. The last test chains all four to
 * show a single survives the trip through text with its bits intact.
 */
#include "driver/commands/FloatText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Formats into a local buffer and copies the result into a string before the buffer goes out of
// scope.
std::string textOf(double v) {
    char out[kFloatTextSize];
    return float_to_text(&v, out);
}

// Copies the float's bytes to get its bit pattern without a pointer cast.
uint32_t singleOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

TEST(FloatText, DoublesToText) {
    // Plain notation covers 0.00001 up to 999999.0, and values outside that get an exponent form.
    // Zero of either sign prints 0, and infinities print as signed INF.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {999999.0, "999999.0"},
        {1000000.0, "1.0E+6"},
        {0.5, "0.5"},
        {0.00001, "0.00001"},
        {0.000001, "1.0E-6"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {1.5e300, "1.5E+300"},
        {2.5e-300, "2.5E-300"},
        {-1234567.0, "-1.234567E+6"},
        {std::numeric_limits<double>::infinity(), "+INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textOf(c.value), c.text) << c.value;
    }
}

TEST(FloatText, SingleWideningKeepsFifteenDigits) {
    double v = 0;
    single_to_double(singleOf(0.1f), &v);
    // Widening 0.1f exposes the single's rounding error, printed to fifteen significant digits.
    EXPECT_EQ(textOf(v), "0.100000001490116");
    single_to_double(0x7F800000u, &v);
    EXPECT_EQ(textOf(v), "+INF");
    single_to_double(0xFF800000u, &v);
    EXPECT_EQ(textOf(v), "-INF");
    single_to_double(0x80000000u, &v);
    EXPECT_EQ(textOf(v), "0");
    single_to_double(singleOf(-3.25f), &v);
    EXPECT_EQ(v, -3.25);
}

TEST(FloatText, TextToDouble) {
    // Status 0 is a clean parse: an f or F suffix and anything after a blank are ignored, but the
    // suffix needs a point or exponent before it, so 1f is refused. Status 1 means refused, and
    // -.5 is refused although .5 is accepted. Statuses 3 and 4 report overflow to signed infinity
    // and underflow to zero.
    struct Case {
        const char* text;
        int result;
        double value;
    } cases[] = {
        {"1.5", 0, 1.5},
        {"  -2e3", 0, -2000.0},
        {".5", 0, 0.5},
        {"5.", 0, 5.0},
        {"1.0f", 0, 1.0},
        {"1e5F", 0, 1e5},
        {"1.5 junk after", 0, 1.5},
        {"0.001", 0, 0.001},
        {"+7", 0, 7.0},
        {"12345678901234567890", 0, 12345678901234600000.0},
        {"1f", 1, 1.0},
        {"-.5", 1, 0.0},
        {"1e", 1, 1.0},
        {"abc", 1, 0.0},
        {"1.5x", 1, 1.5},
        {"1.0fz", 1, 1.0},
        {"", 1, 0.0},
        {"1e400", 3, std::numeric_limits<double>::infinity()},
        {"-1e400", 3, -std::numeric_limits<double>::infinity()},
        {"1e-400", 4, 0.0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(text_to_double(c.text, &v), c.result) << c.text;
        // After a refusal the value is not compared.
        if (c.result != 1) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(FloatText, NarrowingToSingle) {
    // Values beyond the single range narrow to signed infinity. 1e-40, which a single could hold
    // only as a subnormal, narrows to 0.
    struct Case {
        const char* text;
        uint32_t single;
    } cases[] = {
        {"3.4e38", singleOf(3.4e38f)},
        {"1e39", 0x7F800000u},
        {"-1e39", 0xFF800000u},
        {"1e-40", 0x00000000u},
        {"0.1", singleOf(0.1f)},
        {"-2.5", singleOf(-2.5f)},
        {"1", 0x3F800000u},
    };
    for (const Case& c : cases) {
        double v = 0;
        text_to_double(c.text, &v);
        // Seeded so a narrowing that fails to write its output would be caught.
        uint32_t single = 0x12345678;
        double_to_single(v, &single);
        EXPECT_EQ(single, c.single) << c.text;
    }
}

TEST(FloatText, RoundTripThroughTheTarget) {
    // The values span the range, including a tiny negative and a large one, and each must come
    // back with identical bits.
    for (float f : {1.0f, 0.1f, 3.14159f, -1e-20f, 6.5e10f, 1e30f}) {
        double wide = 0;
        single_to_double(singleOf(f), &wide);
        char text[kFloatTextSize];
        float_to_text(&wide, text);
        double back = 0;
        ASSERT_EQ(text_to_double(text, &back), 0) << text;
        uint32_t single = 0;
        double_to_single(back, &single);
        EXPECT_EQ(single, singleOf(f)) << text;
    }
}

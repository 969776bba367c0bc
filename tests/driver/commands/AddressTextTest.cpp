/*
 * Tests the address text conversions. str_to_addr reads a space prefix and a hex offset into a
 * 32-bit word whose top nibble holds the space, and addr_to_str prints it back. add_address and
 * subtract_address do arithmetic on such texts, and addr_to_hex and hex_to_addr handle plain hex
 * without a space.
 */
#include "driver/commands/AddressText.h"

#include <gtest/gtest.h>

#include <string>

TEST(AddressText, TextsToWordsAndBack) {
    // Offsets are cut to each space's width. R# and I# keep 12 bits (R#1234 becomes 0x234), N#
    // keeps 8, and bare numbers and unknown prefixes like Q# keep 28 bits in space 0. E# and N#
    // print back as C#.
    struct Case {
        const char* text;
        uint32_t word;
        const char* back;
    } cases[] = {
        {"c#1a2b", 0x00001A2B, "C#1A2B"},
        {"C#1A2B", 0x00001A2B, "C#1A2B"},
        {"X#FFFF", 0x1000FFFF, "X#FFFF"},
        {"R#1234", 0x20000234, "R#234"},
        {"R#5", 0x20000005, "R#05"},
        {"E#8000", 0x30008000, "C#8000"},
        {"N#1FF", 0x400000FF, "C#00FF"},
        {"12345", 0x00012345, "C#2345"},
        {"FFFFFFFF", 0x0FFFFFFF, "C#FFFF"},
        // Flash-controller registers are written with "I#" texts: they address the
        // register file, never program memory.
        {"I#FF8", 0x20000FF8, "R#FF8"},
        {"i#12FF8", 0x20000FF8, "R#FF8"},
        {"Q#10", 0x00000010, "C#0010"},
        {"C#", 0x00000000, "C#0000"},
        {"", 0x00000000, "C#0000"},
    };
    for (const Case& c : cases) {
        // Seeded with another value, so the check shows the output parameter is written and equals
        // the return.
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(str_to_addr(c.text, &word), c.word) << c.text;
        EXPECT_EQ(word, c.word) << c.text;
        char text[kAddressTextSize];
        EXPECT_STREQ(addr_to_str(word, text), c.back) << c.text;
    }
}

TEST(AddressText, ArithmeticKeepsOrCombinesSpaces) {
    struct Case {
        bool add;
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {true, "X#FFF0", "20", "X#0010"},     {false, "C#0000", "1", "C#FFFF"},
        {true, "X#0010", "R#0001", "C#0011"}, // spaces OR to EDATA, printed as CODE
        {true, "R#FFF", "1", "R#00"},         {false, "X#0010", "X#0001", "X#000F"},
    };
    for (const Case& c : cases) {
        char out[kAddressTextSize];
        const char* r = c.add ? add_address(out, c.a, c.b) : subtract_address(out, c.a, c.b);
        EXPECT_STREQ(r, c.result) << c.a << (c.add ? " + " : " - ") << c.b;
    }
}

TEST(AddressText, PlainHexForms) {
    char out[kAddressTextSize];
    EXPECT_STREQ(addr_to_hex(0x20000FF8, out), "20000FF8");
    uint32_t word = 0;
    EXPECT_EQ(hex_to_addr("fedcba98", &word), 0xFEDCBA98u);
    EXPECT_EQ(word, 0xFEDCBA98u);
    EXPECT_EQ(hex_to_addr("123456789", nullptr), 0xFFFFFFFFu) << "saturates like a 32-bit %lX";
    // Leading blanks and a 0x prefix are accepted, and -2 wraps to 0xFFFFFFFE.
    EXPECT_EQ(hex_to_addr("  0x1F", nullptr), 0x1Fu);
    EXPECT_EQ(hex_to_addr("-2", nullptr), 0xFFFFFFFEu);
}

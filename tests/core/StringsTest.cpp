/*
 * Tests the printf-style format and formatInto functions, the string helpers in Strings.h, number
 * parsing and the NyException family. formatError runs a call that should throw NyException,
 * checks the code, severity and source that formatting errors carry, and returns the exception's
 * message. If nothing is thrown, it returns a text naming the expected message, so the failing
 * comparison shows what was wanted.
 */
#include "core/shared/Strings.h"
#include "core/shared/NyException.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string formatError(const std::string& expected, const auto& call) {
    try {
        call();
    } catch (const NyException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getSeverity(), 2);
        EXPECT_EQ(e.getSource(), "");
        return e.getMessage();
    }
    // Reached only when the call did not throw.
    return "no exception (expected " + expected + ")";
}

} // namespace

TEST(Format, ProducesPrintfTextForKnownConversions) {
    // Precision 2 keeps "ab", and width 5 pads it on the left with three spaces.
    EXPECT_EQ(format("%5.2s|", "abc"), "   ab|");
    EXPECT_EQ(format("100%%"), "100%");
    EXPECT_EQ(format(""), "");
    EXPECT_EQ(format("%d/%i/%u", -5, 7, 4000000000u), "-5/7/4000000000");
    EXPECT_EQ(format("%02X ", 0xAu), "0A ");
    // %S and %C are accepted and print narrow arguments like %s and %c.
    EXPECT_EQ(format("%S and %C", "wide", 'x'), "wide and x");
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format("%-4s|", ""), "    |");
    // The * takes the width 6 from the argument list, giving four spaces before "42".
    EXPECT_EQ(format("%*d|", 6, 42), "    42|");
    EXPECT_EQ(format("%.3f", 1.5), "1.500");
    EXPECT_EQ(format("%#x", 255u), "0xff");
    // 70000 is cut to a 16-bit short: 70000 - 65536 = 4464.
    EXPECT_EQ(format("%hd", 70000), "4464");
    EXPECT_EQ(format("%c", 'Q'), "Q");
}

TEST(Format, LongIntegersAreThirtyTwoBitLikeOnTheOriginalPlatform) {
    // Callers pass 32-bit values to %lX and friends; the texts must not change with the
    // width of the platform's long.
    const uint32_t address = 0x1234;
    EXPECT_EQ(format("0x%06lX", address), "0x001234");
    EXPECT_EQ(format("%lx bytes", 0xFFFFFFFFu), "ffffffff bytes");
    // A 32-bit -1 prints as -1, so %ld reads a signed 32-bit value.
    EXPECT_EQ(format("%ld", static_cast<int32_t>(-1)), "-1");
    EXPECT_EQ(format("%lu", 0x80000000u), "2147483648");
    // A 64-bit long still comes out as its low 32 bits.
    EXPECT_EQ(format("%lX", 0x1FFFFFFFFL), "FFFFFFFF");
}

TEST(Format, RefusesUnknownOptions) {
    // A trailing or lone %, a dangling flag and the letters q and E all raise the same message.
    for (const char* fmt : {"%d%", "%q", "%E", "%", "%-"}) {
        EXPECT_EQ(formatError("Unknown formatting option", [&] { (void)format(fmt, 1); }),
                  "Unknown formatting option")
            << fmt;
    }
}

// %n is refused before anything is written, so the pointed-to int keeps 1234.
TEST(Format, NeverWritesThroughAnArgument) {
    int written = 1234;
    EXPECT_EQ(formatError("Unknown formatting option", [&] { (void)format("ab%n", &written); }),
              "Unknown formatting option");
    EXPECT_EQ(written, 1234);
}

TEST(Format, OutputLongerThanTheEstimateIsRefused) {
    // %f is estimated at precision + 312 and ignores its width.
    EXPECT_EQ(formatError("eeek!", [] { (void)format("%400.0f", 1.0); }), "eeek!");
    EXPECT_EQ(format("%312.0f", 1.0).size(), 312u) << "exactly the estimate is accepted";
}

TEST(Format, RefusesTheI64Prefix) {
    EXPECT_EQ(formatError("I64", [] { (void)format("%I64d", 1LL); }),
              "I64 only supported on X86 and ALPHA platforms");
}

// formatInto assigns the target only after formatting succeeds, and returns the new text.
TEST(Format, IntoLeavesTheTargetAloneOnFailure) {
    std::string out = "before";
    EXPECT_THROW(formatInto(out, "%q"), NyException);
    EXPECT_EQ(out, "before");
    EXPECT_EQ(formatInto(out, "%s-%d", "x", 3), "x-3");
    EXPECT_EQ(out, "x-3");
}

// split appends pieces to the existing vector. A run of delimiters counts as one break, and
// leading or trailing delimiters add no empty pieces. For example, "  a,,b " split on ", " gives
// "a" and "b". An empty delimiter set gives the whole text back.
TEST(Strings, SplitFollowsDelimiterRuns) {
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> pieces;
    } cases[] = {
        {"  a,,b ", ", ", {"a", "b"}}, {"", ",", {}},     {",,,", ",", {}}, {"abc", "", {"abc"}},
        {"a b", " ", {"a", "b"}},      {"x", ",", {"x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> pieces{"kept"};
        split(c.text, pieces, c.delimiters);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << "'" << c.text << "'";
    }
}

// Both \n and \r\n end a line, and a final break adds no empty line. Empty lines between breaks
// are kept. A lone \r is ordinary text, so "a\rb\r\r\n" is the single line "a\rb\r".
TEST(Strings, SplitLinesDropsLineBreaksOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"\n\r\n x \r\n", {"", "", " x "}},
        {"a\rb\r\r\n", {"a\rb\r"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitLines(c.text), c.lines) << "'" << c.text << "'";
    }
}

TEST(Strings, ReplaceAllRestartsFromTheBeginning) {
    std::string s = "aaa";
    // "aaa" goes to "aa" and then to "a", so a match formed by an earlier replacement is replaced
    // again.
    EXPECT_EQ(replaceAll(s, "aa", "a"), "a");
    std::string crlf = "a\n\rb\r\nc";
    // The placeholder lets both line-break orders become \r\n in three steps. "a\n\rb\r\nc"
    // becomes "aZZZxxYYb\r\nc", then "aZZZxxYYbZZZxxYYc", then "a\r\nb\r\nc".
    replaceAll(crlf, "\n\r", "ZZZxxYY");
    replaceAll(crlf, "\r\n", "ZZZxxYY");
    replaceAll(crlf, "ZZZxxYY", "\r\n");
    EXPECT_EQ(crlf, "a\r\nb\r\nc");
    std::string empty;
    EXPECT_EQ(replaceAll(empty, "a", "b"), "");
    std::string same = "abc";
    EXPECT_EQ(replaceAll(same, "", "x"), "abc");
    // A replacement holding the text to find is applied once per occurrence, not forever.
    std::string lines = "a\nb\n";
    // Although replacements are applied again, a replacement that contains the search text is
    // expanded only once per original occurrence.
    EXPECT_EQ(replaceAll(lines, "\n", "\r\n"), "a\r\nb\r\n");
    std::string wrap = "x";
    EXPECT_EQ(replaceAll(wrap, "x", "[x]"), "[x]");
}

TEST(Strings, TrimCutCaseAndConversions) {
    std::string s = "  x  ";
    EXPECT_EQ(trim(s, " "), "x");
    std::string only = "   ";
    EXPECT_EQ(trim(only, " "), "");
    std::string lr = "--a--";
    EXPECT_EQ(trimLeft(lr, "-"), "a--");
    EXPECT_EQ(trimRight(lr, "-"), "a");
    // leftString and rightString return the whole text when the count exceeds its length.
    EXPECT_EQ(leftString("abc", 5), "abc");
    EXPECT_EQ(rightString("abc", 5), "abc");
    EXPECT_EQ(rightString("abcdef", 2), "ef");
    EXPECT_EQ(leftString("abcdef", 2), "ab");
    EXPECT_EQ(fromInt(255, 16), "FF");
    // -1 in base 16 gives its 32-bit two's complement, "FFFFFFFF".
    EXPECT_EQ(fromInt(-1, 16), "FFFFFFFF");
    EXPECT_EQ(fromInt(-42, 10), "-42");
    // 0x7FFFFFFF in base 2 is 31 one bits.
    EXPECT_EQ(fromLong(0x7FFFFFFF, 2).size(), 31u);
    // In base 16 the 0x prefix is accepted. "junk" reads nothing and gives 0.
    EXPECT_EQ(toInt("0x1F", 16), 31);
    EXPECT_EQ(toInt("junk", 10), 0);
    EXPECT_EQ(toLong("-12", 10), -12);
    EXPECT_TRUE(toBool("TRUE"));
    // Only the word "true" reads as true, in any case. "1" does not.
    EXPECT_FALSE(toBool("1"));
    EXPECT_EQ(fromBool(false), "false");
    EXPECT_TRUE(equalsNoCase("ShowTrace", "SHOWTRACE"));
    EXPECT_LT(compareNoCase("abc", "ABD"), 0);
    EXPECT_GT(compareNoCase("abcd", "ABC"), 0);
    std::string words = " hello  wORLD";
    // Each word's first letter is raised and the rest lowered, so "wORLD" becomes "World". The
    // runs of spaces are kept.
    EXPECT_EQ(capitalizeWords(words), " Hello  World");
    std::string pad = "7";
    EXPECT_EQ(padLeft(pad, 3, '0'), "007");
    // padLeft changed pad in place to "007", so padRight pads that text to five characters.
    EXPECT_EQ(padRight(pad, 5, '.'), "007..");
    std::string r = "a-b-c";
    EXPECT_EQ(removeChar(r, '-'), "abc");
}

// toLong clamps to the 32-bit range whatever the width of long. For example, "80000000" in hex is
// 2147483648, so it becomes INT32_MAX, and "-80000001" becomes INT32_MIN. Leading blanks, a sign
// and a 0x prefix in base 16 are accepted, and reading stops at the first non-digit. Text with no
// digits gives 0. Base 0 chooses octal for a leading 0 ("017" is 15) and hex for 0x.
TEST(Strings, TextToNumberReadsLikeAThirtyTwoBitStrtol) {
    const struct {
        const char* text;
        int base;
        long expected;
    } cases[] = {
        {"7FFFFFFF", 16, INT32_MAX},
        {"80000000", 16, INT32_MAX},
        {"FFFFFFFF", 16, INT32_MAX},
        {"-80000000", 16, INT32_MIN},
        {"-80000001", 16, INT32_MIN},
        {"-7fffffff", 16, -INT32_MAX},
        {"2147483648", 10, INT32_MAX},
        {"-2147483648", 10, INT32_MIN},
        {"-2147483649", 10, INT32_MIN},
        // Beyond 64 bits as well.
        {"123456789012345678901234567890", 10, INT32_MAX},
        {"-FFFFFFFFFFFFFFFFFFFF", 16, INT32_MIN},
        {"", 10, 0},
        {"   ", 10, 0},
        {"-", 10, 0},
        {"x12", 10, 0},
        {"0x", 16, 0},
        {"  -0x1f", 16, -31},
        {" +42tail", 10, 42},
        {"017", 0, 15},
        {"0x10", 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        EXPECT_EQ(toLong(c.text, c.base), c.expected);
        // toInt agrees with toLong on every case, clamped ones included.
        EXPECT_EQ(toInt(c.text, c.base), static_cast<int>(c.expected));
    }
}

TEST(Exceptions, EqualityIgnoresSourceAndNullObjectMessage) {
    const NyException a(-1, 2, "one", "text");
    const NyException b(-1, 2, "two", "text");
    // a and b differ only in source and still compare equal. A different severity makes them
    // unequal.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, NyException(-1, 3, "one", "text"));
    // The ordering follows severity. (-2,1) is below (-1,2), but (-2,2) is not below (-1,2) even
    // though its code is lower.
    EXPECT_TRUE(NyException(-2, 1, "", "") < NyException(-1, 2, "", ""));
    EXPECT_FALSE(NyException(-2, 2, "", "") < NyException(-1, 2, "", ""));

    const NyNullObjectException broker("OutputBroker", "Core");
    // The message puts the object name in brackets, even when the name is empty. Severity is 3,
    // and the source is kept as given.
    EXPECT_EQ(broker.getMessage(), "Unable to instantiate object [OutputBroker].");
    EXPECT_EQ(broker.getSeverity(), 3);
    EXPECT_EQ(broker.getSource(), "Core");
    EXPECT_EQ(NyNullObjectException("", "Core").getMessage(), "Unable to instantiate object [].");
    const NyNullObjectException copy = broker;
    EXPECT_EQ(copy.getObjectName(), "OutputBroker");
    EXPECT_EQ(copy, broker);
    // Where the object names differ, one that is a prefix of the other orders first.
    EXPECT_TRUE(NyNullObjectException("Ab", "") < NyNullObjectException("Abc", ""));

    const ki::SimpleException invalid(-101, 2, "Invlide file object");
    EXPECT_EQ(invalid, ki::SimpleException(-101, 2, "Invlide file object"));
}

// Besides 0-9, a-f and A-F, the cases include each character just outside those ranges and a byte
// above 0x7F. All of these must give -1.
TEST(Strings, HexDigitsOfEitherCase) {
    const struct {
        char c;
        int expected;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},   {'A', 10}, {'F', 15},
                 {'g', -1}, {'G', -1}, {'x', -1},  {' ', -1},   {'/', -1}, {':', -1},
                 {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC1', -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.c));
        EXPECT_EQ(hexDigit(c.c), c.expected);
    }
}

// hexNumber skips spaces and tabs but not a newline. It accepts 0x or 0X, stops at the first
// non-hex character and leaves position just past what it consumed. With "0x" and no digits, it
// still moves past the prefix but reports no digits. A lone "0" counts as a digit. A minus sign is
// not accepted.
TEST(Strings, HexNumbersReadUpToTheFirstOtherCharacter) {
    const struct {
        const char* text;
        uint32_t expected;
        std::size_t end;
        bool digits;
    } cases[] = {
        {"", 0, 0, false},
        {" \t ", 0, 3, false},
        {"4000", 0x4000, 4, true},
        {"  0x1fE0 rest", 0x1FE0, 8, true},
        {"0X10", 0x10, 4, true},
        {"0x", 0, 2, false},
        {"0", 0, 1, true},
        {"0xg", 0, 2, false},
        {"ffg", 0xFF, 2, true},
        {"\n5", 0, 0, false},
        {"-5", 0, 0, false},
        // Wider values keep their low 32 bits.
        {"123456789", 0x23456789, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t position = 0;
        // digits is preset to the opposite of the expected value, so the check proves that every
        // call writes it.
        bool digits = !c.digits;
        EXPECT_EQ(hexNumber(c.text, position, digits), c.expected);
        EXPECT_EQ(position, c.end);
        EXPECT_EQ(digits, c.digits);
        // The overload without a position returns the same value.
        EXPECT_EQ(hexNumber(c.text), c.expected);
    }
    // Reading goes on from the position given: a range "lo-hi".
    std::size_t position = 0;
    bool digits = false;
    // The first read stops at the blank after "10". Starting at index 5 reads "2f" and leaves
    // position at the end, 7.
    EXPECT_EQ(hexNumber("10 - 2f", position, digits), 0x10u);
    position = 5;
    EXPECT_EQ(hexNumber("10 - 2f", position, digits), 0x2Fu);
    EXPECT_EQ(position, 7u);
}

// parseHexDigits accepts only text made of 1 to maxDigits hex digits, with no blanks, prefix or
// sign. On failure value keeps its preset 0x5A5A, and eight F digits fill all 32 bits.
TEST(Strings, HexDigitTextHasOnlyDigitsAndAtMostTheLimit) {
    const struct {
        const char* text;
        std::size_t maxDigits;
        bool ok;
        uint32_t expected;
    } cases[] = {
        {"7f", 2, true, 0x7F},     {"A", 2, true, 0xA}, {"0483", 4, true, 0x483},
        {"FFFF", 4, true, 0xFFFF}, {"", 2, false, 0},   {"100", 2, false, 0},
        {"12345", 4, false, 0},    {"1g", 2, false, 0}, {" 1", 2, false, 0},
        {"0x1", 4, false, 0},      {"-1", 2, false, 0}, {"FFFFFFFF", 8, true, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " within " + std::to_string(c.maxDigits));
        uint32_t value = 0x5A5A;
        EXPECT_EQ(parseHexDigits(c.text, c.maxDigits, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.expected : 0x5A5Au);
    }
}

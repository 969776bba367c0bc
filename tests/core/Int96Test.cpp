/*
 * Tests a 96-bit integer held as three 32-bit words (high, mid, low). It covers hex, decimal,
 * binary, IPv4 and MAC text, construction versus assignment, arithmetic that wraps modulo 2^96,
 * signed division, logical shifts, unsigned comparison, bit access counted from the top, and
 * narrowing conversions. The formatter helpers start from the text "stale", so a formatter that
 * appended instead of replacing would fail. Parse cases start from a sentinel value to show that
 * refused text leaves the target as it was. Decimal text is signed two's complement, while the
 * comparison operators are unsigned.
 */
#include "core/Int96.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

namespace {

// Sets the three words directly, bypassing constructors and assignment, so expected bit patterns
// do not depend on the sign-extension rules being tested.
Int96 words(uint32_t high, uint32_t mid, uint32_t low) {
    Int96 v;
    v.high = high;
    v.mid = mid;
    v.low = low;
    return v;
}

// kAllOnes is -1 as signed decimal and 2^96-1 unsigned; kMinNegative has only the top bit set,
// which makes it -2^95, the most negative value.
const Int96 kAllOnes = words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
const Int96 kMinNegative = words(0x80000000, 0, 0);

std::string hex(const Int96& v, bool fullWidth = false) {
    std::string out = "stale";
    formatHex(v, out, fullWidth);
    return out;
}

std::string decimal(const Int96& v) {
    std::string out = "stale";
    formatDecimal(v, out);
    return out;
}

} // namespace

// gtest finds this overload when printing a failed comparison, so mismatched values show as 24
// full-width hex digits.
void PrintTo(const Int96& v, std::ostream* os) {
    *os << hex(v, true);
}

// One value with its expected short hex (no leading zeros), 24-digit hex, signed decimal and short
// binary forms.
struct TextCase {
    Int96 value;
    const char* shortHex;
    const char* fullHex;
    const char* decimal;
    std::string binary; // short form; empty: not checked
};

TEST(Int96Text, WritesAndReadsEveryForm) {
    // Int96(-1) fills only the low word, because constructors do not sign-extend, so it prints as
    // 4294967295 and not as -1. words(1, 0, 5) is 2^64 + 5 = 18446744073709551621, and its binary
    // is a 1, then 61 zeros, then 101, which makes 65 digits.
    const TextCase cases[] = {
        {Int96(), "0", "000000000000000000000000", "0", "0"},
        {Int96(5), "5", "000000000000000000000005", "5", "101"},
        {Int96(-1), "FFFFFFFF", "0000000000000000FFFFFFFF", "4294967295",
         "11111111111111111111111111111111"},
        {words(0, 1, 0), "100000000", "000000000000000100000000", "4294967296",
         "100000000000000000000000000000000"},
        {words(1, 0, 5), "10000000000000005", "000000010000000000000005", "18446744073709551621",
         "1" + std::string(61, '0') + "101"},
        {words(0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), "7FFFFFFFFFFFFFFFFFFFFFFF",
         "7FFFFFFFFFFFFFFFFFFFFFFF", "39614081257132168796771975167", ""},
        {kMinNegative, "800000000000000000000000", "800000000000000000000000",
         "-39614081257132168796771975168", ""},
        {kAllOnes, "FFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFF", "-1", ""},
        {words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFF1), "FFFFFFFFFFFFFFFFFFFFFFF1",
         "FFFFFFFFFFFFFFFFFFFFFFF1", "-15", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.fullHex);
        EXPECT_EQ(hex(c.value), c.shortHex);
        EXPECT_EQ(hex(c.value, true), c.fullHex);
        EXPECT_EQ(decimal(c.value), c.decimal);

        Int96 read;
        ASSERT_TRUE(parseHex(c.shortHex, read));
        EXPECT_EQ(read, c.value);
        // Resetting to 77 between parses means a parser that returned true without writing would
        // be caught.
        read = 77;
        ASSERT_TRUE(parseHex(c.fullHex, read));
        EXPECT_EQ(read, c.value);
        read = 77;
        ASSERT_TRUE(parseDecimal(c.decimal, read));
        EXPECT_EQ(read, c.value);

        std::string full;
        // The full binary form always has 96 digits, so it round-trips every case, including the
        // large and negative ones whose short form is not checked.
        formatBinary(c.value, full, true);
        ASSERT_EQ(full.size(), 96u);
        read = 77;
        ASSERT_TRUE(parseBinary(full, read));
        EXPECT_EQ(read, c.value);
        if (!c.binary.empty()) {
            std::string shortForm;
            formatBinary(c.value, shortForm);
            EXPECT_EQ(shortForm, c.binary);
            // The short binary form is the full form with its leading zeros removed.
            EXPECT_EQ(full, std::string(96 - shortForm.size(), '0') + shortForm);
        }
    }
}

TEST(Int96Text, ReadersDropBlanksAndRefuseForeignText) {
    // One parser, its input, whether it should succeed, and the value expected afterwards; for
    // refused input that is the untouched starting value.
    struct ReadCase {
        bool (*parse)(const std::string&, Int96&);
        const char* text;
        bool ok;
        Int96 value;
    };
    const Int96 kUnchanged = words(0xAB, 0xCD, 0xEF);
    const std::string tooManyBits(97, '1');
    // Readers skip spaces anywhere but refuse tabs, a 0x prefix and foreign characters. Empty or
    // all-blank text, and a lone minus sign, read as zero and succeed. Hex allows at most 24
    // digits and binary at most 96. Decimal allows at most 29 digits, which is the length of
    // 2^96-1, so the 30-digit text is refused even though its value is 1. Decimal accepts -2^95 up
    // to 2^96-1, so -(2^95+1) is refused.
    const ReadCase cases[] = {
        {parseHex, "  1a 2B ", true, Int96(0x1A2B)},
        {parseHex, "", true, Int96()},
        {parseHex, "   ", true, Int96()},
        {parseHex, "0x10", false, kUnchanged},
        {parseHex, "\t10", false, kUnchanged},
        {parseHex, "1000000000000000000000000", false, kUnchanged}, // 25 digits
        {parseHex, "G", false, kUnchanged},
        {parseDecimal, "-", true, Int96()},
        {parseDecimal, " 1 2 ", true, Int96(12)},
        {parseDecimal, "79228162514264337593543950335", true, kAllOnes},
        // 2^96 and beyond do not fit: refused rather than wrapped.
        {parseDecimal, "79228162514264337593543950336", false, kUnchanged},
        {parseDecimal, "99999999999999999999999999999", false, kUnchanged},
        {parseDecimal, "-39614081257132168796771975169", false, kUnchanged},
        {parseDecimal, "000000000000000000000000000001", false, kUnchanged}, // 30 digits
        {parseDecimal, "+1", false, kUnchanged},
        {parseDecimal, "--1", false, kUnchanged},
        {parseDecimal, "1.5", false, kUnchanged},
        {parseDecimal, "1A", false, kUnchanged},
        {parseBinary, "1 0 1", true, Int96(5)},
        {parseBinary, "", true, Int96()},
        {parseBinary, "102", false, kUnchanged},
        {parseBinary, tooManyBits.c_str(), false, kUnchanged},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case starts at kUnchanged, so a refused parse that wrote part of its result would
        // fail.
        Int96 value = kUnchanged;
        EXPECT_EQ(c.parse(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(Int96Text, MemberReadersMatchTheFreeOnes) {
    Int96 v = 3;
    // The member readers write into the object itself; "-2" reads as all ones minus one, and the
    // refused binary text "2" leaves that value in place.
    EXPECT_TRUE(v.parseHexText("ff"));
    EXPECT_EQ(v, Int96(255));
    EXPECT_TRUE(v.parseDecimalText("-2"));
    EXPECT_EQ(v, kAllOnes - Int96(1));
    EXPECT_FALSE(v.parseBinaryText("2"));
    EXPECT_EQ(v, kAllOnes - Int96(1));
}

TEST(Int96Text, IpAddresses) {
    const Int96 kUnchanged = words(1, 2, 3);
    const struct {
        const char* text;
        bool ok;
        Int96 value;
    } cases[] = {
        {"192.168.0.1", true, Int96(0xC0A80001u)},
        {"0.0.0.0", true, Int96()},
        {"255.255.255.255", true, Int96(0xFFFFFFFFu)},
        {"1.2.3.", true, Int96(0x01020300u)},
        {"1. .3.4", true, Int96(0x01000304u)},
        {" 10 . 0 . 0 . 7 ", true, Int96(0x0A000007u)},
        {"1.2.3", false, kUnchanged},
        {"1.2.3.4.5", false, kUnchanged},
        {"1.2.3.256", false, kUnchanged},
        {"256.1.1.1", false, kUnchanged},
        {".1.2.3", false, kUnchanged},
        {"1..3.4", false, kUnchanged},
        {"1.-1.3.4", false, kUnchanged},
        {"1.x.3.4", false, kUnchanged},
        {"", false, kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Int96 value = kUnchanged;
        EXPECT_EQ(parseIpAddress(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }

    std::string text;
    formatIpAddress(Int96(0xC0A80001u), text);
    EXPECT_EQ(text, "192.168.0.1");
    // Only the low 32 bits are an address.
    formatIpAddress(words(7, 7, 0x0A000107), text);
    EXPECT_EQ(text, "10.0.1.7");
}

// MAC text is the low 48 bits as six colon-separated hex bytes, first byte highest. For words(9,
// 0xFFFF00E0, 0x4C68ABCD), the high word and the top 16 bits of mid are dropped, which leaves
// 00E04C68ABCD.
TEST(Int96Text, MacAddresses) {
    const Int96 mac(uint64_t{0x0A0B0C0D0E0F});
    std::string text;
    formatMacAddress(mac, text);
    EXPECT_EQ(text, "0A:0B:0C:0D:0E:0F");
    formatMacAddress(words(9, 0xFFFF00E0, 0x4C68ABCD), text);
    EXPECT_EQ(text, "00:E0:4C:68:AB:CD");

    // Lower-case digits and a trailing empty byte, read as 00, are accepted; five or seven bytes,
    // a byte above FF, an empty first or middle byte, and non-hex digits are refused.
    const Int96 kUnchanged = words(1, 2, 3);
    const struct {
        const char* text;
        bool ok;
        Int96 value;
    } cases[] = {
        {"0a:0b:0c:0d:0e:0f", true, mac},
        {"0A:0B:0C:0D:0E:", true, Int96(uint64_t{0x0A0B0C0D0E00})},
        {"ff:ff:ff:ff:ff:ff", true, Int96(uint64_t{0xFFFFFFFFFFFF})},
        {"0a:0b:0c:0d:0e", false, kUnchanged},
        {"0a:0b:0c:0d:0e:0f:10", false, kUnchanged},
        {"100:0b:0c:0d:0e:0f", false, kUnchanged},
        {"0a::0c:0d:0e:0f", false, kUnchanged},
        {":0a:0b:0c:0d:0e", false, kUnchanged},
        {"0g:0b:0c:0d:0e:0f", false, kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Int96 value = kUnchanged;
        EXPECT_EQ(parseMacAddress(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(Int96Construction, SignExtensionOnlyOnAssignment) {
    // Constructors zero-extend: each of these fills only mid and low from the bottom, and high
    // stays zero, whatever the source type or sign.
    EXPECT_EQ(Int96(-1), words(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(Int96(uint16_t{0xFFFF}), words(0, 0, 0xFFFF));
    EXPECT_EQ(Int96(0x80000000u), words(0, 0, 0x80000000));
    EXPECT_EQ(Int96(uint64_t{0x123456789ABCDEF0}), words(0, 0x12345678, 0x9ABCDEF0));

    Int96 v;
    // Assignment from a signed type sign-extends through all 96 bits: -1 becomes all ones and -2
    // ends in 0xFFFFFFFE. A positive int64 like 0x10000000000 splits into mid 0x100 and low 0.
    v = -1;
    EXPECT_EQ(v, kAllOnes);
    v = int16_t{-2};
    EXPECT_EQ(v, words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE));
    v = int64_t{-5};
    EXPECT_EQ(v, words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFB));
    v = int64_t{0x10000000000};
    EXPECT_EQ(v, words(0, 0x100, 0));
    v = 7;
    EXPECT_EQ(v, words(0, 0, 7));
}

TEST(Int96Arithmetic, CarriesAndBorrowsCrossWords) {
    // Carries and borrows pass between words and wrap at the top. In the last case, low 0x80000000
    // doubled carries 1 into mid, and mid's doubling carries 1 into high, giving words(1, 1, 0).
    EXPECT_EQ(words(0, 0, 0xFFFFFFFF) + Int96(1), words(0, 1, 0));
    EXPECT_EQ(words(0, 0xFFFFFFFF, 0xFFFFFFFF) + Int96(1), words(1, 0, 0));
    EXPECT_EQ(kAllOnes + Int96(1), Int96());
    EXPECT_EQ(Int96() - Int96(1), kAllOnes);
    EXPECT_EQ(words(1, 0, 0) - Int96(1), words(0, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(words(0, 0x80000000, 0x80000000) + words(0, 0x80000000, 0x80000000), words(1, 1, 0));

    Int96 v = words(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(v++, words(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(v, words(0, 1, 0));
    EXPECT_EQ(--v, words(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(v--, words(0, 0, 0xFFFFFFFF));
    EXPECT_EQ(++v, words(0, 0, 0xFFFFFFFF));
    // 2^(8n) - 1 built as the serial width mask is.
    Int96 mask = Int96(1);
    mask.shiftLeft(8 * 12);
    --mask;
    EXPECT_EQ(mask, kAllOnes);
}

TEST(Int96Arithmetic, MultiplicationKeepsTheLow96Bits) {
    // Products keep the low 96 bits. 2^32 * 2^32 = 2^64 = words(1, 0, 0); 2^64 * 2^32 = 2^96 wraps
    // to 0; all ones squared is (-1)(-1) = 1. Both operand orders and *= are checked.
    const struct {
        Int96 a, b, product;
    } cases[] = {
        {words(0, 1, 0), words(0, 1, 0), words(1, 0, 0)},
        {words(1, 0, 0), words(0, 1, 0), Int96()},
        {words(0x12345678, 0x9ABCDEF0, 0x12345678), words(0, 0xFEDCBA98, 0x76543210),
         words(0x358D2908, 0x938972D7, 0x0B88D780)},
        {words(0x89ABCDEF, 0x01234567, 0x89ABCDEF), words(0, 0x76543210, 0xFEDCBA98),
         words(0x2358D290, 0x9252C268, 0xAD05EBE8)},
        {words(0x12345678, 0x9ABCDEF0, 0x12345678), words(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFF9),
         words(0x8091A2B3, 0xC4D5E76F, 0x8091A2B8)},
        {kAllOnes, kAllOnes, Int96(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a * c.b, c.product);
        EXPECT_EQ(c.b * c.a, c.product);
        Int96 v = c.a;
        v *= c.b;
        EXPECT_EQ(v, c.product);
    }
    Int96 minusThree;
    minusThree = -3;
    // Two's-complement low bits are the same for signed and unsigned products, so -3 * 5 prints as
    // -15.
    EXPECT_EQ(decimal(minusThree * Int96(5)), "-15");
}

TEST(Int96Arithmetic, SignedDivision) {
    // Values are built by assignment, not construction, because only assignment sign-extends a
    // negative int64.
    const auto signedValue = [](int64_t n) {
        Int96 v;
        v = n;
        return v;
    };
    const Int96 big = words(0x3FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    const Int96 bigDivisor = words(0, 1, 0x23456789);
    const Int96 bigQuotient = words(0, 0x38400000, 0x212DC000);
    const Int96 bigRemainder = Int96(0x16443FFFu);
    Int96 minusBig = big;
    minusBig.negate();
    Int96 minusBigQuotient = bigQuotient;
    minusBigQuotient.negate();
    // The quotient truncates toward zero and is negative when exactly one operand is, while the
    // remainder in every case is that of the magnitudes: -7 / 2 gives -3 with remainder 1, not -1.
    // kMinNegative / -1 would be 2^95, which wraps back to kMinNegative.
    const struct {
        Int96 dividend, divisor, quotient, remainder;
    } cases[] = {
        {signedValue(-7), signedValue(2), signedValue(-3), Int96(1)},
        {signedValue(7), signedValue(-2), signedValue(-3), Int96(1)},
        {signedValue(-7), signedValue(-2), signedValue(3), Int96(1)},
        {signedValue(7), signedValue(2), signedValue(3), Int96(1)},
        {Int96(), signedValue(5), Int96(), Int96()},
        {big, bigDivisor, bigQuotient, bigRemainder},
        {minusBig, bigDivisor, minusBigQuotient, bigRemainder},
        {kMinNegative, signedValue(-1), kMinNegative, Int96()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(decimal(c.dividend) + " / " + decimal(c.divisor));
        // Outputs start at 99 so a divide that left them untouched would fail; the / and %
        // operators must agree with divide.
        Int96 q = 99;
        Int96 r = 99;
        ASSERT_TRUE(Int96::divide(c.dividend, c.divisor, q, r));
        EXPECT_EQ(q, c.quotient);
        EXPECT_EQ(r, c.remainder);
        EXPECT_EQ(c.dividend / c.divisor, c.quotient);
        EXPECT_EQ(c.dividend % c.divisor, c.remainder);
    }
}

TEST(Int96Arithmetic, ZeroDivisorIsRefused) {
    const Int96 dividend = words(1, 2, 3);
    Int96 q = 11;
    Int96 r = 12;
    // divide refuses a zero divisor by returning false and writes neither output.
    EXPECT_FALSE(Int96::divide(dividend, Int96(), q, r));
    EXPECT_EQ(q, Int96(11));
    EXPECT_EQ(r, Int96(12));
    // The operators answer as if the divisor took nothing: quotient 0, remainder the dividend.
    EXPECT_EQ(dividend / Int96(), Int96());
    EXPECT_EQ(dividend % Int96(), dividend);
    Int96 v = dividend;
    v /= Int96();
    EXPECT_TRUE(v.isZero());
}

// Shifts are logical and wrap nothing: bits moved past either end are lost.
TEST(Int96Arithmetic, ShiftsAreLogicalBothWays) {
    EXPECT_EQ(words(0, 0, 0x80000000) << 1, words(0, 1, 0));
    EXPECT_EQ(words(0, 0x80000000, 0) << 1, words(1, 0, 0));
    EXPECT_EQ(words(0x80000000, 0, 0) << 1, Int96());
    EXPECT_EQ(words(1, 0, 0) >> 1, words(0, 0x80000000, 0));
    // Logical: the sign bit is not copied.
    EXPECT_EQ(kAllOnes >> 95, Int96(1));
    EXPECT_EQ(kAllOnes << 95, kMinNegative);
    // A count of 96 or more in either direction, including INT_MIN and -96, clears the value.
    for (const int n : {96, 97, 200, INT_MAX, INT_MIN, -96}) {
        EXPECT_EQ(kAllOnes << n, Int96()) << n;
        EXPECT_EQ(kAllOnes >> n, Int96()) << n;
    }
    const Int96 v = words(0x12345678, 0x9ABCDEF0, 0x0FEDCBA9);
    // A negative count shifts the other way, so shifting left by -4 equals shifting right by 4.
    EXPECT_EQ(v << -4, v >> 4);
    EXPECT_EQ(v >> -4, v << 4);
    EXPECT_EQ(v << 4, words(0x23456789, 0xABCDEF00, 0xFEDCBA90));
    // Shifting right by 36 drops the low word and the low hex digit of mid: 123456789ABCDEF0
    // 0FEDCBA9 becomes 0x0123456789ABCDEF, split as mid 0x01234567 and low 0x89ABCDEF.
    EXPECT_EQ(v >> 36, words(0, 0x01234567, 0x89ABCDEF));
    Int96 w = v;
    w <<= 0;
    EXPECT_EQ(w, v);
    w >>= 64;
    EXPECT_EQ(w, Int96(0x12345678u));
}

TEST(Int96Compare, UnsignedWordByWord) {
    // Comparison is unsigned: all ones, -1 when signed, is greater than 1. The high word decides
    // first, then mid, then low.
    EXPECT_TRUE(kAllOnes > Int96(1));
    EXPECT_TRUE(words(1, 0, 0) > words(0, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_TRUE(words(0, 2, 0) > words(0, 1, 0xFFFFFFFF));
    EXPECT_TRUE(words(0, 1, 1) >= words(0, 1, 1));
    EXPECT_TRUE(words(0, 1, 1) <= words(0, 1, 2));
    EXPECT_TRUE(words(0, 1, 1) < words(0, 1, 2));
    EXPECT_FALSE(words(0, 1, 2) < words(0, 1, 2));
    EXPECT_TRUE(words(1, 2, 3) != words(1, 2, 4));
    EXPECT_TRUE(words(1, 2, 3) == words(1, 2, 3));
}

TEST(Int96Bits, PositionsCountFromTheTop) {
    Int96 v;
    // Bit position 0 is the top (sign) bit and 95 the lowest, so position 32 is the top bit of
    // mid.
    v.setBit(0, true);
    EXPECT_EQ(v, kMinNegative);
    EXPECT_TRUE(v.isNegative());
    v.setBit(32, true);
    v.setBit(95, true);
    EXPECT_EQ(v, words(0x80000000, 0x80000000, 1));
    EXPECT_TRUE(v.testBit(32));
    EXPECT_FALSE(v.testBit(33));
    v.setBit(0, false);
    EXPECT_FALSE(v.isNegative());
    // Outside the value: read as clear, never written.
    v.setBit(96, true);
    v.setBit(-1, true);
    EXPECT_EQ(v, words(0, 0x80000000, 1));
    EXPECT_FALSE(kAllOnes.testBit(96));
    EXPECT_FALSE(kAllOnes.testBit(-1));

    // The bitwise operators act on each word independently.
    EXPECT_EQ(~words(0xFFFF0000, 0, 0x0F0F0F0F), words(0x0000FFFF, 0xFFFFFFFF, 0xF0F0F0F0));
    EXPECT_EQ(words(0xF0, 0xFF, 0x0F) & words(0x3C, 0x0F, 0xFF), words(0x30, 0x0F, 0x0F));
    EXPECT_EQ(words(0xF0, 0xFF, 0x0F) | words(0x3C, 0x0F, 0xF0), words(0xFC, 0xFF, 0xFF));
    EXPECT_EQ(words(0xF0, 0xFF, 0x0F) ^ words(0x3C, 0x0F, 0xFF), words(0xCC, 0xF0, 0xF0));
}

TEST(Int96Conversions, WordsAndMagnitude) {
    const Int96 v = words(0x11111111, 0x22222222, 0xFFFFFFFE);
    // toInt and toUInt read only the low word, and toUInt64 reads mid and low. toAbsUInt64 gives
    // the low 64 bits of the magnitude: v has its top bit clear, so it equals toUInt64. -5 gives
    // 5, and kMinNegative's magnitude 2^95 has zero low 64 bits.
    EXPECT_EQ(v.toInt(), -2);
    EXPECT_EQ(v.toUInt(), 0xFFFFFFFEu);
    EXPECT_EQ(v.toUInt64(), 0x22222222FFFFFFFEull);
    EXPECT_EQ(v.toAbsUInt64(), 0x22222222FFFFFFFEull);
    Int96 minusFive;
    minusFive = -5;
    EXPECT_EQ(minusFive.toAbsUInt64(), 5u);
    EXPECT_EQ(kMinNegative.toAbsUInt64(), 0u);

    Int96 z = words(4, 5, 6);
    EXPECT_FALSE(z.isZero());
    z.clear();
    EXPECT_TRUE(z.isZero());
    // Negating zero stays zero, and negating kMinNegative wraps back to itself because +2^95 does
    // not fit.
    z.negate();
    EXPECT_TRUE(z.isZero());
    Int96 m = kMinNegative;
    m.negate();
    EXPECT_EQ(m, kMinNegative);

    Int96 copy;
    copy.assign(v);
    EXPECT_EQ(copy, v);
}

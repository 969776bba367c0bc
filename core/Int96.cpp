/*
 * Implements Int96 by widening its three words into one unsigned 128-bit value, doing the
 * arithmetic there and writing the low 96 bits back. toWide and assignWide connect the two forms.
 * magnitude supplies the unsigned absolute value that division and decimal output need. The free
 * operators and the format and parse functions forward to the members. IPv4 and MAC text is read
 * by splitParts, which parses each byte with the decimal or hexadecimal reader and packs the bytes
 * most significant first.
 */
#include "core/Int96.h"

#include "core/shared/Strings.h"

#include <algorithm>

namespace {

using U128 = unsigned __int128;

// The mask matters wherever a 128-bit result is used before assignWide. In magnitude, for example,
// ~wide sets bits 96 to 127, which must not reach the division.
constexpr U128 kMask96 = (static_cast<U128>(1) << 96) - 1;

U128 toWide(const Int96& v) {
    return static_cast<U128>(v.high) << 64 | static_cast<U128>(v.mid) << 32 | v.low;
}

// Each cast keeps 32 bits, so anything in wide above bit 95 is dropped.
Int96& assignWide(Int96& v, U128 wide) {
    v.high = static_cast<uint32_t>(wide >> 64);
    v.mid = static_cast<uint32_t>(wide >> 32);
    v.low = static_cast<uint32_t>(wide);
    return v;
}

// Magnitude of the two's complement pattern; 2^95 stays 2^95.
U128 magnitude(const Int96& v) {
    const U128 wide = toWide(v);
    // For -1, the pattern is 96 ones; inverting, adding 1 and masking gives 1. For the pattern
    // 2^95, the same steps give 2^95 back.
    return v.isNegative() ? (~wide + 1) & kMask96 : wide;
}

// Logical shift of a 96-bit value: left for a positive count, right for a negative one.
U128 shiftWide(U128 wide, int64_t bits) {
    // Besides emptying the value, this guard keeps the count below 128, where shifting a 128-bit
    // integer is undefined. Right shifts are logical, so 0xFFFFFFFF'FFFFFFFF'FFFFFFFF >> 4 gives
    // 0x0FFFFFFF'FFFFFFFF'FFFFFFFF.
    if (bits >= 96 || bits <= -96) {
        return 0;
    }
    return bits >= 0 ? (wide << bits) & kMask96 : wide >> -bits;
}

// Only the space character is removed; tabs and other white space stay and make the readers fail.
std::string withoutBlanks(const std::string& text) {
    std::string s = text;
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Splits text into count parts at separator: each of the first count - 1 parts ends at
// the next separator, which may not start the remaining text; the rest is the last part.
bool splitParts(const std::string& text, char separator, int count,
                bool (*parse)(const std::string&, Int96&), Int96& value) {
    U128 result = 0;
    std::size_t start = 0;
    for (int i = 0; i < count; ++i) {
        std::string part;
        if (i < count - 1) {
            const std::size_t pos = text.find(separator, start);
            // With "1..2.3", the second part starts at a separator and the text is refused.
            if (pos == std::string::npos || pos == start) {
                return false;
            }
            part = text.substr(start, pos - start);
            start = pos + 1;
        } else {
            part = text.substr(start);
        }
        Int96 byte;
        // The comparison is unsigned, so "-1" read by the decimal reader becomes 2^96 - 1 and is
        // refused like 256.
        if (!parse(part, byte) || byte > Int96(255)) {
            return false;
        }
        result = result << 8 | byte.low;
    }
    assignWide(value, result);
    return true;
}

} // namespace

Int96& Int96::operator=(int64_t value) {
    // Going through __int128 sign-extends, so -1 becomes 128 set bits and the mask leaves 96.
    return assignWide(*this, static_cast<U128>(static_cast<__int128>(value)) & kMask96);
}

Int96& Int96::operator+=(const Int96& other) {
    return assignWide(*this, (toWide(*this) + toWide(other)) & kMask96);
}

Int96& Int96::operator-=(const Int96& other) {
    return assignWide(*this, (toWide(*this) - toWide(other)) & kMask96);
}

Int96& Int96::operator*=(const Int96& other) {
    // The low 96 bits of the product are the same whether the patterns are read signed or
    // unsigned. Six 32x32 partial products; the others lie wholly above bit 95.
    const U128 ll = static_cast<U128>(low) * other.low;
    const U128 m = static_cast<U128>(mid) * other.low + static_cast<U128>(low) * other.mid;
    const U128 h = static_cast<U128>(high) * other.low + static_cast<U128>(mid) * other.mid +
                   static_cast<U128>(low) * other.high;
    // Unsigned 128-bit wraparound, e.g. when h << 64 exceeds 2^128, only discards bits above 127,
    // which the mask would drop anyway.
    return assignWide(*this, (ll + (m << 32) + (h << 64)) & kMask96);
}

bool Int96::divide(const Int96& dividend, const Int96& divisor, Int96& quotient, Int96& remainder) {
    if (divisor.isZero()) {
        return false;
    }
    const U128 a = magnitude(dividend);
    const U128 b = magnitude(divisor);
    // For -7 / 2: the magnitudes 7 and 2 give quotient 3 and remainder 1. The signs differ, so the
    // quotient becomes -3, while the remainder stays 1.
    assignWide(quotient, a / b);
    assignWide(remainder, a % b);
    if (dividend.isNegative() != divisor.isNegative()) {
        quotient.negate();
    }
    return true;
}

Int96& Int96::operator/=(const Int96& other) {
    Int96 quotient;
    Int96 remainder;
    if (!divide(*this, other, quotient, remainder)) {
        clear();
        return *this;
    }
    return *this = quotient;
}

Int96& Int96::operator%=(const Int96& other) {
    Int96 quotient;
    Int96 remainder;
    if (divide(*this, other, quotient, remainder)) {
        *this = remainder;
    }
    return *this;
}

// The bitwise operators act word by word and need no widening.
Int96& Int96::operator&=(const Int96& other) {
    high &= other.high;
    mid &= other.mid;
    low &= other.low;
    return *this;
}

Int96& Int96::operator|=(const Int96& other) {
    high |= other.high;
    mid |= other.mid;
    low |= other.low;
    return *this;
}

Int96& Int96::operator^=(const Int96& other) {
    high ^= other.high;
    mid ^= other.mid;
    low ^= other.low;
    return *this;
}

Int96& Int96::operator<<=(int bits) {
    return assignWide(*this, shiftWide(toWide(*this), bits));
}

Int96& Int96::operator>>=(int bits) {
    // The count is widened before negation so that negating INT_MIN cannot overflow an int.
    return assignWide(*this, shiftWide(toWide(*this), -static_cast<int64_t>(bits)));
}

Int96 Int96::operator++(int) {
    const Int96 before = *this;
    ++*this;
    return before;
}

Int96 Int96::operator--(int) {
    const Int96 before = *this;
    --*this;
    return before;
}

Int96 Int96::operator~() const {
    Int96 result = *this;
    result.high = ~high;
    result.mid = ~mid;
    result.low = ~low;
    return result;
}

Int96& Int96::negate() {
    return assignWide(*this, (~toWide(*this) + 1) & kMask96);
}

bool Int96::testBit(int position) const {
    if (position < 0 || position > 95) {
        return false;
    }
    // Position 95 reaches bit 0, so testBit(95) reads low & 1.
    return ((toWide(*this) >> (95 - position)) & 1) != 0;
}

void Int96::setBit(int position, bool value) {
    if (position < 0 || position > 95) {
        return;
    }
    const U128 bit = static_cast<U128>(1) << (95 - position);
    const U128 wide = toWide(*this);
    assignWide(*this, value ? wide | bit : wide & ~bit);
}

uint64_t Int96::toAbsUInt64() const {
    // The value is truncated to 64 bits. The magnitude of -2^95 is 2^95, whose low 64 bits are 0.
    return static_cast<uint64_t>(magnitude(*this));
}

void Int96::toHexString(std::string& out, bool fullWidth) const {
    if (fullWidth) {
        out = format("%08X%08X%08X", high, mid, low);
        return;
    }
    // Leading zeros are dropped only from the highest non-zero word; lower words are padded to 8
    // digits. With high 0, mid 1 and low 0xA, the result is "1" then "0000000A", giving
    // "10000000A". Negative values print as their unsigned pattern.
    out.clear();
    if (high != 0) {
        out += format("%X", high);
    }
    if (high != 0) {
        out += format("%08X", mid);
    } else if (mid != 0) {
        out += format("%X", mid);
    }
    out += (high != 0 || mid != 0) ? format("%08X", low) : format("%X", low);
}

void Int96::toDecimalString(std::string& out) const {
    // Unsigned division of the magnitude, so that -2^95 is written too.
    U128 rest = magnitude(*this);
    std::string digits;
    // Digits come out least significant first. For -10, the loop gives "01"; appending the sign
    // gives "01-", and the reversal yields "-10".
    do {
        digits += static_cast<char>('0' + static_cast<int>(rest % 10));
        rest /= 10;
    } while (rest != 0);
    if (isNegative()) {
        digits += '-';
    }
    out.assign(digits.rbegin(), digits.rend());
}

void Int96::toBinaryString(std::string& out, bool fullWidth) const {
    out.clear();
    // Bits are visited from bit 95 downwards. Without fullWidth, zeros are written only after the
    // first 1, so 5 gives "101".
    for (int position = 0; position < 96; ++position) {
        if (testBit(position)) {
            out += '1';
        } else if (fullWidth || !out.empty()) {
            out += '0';
        }
    }
    if (out.empty()) {
        out = "0";
    }
}

bool Int96::parseHexText(const std::string& text) {
    const std::string s = withoutBlanks(text);
    // Twenty-four hexadecimal digits fill 96 bits; blanks are not counted because they are removed
    // first.
    if (s.size() > 24) {
        return false;
    }
    U128 result = 0;
    for (const char c : s) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        result = result << 4 | static_cast<U128>(digit);
    }
    assignWide(*this, result);
    return true;
}

bool Int96::parseDecimalText(const std::string& text) {
    std::string s = withoutBlanks(text);
    // Only a leading minus is a sign; "+5" is refused. Because blanks go first, "- 5" reads as -5.
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) {
        s.erase(0, 1);
    }
    if (s.size() > 29) {
        return false;
    }
    // 29 digits stay below 2^97, so the sum cannot leave 128 bits.
    U128 result = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<U128>(c - '0');
    }
    // The negative limit is 2^95 because -2^95 is the lowest value the two's complement pattern
    // holds.
    const U128 limit = negative ? static_cast<U128>(1) << 95 : kMask96;
    if (result > limit) {
        return false;
    }
    // "-1" gives 1, then inverting, adding 1 and masking produces 96 set bits.
    assignWide(*this, negative ? (~result + 1) & kMask96 : result);
    return true;
}

bool Int96::parseBinaryText(const std::string& text) {
    const std::string s = withoutBlanks(text);
    if (s.size() > 96) {
        return false;
    }
    U128 result = 0;
    for (const char c : s) {
        if (c != '0' && c != '1') {
            return false;
        }
        result = result << 1 | static_cast<U128>(c - '0');
    }
    assignWide(*this, result);
    return true;
}

// Each free operator takes its left operand by value and returns that modified copy.
Int96 operator+(Int96 a, const Int96& b) {
    return a += b;
}
Int96 operator-(Int96 a, const Int96& b) {
    return a -= b;
}
Int96 operator*(Int96 a, const Int96& b) {
    return a *= b;
}
Int96 operator/(Int96 a, const Int96& b) {
    return a /= b;
}
Int96 operator%(Int96 a, const Int96& b) {
    return a %= b;
}
Int96 operator&(Int96 a, const Int96& b) {
    return a &= b;
}
Int96 operator|(Int96 a, const Int96& b) {
    return a |= b;
}
Int96 operator^(Int96 a, const Int96& b) {
    return a ^= b;
}
Int96 operator<<(Int96 a, int bits) {
    return a <<= bits;
}
Int96 operator>>(Int96 a, int bits) {
    return a >>= bits;
}

void formatHex(const Int96& value, std::string& out, bool fullWidth) {
    value.toHexString(out, fullWidth);
}

void formatDecimal(const Int96& value, std::string& out) {
    value.toDecimalString(out);
}

void formatBinary(const Int96& value, std::string& out, bool fullWidth) {
    value.toBinaryString(out, fullWidth);
}

void formatIpAddress(const Int96& value, std::string& out) {
    const uint32_t v = value.low;
    out = format("%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void formatMacAddress(const Int96& value, std::string& out) {
    const uint64_t v = value.toUInt64();
    out.clear();
    // Shifts 40, 32, 24, 16, 8 and 0 give six bytes, top first; bits above 47 are ignored.
    for (int shift = 40; shift >= 0; shift -= 8) {
        if (!out.empty()) {
            out += ':';
        }
        out += format("%02X", static_cast<unsigned>((v >> shift) & 0xFF));
    }
}

bool parseHex(const std::string& text, Int96& value) {
    return value.parseHexText(text);
}

bool parseDecimal(const std::string& text, Int96& value) {
    return value.parseDecimalText(text);
}

bool parseBinary(const std::string& text, Int96& value) {
    return value.parseBinaryText(text);
}

bool parseIpAddress(const std::string& text, Int96& value) {
    return splitParts(text, '.', 4, parseDecimal, value);
}

bool parseMacAddress(const std::string& text, Int96& value) {
    return splitParts(text, ':', 6, parseHex, value);
}

#pragma once

#include <compare>
#include <cstdint>
#include <string>

// A 96-bit integer of three 32-bit words, most significant first, so that a serial number
// of up to twelve bytes, an IPv4 address or a MAC address fits in one value. Arithmetic
// wraps modulo 2^96. Negation, multiplication, division and the decimal text read the
// pattern as two's complement; comparisons and shifts read it as unsigned.
//
// Bit positions for testBit/setBit count from the top: position 0 is bit 95.
class Int96 {
public:
    uint32_t high = 0;
    uint32_t mid = 0;
    uint32_t low = 0;

    Int96() = default;
    Int96(uint16_t value) : low(value) {}
    // No sign extension: Int96(-1) is 0xFFFFFFFF.
    Int96(int value) : low(static_cast<uint32_t>(value)) {}
    Int96(unsigned int value) : low(value) {}
    Int96(uint64_t value)
        : mid(static_cast<uint32_t>(value >> 32)), low(static_cast<uint32_t>(value)) {}
    Int96(const Int96&) = default;
    Int96& operator=(const Int96&) = default;

    // Assignment of a signed value sign-extends over all 96 bits.
    Int96& operator=(int16_t value) { return *this = static_cast<int64_t>(value); }
    Int96& operator=(int value) { return *this = static_cast<int64_t>(value); }
    Int96& operator=(int64_t value);

    Int96& assign(const Int96& other) { return *this = other; }

    Int96& operator+=(const Int96& other);
    Int96& operator-=(const Int96& other);
    Int96& operator*=(const Int96& other);
    Int96& operator/=(const Int96& other);
    Int96& operator%=(const Int96& other);
    Int96& operator&=(const Int96& other);
    Int96& operator|=(const Int96& other);
    Int96& operator^=(const Int96& other);
    Int96& operator<<=(int bits);
    Int96& operator>>=(int bits);
    Int96& operator++() { return *this += Int96(1); }
    Int96& operator--() { return *this -= Int96(1); }
    Int96 operator++(int);
    Int96 operator--(int);
    Int96 operator~() const;
    Int96& shiftLeft(int bits) { return *this <<= bits; }

    // Two's complement in place.
    Int96& negate();

    // Signed division of the patterns: the quotient is truncated towards zero and negated
    // when exactly one operand is negative; the remainder is that of the magnitudes and is
    // never negative. A zero divisor gives false and leaves quotient and remainder as they
    // were. The operators / and % give 0 and the dividend for a zero divisor.
    static bool divide(const Int96& dividend, const Int96& divisor, Int96& quotient,
                       Int96& remainder);

    // Unsigned, high word first.
    friend bool operator==(const Int96&, const Int96&) = default;
    friend std::strong_ordering operator<=>(const Int96&, const Int96&) = default;

    bool isZero() const { return high == 0 && mid == 0 && low == 0; }
    void clear() { high = mid = low = 0; }
    bool isNegative() const { return (high & 0x80000000u) != 0; }
    // Positions outside 0..95 read as clear and are not set.
    bool testBit(int position) const;
    void setBit(int position, bool value);

    int32_t toInt() const { return static_cast<int32_t>(low); }
    uint32_t toUInt() const { return low; }
    uint64_t toUInt64() const { return static_cast<uint64_t>(mid) << 32 | low; }
    // The low 64 bits of the magnitude.
    uint64_t toAbsUInt64() const;

    // Writers replace out. Readers give true and store the value, or false and leave the
    // value as it was. Hexadecimal, decimal and binary readers drop every blank first.
    void toHexString(std::string& out, bool fullWidth = false) const;
    void toDecimalString(std::string& out) const;
    void toBinaryString(std::string& out, bool fullWidth = false) const;
    bool parseHexText(const std::string& text);
    // Accepts 0 to 2^96 - 1 and, with a minus sign, magnitudes up to 2^95; larger numbers
    // do not fit and are refused.
    bool parseDecimalText(const std::string& text);
    bool parseBinaryText(const std::string& text);
};

Int96 operator+(Int96 a, const Int96& b);
Int96 operator-(Int96 a, const Int96& b);
Int96 operator*(Int96 a, const Int96& b);
Int96 operator/(Int96 a, const Int96& b);
Int96 operator%(Int96 a, const Int96& b);
Int96 operator&(Int96 a, const Int96& b);
Int96 operator|(Int96 a, const Int96& b);
Int96 operator^(Int96 a, const Int96& b);
Int96 operator<<(Int96 a, int bits);
Int96 operator>>(Int96 a, int bits);

void formatHex(const Int96& value, std::string& out, bool fullWidth = false);
void formatDecimal(const Int96& value, std::string& out);
void formatBinary(const Int96& value, std::string& out, bool fullWidth = false);
// The low 32 bits as four decimal bytes joined by ".".
void formatIpAddress(const Int96& value, std::string& out);
// The low 48 bits as six two-digit upper-case hexadecimal bytes joined by ":".
void formatMacAddress(const Int96& value, std::string& out);

bool parseHex(const std::string& text, Int96& value);
bool parseDecimal(const std::string& text, Int96& value);
bool parseBinary(const std::string& text, Int96& value);
bool parseIpAddress(const std::string& text, Int96& value);
bool parseMacAddress(const std::string& text, Int96& value);

/*
 * Converts decimal text to doubles and back, and single-precision bit patterns to doubles and
 * back, by hand. text_to_double runs a table-driven state machine over the characters. It keeps up
 * to 15 significant digits and a decimal exponent, then scales by a product of powers of ten from
 * a binary-split table. float_to_text scales a value so its integer part has about 17 digits,
 * takes that integer, rounds it to 15 digits and chooses plain or E notation. It builds its scale
 * factors by calling text_to_double on "1e<k>" texts.
 */
#include "driver/commands/FloatText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Entry i is 10 to the power 2^i, so each exponent up to 308 is a product of at most nine entries.
constexpr double kPowersOfTen[] = {1e1, 1e2, 1e4, 1e8, 1e16, 1e32, 1e64, 1e128, 1e256};

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double doubleOf(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// 10^n for 0 <= n <= 308, as the product of the table entries for the set bits of n.
double powerOfTen(int n) {
    double p = 1.0;
    // Example: for n = 13 (binary 1101), p = 1e1 × 1e4 × 1e8.
    for (int bit = 0; n != 0 && bit < 9; ++bit, n >>= 1) {
        if (n & 1) {
            p *= kPowersOfTen[bit];
        }
    }
    return p;
}

// Truncation toward zero; 0 when the magnitude is 2^31 or more, or below 1.
int double_to_int(double v) {
    // The negated comparison also sends NaN to 0.
    if (!(std::fabs(v) < 2147483648.0) || std::fabs(v) < 1.0) {
        return 0;
    }
    return static_cast<int>(v);
}

// OTHER has no column in the transition table; the caller stops before looking it up.
enum CharClass { DIGIT, SIGN, POINT, EXPONENT, SUFFIX, BLANK, END, OTHER };

CharClass classify(char c) {
    if (c >= '0' && c <= '9') {
        return DIGIT;
    }
    switch (c) {
    case '+':
    case '-':
        return SIGN;
    case '.':
        return POINT;
    case 'E':
    case 'e':
        return EXPONENT;
    case 'F':
    case 'f':
    case 'L':
    case 'l':
        return SUFFIX;
    case ' ':
    case '\t':
        return BLANK;
    case '\0':
        return END;
    default:
        return OTHER;
    }
}

// Both are negative so they cannot be mistaken for the state numbers 0 to 7.
constexpr int kError = -1;
constexpr int kDone = -2;

// Next state by state (rows) and character class (columns DIGIT..END).
constexpr int kTransitions[8][7] = {
    /* 0 start          */ {2, 1, 3, kError, kError, 0, kError},
    /* 1 mantissa sign  */ {2, kError, kError, kError, kError, kError, kError},
    /* 2 integer digits */ {2, kError, 3, 4, kError, kDone, kDone},
    /* 3 fraction       */ {3, kError, kError, 4, 7, kDone, kDone},
    /* 4 exponent mark  */ {6, 5, kError, kError, kError, kError, kError},
    /* 5 exponent sign  */ {6, kError, kError, kError, kError, kError, kError},
    /* 6 exponent digits*/ {6, kError, kError, kError, 7, kDone, kDone},
    /* 7 after suffix   */ {kDone, kDone, kDone, kDone, kDone, kDone, kDone},
};

// Accumulates at most 15 significant digits exactly; the 16th rounds.
struct DigitAccumulator {
    int64_t value = 0;
    int count = 0;
    bool rounded = false;

    // Returns true when the digit was accumulated.
    bool accumulate_digit(int digit) {
        // Past 15 digits only the 16th counts, for rounding. Later digits are dropped, and the
        // caller decides whether they move the exponent.
        if (count < 15) {
            value = value * 10 + digit;
            ++count;
            return true;
        }
        if (count == 15 && !rounded) {
            rounded = true;
            if (digit >= 5) {
                ++value;
            }
        }
        return false;
    }
};

} // namespace

void single_to_double(uint32_t single, double* out) {
    // Example: 1.0f is 0x3F800000. Its exponent 127 becomes 1023 and its fraction 0, which is 1.0.
    const uint64_t sign = static_cast<uint64_t>(single >> 31) << 63;
    const uint32_t exponent = (single >> 23) & 0xFF;
    const uint64_t fraction = single & 0x7FFFFF;
    // Zero keeps its sign bit: 0x80000000 becomes -0.0.
    if (exponent == 0 && fraction == 0) {
        *out = doubleOf(sign);
        return;
    }
    if (exponent == 255 && fraction == 0) {
        *out = doubleOf(sign | 0x7FF0000000000000ull);
        return;
    }
    // Every other pattern, subnormals and NaNs included, is widened as 1.f x 2^(e-127).
    const uint64_t e = static_cast<uint64_t>(exponent) - 127 + 1023;
    *out = doubleOf(sign | (e << 52) | (fraction << 29));
}

void double_to_single(double value, uint32_t* out) {
    const uint64_t b = bitsOf(value);
    const uint32_t sign = static_cast<uint32_t>(b >> 63) << 31;
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        *out = sign;
        return;
    }
    // Magnitudes of 2^129 or more become an infinity of the same sign.
    if (std::isinf(magnitude) || magnitude >= 0x1p129) {
        *out = sign | 0x7F800000u;
        return;
    }
    // NaN fails every comparison above, so it arrives here and becomes the pattern 0x7FC00000 with
    // its sign. Magnitudes below 2^-127 become a signed zero.
    if (magnitude < 0x1p-127 || std::isnan(magnitude)) {
        *out = std::isnan(magnitude) ? (sign | 0x7FC00000u) : sign;
        return;
    }
    int exponent = static_cast<int>((b >> 52) & 0x7FF) - 1023;
    // These are the top 23 of the 52 fraction bits; bit 28 is the highest bit dropped.
    uint64_t fraction = (b & 0xFFFFFFFFFFFFFull) >> 29;
    if ((b >> 28) & 1) { // first dropped bit: a half rounds away from zero
        ++fraction;
        // A carry out of 23 bits moves to the next power of two: 0x7FFFFF + 1 gives fraction 0
        // with the exponent raised by one.
        if (fraction > 0x7FFFFF) {
            fraction = 0;
            ++exponent;
        }
    }
    // Adding 127 gives the single-precision bias, and the 8-bit mask keeps the field in its place.
    const uint32_t field = static_cast<uint32_t>(exponent + 127) & 0xFF;
    *out = sign | (field << 23) | static_cast<uint32_t>(fraction);
}

// Returns TEXT_CONVERTED, TEXT_NOT_A_NUMBER or one of the exponent range codes. On an error, *out
// holds the mantissa if an 'e' or a suffix had already been reached, and 0 otherwise.
int text_to_double(const char* text, double* out) {
    double value = 0.0;
    bool negative = false;
    bool negativeExponent = false;
    int decimalExponent = 0;
    DigitAccumulator mantissa;
    DigitAccumulator exponentDigits;
    bool converted = false;
    int state = 0;
    const char* p = text ? text : "";

    // The mantissa is converted only once: at the first 'e', at a suffix, or at the end.
    const auto convert = [&] {
        if (!converted) {
            value = static_cast<double>(mantissa.value); // digits_to_double
            if (negative) {
                value = -value;
            }
            converted = true;
        }
    };

    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Every character above 'l' is OTHER, the same answer classify would give for it.
        const CharClass cls = c > 'l' ? OTHER : classify(static_cast<char>(c));
        if (cls == OTHER) {
            state = kError;
            break;
        }
        // A suffix is accepted only after a '.' or after exponent digits: "1.5f" and "1e3f" are
        // read, while "15f" is an error. A blank ends the number without looking further, so "1 x"
        // reads as 1.
        const int next = kTransitions[state][cls];
        if (next == kError || next == kDone) {
            state = next;
            break;
        }
        const int digit = c - '0';
        switch (next) {
        case 1:
            negative = c == '-';
            break;
        case 2: // integer digit
            // Leading zeros add neither a digit nor an exponent step: "007" keeps count 0 until
            // the 7.
            if (mantissa.count == 0 && digit == 0) {
                break; // leading zero
            }
            // Integer digits beyond the 15 kept still scale the value: each dropped digit adds 1
            // to the decimal exponent.
            if (!mantissa.accumulate_digit(digit)) {
                ++decimalExponent;
            }
            break;
        case 3: // '.' or fraction digit
            if (cls == DIGIT) {
                // Each fraction digit that is kept, and each zero before the first significant
                // digit, lowers the exponent by one; dropped digits change nothing. Example:
                // "0.05" ends with mantissa 5 and exponent -2.
                if (mantissa.count == 0 && digit == 0) {
                    --decimalExponent;
                } else if (mantissa.accumulate_digit(digit)) {
                    --decimalExponent;
                }
            }
            break;
        case 4:
        case 7:
            convert();
            break;
        case 5:
            negativeExponent = c == '-';
            break;
        case 6:
            // Exponent digits use the same 15-digit accumulator, so a 16th digit may round them.
            exponentDigits.accumulate_digit(digit);
            break;
        default:
            break;
        }
        state = next;
    }
    if (state == kError) {
        *out = value; // what was converted before the error, if anything
        return TEXT_NOT_A_NUMBER;
    }
    convert();

    const int64_t e = exponentDigits.value;
    int64_t exponent = decimalExponent + (negativeExponent ? -e : e);
    int result = TEXT_CONVERTED;
    // Zero needs no scaling and stays zero even for "0e999", which is read as TEXT_CONVERTED.
    if (value != 0.0 && exponent != 0) {
        // The limits apply to the combined exponent before any scaling. "1e309" gives infinity and
        // TEXT_EXPONENT_TOO_LARGE, while "12e307" is 12 multiplied by 1e307.
        if (exponent > 308) {
            value = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
            result = TEXT_EXPONENT_TOO_LARGE;
        } else if (exponent < -308) {
            value = 0.0;
            result = TEXT_EXPONENT_TOO_SMALL;
        } else if (exponent > 0) {
            value *= powerOfTen(static_cast<int>(exponent));
        } else {
            value /= powerOfTen(static_cast<int>(-exponent));
        }
    }
    *out = value;
    return result;
}

// Writes "0" for either zero, "+INF" or "-INF" for the infinities, and otherwise at most
// kFloatTextSize - 1 characters.
char* float_to_text(const double* valuePtr, char* out) {
    double value = *valuePtr;
    if (value == 0.0) {
        std::strcpy(out, "0");
        return out;
    }
    if (std::isinf(value)) {
        std::strcpy(out, value > 0 ? "+INF" : "-INF");
        return out;
    }
    const bool negative = value < 0;
    value = std::fabs(value);

    // Scale so that the integer part has 17 to 18 decimal digits.
    const int biased = static_cast<int>((bitsOf(value) >> 52) & 0x7FF);
    // 3.321928095 is log2 of 10, so k is the power of ten that lifts the value to about 17 digits.
    // Example: for 1.0 the biased exponent is 1023, (1080.5 - 1023) / 3.32 gives k = 17, and the
    // value becomes 1e17.
    int k = double_to_int((1075 + 5.5 - biased) / 3.321928095);
    if (k != 0) {
        // Above 307, 10^k is not a finite double, so k is made even and applied as two equal half
        // powers. A subnormal value with k = 325, for example, is multiplied by 1e163 twice.
        if (k > 307) {
            if (k % 2 != 0) {
                ++k;
            }
            double half;
            text_to_double(("1e" + std::to_string(k / 2)).c_str(), &half);
            value = value * half * half;
        } else {
            double scale;
            text_to_double(("1e" + std::to_string(k)).c_str(), &scale);
            value *= scale;
        }
    }
    // The original value is now the scaled number times 10^exponent.
    int exponent = -k;

    const uint64_t b = bitsOf(value);
    const int binaryExponent = static_cast<int>((b >> 52) & 0x7FF) - 1023;
    // Restoring the hidden bit gives the 53-bit significand. Shifting it left by the unbiased
    // exponent minus 52 yields the scaled value's integer part.
    uint64_t significand = (b & 0xFFFFFFFFFFFFFull) | (1ull << 52);
    if (binaryExponent - 52 > 0) {
        significand <<= (binaryExponent - 52);
    }
    std::string digits = std::to_string(significand);

    if (digits.size() > 15) {
        const std::size_t dropped = digits.size() - 15;
        // Only the 16th digit decides the rounding. A carry through fifteen nines gives "1"
        // followed by fifteen zeros, and the trimming below moves those zeros into the exponent.
        const bool roundUp = digits[15] >= '5';
        digits.resize(15);
        exponent += static_cast<int>(dropped);
        if (roundUp) {
            int i = 14;
            for (; i >= 0; --i) {
                if (digits[static_cast<std::size_t>(i)] == '9') {
                    digits[static_cast<std::size_t>(i)] = '0';
                } else {
                    ++digits[static_cast<std::size_t>(i)];
                    break;
                }
            }
            if (i < 0) {
                digits = "1" + std::string(15, '0');
            }
        }
    }
    // Trailing zeros move into the exponent: "1500" at exponent 0 becomes "15" at exponent 2.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }

    const int n = static_cast<int>(digits.size());
    const int x = exponent;
    const int p = x + n;
    std::string text = negative ? "-" : "";
    // p is the number of digits before the decimal point. E notation is used when p is above 6 or
    // below -4: 1234567 gives "1.234567E+6", while 0.0001 gives "0.0001".
    if (p > 6 || p < -4) {
        text += digits[0];
        text += '.';
        // A single digit gets ".0", so 1e10 is written "1.0E+10".
        text += n == 1 ? std::string("0") : digits.substr(1);
        text += 'E';
        text += p - 1 < 0 ? '-' : '+';
        text += std::to_string(p - 1 < 0 ? 1 - p : p - 1);
    } else if (p > 0 && x < 0) {
        text += digits.substr(0, static_cast<std::size_t>(p)) + "." +
                digits.substr(static_cast<std::size_t>(p));
    } else if (p > 0) {
        // Whole numbers end in ".0": digits "15" at exponent 2 give "1500.0".
        text += digits + std::string(static_cast<std::size_t>(x), '0') + ".0";
    } else {
        text += "0." + std::string(static_cast<std::size_t>(-p), '0') + digits;
    }
    // Longer texts are cut to kFloatTextSize - 1 characters, and the output is always terminated.
    std::strncpy(out, text.c_str(), kFloatTextSize - 1);
    out[kFloatTextSize - 1] = '\0';
    return out;
}

/*
 * Converts between address texts and address words. str_to_addr takes the space from the letter
 * before "#", masks the offset to that space's width and ORs in the space bits. addr_to_str writes
 * a word back as XRAM, RDATA or default CODE text. Sums and differences parse both texts, combine
 * the words and format the result. read_hex32 is the number reader that every parser here shares.
 */
#include "driver/commands/AddressText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// One space letter, with the space bits it sets and the widest offset that space keeps.
struct SpaceInfo {
    char letter;
    uint32_t bits;
    uint32_t mask;
};

// "I" addresses the register file (RDATA): the flash engine writes flash-controller
// registers with "I#" texts, and those writes must never land in program memory.
constexpr SpaceInfo kSpaces[] = {
    {'C', kSpaceCode, 0xFFFF},  {'X', kSpaceXram, 0xFFFF}, {'R', kSpaceRdata, 0xFFF},
    {'E', kSpaceEdata, 0xFFFF}, {'N', kSpaceNvds, 0xFF},   {'I', kSpaceRdata, 0xFFF},
};

} // namespace

bool read_hex32(const char* text, uint32_t* out) {
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // "0x" is skipped only when a hex digit follows it, so "0xZ" reads the leading 0 and stops at
    // the 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
    }
    uint64_t value = 0;
    bool any = false;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        any = true;
        const int c = std::toupper(static_cast<unsigned char>(*p));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        if (value > 0xFFFFFFFFull) {
            value = 0x100000000ull; // saturated; stays out of range
        }
    }
    if (!any) {
        return false;
    }
    // A saturated value gives 0xFFFFFFFF whatever its sign. Otherwise a '-' takes the two's
    // complement, so "-1" becomes 0xFFFFFFFF.
    uint32_t v = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    if (negative && value <= 0xFFFFFFFFull) {
        v = 0u - v;
    }
    *out = v;
    return true;
}

uint32_t str_to_addr(const char* text, uint32_t* out) {
    uint32_t bits = kSpaceCode;
    uint32_t mask = kOffsetMask;
    const char* number = text ? text : "";
    // Without "#" the text is a bare CODE number kept to 28 bits. With "#" only the first
    // character picks the space, and an unknown letter leaves CODE with the 28-bit mask.
    if (const char* hash = std::strchr(number, '#')) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(number[0])));
        for (const SpaceInfo& s : kSpaces) {
            if (s.letter == letter) {
                bits = s.bits;
                mask = s.mask;
                break;
            }
        }
        number = hash + 1;
    }
    uint32_t value = 0; // a text without digits is offset 0
    read_hex32(number, &value);
    // Example: "R#1234" is masked with 0xFFF to 0x234, giving the word 0x20000234.
    const uint32_t word = (value & mask & kOffsetMask) | bits;
    if (out != nullptr) {
        *out = word;
    }
    return word;
}

char* addr_to_str(uint32_t address, char* out) {
    // RDATA offsets are written with at least two digits ("R#05" for offset 5); the other forms
    // use at least four.
    switch (address & kSpaceMask) {
    case kSpaceXram:
        std::snprintf(out, kAddressTextSize, "X#%04X", address & 0xFFFFu);
        break;
    case kSpaceRdata:
        std::snprintf(out, kAddressTextSize, "R#%02X", address & 0xFFFu);
        break;
    default:
        std::snprintf(out, kAddressTextSize, "C#%04X", address & 0xFFFFu);
        break;
    }
    return out;
}

char* add_address(char* out, const char* a, const char* b) {
    const uint32_t x = str_to_addr(a, nullptr);
    const uint32_t y = str_to_addr(b, nullptr);
    // The space bits of both operands are ORed and the offsets added modulo 2^28. For example,
    // "X#100" plus "20" gives space 0x10000000 with offset 0x120, written as "X#0120".
    return addr_to_str(((x | y) & kSpaceMask) | ((x + y) & kOffsetMask), out);
}

char* subtract_address(char* out, const char* a, const char* b) {
    const uint32_t x = str_to_addr(a, nullptr);
    const uint32_t y = str_to_addr(b, nullptr);
    // Only b's offset is subtracted, so its space bits cannot borrow from the result. For example,
    // "X#0100" minus "C#0010" gives "X#00F0".
    return addr_to_str(((x | y) & kSpaceMask) | ((x - (y & kOffsetMask)) & kOffsetMask), out);
}

char* addr_to_hex(uint32_t address, char* out) {
    std::snprintf(out, kAddressTextSize, "%08X", address);
    return out;
}

// A bare hexadecimal number with no space handling; a text without digits gives 0.
uint32_t hex_to_addr(const char* text, uint32_t* out) {
    uint32_t value = 0;
    read_hex32(text, &value);
    if (out != nullptr) {
        *out = value;
    }
    return value;
}

#pragma once

#include <array>
#include <cstddef>

namespace vexa::platform {

namespace detail {

constexpr std::array<signed char, 256> hexDigitTable() {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] =
            static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1);
    }
    return table;
}

inline constexpr std::array<signed char, 256> kHexDigits = hexDigitTable();

} // namespace detail

// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigit(char c) {
    return detail::kHexDigits[static_cast<unsigned char>(c)];
}

// The upper-case hexadecimal digit of the low four bits of a value.
constexpr char upperHexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xFu];
}

} // namespace vexa::platform

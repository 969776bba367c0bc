#pragma once

// Small conversions the flash engine's operations share.

#include <cstdint>
#include <string>

namespace flash_engine {

// A database value as a number: hexNumber's reading (an optional "0x", then base-16 digits
// up to the first other character; empty or missing text is 0).
uint32_t hexValue(const std::string& text);

// "C#" and the address in upper-case hexadecimal: code memory.
std::string codeAddress(uint32_t address);

// The bytes of a memory read's answer ("XX XX .."); false when the text is not 3n - 1
// characters of pairs of hexadecimal digits separated by single blanks.
bool decodeBytes(const std::string& text, int count, uint8_t* out);

// The decimal fraction of a database value ("0.5"); 0 for text without a number.
double decimalValue(const std::string& text);

} // namespace flash_engine

#pragma once

#include "platform/HexDigit.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

// Free functions on the 8-bit strings that carry all text below the user interface.
// Functions that change their first argument return a reference to it.

int compareNoCase(const std::string& a, const std::string& b);
bool equalsNoCase(const std::string& a, const std::string& b);

std::string& trim(std::string& s, const std::string& set = " \t\r\n");
std::string& trimLeft(std::string& s, const std::string& set = " \t\r\n");
std::string& trimRight(std::string& s, const std::string& set = " \t\r\n");
std::string& padLeft(std::string& s, std::size_t width, char fill);
std::string& padRight(std::string& s, std::size_t width, char fill);
std::string leftString(const std::string& text, std::size_t n);
std::string rightString(const std::string& text, std::size_t n);
std::string& removeChar(std::string& s, char c);
std::string& toUpper(std::string& s);
std::string& toLower(std::string& s);
std::string& capitalizeWords(std::string& s);

// Numbers are 32-bit here, whatever the width of the platform's long. Reading is strtol's
// (leading blanks, sign, digits of the base; 0 without digits), a value outside the signed
// 32-bit range gives the nearer limit. Outside base 10 a negative value is shown as its
// unsigned 32-bit pattern.
int toInt(const std::string& text, int base = 10);
long toLong(const std::string& text, int base = 10);
std::string fromInt(int value, int base = 10);
std::string fromLong(long value, int base = 10);
bool toBool(const std::string& text);
std::string fromBool(bool value);

// Hexadecimal text. hexDigit is the value of one digit of either case, -1 for any other
// character.
using vexa::platform::hexDigit;
// A number as the databases and settings write it: blanks and tabs, an optional "0x", then
// digits up to the first other character; no digits read 0, wider values keep their low
// 32 bits. position moves past what was read; digits tells whether any digit was read.
uint32_t hexNumber(const std::string& text, std::size_t& position, bool& digits);
uint32_t hexNumber(const std::string& text);
// Text of 1 to maxDigits hexadecimal digits and nothing else; value is set only on true.
bool parseHexDigits(const std::string& text, std::size_t maxDigits, uint32_t& value);

void split(const std::string& text, std::vector<std::string>& pieces,
           const std::string& delimiters);
// The lines of a text, without their "\n" or "\r\n"; empty lines are kept, a last break
// starts no further line.
std::vector<std::string> splitLines(const std::string& text);
std::string& replaceAll(std::string& s, const std::string& find, const std::string& replacement);

// printf-style formatting with a length estimate made from the format. Throws NyException
// (code -1, severity 2) with "Unknown formatting option" for a conversion it does not know
// (%n among them) and "eeek!" when the output would be longer than the estimate.
// Integer conversions are 32-bit: the size prefix "l" does not widen them.
std::string format(const char* fmt, ...);
std::string& formatInto(std::string& out, const char* fmt, ...);
std::string& formatLength(std::string& out, const std::string& fmt, va_list args);

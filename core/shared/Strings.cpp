/*
 * String helpers: case-insensitive comparison, trimming, padding, case changes, conversions
 * between text and 32-bit numbers, hex parsing, splitting, replacing and printf-style formatting.
 * format and formatInto start a va_list and pass it to formatLength, which walks the format once
 * to check every conversion and estimate the output size, then runs the rewritten format through
 * vsnprintf into a buffer of twice that estimate. Numbers are treated as 32-bit throughout, and
 * formatting errors are thrown as NyException with code -1 and severity 2.
 */
#include "core/shared/Strings.h"

#include "core/shared/NyException.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

namespace {

// tolower needs a value that fits unsigned char; passing a negative char directly would be
// undefined behaviour.
unsigned char lowerByte(char c) {
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string unsignedText(uint32_t value, int base) {
    if (base < 2 || base > 36) {
        return std::string();
    }
    std::string digits;
    // Digits come out lowest first and are inserted at the front; the do-while gives "0" for zero,
    // and letters are lower case here. A base outside 2..36 yields an empty string.
    do {
        const uint32_t d = value % static_cast<uint32_t>(base);
        digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
        value /= static_cast<uint32_t>(base);
    } while (value != 0);
    return digits;
}

std::string numberText(int32_t value, int base) {
    std::string text;
    // Only base 10 shows a sign; other bases print the 32-bit pattern, so -1 in base 16 becomes
    // "FFFFFFFF". Negating in 64 bits keeps INT32_MIN from overflowing.
    if (base == 10 && value < 0) {
        text = "-" + unsignedText(static_cast<uint32_t>(-(static_cast<int64_t>(value))), 10);
    } else {
        text = unsignedText(static_cast<uint32_t>(value), base);
    }
    // Letters end up upper case, e.g. 255 in base 16 gives "FF".
    return toUpper(text);
}

// Ends a va_list however the formatting ends, exceptions included.
struct VaListEnd {
    va_list& list;
    ~VaListEnd() { va_end(list); }
};

[[noreturn]] void unknownOption() {
    throw NyException(-1, 2, "", "Unknown formatting option");
}

bool isFlag(char c) {
    return c == '-' || c == '+' || c == '0' || c == ' ' || c == '#';
}

} // namespace

int compareNoCase(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Returns the difference of the first lowered bytes that differ, e.g. "abc" against "ABd"
        // gives -1; when one string is a prefix of the other, the shorter one is less.
        const int d = lowerByte(a[i]) - lowerByte(b[i]);
        if (d != 0) {
            return d;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return compareNoCase(a, b) == 0;
}

std::string& trimLeft(std::string& s, const std::string& set) {
    const std::size_t first = s.find_first_not_of(set);
    // If every character is in the set, the whole string is erased.
    s.erase(0, first == std::string::npos ? s.size() : first);
    return s;
}

std::string& trimRight(std::string& s, const std::string& set) {
    const std::size_t last = s.find_last_not_of(set);
    // When no character lies outside the set, the string becomes empty.
    s.erase(last == std::string::npos ? 0 : last + 1);
    return s;
}

std::string& trim(std::string& s, const std::string& set) {
    return trimLeft(trimRight(s, set), set);
}

std::string& padLeft(std::string& s, std::size_t width, char fill) {
    if (s.size() < width) {
        s.insert(0, width - s.size(), fill);
    }
    return s;
}

std::string& padRight(std::string& s, std::size_t width, char fill) {
    if (s.size() < width) {
        s.append(width - s.size(), fill);
    }
    return s;
}

std::string leftString(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(0, n);
}

std::string rightString(const std::string& text, std::size_t n) {
    // An n at least as large as the text returns the whole text.
    return text.size() < n ? text : text.substr(text.size() - n);
}

std::string& removeChar(std::string& s, char c) {
    // std::erase removes every occurrence of c.
    std::erase(s, c);
    return s;
}

std::string& toUpper(std::string& s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string& toLower(std::string& s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string& capitalizeWords(std::string& s) {
    toLower(s);
    if (s.empty()) {
        return s;
    }
    // Only one leading whitespace character is skipped here; the loop below still capitalizes any
    // character after whitespace, so "  hello WORLD" becomes "  Hello World".
    std::size_t first = std::isspace(static_cast<unsigned char>(s[0])) ? 1 : 0;
    if (first < s.size()) {
        s[first] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[first])));
    }
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(s[i - 1])) &&
            !std::isspace(static_cast<unsigned char>(s[i]))) {
            s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        }
    }
    return s;
}

int toInt(const std::string& text, int base) {
    // Goes through toLong and so shares its clamping.
    return static_cast<int>(toLong(text, base));
}

long toLong(const std::string& text, int base) {
    // strtol with a 32-bit long: out-of-range values stop at the 32-bit limits, so that
    // "FFFFFFFF" in base 16 reads the same on every platform.
    const long long value = std::strtoll(text.c_str(), nullptr, base);
    // strtoll gives 0 when no digits are read; "FFFFFFFF" in base 16 reads as 4294967295 and
    // clamps to 2147483647.
    return static_cast<long>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::string fromInt(int value, int base) {
    return numberText(value, base);
}

std::string fromLong(long value, int base) {
    // long is cut to 32 bits first, so larger values wrap before they are printed.
    return numberText(static_cast<int32_t>(value), base);
}

bool toBool(const std::string& text) {
    // Only "true" in any case is true; "1" or "yes" read as false.
    return equalsNoCase(text, "true");
}

std::string fromBool(bool value) {
    return value ? "true" : "false";
}

uint32_t hexNumber(const std::string& text, std::size_t& position, bool& digits) {
    // Spaces and tabs are skipped and one 0x or 0X prefix is allowed, e.g. " 0x1fZ" gives 0x1F
    // with position left on the Z and digits set to true.
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
        ++position;
    }
    if (position + 1 < text.size() && text[position] == '0' &&
        (text[position + 1] == 'x' || text[position + 1] == 'X')) {
        position += 2;
    }
    uint32_t value = 0;
    digits = false;
    for (int digit = 0; position < text.size() && (digit = hexDigit(text[position])) >= 0;
         ++position) {
        // A negative hexDigit result ends the run; each digit shifts the value left by four, so
        // beyond eight digits only the last eight remain.
        value = (value << 4) | static_cast<uint32_t>(digit);
        digits = true;
    }
    return value;
}

uint32_t hexNumber(const std::string& text) {
    std::size_t position = 0;
    bool digits = false;
    // Position and the digits flag are dropped, so text without hex digits reads as 0.
    return hexNumber(text, position, digits);
}

bool parseHexDigits(const std::string& text, std::size_t maxDigits, uint32_t& value) {
    // All or nothing: an empty text, more than maxDigits characters or any non-hex character
    // returns false and leaves value unchanged; no 0x prefix is accepted.
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    uint32_t parsed = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        parsed = (parsed << 4) | static_cast<uint32_t>(digit);
    }
    value = parsed;
    return true;
}

void split(const std::string& text, std::vector<std::string>& pieces,
           const std::string& delimiters) {
    // Runs of delimiters are skipped, so no empty pieces are made: "a,,b," with "," gives "a" and
    // "b". Pieces are appended to whatever the vector already holds, and with no delimiters a
    // non-empty text becomes one piece.
    std::size_t start = text.find_first_not_of(delimiters);
    std::size_t end = (delimiters.empty() || start == std::string::npos)
                          ? std::string::npos
                          : text.find_first_of(delimiters, start);
    while (start != std::string::npos || end != std::string::npos) {
        pieces.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = text.find_first_not_of(delimiters, end);
        end =
            start == std::string::npos ? std::string::npos : text.find_first_of(delimiters, start);
    }
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final newline adds no empty line, while "a\n\nb" keeps its empty middle line; only one CR
    // before each LF is removed.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

std::string& replaceAll(std::string& s, const std::string& find, const std::string& replacement) {
    if (s.empty() || find.empty()) {
        return s;
    }
    if (replacement.find(find) != std::string::npos) {
        // Searching again from the beginning would never end: search on after each
        // replacement instead.
        for (std::size_t pos = s.find(find); pos != std::string::npos;
             pos = s.find(find, pos + replacement.size())) {
            s.replace(pos, find.size(), replacement);
        }
        return s;
    }
    // Each search restarts at the beginning, so a match that a replacement forms with its
    // neighbours is replaced too: "aab" with "ab" replaced by "b" becomes "ab" and then "b".
    for (std::size_t pos = s.find(find); pos != std::string::npos; pos = s.find(find)) {
        s.replace(pos, find.size(), replacement);
    }
    return s;
}

std::string format(const char* fmt, ...) {
    std::string out;
    va_list args;
    va_start(args, fmt);
    // va_end runs even when formatLength throws; a null format counts as empty and gives an empty
    // result.
    const VaListEnd end{args};
    formatLength(out, fmt ? fmt : "", args);
    return out;
}

std::string& formatInto(std::string& out, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const VaListEnd end{args};
    // Same as format, but the result goes into out, which is also returned.
    return formatLength(out, fmt ? fmt : "", args);
}

// Walks the format once to estimate an upper bound of the output and to build the format
// actually handed to vsnprintf: integer conversions lose their "l" (arguments are 32-bit),
// "S"/"C" become "s"/"c" (8-bit text), and the no-effect prefixes F, L and N are dropped.
std::string& formatLength(std::string& out, const std::string& fmt, va_list args) {
    // An empty format clears out without reading any argument.
    if (fmt.empty()) {
        out.clear();
        return out;
    }
    va_list walk;
    // The walk reads arguments from a copy, so args stays at its start for vsnprintf.
    va_copy(walk, args);
    const VaListEnd endWalk{walk};

    std::string cooked;
    cooked.reserve(fmt.size());
    std::size_t estimate = 0;
    const std::size_t n = fmt.size();
    std::size_t i = 0;
    while (i < n) {
        if (fmt[i] != '%') {
            cooked += fmt[i++];
            ++estimate;
            continue;
        }
        if (i + 1 < n && fmt[i + 1] == '%') {
            cooked += "%%";
            i += 2;
            ++estimate;
            continue;
        }
        cooked += '%';
        ++i;
        long width = 0;
        bool starWidth = false;
        while (i < n && (isFlag(fmt[i]) || fmt[i] == '*')) {
            if (fmt[i] == '#') {
                // '#' counts two characters for a prefix such as 0x.
                estimate += 2;
            }
            if (fmt[i] == '*') {
                // A star width comes from the arguments; if it is zero, any digits that follow are
                // parsed as the width instead.
                width = va_arg(walk, int);
                starWidth = true;
            }
            cooked += fmt[i++];
        }
        if (!starWidth || width == 0) {
            width = 0;
            while (i < n && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
                width = width * 10 + (fmt[i] - '0');
                // A width or precision beyond 100000000 is thrown as an unknown option.
                if (width > 100000000) {
                    unknownOption();
                }
                cooked += fmt[i++];
            }
        }
        // A negative width from the arguments counts as zero in the estimate.
        if (width < 0) {
            width = 0;
        }
        long precision = 0;
        if (i < n && fmt[i] == '.') {
            cooked += fmt[i++];
            if (i < n && fmt[i] == '*') {
                precision = va_arg(walk, int);
                cooked += fmt[i++];
            } else {
                while (i < n && std::isdigit(static_cast<unsigned char>(fmt[i]))) {
                    precision = precision * 10 + (fmt[i] - '0');
                    if (precision > 100000000) {
                        unknownOption();
                    }
                    cooked += fmt[i++];
                }
            }
        }
        if (precision < 0) {
            precision = 0;
        }
        bool narrow = false;
        // Only 'h' is passed on, and only to integer conversions; 'l' survives only as "ls" for
        // wide strings.
        bool wide = false;
        if (i < n) {
            if (fmt[i] == 'h') {
                narrow = true;
                ++i;
            } else if (fmt[i] == 'l') {
                wide = true;
                ++i;
            } else if (fmt[i] == 'F' || fmt[i] == 'L' || fmt[i] == 'N') {
                ++i;
            } else if (fmt.compare(i, 3, "I64") == 0) {
                throw NyException(-1, 2, "", "I64 only supported on X86 and ALPHA platforms");
            }
        }
        // A format that ends after '%' and its flags, width, precision or prefix is rejected.
        if (i >= n) {
            unknownOption();
        }
        const char conv = fmt[i++];
        const auto textItem = [&](std::size_t length) {
            // A precision shorter than the text cuts it, then the larger of length and width is
            // counted: "%-10.3s" with "hello" counts max(3, 10) = 10.
            if (precision != 0 && static_cast<std::size_t>(precision) <= length) {
                length = static_cast<std::size_t>(precision);
            }
            estimate +=
                length > static_cast<std::size_t>(width) ? length : static_cast<std::size_t>(width);
        };
        const auto numberItem = [&](std::size_t least) {
            const std::size_t asked =
                static_cast<std::size_t>(width) + static_cast<std::size_t>(precision);
            estimate += asked > least ? asked : least;
        };
        switch (conv) {
        case 'c':
        case 'C':
            (void)va_arg(walk, int);
            cooked += 'c';
            // The character arrives promoted to int and is counted as two.
            textItem(2);
            break;
        case 's':
        case 'S':
            if (wide) {
                const wchar_t* ws = va_arg(walk, const wchar_t*);
                // A null pointer counts six characters and an empty string one.
                const std::size_t len = ws ? std::wcslen(ws) : 6;
                cooked += "ls";
                textItem(len == 0 ? 1 : len);
            } else {
                const char* s = va_arg(walk, const char*);
                const std::size_t len = s ? std::strlen(s) : 6;
                cooked += 's';
                textItem(len == 0 ? 1 : len);
            }
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            (void)va_arg(walk, int);
            if (narrow) {
                cooked += 'h';
            }
            cooked += conv;
            // Integers count width plus precision or at least 32, so "%5d" counts 32.
            numberItem(32);
            break;
        case 'e':
        case 'g':
        case 'G':
            (void)va_arg(walk, double);
            cooked += conv;
            // e, g and G count width plus precision or at least 128.
            numberItem(128);
            break;
        case 'f':
            (void)va_arg(walk, double);
            cooked += 'f';
            // f counts precision plus 312, whatever the width.
            estimate += static_cast<std::size_t>(precision) + 312;
            break;
        case 'p':
            (void)va_arg(walk, void*);
            cooked += 'p';
            numberItem(32);
            break;
        default:
            // %n among them: a format never writes through an argument.
            unknownOption();
        }
    }

    // The buffer is twice the estimate plus a terminator, e.g. an estimate of 10 gives 21 bytes;
    // output longer than the estimate itself still throws below, even though it fit.
    const std::size_t capacity = 2 * estimate + 1;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    va_list run;
    va_copy(run, args);
    // A further copy is used, so the caller's va_list is not advanced.
    const int produced = std::vsnprintf(buffer.get(), capacity, cooked.c_str(), run);
    va_end(run);
    if (produced < 0 || static_cast<std::size_t>(produced) > estimate) {
        throw NyException(-1, 2, "", "eeek!");
    }
    // produced excludes the terminator, so out holds exactly the formatted text.
    out.assign(buffer.get(), static_cast<std::size_t>(produced));
    return out;
}

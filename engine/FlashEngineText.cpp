/*
 * Text conversions shared by the flash engine: hexadecimal and decimal database values, labels for
 * code-memory addresses, and the byte list of a memory read's answer.
 */
#include "engine/FlashEngineText.h"

#include "core/shared/Strings.h"

#include <charconv>

namespace flash_engine {

uint32_t hexValue(const std::string& text) {
    return hexNumber(text);
}

std::string codeAddress(uint32_t address) {
    return format("C#%X", static_cast<unsigned>(address));
}

bool decodeBytes(const std::string& text, int count, uint8_t* out) {
    // n bytes take n pairs and n - 1 blanks: for count 2, "1A FF" has 5 characters.
    if (count <= 0 || text.size() != static_cast<std::size_t>(3 * count - 1)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(3 * i);
        const int high = hexDigit(text[at]);
        const int low = hexDigit(text[at + 1]);
        // When false is returned here, the bytes before the bad pair are already stored in out.
        if (high < 0 || low < 0 || (i + 1 < count && text[at + 2] != ' ')) {
            return false;
        }
        out[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return true;
}

double decimalValue(const std::string& text) {
    // Not strtod: the program's locale may use a decimal comma.
    const std::size_t start = text.find_first_not_of(" \t");
    // from_chars skips no blanks, so leading ones are stepped over here; empty or all-blank text
    // gives 0.
    if (start == std::string::npos) {
        return 0;
    }
    double value = 0;
    const char* first = text.data() + start;
    const std::from_chars_result result =
        std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    // Characters after the number are ignored, so "0.5 s" gives 0.5; a failed parse gives 0.
    return result.ec == std::errc() ? value : 0;
}

} // namespace flash_engine

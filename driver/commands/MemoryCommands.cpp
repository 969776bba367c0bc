/*
 * Serves the typed memory commands on top of read_memory and write_memory. The element kind fixes
 * the width (1, 2 or 4 bytes) and the text form: hexadecimal, or decimal for floats. Reads always
 * go to the chip in pieces and write blank-separated elements into the caller's text. Pointer
 * reads then rewrite that text as an address word carrying the given space bits. Hex writes parse
 * values into a piece buffer before writing; floats are converted and written one at a time. The
 * flash commands wrap one write or a mass erase in flash-mode switches and report a status word.
 */
#include "driver/commands/MemoryCommands.h"

#include "core/shared/KErrorHandling.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/FloatText.h"
#include "driver/commands/Memory.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"
#include "platform/HexDigit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum class Element { Char, Short, Long, Float };

// Long and Float both take the default width of 4.
uint32_t widthOf(Element e) {
    switch (e) {
    case Element::Char:
        return 1;
    case Element::Short:
        return 2;
    default:
        return 4;
    }
}

// Appends the bytes as upper-case hexadecimal digits.
void appendHexBytes(const uint8_t* p, uint32_t count, char*& out) {
    for (uint32_t i = 0; i < count; ++i) {
        *out++ = vexa::platform::upperHexDigit(p[i] >> 4u);
        *out++ = vexa::platform::upperHexDigit(p[i]);
    }
}

// Appends one element, followed by a blank, to the text.
void formatElement(Element e, const uint8_t* p, char*& out) {
    // Bytes appear in memory order, so the bytes 12 34 of a Short give "1234 ".
    switch (e) {
    case Element::Char:
    case Element::Short:
    case Element::Long:
        appendHexBytes(p, widthOf(e), out);
        *out++ = ' ';
        break;
    case Element::Float: {
        // The four bytes are read high byte first; for example, 3F 80 00 00 gives 0x3F800000,
        // which is 1.0.
        const uint32_t single = (static_cast<uint32_t>(p[0]) << 24) |
                                (static_cast<uint32_t>(p[1]) << 16) |
                                (static_cast<uint32_t>(p[2]) << 8) | p[3];
        double value = 0;
        single_to_double(single, &value);
        char text[kFloatTextSize];
        float_to_text(&value, text);
        // sprintf returns the number of characters written, so out moves past the blank and stays
        // on the terminator.
        out += std::sprintf(out, "%s ", text);
        break;
    }
    }
}

// True when the whole count was read and formatted.
bool typedRead(Element e, const char* addressText, char* output, uint16_t count) {
    // The caller must size output for count elements: 3 characters per Char, 5 per Short, 9 per
    // Long, and up to kFloatTextSize+1 per Float.
    if (output == nullptr) {
        return false;
    }
    output[0] = '\0';
    if (count == 0) {
        return false;
    }
    try {
        const int unit = 1; // one byte per MAU in every space
        uint32_t address = str_to_addr(addressText, nullptr);
        const uint32_t width = widthOf(e);
        uint32_t remaining = static_cast<uint32_t>(count) * width;
        std::vector<uint8_t> buffer(kTransferPiece);
        char* out = output;
        // For example, 3 Longs make remaining 12 bytes and a single piece.
        while (remaining >= 1) {
            const uint32_t piece = std::min(remaining, kTransferPiece);
            // Refresh 1 makes every read go to the chip, never to the code image.
            if (!read_memory(address, buffer.data(), piece / unit, 1)) {
                output[0] = '\0';
                return false;
            }
            // Each width divides 4096, so a piece holds only whole elements.
            for (uint32_t i = 0; i + width <= piece; i += width) {
                formatElement(e, buffer.data() + i, out);
            }
            remaining -= piece;
            // Only the last piece can be shorter than kTransferPiece, so stepping by a full piece
            // leaves no gap.
            address += kTransferPiece;
        }
        if (out != output) {
            // Overwrites the trailing blank with the terminator.
            out[-1] = '\0';
        }
        return true;
    } catch (...) {
        // Any exception, from parsing the address or from allocating the buffer, leaves the output
        // empty.
        output[0] = '\0';
    }
    return false;
}

// The text just after the first blank at or after p (its end when there is none).
const char* afterBlank(const char* p) {
    const char* blank = std::strchr(p, ' ');
    return blank != nullptr ? blank + 1 : p + std::strlen(p);
}

// One hexadecimal value of the value text at p; false when there is none.
bool nextHexValue(Element e, const char*& p, uint8_t* out) {
    // Drops any text up to and including a '#', so a value may carry a space prefix.
    const char* value = skip_space_prefix(p);
    if (*value == '\0') {
        return false;
    }
    uint32_t number = 0;
    if (e == Element::Char) {
        // Exactly the first two characters carry the byte.
        char two[3] = {value[0], value[0] != '\0' ? value[1] : '\0', '\0'};
        if (!read_hex32(two, &number)) {
            return false;
        }
        out[0] = static_cast<uint8_t>(number);
    } else {
        if (!read_hex32(value, &number)) {
            return false;
        }
        const uint32_t width = widthOf(e);
        for (uint32_t i = 0; i < width; ++i) {
            // Stores the value high byte first; for example, 0x1234 for a Short gives 12 then 34.
            out[i] = static_cast<uint8_t>(number >> (8 * (width - 1 - i)));
        }
    }
    // Moves p past the blank that ends this value.
    p = afterBlank(value);
    return true;
}

bool typedWrite(Element e, const char* addressText, const char* valueText, uint32_t count) {
    // A refused write says so: a caller that relies on it (a flash-controller command)
    // must not take it as made.
    if (!may_write_memory()) {
        return false;
    }
    // Nothing to write, or nothing to write it from.
    if (count == 0 || valueText == nullptr) {
        return false;
    }
    try {
        uint32_t address = str_to_addr(addressText, nullptr);
        const uint32_t width = widthOf(e);
        uint32_t remaining = count * width;
        const char* p = valueText;
        if (e == Element::Float) {
            while (remaining >= 1) {
                double value = 0;
                // A value that is not a number is not written, nor anything after it.
                if (text_to_double(p, &value) == TEXT_NOT_A_NUMBER) {
                    return false;
                }
                uint32_t single = 0;
                double_to_single(value, &single);
                const uint8_t bytes[4] = {
                    static_cast<uint8_t>(single >> 24), static_cast<uint8_t>(single >> 16),
                    static_cast<uint8_t>(single >> 8), static_cast<uint8_t>(single)};
                // Each float is a separate 4-byte write, and each of these writes repeats the STOP
                // check.
                if (!write_memory(address, bytes, 4)) {
                    return false;
                }
                address += 4;
                remaining -= std::min<uint32_t>(remaining, 4);
                // The next value starts at the blank that ends this one; the conversion
                // skips that blank itself.
                const char* q = p;
                // For example, with p at "1.5 2.5" this finds the blank before "2.5", and p moves
                // there.
                while (*q == ' ' || *q == '\t') {
                    ++q;
                }
                const char* blank = std::strchr(q, ' ');
                p = blank != nullptr ? blank : q + std::strlen(q);
            }
            return true;
        }
        std::vector<uint8_t> buffer(kTransferPiece);
        // The first piece follows may_write_memory's question to the chip at once; every
        // later one asks again.
        bool asked = true;
        while (remaining >= 1) {
            const uint32_t piece = std::min(remaining, kTransferPiece);
            for (uint32_t i = 0; i + width <= piece; i += width) {
                // A value text that runs out writes nothing more.
                if (!nextHexValue(e, p, buffer.data() + i)) {
                    return false;
                }
            }
            // The first piece skips the STOP check that may_write_memory has just made; every
            // later piece goes through write_memory.
            const bool written = asked ? write_memory_allowed(address, buffer.data(), piece)
                                       : write_memory(address, buffer.data(), piece);
            asked = false;
            if (!written) {
                return false;
            }
            remaining -= piece;
            address += kTransferPiece;
        }
        return true;
    } catch (...) {
    }
    return false;
}

// Turns the element text of a pointer read into an address text in place.
void toAddressText(char* output, uint32_t spaceBits) {
    // Parses the element text as an address, ORs in the space bits and writes the formatted
    // address back, so the output must also hold kAddressTextSize characters.
    const uint32_t value = str_to_addr(output, nullptr) | spaceBits;
    char text[kAddressTextSize];
    addr_to_str(value, text);
    std::strcpy(output, text);
}

} // namespace

void get_char_target(const char* addressText, char* output, uint16_t count) {
    typedRead(Element::Char, addressText, output, count);
}

void get_short_target(const char* addressText, char* output, uint16_t count) {
    typedRead(Element::Short, addressText, output, count);
}

void get_int_target(const char* addressText, char* output, uint16_t count) {
    // An int is read as a two-byte element.
    typedRead(Element::Short, addressText, output, count);
}

void get_long_target(const char* addressText, char* output, uint16_t count) {
    typedRead(Element::Long, addressText, output, count);
}

void get_float_target(const char* addressText, char* output, uint16_t count) {
    typedRead(Element::Float, addressText, output, count);
}

void get_pointer_target(const char* addressText, char* output, uint16_t count) {
    // A pointer is two bytes in the large model and one byte otherwise; its target is taken to be
    // RDATA.
    const Element e = is_large_model() ? Element::Short : Element::Char;
    if (typedRead(e, addressText, output, count)) {
        toAddressText(output, kSpaceRdata);
    }
}

void get_nearpointer_target(const char* addressText, char* output, uint16_t count) {
    if (typedRead(Element::Char, addressText, output, count)) {
        toAddressText(output, kSpaceRdata);
    }
}

void get_farpointer_target(const char* addressText, char* output, uint16_t count) {
    if (typedRead(Element::Short, addressText, output, count)) {
        toAddressText(output, kSpaceRdata);
    }
}

void get_constpointer_target(const char* addressText, char* output, uint16_t count) {
    if (typedRead(Element::Short, addressText, output, count)) {
        // A const pointer is two bytes and points into CODE.
        toAddressText(output, kSpaceCode);
    }
}

bool set_char_target(const char* addressText, const char* valueText, uint16_t count) {
    return typedWrite(Element::Char, addressText, valueText, count);
}

bool set_short_target(const char* addressText, const char* valueText, uint16_t count) {
    return typedWrite(Element::Short, addressText, valueText, count);
}

bool set_int_target(const char* addressText, const char* valueText, uint16_t count) {
    // An int is written as a two-byte element.
    return typedWrite(Element::Short, addressText, valueText, count);
}

bool set_long_target(const char* addressText, const char* valueText, uint16_t count) {
    return typedWrite(Element::Long, addressText, valueText, count);
}

bool set_float_target(const char* addressText, const char* valueText, uint16_t count) {
    return typedWrite(Element::Float, addressText, valueText, count);
}

bool set_pointer_target(const char* addressText, const char* valueText, uint16_t count) {
    // In the large model each pointer is written as two one-byte values, so a count of 3 expects 6
    // values.
    const uint32_t elements = is_large_model() ? 2u * count : count;
    return typedWrite(Element::Char, addressText, valueText, elements);
}

bool set_nearpointer_target(const char* addressText, const char* valueText, uint16_t count) {
    return typedWrite(Element::Char, addressText, valueText, count);
}

void set_flash_int_char_target(const char* addressText, const uint8_t* data, uint16_t count,
                               uint16_t* status) {
    // A refused write still switches flash mode back and relocks, and gives status 5. An exception
    // skips the remaining steps and gives status 255.
    uint16_t result = kFlashDone;
    try {
        ice_command(ICE_FLASH_UNLOCK);
        ice_command(ICE_SET_FLASH_MODE, 0);
        const uint32_t address = str_to_addr(addressText, nullptr);
        // This goes through write_memory, so a write at CODE address 0 can still raise the
        // option-bits dialog.
        if (!write_memory(address, data, count)) {
            result = kFlashWriteFailed;
        }
        ice_command(ICE_SET_FLASH_MODE, 1);
        ice_command(ICE_FLASH_LOCK);
    } catch (const KORVANE__::KErrorHandling& e) {
        result = kFlashTransportFailed;
        report_failure(1, e.errorCode(), "set_flash_int_char_target failed.\r");
    } catch (...) {
        result = kFlashTransportFailed;
    }
    if (status != nullptr) {
        *status = result;
    }
}

void set_flash_int_erase_target(const char* addressText, uint16_t* status) {
    uint16_t result = kFlashDone;
    try {
        // The address is parsed but not used; a parse exception still gives status 255.
        str_to_addr(addressText, nullptr);
        ice_command(ICE_SET_FLASH_MODE, 0);
        ice_command(ICE_FLASH_MASS_ERASE);
        // The mirror of CODE space follows the chip.
        fill_code_image();
        ice_command(ICE_SET_FLASH_MODE, 1);
    } catch (const KORVANE__::KErrorHandling& e) {
        result = kFlashTransportFailed;
        report_failure(1, e.errorCode(), "set_flash_int_erase_target failed.\r");
    } catch (...) {
        result = kFlashTransportFailed;
    }
    // Status is optional; a null pointer just drops the result.
    if (status != nullptr) {
        *status = result;
    }
}

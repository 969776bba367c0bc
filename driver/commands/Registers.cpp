/*
 * Keeps the CPU's register descriptions, loaded from its INI file, with the last value known for
 * each, and answers the register read and write commands from them. load_register_table builds
 * sets made of blocks of registers. Set 0 is laid out like the image that ICE_GET_ALL_REGS fills:
 * refresh_register_values unpacks that image and pack_register_values rebuilds it, both with the
 * same walk. Single-register commands find a register by name and reach the chip in one of three
 * ways, chosen by its access kind. A shared stale flag makes the next standard read fetch the
 * whole image first.
 */
#include "driver/commands/Registers.h"

#include "core/shared/IniFile.h"
#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Memory.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"
#include "platform/FileLookup.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read and written through atomic loads and stores; true means the cached standard-register values
// may differ from the chip.
std::atomic<bool> g_imageStale{false};

// Turns a bit width into a mask of that many low bits: 12 gives 0xFFF and 0 gives 0. Widths of 32
// or more give all ones, since shifting a 32-bit 1 by 32 is undefined.
uint32_t maskOfWidth(uint32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

uint32_t fieldHex(const std::vector<std::string>& fields, std::size_t i) {
    uint32_t value = 0;
    if (i < fields.size()) {
        read_hex32(fields[i].c_str(), &value);
    }
    return value;
}

// Works like fieldHex but reads decimal through strtoul; in both, a field past the end of the list
// reads as 0.
uint32_t fieldDecimal(const std::vector<std::string>& fields, std::size_t i) {
    return i < fields.size() ? static_cast<uint32_t>(std::strtoul(fields[i].c_str(), nullptr, 10))
                             : 0u;
}

// One INI value "address,writable,number,reserved,width,access,flags"; missing fields
// read as 0.
Register parseRegister(const std::string& name, const std::string& value) {
    std::vector<std::string> fields;
    split_trimmed(value, ',', fields);
    Register r;
    r.name = name;
    r.address = fieldHex(fields, 0);
    r.writable = static_cast<uint8_t>(fieldDecimal(fields, 1));
    r.number = fieldDecimal(fields, 2);
    r.reservedMask = maskOfWidth(fieldDecimal(fields, 3));
    // The width gives both the value mask and the digit count, rounded up to whole nibbles: width
    // 12 gives 0xFFF and 3 digits, and width 10 gives 0x3FF and also 3 digits.
    const uint32_t width = fieldDecimal(fields, 4);
    r.valueMask = maskOfWidth(width);
    r.digits = (width + 3) / 4;
    r.access = static_cast<uint8_t>(fieldDecimal(fields, 5));
    // Flags are hexadecimal, unlike the decimal fields around them; they carry kRegisterEndsLine
    // and kRegisterEndsBlock.
    r.flags = static_cast<uint8_t>(fieldHex(fields, 6));
    return r;
}

// A register's bytes, most significant first, as hexadecimal digits; a register with an
// odd number of digits shows the low nibble of its first byte as one digit.
std::string formatDigits(const uint8_t* bytes, uint32_t digits) {
    // Digit counts outside 1 to 6 fall to the default and give an empty string. Example: 3 digits
    // over bytes A5 3C give "53C", with the unused high nibble A dropped.
    char text[16] = "";
    switch (digits) {
    case 1:
        std::snprintf(text, sizeof text, "%01X", bytes[0] & 0x0Fu);
        break;
    case 2:
        std::snprintf(text, sizeof text, "%02X", bytes[0]);
        break;
    case 3:
        std::snprintf(text, sizeof text, "%01X%02X", bytes[0] & 0x0Fu, bytes[1]);
        break;
    case 4:
        std::snprintf(text, sizeof text, "%02X%02X", bytes[0], bytes[1]);
        break;
    case 5:
        std::snprintf(text, sizeof text, "%01X%02X%02X", bytes[0] & 0x0Fu, bytes[1], bytes[2]);
        break;
    case 6:
        std::snprintf(text, sizeof text, "%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
        break;
    default:
        break;
    }
    return text;
}

// Writes the low count bytes of value, most significant first, in the layout the image and
// formatDigits use: 0x1234 with count 2 gives 12 34.
void valueToBytes(uint32_t value, uint32_t count, uint8_t* bytes) {
    for (uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    }
}

// Does the reverse of valueToBytes and masks the unused nibble of odd widths: A5 3C with 3 digits
// gives 0x53C. Other digit counts give 0.
uint32_t bytesToValue(const uint8_t* p, uint32_t digits) {
    switch (digits) {
    case 1:
        return p[0] & 0x0Fu;
    case 2:
        return p[0];
    case 3:
        return (p[0] & 0x0Fu) * 256u + p[1];
    case 4:
        return p[0] * 256u + p[1];
    case 5:
        return (p[0] & 0x0Fu) * 65536u + p[1] * 256u + p[2];
    case 6:
        return p[0] * 65536u + p[1] * 256u + p[2];
    default:
        return 0;
    }
}

// The PC is the standard register numbered 0, and it is shown as an address rather than as plain
// digits.
bool isProgramCounter(const Register& r) {
    return r.access == REGISTER_STANDARD && r.number == 0;
}

// The refusals shared by the register reads; true when the read may go on.
bool mayReadRegisters() {
    // No session, a running target or a stop mode that blocks access refuse without a message;
    // only the read-protected case tells the user.
    if (get_session_state() == 0 || is_running(true) || stop_mode_blocks_access()) {
        return false;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Cannot get registers when On-Chip Debugger is disabled.");
        return false;
    }
    return true;
}

// Copies text with its terminator, so output needs text.size() + 1 bytes; a null output skips the
// copy.
void copyOut(char* output, const std::string& text) {
    if (output != nullptr) {
        std::memcpy(output, text.c_str(), text.size() + 1);
    }
}

} // namespace

RegisterTable& register_table() {
    static RegisterTable table;
    return table;
}

void set_register_image_stale(bool stale) {
    g_imageStale.store(stale);
}

bool is_register_image_stale() {
    return g_imageStale.load();
}

// The table is cleared first. A missing file therefore returns 0 with the table empty, and a later
// failure returns 0 with only the sets pushed before it.
int load_register_table(const std::string& cpuName) {
    try {
        RegisterTable& table = register_table();
        table.clear();
        const std::string fileName = cpuName + ".ini";
        const std::string path = vexa::platform::findFileNoCase(config_folder(), fileName);
        if (path.empty()) {
            return 0;
        }
        const IniFile ini(path);
        std::string groups;
        // The groups key is a comma-separated list of sections. Each named section that has keys
        // becomes one set, in list order; empty names and sections without keys are skipped.
        ini.getString("Registers", "groups", "", groups);
        std::vector<std::string> sections;
        split_trimmed(groups, ',', sections);
        for (const std::string& sectionName : sections) {
            if (sectionName.empty()) {
                continue;
            }
            std::vector<std::string> keys;
            ini.getKeyNames(sectionName, keys);
            if (keys.empty()) {
                continue;
            }
            RegisterSet set;
            set.name = sectionName;
            RegisterBlock block;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                std::string value;
                ini.getString(sectionName, keys[k], "", value);
                Register r = parseRegister(keys[k], value);
                block.registers.push_back(r);
                const std::size_t n = block.registers.size();
                // Within a block, each non-standard register must sit at the same low-24-bit
                // address as the register before it, or at the next one. For option fields this
                // leaves out the bit position. Previous 0xF0 and current 0xF2 give step 2, and a
                // lower address wraps the unsigned difference into a large step; either one stops
                // the load with a message.
                if (n >= 2 && r.access != REGISTER_STANDARD) {
                    const uint32_t step =
                        (r.address & 0xFFFFFFu) - (block.registers[n - 2].address & 0xFFFFFFu);
                    if (step > 1) {
                        scrndrvr(SCREEN_ERROR_TEXT,
                                 "Error found in adress sequence of %s. Please contact Korvane "
                                 "customer support.\r\nError Detail: GroupName = %s, RegName = "
                                 "%s, Address Sequence Flag = %i\r\n",
                                 fileName.c_str(), sectionName.c_str(), r.name.c_str(),
                                 (r.flags & kRegisterEndsBlock) ? 1 : 0);
                        return 0;
                    }
                }
                // A block ends at a register flagged kRegisterEndsBlock or at the section's last
                // key. Its first and last addresses are kept to 16 bits and later serve as the
                // register-file read range.
                if ((r.flags & kRegisterEndsBlock) != 0 || k + 1 == keys.size()) {
                    block.firstAddress = static_cast<uint16_t>(block.registers.front().address);
                    block.lastAddress = static_cast<uint16_t>(block.registers.back().address);
                    set.blocks.push_back(std::move(block));
                    block = RegisterBlock();
                }
            }
            table.push_back(std::move(set));
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// Rebuilds the image from set 0's cached values: each register takes its byteCount bytes in turn,
// most significant first. The buffer is zeroed first, so registers with an unsupported digit
// count, and every byte after the last register that fits, stay 0.
void pack_register_values(uint8_t* destination) {
    std::memset(destination, 0, kRegisterImageSize);
    RegisterTable& table = register_table();
    if (table.empty()) {
        return;
    }
    std::size_t p = 0;
    for (const RegisterBlock& block : table.front().blocks) {
        for (const Register& r : block.registers) {
            const uint32_t n = r.byteCount();
            if (p + n > kRegisterImageSize) {
                return;
            }
            if (r.digits >= 1 && r.digits <= 6) {
                valueToBytes(r.value, n, destination + p);
            }
            p += n;
        }
    }
}

// Returns 0 only when there is no session, when stop mode blocks access, or when the fetch fails.
// A failed fetch leaves both the stale flag and the cached values as they were.
int refresh_register_values(const uint8_t* source) {
    if (get_session_state() == 0 || stop_mode_blocks_access()) {
        return 0;
    }
    uint8_t image[kRegisterImageSize] = {};
    if (source == nullptr) {
        try {
            ice_command(ICE_GET_ALL_REGS, reinterpret_cast<intptr_t>(image));
        } catch (const KORVANE__::KErrorHandling& e) {
            report_failure(1, e.errorCode(), "refresh_register_values failed.\r");
            return 0;
        } catch (...) {
            return 0;
        }
        set_register_image_stale(false);
    } else {
        std::memcpy(image, source, sizeof image);
    }
    RegisterTable& table = register_table();
    if (table.empty()) {
        return 1;
    }
    std::size_t p = 0;
    // Only set 0 is filled, taking bytes in the same order that pack_register_values writes them.
    for (RegisterBlock& block : table.front().blocks) {
        for (Register& r : block.registers) {
            const uint32_t n = r.byteCount();
            if (p + n > kRegisterImageSize) {
                return 1;
            }
            if (r.digits >= 1 && r.digits <= 6) {
                r.value = bytesToValue(image + p, r.digits);
            }
            p += n;
        }
    }
    return 1;
}

// Matches names ignoring case and returns the first match over all sets in table order; a null or
// unknown name gives null.
Register* find_register(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (RegisterSet& set : register_table()) {
        for (RegisterBlock& block : set.blocks) {
            for (Register& r : block.registers) {
                if (equalsNoCase(r.name, name)) {
                    return &r;
                }
            }
        }
    }
    return nullptr;
}

int get_register_target(const char* name, char* output, int refresh) {
    if (!mayReadRegisters()) {
        return 0;
    }
    Register* r = find_register(name);
    if (r == nullptr) {
        return 0;
    }
    try {
        uint8_t bytes[kRegisterImageSize] = {};
        switch (r->access) {
        case REGISTER_STANDARD:
            // A stale image is fetched whole first, which also updates this register's cached
            // value. Otherwise a nonzero refresh asks the chip for just this register, and zero
            // uses the cached value.
            if (is_register_image_stale()) {
                if (refresh_register_values(nullptr) == 0) {
                    return 0;
                }
                valueToBytes(r->value, r->byteCount(), bytes);
            } else if (refresh != 0) {
                ice_command(ICE_GET_STANDARD_REG, r->number, reinterpret_cast<intptr_t>(bytes));
            } else {
                valueToBytes(r->value, r->byteCount(), bytes);
            }
            break;
        case REGISTER_FILE_BYTE: {
            uint32_t word = 0;
            // The transport answers into a 32-bit word, of which only the low byte is the
            // register.
            ice_command(ICE_READ_REGISTERS, r->address, reinterpret_cast<intptr_t>(&word));
            bytes[0] = static_cast<uint8_t>(word);
            break;
        }
        case REGISTER_OPTION_FIELD:
            // Reads the single option byte that holds the field and shifts the field down: bit
            // position 2 with mask 0x3 over byte 0xF7 gives 1.
            if (!read_memory(r->fieldOffset(), bytes, 1, 1)) {
                return 0;
            }
            bytes[0] = static_cast<uint8_t>((bytes[0] >> r->bitPosition()) & r->valueMask);
            break;
        default:
            return 0;
        }
        // The PC is taken as two bytes, high byte first, and its cached value is updated even when
        // it came from the chip: 10 3C gives 0x103C.
        if (isProgramCounter(*r)) {
            r->value = bytes[0] * 256u + bytes[1];
            char text[kAddressTextSize];
            copyOut(output, addr_to_str(r->value, text));
        } else {
            copyOut(output, formatDigits(bytes, r->digits));
        }
        return 1;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "get_register_target failed.\r");
    } catch (...) {
    }
    return 0;
}

// Builds "NAME=digits" pairs for set setIndex, followed by a space or by "\r" after registers
// flagged kRegisterEndsLine. Blocks are read from the chip one at a time into a shared work
// buffer.
int get_register_file_target(char* output, uint16_t setIndex) {
    if (!mayReadRegisters()) {
        return 0;
    }
    RegisterTable& table = register_table();
    if (setIndex >= table.size()) {
        return 0;
    }
    try {
        std::string text;
        RegisterSet& set = table[setIndex];
        uint8_t work[kRegisterImageSize] = {};
        for (std::size_t b = 0; b < set.blocks.size(); ++b) {
            RegisterBlock& block = set.blocks[b];
            const Register& first = block.registers.front();
            switch (first.access) {
            case REGISTER_STANDARD:
                // Standard registers are filled only for set 0's first block, whose layout is the
                // register image. That block uses the cached values when they are fresh; otherwise
                // a full fetch also refreshes the cache and clears the stale flag.
                if (setIndex == 0 && b == 0) {
                    if (!is_register_image_stale()) {
                        pack_register_values(work);
                    } else {
                        ice_command(ICE_GET_ALL_REGS, reinterpret_cast<intptr_t>(work));
                        refresh_register_values(work);
                        set_register_image_stale(false);
                    }
                }
                break;
            case REGISTER_FILE_BYTE: {
                // Reads the whole block from RDATA in one call, from its first address to its
                // last: 0xF0 to 0xFF reads 16 bytes. The length is capped at the buffer size.
                uint32_t length = block.lastAddress >= block.firstAddress
                                      ? block.lastAddress - block.firstAddress + 1u
                                      : 1u;
                length = std::min<uint32_t>(length, kRegisterImageSize);
                ice_command(ICE_READ_MEMORY, SPACE_RDATA, block.firstAddress, length,
                            reinterpret_cast<intptr_t>(work));
                break;
            }
            case REGISTER_OPTION_FIELD: {
                // The option bytes of the block, read from the first field's byte on.
                uint32_t span = 1;
                for (const Register& r : block.registers) {
                    if (r.fieldOffset() >= first.fieldOffset()) {
                        span = std::max(span, r.fieldOffset() - first.fieldOffset() + 1u);
                    }
                }
                // span reaches from the first field's byte to the furthest byte at or after it and
                // is clamped between 2 and the buffer size. Fields at relative offsets 0, 0 and 1
                // give span 2.
                span = std::max<uint32_t>(std::min<uint32_t>(span, kRegisterImageSize), 2u);
                uint8_t option[kRegisterImageSize] = {};
                if (!read_memory(first.fieldOffset(), option, span, 1)) {
                    return 0;
                }
                std::size_t p = 0;
                // Each field's value fills one byte at its slot, and slots advance by byteCount. A
                // field lying before the first field's byte gets an index that wraps past span, so
                // it shows 0.
                for (const Register& r : block.registers) {
                    const uint32_t index = r.fieldOffset() - first.fieldOffset();
                    if (p < kRegisterImageSize) {
                        work[p] = index < span
                                      ? static_cast<uint8_t>((option[index] >> r.bitPosition()) &
                                                             r.valueMask)
                                      : 0;
                    }
                    p += r.byteCount();
                }
                break;
            }
            default:
                scrndrvr(SCREEN_ERROR_TEXT,
                         "Invalid register type found for %s. Please contact technical support.",
                         first.name.c_str());
                return 0;
            }
            // A register with an unsupported digit count, or one that would run past the buffer,
            // prints no name or value but still adds its separator and takes its place in the
            // layout.
            std::size_t p = 0;
            for (const Register& r : block.registers) {
                if (r.digits >= 1 && r.digits <= 6 && p + r.byteCount() <= kRegisterImageSize) {
                    text += r.name;
                    text += "=";
                    text += formatDigits(work + p, r.digits);
                }
                text += (r.flags & kRegisterEndsLine) ? "\r" : " ";
                p += r.byteCount();
            }
        }
        copyOut(output, text);
        return 1;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "get_register_file_target failed.\r");
    } catch (...) {
    }
    return 0;
}

bool get_register_address(const char* name, int refresh, uint32_t* address) {
    char text[64] = "";
    if (get_register_target(name, text, refresh) == 0) {
        return false;
    }
    str_to_addr(text, address);
    return true;
}

// The large model reads the 16-bit RR14 and the small model the 8-bit R15. The low 12 bits are
// then ORed with kSpaceRdata: RR14 = 0x1234 gives 0x234 in RDATA.
int get_target_fp(char* output) {
    if (get_session_state() == 0 || is_running(true) || stop_mode_blocks_access()) {
        return 0;
    }
    try {
        uint32_t value = 0;
        const bool large = is_large_model();
        if (!get_register_address(large ? "RR14" : "R15", 0, &value)) {
            // Nothing is made up for a frame pointer that could not be read.
            copyOut(output, "");
            return 0;
        }
        value &= large ? 0xFFFFu : 0xFFu;
        char text[kAddressTextSize];
        copyOut(output, addr_to_str((value & 0xFFFu) | kSpaceRdata, text));
        return 1;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "get_target_fp failed.\r");
    } catch (...) {
    }
    return 0;
}

bool set_register_target(const char* name, const char* valueText) {
    if (get_session_state() == 0 || is_running(true)) {
        return false;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Cannot set register when On-Chip Debugger is disabled.");
        return false;
    }
    Register* r = find_register(name);
    if (r == nullptr) {
        return false;
    }
    uint32_t value = 0;
    read_hex32(skip_space_prefix(valueText), &value);
    try {
        switch (r->access) {
        case REGISTER_STANDARD:
            // The chip gets the low 16 bits and the cached value follows. Writing any standard
            // register other than the PC marks the image stale, so the next standard read fetches
            // it whole.
            ice_command(ICE_SET_STANDARD_REG, r->number, value & 0xFFFFu);
            r->value = value & 0xFFFFu;
            if (r->number != 0) {
                set_register_image_stale(true);
            }
            break;
        case REGISTER_FILE_BYTE:
            // Register-file bytes take only the low 8 bits of the value, and no cached value is
            // kept for them.
            ice_command(ICE_WRITE_REGISTERS, r->address, value & 0xFFu);
            break;
        case REGISTER_OPTION_FIELD: {
            if (r->writable == 0) {
                scrndrvr(SCREEN_ERROR_TEXT,
                         "The optionbits, %s, can not be altered during debugger session.\n",
                         r->name.c_str());
                return false;
            }
            uint8_t byte = 0;
            if (!read_memory(r->fieldOffset(), &byte, 1, 1)) {
                return false;
            }
            // Changes only the field's bits in the option byte: mask 0x3 at bit 2 gives mask 0x0C,
            // and value 1 written over byte 0xFF gives 0xF7.
            const uint32_t mask = (r->valueMask << r->bitPosition()) & 0xFFu;
            byte = static_cast<uint8_t>((((value & r->valueMask) << r->bitPosition()) & mask) |
                                        (byte & ~mask));
            return write_memory(r->fieldOffset(), &byte, 1);
        }
        default:
            return false;
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "set_register_target failed.\r");
    } catch (...) {
    }
    return false;
}

// Both PC helpers need a register named PC in the INI file, found ignoring case; without one they
// read and write nothing. set_target_pc drops the result.
int get_target_pc(char* output) {
    return get_register_target("PC", output, 0);
}

void set_target_pc(const char* valueText) {
    set_register_target("PC", valueText);
}

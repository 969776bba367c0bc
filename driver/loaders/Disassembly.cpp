/*
 * Loads the disassembler library and uses it to turn target memory into listing text, which it
 * then parses into instructions. load_disassembler opens the library, finds DoCommand and sends an
 * init record, and only after that stores the entry point. From then on is_disassembler_loaded
 * reports true. disassemble_target reads the target's bytes, sends them as a hex dump in a SetChar
 * record, then sends a Disassemble record into a buffer and rewrites "#" offsets into absolute
 * addresses. disassemble_lines, parse_disassembly_line and the instruction queries build on that
 * one path. unload_disassembler clears the entry and the once-per-session report flag.
 */
#include "driver/loaders/Disassembly.h"

#include "core/shared/CommandMessage.h"
#include "core/shared/KErrorHandling.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Memory.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/UpwardMessages.h"
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>
#include <vector>

using vexa::platform::DynamicLibrary;

namespace {

const char* const kDisassemblerName = "kJ4disasm";

extern "C" {
typedef void (*DisasmDoCommandFn)(CommandMessage*);
}

// Codes of the records sent to the disassembler.
constexpr uint32_t kDisasmInit = 0;
constexpr uint32_t kDisasmSetChar = 71;
constexpr uint32_t kDisasmDisassemble = 17;

// Holds the single process-wide binding. The mutex covers load and unload, while entry is atomic
// so that readers such as is_disassembler_loaded can check it without taking the lock.
struct DisassemblerBinding {
    std::mutex mutex;
    DynamicLibrary library;
    std::atomic<DisasmDoCommandFn> entry{nullptr};
    bool failureReported = false;
};

DisassemblerBinding& binding() {
    static DisassemblerBinding b;
    return b;
}

struct RecordFree {
    void operator()(CommandMessage* m) const { ::operator delete(static_cast<void*>(m)); }
};
using DisasmRecord = std::unique_ptr<CommandMessage, RecordFree>;

DisasmRecord newRecord(uint32_t code) {
    // The record is raw storage of kCommandRecordSize bytes; RecordFree gives it back with the
    // matching ::operator delete and runs no destructor.
    DisasmRecord m(static_cast<CommandMessage*>(::operator new(kCommandRecordSize)));
    initCommandMessage(m.get(), kCommandRecordSize, code);
    return m;
}

// False when the record could not be completed and so was not sent, or no entry is bound.
bool send(DisasmDoCommandFn entry, CommandMessage* m) {
    if (entry == nullptr || m->error != 0) {
        return false;
    }
    // The read cursor is rewound before the call so that the disassembler reads the arguments from
    // the first one.
    resetCommandCursor(m);
    entry(m);
    return true;
}

void reportFailure(DisassemblerBinding& b, DisasmReport report, const std::string& text) {
    // OncePerSession prints only the first failure until unload_disassembler resets the flag,
    // while Always prints every time.
    if (report == DisasmReport::Always || !b.failureReported) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s", text.c_str());
    }
    b.failureReported = true;
}

class DisassemblyFailed {};

std::string hexDump(const uint8_t* bytes, std::size_t count) {
    std::string text;
    // Each byte takes three characters: {0x0A, 0xFF} gives "0A FF ". piece holds those three
    // characters plus the NUL.
    text.reserve(count * 3);
    char piece[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%.2X ", bytes[i]);
        text += piece;
    }
    return text;
}

bool readHex(const std::string& text, uint32_t* value) {
    return read_hex32(text.c_str(), value);
}

std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    // Anything from an embedded NUL onward is dropped as well.
    line.erase(std::find(line.begin(), line.end(), '\0'), line.end());
    return line;
}

// The instruction's length from the hex digits between the first space and the '|'; -1
// when the line has no '|' after its first space.
int lineLength(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::size_t bar = line.find('|');
    if (space == std::string::npos || bar == std::string::npos || bar < space) {
        return -1;
    }
    std::size_t digits = 0;
    for (std::size_t i = space; i < bar; ++i) {
        if (line[i] != ' ') {
            ++digits;
        }
    }
    // For example, "1000 E4 01 02 |…" has six digits between the space and the bar, so the length
    // is 3.
    return static_cast<int>(digits / 2);
}

void disassembleCommand(CommandMessage* m) {
    // The arguments are read in the order they were put: address text, output buffer, line count,
    // then the two value pointers.
    const char* address = get_pointer_arg_as<const char>(m);
    char* output = get_pointer_arg_as<char>(m);
    const uint16_t lines = get_word_arg(m);
    auto* first = get_pointer_arg_as<uint32_t>(m);
    auto* second = get_pointer_arg_as<uint32_t>(m);
    disassemble_target(address, output, lines, first, second);
}

} // namespace

bool load_disassembler(DisasmReport report) {
    DisassemblerBinding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Already initialised: the library is neither reopened nor sent another init.
    if (b.entry.load() != nullptr) {
        return true;
    }
    if (!b.library.isOpen()) {
        if (!b.library.open(kDisassemblerName, driver_module_folder())) {
            reportFailure(b, report,
                          std::string("Driver \"") + kDisassemblerName +
                              "\" DLL load error: " + b.library.errorText() + "\n");
            return false;
        }
    }
    auto entry = b.library.function<DisasmDoCommandFn>("DoCommand");
    if (entry == nullptr) {
        reportFailure(b, report,
                      std::string("Procedure DoCommand not found in ") + kDisassemblerName +
                          " DLL\n");
        b.library.close();
        return false;
    }
    DisasmRecord m = newRecord(kDisasmInit);
    // The init record carries five zero words, then a pointer to the status word and a pointer to
    // an empty text. A status still at 1 afterwards means success.
    for (int i = 0; i < 5; ++i) {
        put_word_arg(m.get(), 0);
    }
    uint16_t status = 1;
    char text[1] = {'\0'};
    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(&status));
    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(text));
    if (!send(entry, m.get()) || m->error != 0 || status == 0) {
        // Kept loaded: a later call tries the initialisation again.
        reportFailure(b, report, std::string("Can't initialize ") + kDisassemblerName + " DLL\n");
        return false;
    }
    // The entry is published only after a successful init, so no caller can reach a disassembler
    // that has not been initialised.
    b.entry.store(entry);
    return true;
}

bool unload_disassembler() {
    DisassemblerBinding& b = binding();
    std::lock_guard<std::mutex> lock(b.mutex);
    // The entry is cleared before the library closes, so a lock-free reader sees nullptr rather
    // than a pointer into unloaded code.
    b.entry.store(nullptr);
    b.failureReported = false;
    return b.library.close();
}

bool is_disassembler_loaded() {
    return binding().entry.load() != nullptr;
}

void relocate_listing(const char* addressText, char* listing) {
    if (addressText == nullptr || listing == nullptr) {
        return;
    }
    uint32_t base = 0;
    // The base is the hex value of the address text; a text that does not parse leaves it at 0.
    read_hex32(skip_space_prefix(addressText), &base);
    char* line = listing;
    while (*line != '\0') {
        char* end = std::strchr(line, '\r');
        if (end == nullptr) {
            end = line + std::strlen(line);
        }
        char* hash = std::find(line, end, '#');
        char* space = hash != end ? std::find(hash + 1, end, ' ') : end;
        // width counts the hex digits between '#' and the next space.
        const std::size_t width = static_cast<std::size_t>(space - hash) - 1;
        // A number without its space, or wider than an address, is left as it is.
        if (hash != end && space != end && width > 0 && width <= 8) {
            uint32_t relative = 0;
            read_hex32(std::string(hash + 1, space).c_str(), &relative);
            char text[9];
            // The sum is written with the same number of digits as the original, keeping its low
            // digits: base 0x1000 with "#0010 " gives "#1010 ". The line's length never changes.
            std::snprintf(text, sizeof text, "%08X", base + relative);
            std::memcpy(hash + 1, text + 8 - width, width);
        }
        // A line ending at NUL rather than '\r' is the last line of the listing.
        if (*end == '\0') {
            break;
        }
        line = end + 1;
    }
}

int disassemble_target(const char* addressText, char* output, uint16_t lineCount, uint32_t* first,
                       uint32_t* second, DisasmReport report) {
    // There is no disassembly without an open session, with a running target, when stop mode
    // blocks memory access, or when the disassembler cannot be loaded.
    if (get_session_state() == 0 || is_running(false) || stop_mode_blocks_access() ||
        !load_disassembler(report)) {
        return 0;
    }
    // The byte count travels to the disassembler as a 16-bit value.
    if (output == nullptr || lineCount == 0 ||
        static_cast<uint32_t>(lineCount) * kDisasmBytesPerLine > 0xFFFFu) {
        return 0;
    }
    const DisasmDoCommandFn entry = binding().entry.load();
    // The buffer is zero-filled, so a listing shorter than the buffer is already terminated.
    const std::size_t size = static_cast<std::size_t>(lineCount) * kDisasmLineSize;
    try {
        std::vector<char> buffer(size, '\0');
        const uint32_t address = str_to_addr(addressText, nullptr);
        const uint32_t byteCount = lineCount * kDisasmBytesPerLine;
        std::vector<uint8_t> memory(byteCount);
        // A failed read is turned into the driver error, so it is reported through the same error
        // text as a failed Disassemble.
        if (!read_memory(address, memory.data(), byteCount, 0)) {
            throw KORVANE__::KErrorHandling(static_cast<uint32_t>(-1));
        }
        const std::string dump = hexDump(memory.data(), byteCount);

        DisasmRecord setChar = newRecord(kDisasmSetChar);
        // The same label goes in both records; it ties the hex dump to the following request.
        put_dword_arg(setChar.get(), reinterpret_cast<uintptr_t>("C#0000"));
        put_dword_arg(setChar.get(), reinterpret_cast<uintptr_t>(dump.c_str()));
        put_word_arg(setChar.get(), static_cast<uint16_t>(byteCount));
        send(entry, setChar.get());

        // The two values are sent through pointers and come back relative to the start of the
        // read; they are made absolute below.
        uint32_t values[2] = {first != nullptr ? *first : 0, second != nullptr ? *second : 0};
        DisasmRecord request = newRecord(kDisasmDisassemble);
        put_dword_arg(request.get(), reinterpret_cast<uintptr_t>("C#0000"));
        put_dword_arg(request.get(), reinterpret_cast<uintptr_t>(buffer.data()));
        put_word_arg(request.get(), lineCount);
        put_dword_arg(request.get(), reinterpret_cast<uintptr_t>(&values[0]));
        put_dword_arg(request.get(), reinterpret_cast<uintptr_t>(&values[1]));
        // Only the low 16 bits of the address are passed to the disassembler.
        put_dword_arg(request.get(), address & 0xFFFFu);
        if (!send(entry, request.get()) || request->error != 0) {
            throw KORVANE__::KErrorHandling(static_cast<uint32_t>(-1));
        }
        // Whatever the disassembler wrote, the text ends inside the buffer.
        buffer[size - 1] = '\0';
        relocate_listing(addressText, buffer.data());
        std::memcpy(output, buffer.data(), std::strlen(buffer.data()) + 1);
        if (first != nullptr) {
            *first = values[0] + address;
        }
        if (second != nullptr) {
            *second = values[1] + address;
        }
        return 1;
    } catch (const KORVANE__::KErrorHandling&) {
        scrndrvr(SCREEN_ERROR_TEXT, "disassemble_target failed.\r");
    } catch (...) {
        BoxRequest box;
        box.text = "Exception error in disassmebl_target. Please contact technical support";
        box.caption = "VUR error";
        box.taskModal = true;
        dialog_backend().showBox(box);
    }
    return 0;
}

std::string disassemble_lines(uint32_t address, uint16_t count) {
    // The buffer is sized the same way as in disassemble_target, and the address text is hex
    // without a prefix.
    std::string text(static_cast<std::size_t>(count) * kDisasmLineSize, '\0');
    char addressText[kAddressTextSize];
    std::snprintf(addressText, sizeof addressText, "%x", address);
    uint32_t first = 0;
    uint32_t second = 0;
    if (count == 0 || disassemble_target(addressText, text.data(), count, &first, &second,
                                         DisasmReport::OncePerSession) == 0) {
        return std::string();
    }
    // The text is cut at the first NUL, so only the listing itself is returned.
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool parse_disassembly_line(const std::string& line, DisasmLine& out) {
    out = DisasmLine();
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    // The address is read from the hex text before the first space; if that text does not parse,
    // it is simply left at 0.
    readHex(line.substr(0, space), &out.address);
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos || bar < space) {
        return false;
    }
    for (std::size_t i = space; i < bar; ++i) {
        if (line[i] != ' ') {
            out.bytes += line[i];
        }
    }
    // The length is half the number of hex digits, so "E40102" gives 3 bytes.
    out.length = static_cast<uint32_t>(out.bytes.size() / 2);

    std::size_t at = line.find_first_not_of(' ', bar + 1);
    if (at == std::string::npos) {
        return false;
    }
    std::size_t end = line.find(' ', at);
    // A mnemonic must be followed by a space, otherwise the line does not count as parsed.
    if (end == std::string::npos) {
        return false;
    }
    out.mnemonic = line.substr(at, end - at);

    at = line.find_first_not_of(' ', end);
    if (at == std::string::npos) {
        return true;
    }
    // An operand with no comma or space after it is left out, but the parse still counts as
    // successful; the same holds for the second operand below.
    end = line.find_first_of(", ", at);
    if (end == std::string::npos) {
        return true;
    }
    out.operand1 = line.substr(at, end - at);
    out.operandCount = 1;

    at = line.find_first_not_of(',', end);
    at = at == std::string::npos ? at : line.find_first_not_of(' ', at);
    if (at == std::string::npos) {
        return true;
    }
    end = line.find(' ', at);
    if (end == std::string::npos) {
        return true;
    }
    out.operand2 = line.substr(at, end - at);
    out.operandCount = 2;
    return true;
}

// Returns 0 when the disassembler is not loaded, -1 when the line could not be made or has no byte
// field, and 1 with *next set, for example address 0x1000 with length 3 giving 0x1003.
int next_instruction_address(uint32_t address, uint32_t* next) {
    if (!is_disassembler_loaded()) {
        return 0;
    }
    const std::string text = disassemble_lines(address, 1);
    if (text.empty()) {
        return -1;
    }
    const int length = lineLength(firstLine(text));
    if (length < 0) {
        return -1;
    }
    if (next != nullptr) {
        *next = address + static_cast<uint32_t>(length);
    }
    return 1;
}

// Returns -1 when there is no text, 0 for a line that does not parse or is not a branch, and 1 for
// a branch mnemonic. line keeps whatever was parsed.
int analyse_instruction(uint32_t address, DisasmLine& line) {
    if (!is_disassembler_loaded()) {
        return 0;
    }
    const std::string text = disassemble_lines(address, 1);
    if (text.empty()) {
        return -1;
    }
    if (!parse_disassembly_line(firstLine(text), line)) {
        return 0;
    }
    return is_branch_mnemonic(line.mnemonic) ? 1 : 0;
}

bool is_branch_mnemonic(const std::string& mnemonic) {
    // Matched without regard to case. With no disassembler loaded, nothing counts as a branch.
    static const char* const kTransfers[] = {"BTJ",  "BTJNZ", "CALL", "DJNZ", "RET",
                                             "IRET", "JP",    "JR",   "TRAP"};
    if (!is_disassembler_loaded()) {
        return false;
    }
    for (const char* name : kTransfers) {
        if (strcasecmp(mnemonic.c_str(), name) == 0) {
            return true;
        }
    }
    return false;
}

bool is_call_instruction(uint32_t address, uint32_t* target, uint32_t* length) {
    DisasmLine line;
    // Without a disassembler the text is empty and the parse fails, so the answer is false.
    if (!parse_disassembly_line(firstLine(disassemble_lines(address, 1)), line) ||
        strcasecmp(line.mnemonic.c_str(), "call") != 0) {
        return false;
    }
    std::string operand = line.operand1;
    // Leading and trailing '%' are stripped before the hex read, so "%1234" gives 0x1234.
    operand.erase(0, operand.find_first_not_of('%'));
    operand.erase(operand.find_last_not_of('%') + 1);
    uint32_t value = 0;
    if (!readHex(operand, &value)) {
        return false;
    }
    if (target != nullptr) {
        *target = value;
    }
    if (length != nullptr) {
        *length = line.length;
    }
    return true;
}

void install_disassembly_commands() {
    // Command code 17 is served by disassembleCommand, which passes its arguments on to
    // disassemble_target.
    set_command_handler(17, disassembleCommand);
}

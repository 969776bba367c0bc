/*
 * Implements the block memory primitives. An address word selects an entry of the space table, and
 * every read or write first checks the session, the run state, STOP mode and read protection. Data
 * then moves through the transport in pieces of at most kTransferPiece MAUs. Every CODE piece
 * moved is copied into a 64 KiB code image, and reads with refresh 0 are answered from that image
 * while its validity flag is set. Only set_code_image_valid changes that flag. Exceptions of the
 * error-handling type are reported with their code, and every exception ends in false.
 */
#include "driver/commands/Memory.h"

#include "core/shared/KErrorHandling.h"
#include "driver/commands/Registers.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

// The index of each entry equals its space number, so memory_spaces[space_of(a)] is the entry for
// a. For example, 0x20000123 is in RDATA with offset 0x123 once it is masked with 0xFFF.
const MemorySpace memory_spaces[kMemorySpaceCount] = {
    {"CODE", 'C', 0x00000000u, 0, 0xFFFFu, 8}, {"XRAM", 'X', 0x10000000u, 0, 0xFFFFu, 8},
    {"RDATA", 'R', 0x20000000u, 0, 0xFFFu, 8}, {"EDATA", 'E', 0x30000000u, 0, 0xFFFFu, 8},
    {"NVDS", 'N', 0x40000000u, 0, 0xFFu, 8},
};

namespace {

// Holds CODE offsets 0 to kCodeImageSize-1. It is filled by transfers and by fill_code_image;
// neither of these touches the validity flag.
uint8_t g_codeImage[kCodeImageSize];
std::atomic<bool> g_codeImageValid{false};

uint32_t bytesPerMau(int space) {
    // Every entry has 8-bit MAUs, so this is 1 for each space.
    return memory_spaces[space].mauBits / 8;
}

// Copies transferred CODE bytes into the image; nothing lands beyond its end.
void mirrorCode(uint32_t offset, const uint8_t* bytes, uint32_t length) {
    if (offset >= kCodeImageSize) {
        return;
    }
    // Clamps the copy at the image end. For example, offset 0xFFF0 with length 0x40 copies only
    // 0x10 bytes.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(kCodeImageSize - offset));
    std::memcpy(g_codeImage + offset, bytes, n);
}

// Moves `count` MAUs between `bytes` and the chip at `address` with `command`, in pieces the
// link takes; the code image follows every piece of CODE read or written.
void transfer(int command, int space, uint32_t address, const uint8_t* bytes, uint32_t count) {
    uint32_t offset = address & memory_spaces[space].highestOffset;
    const uint32_t unit = bytesPerMau(space);
    for (uint32_t done = 0; done < count;) {
        // For example, 10000 MAUs go as pieces of 4096, 4096 and 1808.
        const uint32_t piece = std::min(kTransferPiece, count - done);
        const uint8_t* at = bytes + static_cast<std::size_t>(done) * unit;
        // On a read the transport fills `at`, and on a write it takes bytes from `at`. The mirror
        // copy after this call therefore holds the data that was actually moved, in both
        // directions.
        ice_command(command, space, offset, piece, reinterpret_cast<intptr_t>(at));
        if (space == SPACE_CODE) {
            mirrorCode(offset, at, piece * unit);
        }
        offset += piece * unit;
        done += piece;
    }
}

bool confirmOptionBitsWrite() {
    BoxRequest request;
    request.caption = "Option bits warning";
    request.text = "The operation will program the Flash Option bits location(0x0000)\nwith data "
                   "other than \"FF\". You may lose your ability to\nconnect to the target again "
                   "if improper option bits are \nprogrammed. Please review the Product "
                   "Specification for \nOption Bits information or the FAQ\n\nDo you want to "
                   "continue ?";
    request.buttons = BoxButtons::YesNo;
    request.icon = BoxIcon::Exclamation;
    request.defaultSecondButton = true;
    request.taskModal = true;
    return dialog_backend().showBox(request) == BoxAnswer::Yes;
}

} // namespace

int space_of(uint32_t address) {
    // The top four bits give the space number. Values 5 to 15 are reported and then treated as
    // CODE.
    const uint32_t space = address >> 28;
    if (space < kMemorySpaceCount) {
        return static_cast<int>(space);
    }
    scrndrvr(SCREEN_ERROR_TEXT, "Illegal space found: %d", 5);
    return SPACE_CODE;
}

uint32_t space_bits_of_letter(char letter) {
    // The cast to unsigned char keeps toupper defined for negative chars, so 'r' matches 'R' and
    // yields 0x20000000.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const MemorySpace& space : memory_spaces) {
        if (space.letter == upper) {
            return space.spaceBits;
        }
    }
    return 0;
}

const char* skip_space_prefix(const char* text) {
    if (text == nullptr) {
        return "";
    }
    // For example, "X#1234" yields "1234". A null text yields the empty string.
    const char* hash = std::strchr(text, '#');
    return hash != nullptr ? hash + 1 : text;
}

bool may_write_memory() {
    // These checks only refuse; only the read-protection refusal is reported to the user.
    if (get_session_state() == 0 || is_running(true) || stop_mode_blocks_access()) {
        return false;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Cannot write memory when On-Chip Debugger is disabled.");
        return false;
    }
    return true;
}

bool read_memory(uint32_t address, uint8_t* destination, uint32_t count, int refresh) {
    if (get_session_state() == 0) {
        return false;
    }
    if (is_running(true)) {
        return false;
    }
    if (stop_mode_blocks_access()) {
        return false;
    }
    if (destination == nullptr) {
        return false;
    }
    const int space = space_of(address);
    // CODE address words have zero space bits, so the address equals the image offset. The 64-bit
    // sum keeps a huge address plus count from wrapping past the bound check.
    if (refresh == 0 && space == SPACE_CODE && g_codeImageValid.load() &&
        static_cast<uint64_t>(address) + count <= kCodeImageSize) {
        std::memcpy(destination, g_codeImage + address, count);
        return true;
    }
    // XRAM stays readable under read protection; every other space is refused.
    if (is_read_protected() && space != SPACE_XRAM) {
        scrndrvr(SCREEN_ERROR_TEXT, "Cannot read memory when On-Chip Debugger is disabled.");
        return false;
    }
    try {
        transfer(ICE_READ_MEMORY, space, address, destination, count);
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "read_memory failed.\r");
    } catch (...) {
    }
    return false;
}

bool write_memory(uint32_t address, const uint8_t* source, uint32_t count) {
    // Only the STOP check is made here; the session, run and protection checks of may_write_memory
    // are left to the caller.
    if (stop_mode_blocks_access()) {
        return false;
    }
    return write_memory_allowed(address, source, count);
}

bool write_memory_allowed(uint32_t address, const uint8_t* source, uint32_t count) {
    const int space = space_of(address);
    // Nothing asked to be written: no byte of whatever the buffer holds goes to the chip.
    if (count == 0) {
        return true;
    }
    if (source == nullptr) {
        return false;
    }
    // The dialog is the last condition, so it appears only when every other condition holds and
    // the first byte is not 0xFF.
    if (get_hide_option_bits_warning() == 0 && get_debug_mode() != 0 && space == SPACE_CODE &&
        address == 0 && source[0] != 0xFF && !confirmOptionBitsWrite()) {
        return false;
    }
    try {
        transfer(ICE_WRITE_MEMORY, space, address, source, count);
        // A write to RDATA leaves the register image out of date, so the image is marked stale.
        if (space == SPACE_RDATA) {
            set_register_image_stale(true);
        }
        return true;
    } catch (const KORVANE__::KErrorHandling& e) {
        report_failure(1, e.errorCode(), "write_memory failed.\r");
    } catch (...) {
    }
    return false;
}

void fill_code_image() {
    // Sets every byte to 0xFF, the state after the mass erase that calls this; validity is left as
    // it was.
    std::memset(g_codeImage, 0xFF, sizeof g_codeImage);
}

const uint8_t* code_image() {
    return g_codeImage;
}

void set_code_image_valid(bool valid) {
    g_codeImageValid.store(valid);
}

bool is_code_image_valid() {
    return g_codeImageValid.load();
}

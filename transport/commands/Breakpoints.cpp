/*
 * Keeps the software breakpoints as a heap-held list of addresses, each with the program byte that
 * the break opcode replaced, and plants or takes out that opcode in the flash through the flash
 * and memory commands. setBreakpoint reads the byte, lists it, then unlocks and writes the opcode,
 * and unlists it again if that fails. clearBreakpoint and restoreAllBreakpoints write the saved
 * byte back and forget a node only after that write succeeds. hideBreakpoints and
 * saveUnderBreakpoints let page rewrites keep the opcodes in the flash while the list follows the
 * program's bytes. getBreakEventStatus reads the trace event status, caches the stop address and
 * classifies the break.
 */
#include "transport/commands/Breakpoints.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/NvdsCommands.h"
#include "transport/commands/RunControl.h"

#include <new>
#include <vector>

namespace tapdrv {

namespace {

// One listed breakpoint. addBreakpointNode accepts duplicates, but setBreakpoint returns early for
// a listed address, so through it each address is listed once.
struct BreakpointNode {
    uint16_t address;
    uint8_t saved;
};

constexpr uint8_t kBreakOpcode = 0x00;

// Heap-held so that library unload frees it explicitly (see TransportState).
std::vector<BreakpointNode>* g_list = nullptr;

// Creates the list on first use, and again after dropAllBreakpoints has freed it. The read-only
// helpers test g_list themselves, so counting or scanning never allocates.
std::vector<BreakpointNode>& list() {
    if (g_list == nullptr) {
        g_list = new std::vector<BreakpointNode>;
    }
    return *g_list;
}

// The node's position in a block of `length` bytes from `start`, 16-bit arithmetic.
bool inBlock(uint16_t address, uint32_t start, int32_t length, std::size_t& offset) {
    // Unsigned 16-bit subtraction, so an address below the start wraps high and fails the test.
    // With start 0x0200 and length 512, address 0x0205 gives offset 5 and true, while 0x01FF gives
    // 0xFFFF and false. A length of 0 or less never matches.
    const uint16_t distance = static_cast<uint16_t>(address - static_cast<uint16_t>(start));
    offset = distance;
    return length > 0 && distance < static_cast<uint32_t>(length);
}

// 0 and the protection state, or the failure of the query.
uint32_t readProtection(bool& protectedChip) {
    // The flag starts at 0, so protectedChip reads false unless the query set it; callers check
    // the result before the flag.
    uint32_t flag = 0;
    const uint32_t result = isReadProtectEnabled(&flag);
    protectedChip = flag != 0;
    return result;
}

} // namespace

// Linear search in set order; the first match wins. `saved` is optional and is written only on a
// match.
bool findBreakpoint(uint16_t address, uint8_t* saved) {
    for (const BreakpointNode& node : list()) {
        if (node.address == address) {
            if (saved != nullptr) {
                *saved = node.saved;
            }
            return true;
        }
    }
    return false;
}

bool addBreakpointNode(uint16_t address, uint8_t saved) {
    // A failed growth leaves the list as it was and is reported as false, not thrown.
    try {
        list().push_back({address, saved});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Erases only the first node with the address; an unlisted address gives false.
bool removeBreakpointNode(uint16_t address) {
    std::vector<BreakpointNode>& nodes = list();
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->address == address) {
            nodes.erase(it);
            return true;
        }
    }
    return false;
}

void dropAllBreakpoints() {
    // Forgets the nodes only: any opcodes planted in the flash stay there, and their saved bytes
    // are lost.
    delete g_list;
    g_list = nullptr;
}

std::size_t breakpointCount() {
    return g_list == nullptr ? 0 : g_list->size();
}

std::vector<uint16_t> breakpointAddresses() {
    std::vector<uint16_t> addresses;
    if (g_list != nullptr) {
        for (const BreakpointNode& node : *g_list) {
            addresses.push_back(node.address);
        }
    }
    return addresses;
}

std::string breakpointAddressText() {
    std::string text;
    for (uint16_t address : breakpointAddresses()) {
        // The separator goes before every address but the first; an empty list gives an empty
        // text.
        text += format(text.empty() ? "0x%04X" : " 0x%04X", address);
    }
    return text;
}

// Only offsets inside the block change. With start 0x0200, a node at 0x0210 puts its saved byte
// into buffer[0x10].
void hideBreakpoints(uint32_t start, uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || g_list == nullptr) {
        return;
    }
    for (const BreakpointNode& node : *g_list) {
        std::size_t offset = 0;
        if (inBlock(node.address, start, length, offset)) {
            buffer[offset] = node.saved;
        }
    }
}

// The block's new byte at a breakpoint becomes the byte that a later clear writes back, and the
// opcode stays in its place. A write over a breakpoint therefore changes the program byte without
// removing the break.
void saveUnderBreakpoints(uint32_t start, uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || g_list == nullptr) {
        return;
    }
    for (BreakpointNode& node : *g_list) {
        std::size_t offset = 0;
        if (inBlock(node.address, start, length, offset)) {
            node.saved = buffer[offset];
            buffer[offset] = kBreakOpcode;
        }
    }
}

// Writes through the page rewrite with keepBreakpoints false, so the list is neither read nor
// changed. Any exception becomes kErrException.
uint32_t restoreBreakpoint(uint16_t address, uint8_t saved) {
    try {
        return writeFlashPages(address, 1, &saved, false);
    } catch (...) {
        return kErrException;
    }
}

// Works from the front, in set order, and stops at the first failure: that node and every later
// one stay listed.
uint32_t restoreAllBreakpoints() {
    try {
        while (breakpointCount() > 0) {
            // Copied by value, since removeBreakpointNode erases the element that front() refers
            // to.
            const BreakpointNode node = list().front();
            const uint32_t result = restoreBreakpoint(node.address, node.saved);
            if (result != kOk) {
                // Kept listed: the flash still holds the break opcode and the list the
                // program's byte, so a later clear can put it back.
                setErrorDetail(transportState().errorDetail +
                               format("\nBreak opcodes remain in the flash at %s.",
                                      breakpointAddressText().c_str()));
                return result;
            }
            removeBreakpointNode(node.address);
        }
        return kOk;
    } catch (...) {
        return kErrException;
    }
}

// Protection is checked before the address. An address that is already listed returns kOk without
// touching the flash.
uint32_t setBreakpoint(uint32_t address) {
    try {
        bool protectedChip = false;
        uint32_t result = readProtection(protectedChip);
        if (result != kOk) {
            return result;
        }
        if (protectedChip) {
            setErrorDetail("SetBreak failed.\n");
            return kErrOcdDisabled;
        }
        // 0, 1 and anything above 0xFFFF are refused; 2 through 0xFFFF pass.
        if (address <= 1 || address > 0xFFFF) {
            return kErrAddressRange;
        }
        const uint16_t at = static_cast<uint16_t>(address);
        if (findBreakpoint(at)) {
            return kOk;
        }
        uint8_t saved = 0;
        result = readProgramMemory(at, &saved, 1);
        if (result != kOk) {
            return result;
        }
        // Listed before the opcode is written, so a throw after this point can still leave a node
        // with no opcode in the flash.
        if (!addBreakpointNode(at, saved)) {
            setErrorDetail("Failed to set breakpoint");
            return kErrException;
        }
        result = flashUnlock(1);
        if (result == kOk) {
            const uint8_t breakOpcode = kBreakOpcode;
            result = writeProgramMemory(at, &breakOpcode, 1);
        }
        if (result != kOk) {
            // A breakpoint that never reached the flash is not listed: writes over its
            // address would keep a break opcode there. The flash is locked again whatever
            // the unlock or the write left behind.
            removeBreakpointNode(at);
            flashLock();
            return result;
        }
        // After a successful write, a failed lock is returned while the breakpoint stays listed.
        return flashLock();
    } catch (...) {
        setErrorDetail("Failed to set breakpoint");
        return kErrException;
    }
}

uint32_t clearBreakpoint(uint32_t address) {
    try {
        // An address that is not listed has nothing in the flash to take out.
        uint8_t saved = 0;
        const uint16_t at = static_cast<uint16_t>(address);
        // A value above 0xFFFF is tested before truncation, so 0x10100 is not taken as 0x0100.
        if (address > 0xFFFF || !findBreakpoint(at, &saved)) {
            return kOk;
        }
        bool protectedChip = false;
        const uint32_t result = readProtection(protectedChip);
        if (result != kOk) {
            return result;
        }
        if (protectedChip) {
            setErrorDetail("ClearBreak failed.\n");
            return kErrOcdDisabled;
        }
        // Forgotten only once the program's byte is back in the flash.
        const uint32_t restored = restoreBreakpoint(at, saved);
        if (restored != kOk) {
            setErrorDetail(transportState().errorDetail +
                           format("\nThe break opcode remains in the flash at 0x%04X.", at));
            return restored;
        }
        removeBreakpointNode(at);
        return kOk;
    } catch (...) {
        setErrorDetail("Failed to clear breakpoint");
        return kErrException;
    }
}

uint32_t clearAllBreakpoints() {
    // Nothing to take out: the chip is not asked anything.
    if (breakpointCount() == 0) {
        return kOk;
    }
    uint32_t stopMode = 0;
    uint32_t result = queryStopMode(&stopMode);
    if (result != kOk) {
        return result;
    }
    // A non-zero stop mode returns kOk and leaves both the list and the flash untouched.
    if (stopMode != 0) {
        return kOk;
    }
    bool protectedChip = false;
    result = readProtection(protectedChip);
    if (result != kOk) {
        return result;
    }
    if (protectedChip) {
        setErrorDetail(" ClearAllBreak failed.\n");
        return kErrOcdDisabled;
    }
    return restoreAllBreakpoints();
}

// The answer must hold 8 bytes: bytes 0 to 3 are event flags, bytes 4 and 5 are status bits, and
// bytes 6 and 7 are the stop address, high byte first.
uint32_t getBreakEventStatus(uint32_t* out) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(out, link);
    std::string answer;
    // Missing bytes would read as "no event" and report a full trace buffer that no
    // one saw: a short answer is a failed exchange.
    if (result == kOk) {
        result = transactAnswer(*link, tpl::GET_TRACEEVENT_CTL_STATUS, 8, answer);
    }
    if (result != kOk) {
        return result;
    }
    TransportState& state = transportState();
    const uint16_t stopAddress = answerWord(answer, 6);
    // Cached before the classification, so every successful query updates it, whatever the break.
    state.cachedPc = stopAddress;
    *out = kBreakSoftwareOrNone;
    // A stop at a listed address is a software break and skips the event checks.
    if (findBreakpoint(stopAddress)) {
        return kOk;
    }
    const uint8_t events[4] = {answerByte(answer, 0), answerByte(answer, 1), answerByte(answer, 2),
                               answerByte(answer, 3)};
    const bool noEvent = (events[0] | events[1] | events[2] | events[3]) == 0;
    const bool fullNotYetReported = (answerByte(answer, 5) & 0x01) != 0 &&
                                    state.traceFullReported == 0 &&
                                    (answerByte(answer, 4) & 0x02) != 0;
    // No event at all also counts as trace full. Trace full is otherwise reported once: with byte
    // 4 = 0x02 and byte 5 = 0x01 the first query says full, and later ones fall through to the
    // event test. Events 00 00 01 00 give a match.
    if (noEvent || fullNotYetReported) {
        *out = kBreakTraceFull;
        state.traceFullReported = 1;
    } else if (((events[0] | events[1] | events[2] | events[3]) & 0x01) != 0) {
        *out = kBreakEventMatch;
    }
    return kOk;
}

} // namespace tapdrv

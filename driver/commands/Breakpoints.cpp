/*
 * Keeps a 64-entry table of the breakpoints set through the transport and keeps it in step with
 * the chip. set_bp_target fills the first free entry and sends ICE_SET_BREAKPOINT.
 * cancel_bp_target frees the first entry with a matching address and sends ICE_CLEAR_BREAKPOINT.
 * Run control uses release_breakpoint_at, is_temporary_breakpoint_at and drop_temporary_breakpoint
 * to decide what a hit means. Addresses are kept as 16-bit offsets, so the space named in the text
 * is dropped.
 */
#include "driver/commands/Breakpoints.h"

#include "core/shared/KErrorHandling.h"
#include "driver/commands/AddressText.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <cstring>

namespace {

BreakpointEntry g_table[kBreakpointCount];

} // namespace

const BreakpointEntry& breakpoint_entry(int index) {
    return g_table[index];
}

int set_bp_target(const char* addressText, uint16_t count, uint16_t temporary, uint16_t* status) {
    if (status != nullptr) {
        *status = 0;
    }
    // A closed session, or a stop mode that blocks access, returns 0 without any message.
    if (get_session_state() == 0 || stop_mode_blocks_access()) {
        return 0;
    }
    if (is_running(false)) {
        scrndrvr(SCREEN_ERROR_TEXT, "Can not set breakpoint when processor is running.");
        return 0;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Can not set a breakpoint when On-Chip Debugger is disabled.");
        return 0;
    }
    // The space letter is lost here: "X#1234" and "C#1234" both set offset 0x1234.
    const uint32_t address = str_to_addr(addressText, nullptr) & 0xFFFFu;
    // Entries are not searched for the same address first, so setting one address twice uses two
    // entries.
    for (BreakpointEntry& entry : g_table) {
        if (entry.inUse != 0) {
            continue;
        }
        // The entry is filled before the command is sent so that a failure can clear it again.
        // Only the first free entry is ever tried.
        entry.inUse = 1;
        entry.count = count;
        entry.address = address;
        entry.temporary = temporary;
        try {
            ice_command(ICE_SET_BREAKPOINT, address);
            if (status != nullptr) {
                *status = 1;
            }
            return 1;
        } catch (const KORVANE__::KErrorHandling& e) {
            entry = BreakpointEntry{};
            report_failure(1, e.errorCode(), "step_bp_target failed.\r");
        } catch (...) {
            entry = BreakpointEntry{};
        }
        // A breakpoint the target refused is not kept in the table.
        return 0;
    }
    scrndrvr(SCREEN_ERROR_TEXT, "Breakpoints limit exceeds!");
    return 0;
}

int cancel_bp_target(const char* addressText) {
    if (get_session_state() == 0 || stop_mode_blocks_access()) {
        return 0;
    }
    if (is_running(false)) {
        scrndrvr(SCREEN_ERROR_TEXT, "Can not clear breakpoint when processor is running.");
        return 0;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT,
                 "Can not clear a breakpoint when On-Chip Debugger is disabled.");
        return 0;
    }
    const uint32_t address = str_to_addr(addressText, nullptr) & 0xFFFFu;
    for (BreakpointEntry& entry : g_table) {
        if (entry.address != address) {
            continue;
        }
        // The entry is freed before the clear is sent, so it stays free even when the transport
        // fails and 0 is returned.
        entry.inUse = 0;
        try {
            ice_command(ICE_CLEAR_BREAKPOINT, address);
            return 1;
        } catch (const KORVANE__::KErrorHandling& e) {
            report_failure(1, e.errorCode(), "cancel_bp_target failed.\r");
        } catch (...) {
        }
        return 0;
    }
    return 1;
}

bool release_breakpoint_at(uint32_t address) {
    for (BreakpointEntry& entry : g_table) {
        if (entry.inUse != 0 && entry.address == address) {
            // count is unsigned but compared as signed. A count of 3 stops on the third hit, and a
            // count of 0 or 1 stops on the first. The entry stays in use afterwards.
            entry.count -= 1;
            return static_cast<int32_t>(entry.count) <= 0;
        }
    }
    return false;
}

bool is_temporary_breakpoint_at(uint32_t address) {
    for (const BreakpointEntry& entry : g_table) {
        if (entry.inUse != 0 && entry.address == address && entry.temporary != 0) {
            return true;
        }
    }
    return false;
}

// Only the first matching temporary entry is dropped, and the clear is sent only while a transport
// is bound.
void drop_temporary_breakpoint(uint32_t address) {
    for (BreakpointEntry& entry : g_table) {
        if (entry.inUse != 0 && entry.address == address && entry.temporary != 0) {
            entry = BreakpointEntry{};
            try {
                if (is_transport_bound()) {
                    ice_command(ICE_CLEAR_BREAKPOINT, address);
                }
            } catch (...) {
            }
            return;
        }
    }
}

void clear_breakpoint_table() {
    // Zeroes every entry without telling the target.
    std::memset(g_table, 0, sizeof g_table);
}

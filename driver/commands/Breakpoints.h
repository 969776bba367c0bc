#pragma once

#include <cstdint>

// The breakpoints that the driver library has set on the chip, beside the on-chip
// debugger's own: 64 entries, each with its CODE offset, the hit on which it stops, whether
// it is in use and whether run control set it for itself.

struct BreakpointEntry {
    uint32_t address;
    uint32_t count;
    uint32_t inUse;
    uint32_t temporary;
};

constexpr int kBreakpointCount = 64;

const BreakpointEntry& breakpoint_entry(int index);

// SET_BP_TARGET: 1 set, 0 refused; the status is 1 only when the breakpoint was set.
int set_bp_target(const char* addressText, uint16_t count, uint16_t temporary, uint16_t* status);
// CANCEL_BP_TARGET: 1 done (also when no entry matched), 0 refused.
int cancel_bp_target(const char* addressText);
// Counts a hit of the breakpoint at the address; true when the stop counts.
bool release_breakpoint_at(uint32_t address);
bool is_temporary_breakpoint_at(uint32_t address);
// Frees the temporary breakpoint at `address` and takes it out of the target, saying
// nothing: for a step that is already failing. A failure to clear is ignored.
void drop_temporary_breakpoint(uint32_t address);
void clear_breakpoint_table();

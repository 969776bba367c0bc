#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tapdrv {

// Software breakpoints: the break opcode 0x00 in the flash, the replaced byte here.
// The list belongs to the loaded library, in the order the breakpoints were set.
bool findBreakpoint(uint16_t address, uint8_t* saved = nullptr);
bool addBreakpointNode(uint16_t address, uint8_t saved);
bool removeBreakpointNode(uint16_t address);
// Forgets every breakpoint without touching the chip.
void dropAllBreakpoints();
std::size_t breakpointCount();
std::vector<uint16_t> breakpointAddresses();
// "0x0100 0x0234": the listed addresses, for the texts that say where break opcodes stay.
std::string breakpointAddressText();

// For a block just read from program memory: the bytes under breakpoints become the
// program's own bytes again.
void hideBreakpoints(uint32_t start, uint8_t* buffer, int32_t length);
// For a block about to be written to program memory: the bytes under breakpoints become
// the breakpoints' saved bytes, and the block keeps the break opcode there.
void saveUnderBreakpoints(uint32_t start, uint8_t* buffer, int32_t length);

// Writes one saved byte back into the flash.
uint32_t restoreBreakpoint(uint16_t address, uint8_t saved);
// Restores and forgets the breakpoints one by one. A breakpoint whose byte cannot be
// written back stays listed, and the detail names every address that still holds the
// break opcode.
uint32_t restoreAllBreakpoints();

// Handlers of ICE_SET_BREAKPOINT, ICE_CLEAR_BREAKPOINT, ICE_CLEAR_ALL_BREAKPOINTS.
uint32_t setBreakpoint(uint32_t address);
uint32_t clearBreakpoint(uint32_t address);
uint32_t clearAllBreakpoints();

// Break reasons of ICE_GET_TRACE_EVENT_STATUS.
enum BreakReason : uint32_t {
    kBreakSoftwareOrNone = 0,
    kBreakTraceFull = 1,
    kBreakEventMatch = 2,
};
uint32_t getBreakEventStatus(uint32_t* out);

} // namespace tapdrv

#pragma once

#include <cstdint>

namespace tapdrv {

// Software breakpoints: the break opcode 0x00 in the flash, the replaced byte here.
// The list belongs to the loaded library, in the order the breakpoints were set.
bool findBreakpoint(uint16_t address, uint8_t* saved = nullptr);
bool addBreakpointNode(uint16_t address, uint8_t saved);
bool removeBreakpointNode(uint16_t address);
// Forgets every breakpoint without touching the chip.
void dropAllBreakpoints();
std::size_t breakpointCount();

// Takes the breakpoints out of the chip on disconnect. Writing the saved bytes back
// needs the flash commands; until they are part of the library no breakpoint can be
// set, so an empty list is all there is to clear.
uint32_t clearAllBreakpoints();

} // namespace tapdrv

#pragma once

#include <cstdint>

// The flash controller's commands (unlock, lock, page and mass erase), the flash mode,
// and program-memory writes page by page.
namespace tapdrv {

inline constexpr uint32_t kFlashPageSize = 512;
// Time-out in milliseconds that the erase templates receive.
inline constexpr int32_t kEraseTimeoutMs = 5000;

// Handler of ICE_SET_FLASH_MODE: stores the flag as given; the mode is on only for 1.
void setFlashMode(int32_t flag);
bool isFlashMode();

uint32_t flashUnlock(uint8_t value);
uint32_t flashLock();
// Erases the page given by the low 8 bits of `page`.
uint32_t flashPageErase(uint32_t page);
uint32_t flashMassErase(uint8_t flag);
uint32_t massEraseAndReset();

// Writes `count` bytes at a program address through the page cycle: read the page,
// merge, erase, unlock, write back and compare. With `keepBreakpoints` the breakpoints
// in the page stay in place and the merged bytes under them become their saved bytes.
// A page that was erased and could not be written back is named in the error detail.
uint32_t writeFlashPages(uint32_t address, int32_t count, const uint8_t* source,
                         bool keepBreakpoints);

} // namespace tapdrv

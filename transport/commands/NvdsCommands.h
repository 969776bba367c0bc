#pragma once

#include <cstdint>

// The chip's NVDS, reached by running its own routines through a small stub, and the
// two protection commands: the read-protection query and one option byte.
namespace tapdrv {

inline constexpr uint32_t kNvdsSize = 256;
// Where the stub runs.
inline constexpr uint32_t kNvdsStubAddress = 0x40;

uint32_t readNvds(uint32_t address, uint8_t* destination, int32_t count);
uint32_t writeNvds(uint32_t address, const uint8_t* source, int32_t count);

// Handler of ICE_IS_READ_PROTECTED: the u32 receives 1 when the chip is read-protected.
uint32_t isReadProtectEnabled(uint32_t* out);
uint32_t writeOption(uint32_t optionAddress, uint32_t value);

} // namespace tapdrv

#pragma once

#include <cstddef>
#include <cstdint>

// Register file, program-counter and standard-register commands. Addresses and counts
// arrive as the caller's 32-bit integers; every function answers 0 or a failure code.
namespace tapdrv {

// Bytes of the register image of ICE_GET_ALL_REGS.
inline constexpr std::size_t kStandardRegisterImageSize = 46;
// Register file addresses are 12 bits.
inline constexpr uint32_t kRegisterFileSize = 0x1000;

// Handlers.
uint32_t writeRegisters(uint32_t address, uint32_t value);
uint32_t readRegisters(uint32_t address, uint8_t* out);
uint32_t writePc(uint32_t pc);
uint32_t readPc(uint16_t* out);
uint32_t getAllStandardRegs(uint8_t* image);
uint32_t setStandardReg(uint32_t number, uint32_t value);
// `capacity` is what the caller's buffer holds; a longer answer is refused.
uint32_t getStandardReg(uint32_t number, uint8_t* buffer, std::size_t capacity);

// Block transfers of the register file.
uint32_t readRegisterFile(uint32_t address, uint8_t* destination, int32_t count);
uint32_t writeRegisterFile(uint32_t address, const uint8_t* source, int32_t count);
// One register write without read-back (single bytes).
uint32_t ocdWriteRegisters(uint32_t address, const uint8_t* source, int32_t count);

uint32_t ocdReadPc(uint16_t* out);
uint32_t ocdWritePc(uint32_t pc);

} // namespace tapdrv

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Memory, register and program-counter commands, and the block transfers that the other
// commands build on. Addresses and counts arrive as the caller's 32-bit integers; every
// function answers 0 or a failure code.
namespace tapdrv {

// Memory spaces of ICE_READ_MEMORY and ICE_WRITE_MEMORY (the low byte of a1).
enum MemorySpace : uint8_t {
    kSpaceProgram = 0,
    kSpaceData = 1,
    kSpaceRegisters = 2,
    kSpaceRegistersToo = 3,
    kSpaceNvds = 4,
};

// Bytes of the register image of ICE_GET_ALL_REGS.
inline constexpr std::size_t kStandardRegisterImageSize = 46;
// Register file addresses are 12 bits.
inline constexpr uint32_t kRegisterFileSize = 0x1000;

// Handlers.
uint32_t writeRegisters(uint32_t address, uint32_t value);
uint32_t readRegisters(uint32_t address, uint8_t* out);
uint32_t writePc(uint32_t pc);
uint32_t readPc(uint16_t* out);
uint32_t readMemory(uint32_t space, uint32_t address, int32_t length, uint8_t* buffer);
uint32_t writeMemory(uint32_t space, uint32_t address, int32_t length, const uint8_t* buffer);
uint32_t getAllStandardRegs(uint8_t* image);
uint32_t setStandardReg(uint32_t number, uint32_t value);
// `capacity` is what the caller's buffer holds; a longer answer is refused.
uint32_t getStandardReg(uint32_t number, uint8_t* buffer, std::size_t capacity);

// Block transfers of program and data memory (16-bit addresses; the range must stay
// within them) and of the register file.
uint32_t readProgramMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t readDataMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t ocdReadProgramMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t writeProgramMemory(uint32_t address, const uint8_t* source, int32_t length);
uint32_t writeDataMemory(uint32_t address, const uint8_t* source, int32_t length);
uint32_t readRegisterFile(uint32_t address, uint8_t* destination, int32_t count);
uint32_t writeRegisterFile(uint32_t address, const uint8_t* source, int32_t count);
// One register write without read-back (single bytes).
uint32_t ocdWriteRegisters(uint32_t address, const uint8_t* source, int32_t count);

// 0, or 0x8004000A with up to six lines naming the differences (the first at the first
// differing address) in the error detail. A read-back shorter than `count` differs too.
uint32_t compareReadBack(uint32_t address, const uint8_t* expected, const std::string& answer,
                         std::size_t count);

uint32_t readDeviceId(uint16_t* out);
uint32_t ocdReadPc(uint16_t* out);
uint32_t ocdWritePc(uint32_t pc);

} // namespace tapdrv

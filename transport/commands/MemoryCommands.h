#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Memory commands and the memory block transfers that the other commands build on.
// Addresses and counts arrive as the caller's 32-bit integers; every function answers 0
// or a failure code.
namespace tapdrv {

// Memory spaces of ICE_READ_MEMORY and ICE_WRITE_MEMORY (the low byte of a1).
enum MemorySpace : uint8_t {
    kSpaceProgram = 0,
    kSpaceData = 1,
    kSpaceRegisters = 2,
    kSpaceRegistersToo = 3,
    kSpaceNvds = 4,
};

// Handlers.
uint32_t readMemory(uint32_t space, uint32_t address, int32_t length, uint8_t* buffer);
uint32_t writeMemory(uint32_t space, uint32_t address, int32_t length, const uint8_t* buffer);

// Block transfers of program and data memory (16-bit addresses; the range must stay
// within them).
uint32_t readProgramMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t readDataMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t ocdReadProgramMemory(uint32_t address, uint8_t* destination, int32_t length);
uint32_t writeProgramMemory(uint32_t address, const uint8_t* source, int32_t length);
uint32_t writeDataMemory(uint32_t address, const uint8_t* source, int32_t length);

// 0, or 0x8004000A with up to six lines naming the differences (the first at the first
// differing address) in the error detail. A read-back shorter than `count` differs too.
uint32_t compareReadBack(uint32_t address, const uint8_t* expected, const std::string& answer,
                         std::size_t count);

uint32_t readDeviceId(uint16_t* out);

} // namespace tapdrv

/*
 * Moves program and data memory over the command link in blocks, and routes the memory read and
 * write handlers by memory space. Every transfer runs the checks in startBlocks first. It then
 * goes block by block, moving the address and the buffer on by each block's count. Reads copy each
 * checked answer into the caller's buffer; writes compare each answer with the bytes sent, using
 * compareReadBack. For program memory, a successful read passes through hideBreakpoints, and a
 * write either goes through the flash page cycle or through a copy that saveUnderBreakpoints
 * adjusts first.
 */
#include "transport/commands/MemoryCommands.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/NvdsCommands.h"
#include "transport/commands/RegisterCommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tapdrv {

namespace {

// Caps a transfer at the whole 64 KiB space; startBlocks and writeMemory refuse any longer length.
constexpr int32_t kMaxMemoryLength = 65536;
constexpr uint32_t kMemoryEnd = 0x10000;
// compareReadBack stops adding difference lines to the detail after this many.
constexpr std::size_t kMaxDifferenceLines = 6;

// Templates take an address as two bytes, high first; for example, 0x1234 gives 0x12 and 0x34.
int highByte(uint32_t address) {
    return static_cast<int>((address >> 8) & 0xFF);
}
int lowByte(uint32_t address) {
    return static_cast<int>(address & 0xFF);
}

// A range of 16-bit program or data memory; beyond it the address bytes would wrap.
uint32_t checkMemoryRange(uint32_t address, int32_t length) {
    // Example: 0xFFF0 with 32 bytes ends at 0x10010 and is refused, while 0xFFFF with 1 byte ends
    // exactly at 0x10000 and passes. Every caller has already limited the length to 0..65536, so
    // the sum stays within 32 bits.
    if (address >= kMemoryEnd || address + static_cast<uint32_t>(length) > kMemoryEnd) {
        setErrorDetail(format("(0x%X, %d bytes)", static_cast<int>(address), length));
        return kErrAddressRange;
    }
    return kOk;
}

// Used when a block size leaves no byte for data; the detail names the template and the block
// size.
uint32_t noRoomForData(const char* name, int32_t blockSize) {
    setErrorDetail(format("(%s leaves no room for data in blocks of %d bytes)", name, blockSize));
    return kErrFrameTooLarge;
}

// How a transfer checks the caller's buffer and length: a memory read checks the length
// first and names the read in its detail; the others refuse a null buffer first.
enum class BufferChecks { MemoryRead, Plain };

// What every block transfer checks before its first block, in this order: the link, the
// caller's buffer and length, the address range and the template. On success `link` and
// `templateText` are set.
uint32_t startBlocks(const char* name, BufferChecks checks, uint32_t address, const void* buffer,
                     int32_t length, std::shared_ptr<CommLink>& link, std::string& templateText) {
    link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // The order decides which code the caller sees. For example, a null buffer with length -1
    // gives kErrMemorySize for a memory read but kErrNullPointer for the other checks.
    if (checks == BufferChecks::MemoryRead) {
        if (length < 0 || length > kMaxMemoryLength) {
            return kErrMemorySize;
        }
        if (buffer == nullptr) {
            setErrorDetail("Read-Memory failed.");
            return kErrNullBuffer;
        }
    } else {
        if (buffer == nullptr) {
            return kErrNullPointer;
        }
        if (length < 0 || length > kMaxMemoryLength) {
            return kErrMemorySize;
        }
    }
    const uint32_t result = checkMemoryRange(address, length);
    if (result != kOk) {
        return result;
    }
    // The last step loads the template text by name, and its failure code is passed on unchanged.
    return findAlgorithm(name, templateText);
}

uint32_t blockRead(const char* name, int32_t blockSize, BufferChecks checks, uint32_t address,
                   uint8_t* destination, int32_t length) {
    std::shared_ptr<CommLink> link;
    std::string templateText;
    uint32_t result = startBlocks(name, checks, address, destination, length, link, templateText);
    // A zero length returns kOk here, after all checks have passed and before any command is sent.
    if (result != kOk || length == 0) {
        return result;
    }
    // The block size comes from the link settings; a zero or negative size would never reduce
    // `remaining`, so it is refused.
    if (blockSize <= 0) {
        return noRoomForData(name, blockSize);
    }
    for (int32_t remaining = length; remaining > 0;) {
        const int32_t n = std::min(remaining, blockSize);
        std::string text;
        // Example: 300 bytes at 0x0100 in blocks of 128 go as 128 at 0x0100, 128 at 0x0180 and 44
        // at 0x0200.
        result = fillText(templateText, text, {highByte(address), lowByte(address), n});
        if (result != kOk) {
            return result;
        }
        std::string answer;
        result = link->transact(text, answer, true);
        if (result == kOk) {
            // The answer is checked against the block's count before memcpy copies exactly n bytes
            // out of it.
            result = requireAnswer(answer, static_cast<std::size_t>(n), name);
        }
        if (result != kOk) {
            // A failed block ends the read, and the blocks before it are already in the
            // destination.
            return result;
        }
        std::memcpy(destination, answer.data(), static_cast<std::size_t>(n));
        address += static_cast<uint32_t>(n);
        destination += n;
        remaining -= n;
    }
    return kOk;
}

uint32_t blockWrite(const char* name, uint32_t address, const uint8_t* source, int32_t length) {
    std::shared_ptr<CommLink> link;
    std::string templateText;
    uint32_t result =
        startBlocks(name, BufferChecks::Plain, address, source, length, link, templateText);
    if (result != kOk || length == 0) {
        return result;
    }
    // The whole command text stays within the block: the template takes its share.
    const int32_t blockSize = firstBlock();
    // Example: blocks of 64 with a 20-character template leave 44 data bytes per command, so 100
    // bytes go as 44, 44 and 12.
    const int32_t share = static_cast<int32_t>(templateText.size());
    if (blockSize - share < 1) {
        return noRoomForData(name, blockSize);
    }
    for (int32_t remaining = length; remaining > 0;) {
        // When the rest fits beside the template, the last block takes just the rest; at equality,
        // blockSize - share equals remaining anyway.
        const int32_t n = share + remaining >= blockSize ? blockSize - share : remaining;
        std::string text;
        // The block's count goes into the template twice.
        result = fillText(templateText, text, {highByte(address), lowByte(address), n, n});
        if (result != kOk) {
            return result;
        }
        std::string answer;
        result =
            insertAndExchangeRaw(*link, name, text, source, static_cast<std::size_t>(n), &answer);
        if (result == kOk) {
            result = compareReadBack(address, source, answer, static_cast<std::size_t>(n));
        }
        if (result != kOk) {
            return result;
        }
        address += static_cast<uint32_t>(n);
        source += n;
        remaining -= n;
    }
    return kOk;
}

// The detail names only the low byte of the space, the byte the handlers switch on.
uint32_t unknownSpace(uint32_t space) {
    setErrorDetail(format("(memory space %d)", static_cast<int>(space & 0xFF)));
    return kErrMemorySize;
}

} // namespace

// Program memory uses the second block size and data memory the first; both check the length
// before the null buffer.
uint32_t readProgramMemory(uint32_t address, uint8_t* destination, int32_t length) {
    return blockRead(tpl::GET_PROG_MEM, secondBlock(), BufferChecks::MemoryRead, address,
                     destination, length);
}

uint32_t readDataMemory(uint32_t address, uint8_t* destination, int32_t length) {
    return blockRead(tpl::GET_DATA_MEM, firstBlock(), BufferChecks::MemoryRead, address,
                     destination, length);
}

// Uses the configured size as its block size and the Plain checks, so a null buffer is refused
// before the length and without a detail.
uint32_t ocdReadProgramMemory(uint32_t address, uint8_t* destination, int32_t length) {
    return blockRead(tpl::OCD_READ_PROG_MEM, transportState().configuredSize, BufferChecks::Plain,
                     address, destination, length);
}

uint32_t writeProgramMemory(uint32_t address, const uint8_t* source, int32_t length) {
    return blockWrite(tpl::SET_PROG_MEM, address, source, length);
}

uint32_t writeDataMemory(uint32_t address, const uint8_t* source, int32_t length) {
    return blockWrite(tpl::SET_DATA_MEM, address, source, length);
}

uint32_t compareReadBack(uint32_t address, const uint8_t* expected, const std::string& answer,
                         std::size_t count) {
    std::string detail = "\n";
    std::size_t lines = 0;
    // Example: ten differing bytes report only the first six addresses.
    for (std::size_t j = 0; j < count && lines < kMaxDifferenceLines; ++j) {
        // The reported address is the 16-bit start plus the offset, printed as four hex digits.
        const int at = static_cast<int>((address & 0xFFFF) + j);
        // A short answer adds one line for the first missing byte and ends the scan, because no
        // later byte came back either.
        if (j >= answer.size()) {
            detail += format("ERROR- No data read back from address: 0x%04X.\n", at);
            ++lines;
            break;
        }
        const uint8_t read = static_cast<uint8_t>(answer[j]);
        if (read != expected[j]) {
            detail += format("ERROR- Failed at address: 0x%04X. Expected Data = 0x%02X, Read "
                             "Data = 0x%02X\n",
                             at, expected[j], read);
            ++lines;
        }
    }
    // No line added means every compared byte matched.
    if (lines == 0) {
        return kOk;
    }
    setErrorDetail(detail);
    return kErrMemoryWrite;
}

uint32_t readDeviceId(uint16_t* out) {
    return queryWord(tpl::OCD_READID, out);
}

uint32_t readMemory(uint32_t space, uint32_t address, int32_t length, uint8_t* buffer) {
    // Only the low byte selects the space; for example, 0x100 selects program memory just as 0
    // does.
    switch (space & 0xFF) {
    case kSpaceProgram: {
        const uint32_t result = readProgramMemory(address, buffer, length);
        // The buffer passes through hideBreakpoints only after the whole read succeeded.
        if (result == kOk) {
            hideBreakpoints(address, buffer, length);
        }
        return result;
    }
    case kSpaceData:
        return readDataMemory(address, buffer, length);
    case kSpaceRegisters:
    // Spaces 2 and 3 both reach the register file.
    case kSpaceRegistersToo:
        return readRegisterFile(address, buffer, length);
    case kSpaceNvds:
        return readNvds(address, buffer, length);
    default:
        return unknownSpace(space);
    }
}

uint32_t writeMemory(uint32_t space, uint32_t address, int32_t length, const uint8_t* buffer) {
    switch (space & 0xFF) {
    case kSpaceProgram: {
        // In flash mode, program writes go through the page cycle with the breakpoints kept.
        if (isFlashMode()) {
            return writeFlashPages(address, length, buffer, true);
        }
        // Input that fails these checks goes straight to writeProgramMemory, so its checks choose
        // the failure code and detail. No copy is made from a buffer that may be null or has a bad
        // length.
        if (buffer == nullptr || length <= 0 || length > kMaxMemoryLength ||
            checkMemoryRange(address, length) != kOk) {
            return writeProgramMemory(address, buffer, length);
        }
        // The breakpoints stay in the flash; the caller's bytes become their saved bytes.
        // The caller's buffer itself is left as it is.
        std::vector<uint8_t> bytes(buffer, buffer + length);
        saveUnderBreakpoints(address, bytes.data(), length);
        return writeProgramMemory(address, bytes.data(), length);
    }
    case kSpaceData:
        return writeDataMemory(address, buffer, length);
    case kSpaceRegisters:
    case kSpaceRegistersToo:
        return writeRegisterFile(address, buffer, length);
    case kSpaceNvds:
        return writeNvds(address, buffer, length);
    default:
        return unknownSpace(space);
    }
}

} // namespace tapdrv

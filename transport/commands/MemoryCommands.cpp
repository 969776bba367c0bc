#include "transport/commands/MemoryCommands.h"

#include "core/shared/Strings.h"
#include "transport/Algorithm.h"
#include "transport/TransportErrors.h"
#include "transport/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/NvdsCommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tapdrv {

namespace {

constexpr int32_t kMaxMemoryLength = 65536;
constexpr uint32_t kMemoryEnd = 0x10000;
constexpr int32_t kRegisterBlock = 255;
constexpr std::size_t kMaxDifferenceLines = 6;
// Peripheral registers that read back something else than what was written: the
// peripherals F00-FF8 and the flash controller's read-only status FF9.
constexpr uint32_t kUncheckedRegistersFirst = 0xF00;
constexpr uint32_t kUncheckedRegistersLast = 0xFF9;

int highByte(uint32_t address) {
    return static_cast<int>((address >> 8) & 0xFF);
}
int lowByte(uint32_t address) {
    return static_cast<int>(address & 0xFF);
}
int highNibble(uint32_t address) {
    return static_cast<int>((address >> 8) & 0x0F);
}

// A range of 16-bit program or data memory; beyond it the address bytes would wrap.
uint32_t checkMemoryRange(uint32_t address, int32_t length) {
    if (address >= kMemoryEnd || address + static_cast<uint32_t>(length) > kMemoryEnd) {
        setErrorDetail(format("(0x%X, %d bytes)", static_cast<int>(address), length));
        return kErrAddressRange;
    }
    return kOk;
}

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
    return findAlgorithm(name, templateText);
}

uint32_t blockRead(const char* name, int32_t blockSize, BufferChecks checks, uint32_t address,
                   uint8_t* destination, int32_t length) {
    std::shared_ptr<CommLink> link;
    std::string templateText;
    uint32_t result = startBlocks(name, checks, address, destination, length, link, templateText);
    if (result != kOk || length == 0) {
        return result;
    }
    if (blockSize <= 0) {
        return noRoomForData(name, blockSize);
    }
    for (int32_t remaining = length; remaining > 0;) {
        const int32_t n = std::min(remaining, blockSize);
        std::string text;
        result = fillText(templateText, text, {highByte(address), lowByte(address), n});
        if (result != kOk) {
            return result;
        }
        std::string answer;
        result = link->transact(text, answer, true);
        if (result == kOk) {
            result = requireAnswer(answer, static_cast<std::size_t>(n), name);
        }
        if (result != kOk) {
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
    const int32_t share = static_cast<int32_t>(templateText.size());
    if (blockSize - share < 1) {
        return noRoomForData(name, blockSize);
    }
    for (int32_t remaining = length; remaining > 0;) {
        const int32_t n = share + remaining >= blockSize ? blockSize - share : remaining;
        std::string text;
        result = fillText(templateText, text, {highByte(address), lowByte(address), n, n});
        if (result != kOk) {
            return result;
        }
        const std::size_t at = insertRawData(text, source, static_cast<std::size_t>(n));
        if (at == std::string::npos) {
            setErrorDetail(format("(%s has no data marker)", name));
            return kErrTransportException;
        }
        std::string answer;
        result = exchangeRaw(*link, text, at, static_cast<std::size_t>(n), &answer);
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

uint32_t checkRegisterRange(uint32_t address, int32_t count) {
    if (address >= kRegisterFileSize ||
        address + static_cast<uint32_t>(count) > kRegisterFileSize) {
        setErrorDetail(format("(register 0x%X, %d registers)", static_cast<int>(address), count));
        return kErrAddressRange;
    }
    return kOk;
}

uint32_t checkRegisterCount(int32_t count) {
    return count < 1 || count > static_cast<int32_t>(kRegisterFileSize) ? kErrMemorySize : kOk;
}

// What a register file transfer checks first, in this order: the link, the count, the
// caller's buffer (`failure` completes the detail of a null one) and the register range.
// `link` is set once the link is there.
uint32_t startRegisters(const char* failure, uint32_t address, const void* buffer, int32_t count,
                        std::shared_ptr<CommLink>& link) {
    link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (checkRegisterCount(count) != kOk) {
        return kErrMemorySize;
    }
    if (buffer == nullptr) {
        setErrorDetail(failure);
        return kErrNullBuffer;
    }
    return checkRegisterRange(address, count);
}

uint32_t unknownSpace(uint32_t space) {
    setErrorDetail(format("(memory space %d)", static_cast<int>(space & 0xFF)));
    return kErrMemorySize;
}

} // namespace

uint32_t readProgramMemory(uint32_t address, uint8_t* destination, int32_t length) {
    return blockRead(tpl::GET_PROG_MEM, secondBlock(), BufferChecks::MemoryRead, address,
                     destination, length);
}

uint32_t readDataMemory(uint32_t address, uint8_t* destination, int32_t length) {
    return blockRead(tpl::GET_DATA_MEM, firstBlock(), BufferChecks::MemoryRead, address,
                     destination, length);
}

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
    for (std::size_t j = 0; j < count && lines < kMaxDifferenceLines; ++j) {
        const int at = static_cast<int>((address & 0xFFFF) + j);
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
    if (lines == 0) {
        return kOk;
    }
    setErrorDetail(detail);
    return kErrMemoryWrite;
}

uint32_t readRegisterFile(uint32_t address, uint8_t* destination, int32_t count) {
    std::shared_ptr<CommLink> link;
    uint32_t result = startRegisters("Register Read failed.", address, destination, count, link);
    std::string templateText;
    if (result == kOk) {
        result = findAlgorithm(tpl::GET_RFILE_MEM, templateText);
    }
    for (int32_t remaining = count; result == kOk && remaining > 0;) {
        const int32_t n = std::min(remaining, kRegisterBlock);
        std::string text;
        result = fillText(templateText, text, {highNibble(address), lowByte(address), n});
        std::string answer;
        if (result == kOk) {
            result = link->transact(text, answer, true);
        }
        if (result == kOk) {
            result = requireAnswer(answer, static_cast<std::size_t>(n), tpl::GET_RFILE_MEM);
        }
        if (result == kOk) {
            std::memcpy(destination, answer.data(), static_cast<std::size_t>(n));
            address += static_cast<uint32_t>(n);
            destination += n;
            remaining -= n;
        }
    }
    return result;
}

uint32_t writeRegisterFile(uint32_t address, const uint8_t* source, int32_t count) {
    std::shared_ptr<CommLink> link;
    uint32_t result = startRegisters("Register Write failed.", address, source, count, link);
    for (int32_t remaining = count; result == kOk && remaining > 0;) {
        const int32_t n = std::min(remaining, kRegisterBlock);
        std::string answer;
        result = fillAndExchangeRaw(*link, tpl::SET_RFILE_MEM,
                                    {highNibble(address), lowByte(address), n, n}, source,
                                    static_cast<std::size_t>(n), &answer);
        for (int32_t i = 0; result == kOk && i < n; ++i) {
            const uint32_t at = (address & 0xFFFF) + static_cast<uint32_t>(i);
            if (at >= kUncheckedRegistersFirst && at <= kUncheckedRegistersLast) {
                continue;
            }
            if (static_cast<std::size_t>(i) >= answer.size() ||
                static_cast<uint8_t>(answer[static_cast<std::size_t>(i)]) != source[i]) {
                setErrorDetail(format("(register 0x%03X wrote 0x%02X, read back %s)",
                                      static_cast<int>(at), source[i],
                                      static_cast<std::size_t>(i) < answer.size()
                                          ? format("0x%02X", answerByte(answer, i)).c_str()
                                          : "nothing"));
                result = kErrRegisterWrite;
            }
        }
        address += static_cast<uint32_t>(n);
        source += n;
        remaining -= n;
    }
    return result;
}

uint32_t ocdWriteRegisters(uint32_t address, const uint8_t* source, int32_t count) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    const int n = count & 0xFF;
    if (source == nullptr && n > 0) {
        return kErrNullPointer;
    }
    return fillAndExchangeRaw(*link, tpl::OCD_WRITE_REG,
                              {highNibble(address), lowByte(address), n, n}, source,
                              static_cast<std::size_t>(n), nullptr);
}

uint32_t readDeviceId(uint16_t* out) {
    return queryWord(tpl::OCD_READID, out);
}

uint32_t ocdReadPc(uint16_t* out) {
    return queryWord(tpl::OCD_READ_PC, out);
}

uint32_t ocdWritePc(uint32_t pc) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result =
        fillTemplate(tpl::OCD_WRITE_PC, text,
                     {static_cast<int32_t>((pc & 0xFFFF) >> 8), static_cast<int32_t>(pc & 0xFFFF)});
    return result != kOk ? result : link->send(text, true);
}

uint32_t writeRegisters(uint32_t address, uint32_t value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    return writeRegisterFile(address, &byte, 1);
}

uint32_t readRegisters(uint32_t address, uint8_t* out) {
    return readRegisterFile(address, out, 1);
}

uint32_t writePc(uint32_t pc) {
    const uint32_t result = ocdWritePc(pc);
    if (result == kOk) {
        transportState().cachedPc = static_cast<uint16_t>(pc);
    }
    return result;
}

uint32_t readPc(uint16_t* out) {
    if (out == nullptr) {
        return kErrNullPointer;
    }
    *out = transportState().cachedPc;
    return kOk;
}

uint32_t readMemory(uint32_t space, uint32_t address, int32_t length, uint8_t* buffer) {
    switch (space & 0xFF) {
    case kSpaceProgram: {
        const uint32_t result = readProgramMemory(address, buffer, length);
        if (result == kOk) {
            hideBreakpoints(address, buffer, length);
        }
        return result;
    }
    case kSpaceData:
        return readDataMemory(address, buffer, length);
    case kSpaceRegisters:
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
        if (isFlashMode()) {
            return writeFlashPages(address, length, buffer, true);
        }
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

uint32_t getAllStandardRegs(uint8_t* image) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (image == nullptr) {
        return kErrNullPointer;
    }
    std::string answer;
    uint32_t result = transactPlain(*link, tpl::GET_ALL_STANDARD_REGS, answer);
    if (result == kOk) {
        result = requireAnswer(answer, 22, tpl::GET_ALL_STANDARD_REGS);
    }
    if (result != kOk) {
        return result;
    }
    const auto a = [&](std::size_t k) { return answerByte(answer, k); };
    image[0] = a(0);
    image[1] = a(1);
    image[2] = a(4);
    image[3] = a(5);
    for (std::size_t k = 0; k < 16; ++k) {
        image[4 + k] = a(6 + k);
        image[22 + k] = a(6 + k);
    }
    image[20] = a(2);
    image[21] = a(3);
    for (std::size_t bit = 0; bit < 8; ++bit) {
        image[38 + bit] = static_cast<uint8_t>((a(2) >> (7 - bit)) & 1);
    }
    transportState().cachedPc = answerWord(answer, 0);
    return kOk;
}

uint32_t setStandardReg(uint32_t number, uint32_t value) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    const std::string name = format("%s%d", tpl::SET_STANDARD_REG, static_cast<int>(number));
    std::string text;
    uint32_t result = fillTemplate(name.c_str(), text, {static_cast<int32_t>(value & 0xFFFF)});
    if (result == kOk) {
        result = link->send(text, true);
    }
    if (result == kOk && number == 0) {
        transportState().cachedPc = static_cast<uint16_t>(value);
    }
    return result;
}

uint32_t getStandardReg(uint32_t number, uint8_t* buffer, std::size_t capacity) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (buffer == nullptr) {
        return kErrNullPointer;
    }
    const std::string name = format("%s%d", tpl::GET_STANDARD_REG, static_cast<int>(number));
    std::string answer;
    uint32_t result = transactPlain(*link, name.c_str(), answer);
    if (result == kOk && number == 0) {
        result = requireAnswer(answer, 2, name.c_str());
    }
    if (result != kOk) {
        return result;
    }
    if (answer.size() > capacity) {
        setErrorDetail(
            format("(%s answered %d bytes)", name.c_str(), static_cast<int>(answer.size())));
        return kErrFrameTooLarge;
    }
    std::memcpy(buffer, answer.data(), answer.size());
    if (number == 0) {
        transportState().cachedPc = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
    }
    return kOk;
}

} // namespace tapdrv

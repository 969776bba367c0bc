/*
 * Moves bytes to and from the chip's register file in blocks, checking every write against its
 * read-back except for registers F00 to FF9. It also holds the OCD register and PC commands and
 * the standard-register commands. The transport state's cached PC is kept in step by every
 * successful PC write, by a read of standard register 0 and by the read of all standard registers;
 * readPc answers from that cache without using the link.
 */
#include "transport/commands/RegisterCommands.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/CommandSupport.h"

#include <algorithm>
#include <cstring>

namespace tapdrv {

namespace {

// Longer transfers are split; for example, 300 registers go as 255 then 45.
constexpr int32_t kRegisterBlock = 255;
// Peripheral registers that read back something else than what was written: the
// peripherals F00-FF8 and the flash controller's read-only status FF9.
constexpr uint32_t kUncheckedRegistersFirst = 0xF00;
constexpr uint32_t kUncheckedRegistersLast = 0xFF9;

int lowByte(uint32_t address) {
    return static_cast<int>(address & 0xFF);
}
// Register addresses are 12 bits, sent as the high nibble and the low byte; for example, 0xF12
// gives 0xF and 0x12.
int highNibble(uint32_t address) {
    return static_cast<int>((address >> 8) & 0x0F);
}

// Example: register 0xFFF with a count of 2 ends past the file and is refused.
uint32_t checkRegisterRange(uint32_t address, int32_t count) {
    if (address >= kRegisterFileSize ||
        address + static_cast<uint32_t>(count) > kRegisterFileSize) {
        setErrorDetail(format("(register 0x%X, %d registers)", static_cast<int>(address), count));
        return kErrAddressRange;
    }
    return kOk;
}

// Counts run from 1 to the register file's size; unlike memory transfers, zero is refused.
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

} // namespace

uint32_t readRegisterFile(uint32_t address, uint8_t* destination, int32_t count) {
    std::shared_ptr<CommLink> link;
    uint32_t result = startRegisters("Register Read failed.", address, destination, count, link);
    std::string templateText;
    if (result == kOk) {
        result = findAlgorithm(tpl::GET_RFILE_MEM, templateText);
    }
    // Each step runs only while the result is kOk, so the first failure ends the loop and is
    // returned; the blocks before it are already copied.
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
        // The bytes go with the command, and the answer is treated as their read-back.
        result = fillAndExchangeRaw(*link, tpl::SET_RFILE_MEM,
                                    {highNibble(address), lowByte(address), n, n}, source,
                                    static_cast<std::size_t>(n), &answer);
        // The first mismatch or missing byte sets the detail and kErrRegisterWrite, which ends
        // both loops.
        for (int32_t i = 0; result == kOk && i < n; ++i) {
            const uint32_t at = (address & 0xFFFF) + static_cast<uint32_t>(i);
            if (at >= kUncheckedRegistersFirst && at <= kUncheckedRegistersLast) {
                continue;
            }
            if (static_cast<std::size_t>(i) >= answer.size() ||
                static_cast<uint8_t>(answer[static_cast<std::size_t>(i)]) != source[i]) {
                // Example detail: (register 0x010 wrote 0x5A, read back 0x00).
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
    // No range or count check is made here; the count is taken as its low byte, and a null source
    // is refused only when that byte is nonzero.
    const int n = count & 0xFF;
    if (source == nullptr && n > 0) {
        return kErrNullPointer;
    }
    return fillAndExchangeRaw(*link, tpl::OCD_WRITE_REG,
                              {highNibble(address), lowByte(address), n, n}, source,
                              static_cast<std::size_t>(n), nullptr);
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
    // Only the low byte of value is written, and it is checked on read-back like any register file
    // write.
    const uint8_t byte = static_cast<uint8_t>(value);
    return writeRegisterFile(address, &byte, 1);
}

uint32_t readRegisters(uint32_t address, uint8_t* out) {
    return readRegisterFile(address, out, 1);
}

// The cache changes only when the chip took the new PC.
uint32_t writePc(uint32_t pc) {
    const uint32_t result = ocdWritePc(pc);
    if (result == kOk) {
        transportState().cachedPc = static_cast<uint16_t>(pc);
    }
    return result;
}

// Uses no link traffic; the value is whatever a PC write or a standard-register read last put in
// the cache.
uint32_t readPc(uint16_t* out) {
    if (out == nullptr) {
        return kErrNullPointer;
    }
    *out = transportState().cachedPc;
    return kOk;
}

uint32_t getAllStandardRegs(uint8_t* image) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(image, link);
    std::string answer;
    if (result == kOk) {
        result = transactAnswer(*link, tpl::GET_ALL_STANDARD_REGS, 22, answer);
    }
    if (result != kOk) {
        return result;
    }
    // The 22-byte answer is rearranged: bytes 0-1 go to image 0-1, 4-5 to 2-3, 6-21 to 4-19 and
    // again to 22-37, and 2-3 to 20-21; image must hold 46 bytes.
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
    // Answer byte 2 is also spread over image 38-45, high bit first; for example, 0xA0 gives 1, 0,
    // 1, 0, 0, 0, 0, 0.
    for (std::size_t bit = 0; bit < 8; ++bit) {
        image[38 + bit] = static_cast<uint8_t>((a(2) >> (7 - bit)) & 1);
    }
    // The PC cache takes answer bytes 0 and 1.
    transportState().cachedPc = answerWord(answer, 0);
    return kOk;
}

uint32_t setStandardReg(uint32_t number, uint32_t value) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // Each register number has its own template, named by the base name followed by the number in
    // decimal.
    const std::string name = format("%s%d", tpl::SET_STANDARD_REG, static_cast<int>(number));
    std::string text;
    uint32_t result = fillTemplate(name.c_str(), text, {static_cast<int32_t>(value & 0xFFFF)});
    if (result == kOk) {
        result = link->send(text, true);
    }
    // Number 0 also updates the cached PC, but only after the send succeeded.
    if (result == kOk && number == 0) {
        transportState().cachedPc = static_cast<uint16_t>(value);
    }
    return result;
}

uint32_t getStandardReg(uint32_t number, uint8_t* buffer, std::size_t capacity) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(buffer, link);
    if (result != kOk) {
        return result;
    }
    const std::string name = format("%s%d", tpl::GET_STANDARD_REG, static_cast<int>(number));
    std::string answer;
    result = transactPlain(*link, name.c_str(), answer);
    // Number 0 must answer two bytes, which set the PC cache high byte first; other numbers may
    // answer any length that fits the capacity.
    if (result == kOk && number == 0) {
        result = requireAnswer(answer, 2, name.c_str());
    }
    if (result != kOk) {
        return result;
    }
    // An answer longer than the capacity is refused before any byte is copied.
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

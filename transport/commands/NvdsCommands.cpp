/*
 * Reads and writes the chip's NVDS by running a chip routine through a stub placed in flash.
 * nvdsCall checks the input and looks up the routine address for the device id. NvdsContext.save
 * then clears interrupt control and saves the cached PC and the working registers; for a write it
 * stages the bytes in the register file. runStub fetches the stub from the link, places it at 0x40
 * after saving the program bytes there, sets the PC, runs the target and polls for a stop. A read
 * takes its bytes from the top working registers, and restore then undoes the changes in order.
 */
#include "transport/commands/NvdsCommands.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/RegisterCommands.h"
#include "transport/commands/RunControl.h"

#include <cstdlib>
#include <vector>

namespace tapdrv {

namespace {

// Saved before the stub runs and written back afterwards: all 256 working registers from 0x000,
// and the seven flash and NVDS registers FF9 to FFF.
constexpr uint32_t kWorkingRegisters = 0x000;
constexpr int32_t kWorkingRegisterCount = 256;
constexpr uint32_t kFlashAndNvdsRegisters = 0xFF9; // FF9..FFF
constexpr int32_t kFlashAndNvdsRegisterCount = 7;
// The stub stays inside the first flash page, behind its own address.
constexpr std::size_t kMaxStubLength = kFlashPageSize - kNvdsStubAddress;

// The chip's state that an NVDS call changes, and how far the call has changed it.
class NvdsContext {
public:
    // Each step sets its flag only after it succeeds, so a failure part way through leaves restore
    // to undo just the steps that were done.
    uint32_t save(bool write, uint32_t address, const uint8_t* source, int32_t count) {
        TransportState& state = transportState();
        uint32_t result = readRegisterFile(kInterruptControl, &m_interruptControl, 1);
        if (result != kOk) {
            return result;
        }
        const uint8_t off = 0;
        result = writeRegisterFile(kInterruptControl, &off, 1);
        if (result != kOk) {
            return result;
        }
        m_interruptsHeld = true;
        // The PC saved is the cached value, not one read from the chip.
        m_pc = state.cachedPc;
        result = readRegisterFile(kWorkingRegisters, m_registers, kWorkingRegisterCount);
        if (result != kOk) {
            return result;
        }
        m_registersSaved = true;
        // The staged bytes are written after the working registers are saved, so restore also
        // clears them away.
        if (write) {
            result = writeRegisterFile(address, source, count);
            if (result != kOk) {
                return result;
            }
        }
        // The flash and NVDS registers are read last, after the staging write.
        result =
            readRegisterFile(kFlashAndNvdsRegisters, m_flashRegisters, kFlashAndNvdsRegisterCount);
        m_flashRegistersSaved = result == kOk;
        return result;
    }

    uint32_t placeStub(const std::string& stub) {
        // The program bytes under the stub are read first, over the stub's length, so that restore
        // can write them back.
        m_program.resize(stub.size());
        uint32_t result = readProgramMemory(kNvdsStubAddress, m_program.data(),
                                            static_cast<int32_t>(stub.size()));
        if (result != kOk) {
            return result;
        }
        // From here on the flash may hold the stub.
        m_stubPlaced = true;
        // The flag is already set when this write starts, so a write that fails after erasing
        // still makes restore write the saved bytes back.
        return writeFlashPages(kNvdsStubAddress, static_cast<int32_t>(stub.size()),
                               reinterpret_cast<const uint8_t*>(stub.data()), false);
    }

    // Puts back what was changed, in order, and stops at the first failure. After a
    // failed call the restore goes as far as it can, and the detail says what stays.
    uint32_t restore(bool afterFailure) {
        // The failure's own detail comes first, then what the failing restore step said.
        const std::string failureDetail = afterFailure ? transportState().errorDetail : "";
        // Cleared so that a failing restore step's own detail can be told apart and appended.
        setErrorDetail("");
        const auto report = [&](uint32_t code, const std::string& text) {
            setErrorDetail(failureDetail + transportState().errorDetail + "\n" + text);
            return code;
        };
        uint32_t result = kOk;
        // The flash goes back first; if that fails, nothing else is restored. Example: a 100-byte
        // stub names 0x0040-0x00A3.
        if (m_stubPlaced) {
            result = writeFlashPages(kNvdsStubAddress, static_cast<int32_t>(m_program.size()),
                                     m_program.data(), false);
            if (result != kOk) {
                return report(
                    result, format("The NVDS helper code remains in the flash at "
                                   "0x%04X-0x%04X.",
                                   kNvdsStubAddress,
                                   kNvdsStubAddress + static_cast<uint32_t>(m_program.size()) - 1));
            }
        }
        // The PC goes back before the working registers, and a failure skips every later step.
        if (m_registersSaved) {
            result = writePc(m_pc);
            if (result == kOk) {
                result = writeRegisterFile(kWorkingRegisters, m_registers, kWorkingRegisterCount);
            }
        }
        if (result == kOk && m_flashRegistersSaved) {
            result = writeRegisterFile(kFlashAndNvdsRegisters, m_flashRegisters,
                                       kFlashAndNvdsRegisterCount);
        }
        // Interrupt control is put back only after every other saved register is back.
        if (result == kOk && m_interruptsHeld) {
            result = writeRegisterFile(kInterruptControl, &m_interruptControl, 1);
        }
        if (result != kOk) {
            return report(result,
                          "The registers and the program counter of the chip were not restored.");
        }
        // After a failure, the first failure's detail stays in place and kOk is returned; nvdsCall
        // then returns that failure's code.
        if (afterFailure) {
            setErrorDetail(failureDetail);
        }
        return kOk;
    }

private:
    // The flags start false, so restore never writes back a value that save did not read.
    uint8_t m_interruptControl = 0;
    bool m_interruptsHeld = false;
    uint16_t m_pc = 0;
    uint8_t m_registers[kWorkingRegisterCount] = {};
    bool m_registersSaved = false;
    uint8_t m_flashRegisters[kFlashAndNvdsRegisterCount] = {};
    bool m_flashRegistersSaved = false;
    std::vector<uint8_t> m_program;
    bool m_stubPlaced = false;
};

uint32_t runStub(bool write, uint32_t routine, uint32_t address, int32_t count,
                 NvdsContext& context) {
    const TransportState& state = transportState();
    const std::shared_ptr<CommLink> link = commandLink();
    const int32_t frequencyHigh = state.flashFrequencyHigh;
    const int32_t frequencyLow = state.flashFrequencyLow;
    // The routine address is split into a high and a low byte for the template.
    const int32_t routineHigh = static_cast<int32_t>((routine >> 8) & 0xFF);
    const int32_t routineLow = static_cast<int32_t>(routine & 0xFF);
    std::string text;
    // A write passes its start address and count. A read passes the count and its last address:
    // address 0x10 with count 4 gives 4 and 0x13. Both also pass the flash frequency pair.
    uint32_t result =
        write ? fillTemplate(tpl::SET_NVDS_MEM, text,
                             {static_cast<int32_t>(address & 0xFF), count & 0xFF, frequencyHigh,
                              frequencyLow, routineHigh, routineLow})
              : fillTemplate(tpl::GET_NVDS_MEM, text,
                             {count & 0xFF, static_cast<int32_t>((address + count - 1) & 0xFF),
                              frequencyHigh, frequencyLow, routineHigh, routineLow});
    std::string stub;
    if (result == kOk) {
        // The link's answer to the filled template is the stub's code.
        result = link->transact(text, stub, true);
    }
    if (result != kOk) {
        return result;
    }
    const uint32_t failed = write ? kErrNvdsWrite : kErrNvdsRead;
    // The stub must be non-empty and fit in the first flash page behind 0x40, that is, at most 448
    // bytes.
    if (stub.empty() || stub.size() > kMaxStubLength) {
        setErrorDetail(format("(NVDS helper code of %d bytes)", static_cast<int>(stub.size())));
        return failed;
    }
    result = context.placeStub(stub);
    if (result == kOk) {
        // The PC is set to the stub's address before the target runs.
        result = writePc(kNvdsStubAddress);
    }
    if (result == kOk) {
        result = goTarget();
    }
    if (result != kOk) {
        return result;
    }
    uint32_t stopped = 0;
    // Polls up to kStopPolls times, sleeping kStopPollMs before each poll, until the target
    // reports a stop; a failing poll ends the call.
    for (int poll = 0; poll < kStopPolls && stopped == 0; ++poll) {
        linkClock().sleep(kStopPollMs);
        result = pollBreak(&stopped);
        if (result != kOk) {
            return result;
        }
    }
    // A target that never stopped is halted, and the call fails with the NVDS code unless the halt
    // itself fails.
    if (stopped == 0) {
        result = stopTarget();
        return result != kOk ? result : failed;
    }
    return kOk;
}

uint32_t nvdsCall(bool write, uint32_t address, uint8_t* destination, const uint8_t* source,
                  int32_t count) {
    if (!commandLink()) {
        return kErrNotInitialized;
    }
    // Counts run from 1 to 256; zero is refused.
    if (count < 1 || count > static_cast<int32_t>(kNvdsSize)) {
        return kErrMemorySize;
    }
    if (write ? source == nullptr : destination == nullptr) {
        setErrorDetail(write ? "Write-NVDS memory failed." : "Read-NVDS memory failed.");
        return kErrNullBuffer;
    }
    // NVDS addresses are 8 bits: a range beyond them would wrap to its start.
    if (address >= kNvdsSize || address + static_cast<uint32_t>(count) > kNvdsSize) {
        setErrorDetail(format("(NVDS 0x%X, %d bytes)", static_cast<int>(address), count));
        return kErrAddressRange;
    }
    // The key joins the read or write name with the device id as four hex digits.
    const std::string key = format("%s_%04X", write ? tpl::WRITE_ADDRESS : tpl::READ_ADDRESS,
                                   transportState().deviceId);
    const std::string routineText = readAlgorithmString(tpl::NVDS_INFO, key);
    if (routineText.empty()) {
        return kErrNvdsAddress;
    }
    // The routine address is read as hexadecimal text.
    const uint32_t routine = static_cast<uint32_t>(std::strtoul(routineText.c_str(), nullptr, 16));

    NvdsContext context;
    uint32_t result = context.save(write, address, source, count);
    if (result == kOk) {
        result = runStub(write, routine, address, count, context);
    }
    // A read's bytes are taken from the top of the working registers before restore overwrites
    // them; for example, 4 bytes come from registers 252 to 255.
    if (result == kOk && !write) {
        result = readRegisterFile(kWorkingRegisterCount - static_cast<uint32_t>(count), destination,
                                  count);
    }
    // On failure restore still runs, but the first failure's code is what the call returns.
    if (result != kOk) {
        context.restore(true);
        return result;
    }
    return context.restore(false);
}

} // namespace

uint32_t readNvds(uint32_t address, uint8_t* destination, int32_t count) {
    return nvdsCall(false, address, destination, nullptr, count);
}

uint32_t writeNvds(uint32_t address, const uint8_t* source, int32_t count) {
    return nvdsCall(true, address, nullptr, source, count);
}

uint32_t isReadProtectEnabled(uint32_t* out) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(out, link);
    if (result != kOk) {
        return result;
    }
    result = sendPlain(*link, tpl::IS_READ_PROTECT_ENABLE);
    // Status FF from this command means read protection is on; it is turned into success with 1.
    if (result == kErrStatusFF) {
        *out = 1;
        return kOk;
    }
    *out = 0;
    return result;
}

uint32_t writeOption(uint32_t optionAddress, uint32_t value) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result = fillTemplate(
        tpl::WRITE_OPTION, text,
        {static_cast<int32_t>(optionAddress & 0xFF), static_cast<int32_t>(value & 0xFF)});
    return result != kOk ? result : link->send(text, true);
}

} // namespace tapdrv

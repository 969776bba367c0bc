/*
 * Starts, stops, steps and resets the target through the command link, and retimes the cable to
 * the target's clock. The shared transport state holds the cached program counter, which goTarget,
 * stepTarget and stepOverCall read and update, and the target record, whose clock and ROM size
 * they consult. A step takes one of three paths. A call into the NVDS routines is stepped over
 * with a temporary breakpoint and a go-and-poll loop; devices 0000 and 0100 try an
 * interrupt-holding step; everything else uses the STEP_ONE template. resetTarget uses
 * setTargetTiming and writeClockControl to bring the chip and the link back to the clock the
 * record names after a reset.
 */
#include "transport/commands/RunControl.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportBuild.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/RegisterCommands.h"

#include <cstdlib>

namespace tapdrv {

namespace {

constexpr uint32_t kMaxTargetBaud = 115200;
constexpr uint32_t kInternalOscillatorHz = 5529600;
constexpr uint32_t kLowFrequencyHz = 32000;
constexpr uint32_t kRecoveryBaud = 57600;
constexpr int64_t kLowFrequencySettleMs = 312;
// Oscillator control values: the low-frequency oscillator enabled and selected; the
// clock input pin, or the crystal oscillator, enabled; the crystal selected.
constexpr uint8_t kSelectLowFrequency = 0x81;
constexpr uint8_t kEnableClockIn = 0x04;
constexpr uint8_t kEnableCrystal = 0x40;
constexpr uint8_t kSelectCrystal = 0x42;

// Reads the text as hexadecimal with strtoul; text with no digits gives 0.
uint32_t parseHex(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The single step with interrupts held off, for the chips that need it. `handled` is
// false when interrupts were off anyway and the plain step applies.
uint32_t stepWithInterruptsHeld(uint16_t* pc, bool hasBreakpoint, uint8_t saved, bool& handled) {
    TransportState& state = transportState();
    handled = false;
    uint8_t control = 0;
    uint32_t result = readRegisterFile(kInterruptControl, &control, 1);
    // Bit 7 clear means interrupts are already off, so handled stays false and stepTarget runs its
    // own step; a failed read also returns with handled false.
    if (result != kOk || (control & 0x80) == 0) {
        return result;
    }
    handled = true;
    uint8_t kept = control;
    // Clearing bit 7 keeps interrupts off during the step while the other bits stay as they were,
    // e.g. 0x85 becomes 0x05.
    const uint8_t held = static_cast<uint8_t>(control & 0x7F);
    result = writeRegisterFile(kInterruptControl, &held, 1);
    uint16_t at = 0;
    if (result == kOk) {
        result = ocdReadPc(&at);
    }
    uint8_t instruction = 0;
    if (result == kOk) {
        result = ocdReadProgramMemory(at, &instruction, 1);
    }
    if (result != kOk) {
        return result;
    }
    // Under a breakpoint the flash holds the break opcode; the instruction is the saved one.
    if ((hasBreakpoint ? saved : instruction) == kOpcodeDisableInterrupts) {
        // Stepping a disable-interrupts instruction must leave interrupts off, so the restored
        // value drops bit 7 as well: 0x85 is written back as 0x05.
        kept &= 0x7F;
    }
    // With a breakpoint, the saved byte is stuffed in place of the break opcode; otherwise the
    // chip executes the instruction in memory.
    result = hasBreakpoint ? ocdStepStuff(saved) : ocdStep();
    if (result == kOk) {
        result = writeRegisterFile(kInterruptControl, &kept, 1);
    }
    if (result != kOk) {
        return result;
    }
    // The counter is read back after the step; on failure the cached value becomes 0, which
    // goTarget then refuses.
    result = ocdReadPc(pc);
    state.cachedPc = result == kOk ? *pc : 0;
    return result;
}

} // namespace

uint32_t targetBaudFor(uint32_t clockHz) {
    // Clocks above 921600 Hz (8 × 115200) get the cap, e.g. the internal oscillator's 5529600 Hz
    // gives 691200 and so 115200.
    if (clockHz / 8 > kMaxTargetBaud) {
        return kMaxTargetBaud;
    }
    // 0.1 as the single-precision constant, the rest in double precision.
    const double c = static_cast<double>(0.1f);
    const double clock = static_cast<double>(clockHz);
    return static_cast<uint32_t>((clock - clock * c) / 8.0);
}

uint32_t setTargetTiming(uint32_t clockHz) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // Only the USB cable is retimed; other cable types return success without touching the timeout
    // or the target baud.
    if (link->cableType != kCableUsb) {
        return kOk;
    }
    // A clock below 32 kHz is refused before any state changes.
    if (clockHz < kLowFrequencyHz) {
        return kErrFlashClockTooLow;
    }
    TransportState& state = transportState();
    const uint32_t baud = targetBaudFor(clockHz);
    // Stored so that readBaudReload scales by the baud the cable was last set to.
    state.targetInit.targetBaud = static_cast<int32_t>(baud);
    // The time of one 10-bit character in milliseconds.
    const float t = static_cast<float>(10000.0 / baud);
    // The timeout covers configuredSize characters, each allowed one target clock period plus one
    // character time; at 115200 baud a character takes about 0.0868 ms.
    link->setTimeout(static_cast<uint32_t>((1000.0 / clockHz + t) * state.configuredSize));
    // The character time scaled by 1000 goes to both the reset delay and the communication wait,
    // e.g. 86 at 115200 baud.
    const int32_t delay = static_cast<int32_t>(static_cast<double>(t) * 1000.0);
    std::string resetDelay;
    std::string comWait;
    std::string baudRate;
    uint32_t result = fillTemplate(tpl::SET_TARGET_RESET_DELAY, resetDelay, {delay});
    if (result == kOk) {
        result = fillTemplate(tpl::SET_TARGET_COMWAIT, comWait, {delay});
    }
    if (result == kOk) {
        // The baud travels as three bytes, high first: 115200 = 0x01C200 gives 0x01, 0xC2 and
        // 0x00.
        result = fillTemplate(tpl::SET_TARGET_BAUDRATE, baudRate,
                              {static_cast<int32_t>((baud >> 16) & 0xFF),
                               static_cast<int32_t>((baud >> 8) & 0xFF),
                               static_cast<int32_t>(baud & 0xFF)});
    }
    if (result == kOk) {
        // The three commands go out as one send, and the link is synchronised afterwards only if
        // the send succeeded.
        result = link->send(resetDelay + comWait + baudRate, true);
    }
    return result != kOk ? result : link->synchronize();
}

uint32_t resetChip() {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    const uint32_t result = sendPlain(*link, tpl::RESET_CHIP);
    // A status of FF from the reset is reported as a reset timeout; other codes pass through
    // unchanged.
    return result == kErrStatusFF ? kErrResetTimeout : result;
}

uint32_t writeClockControl(uint8_t value) {
    // The two unlock bytes and then the value are sent as three single-byte writes to the same
    // register, in that order; the first failure stops the sequence.
    const uint8_t bytes[3] = {kOscillatorUnlock1, kOscillatorUnlock2, value};
    for (const uint8_t& byte : bytes) {
        const uint32_t result = ocdWriteRegisters(kOscillatorControl, &byte, 1);
        if (result != kOk) {
            return result;
        }
    }
    return kOk;
}

bool hasClockInEntry() {
    // %04x gives lowercase hex, so device 0x1AB looks up ID_01ab_CLOCKIN; any nonempty value
    // counts as an entry.
    const std::string key = format("ID_%04x_CLOCKIN", transportState().deviceId);
    return !readAlgorithmString(tpl::RESYNCHRONIZE_INFO, key).empty();
}

bool needsResync() {
    const std::string key = format("ID_%04x", transportState().deviceId);
    // A missing entry reads as 0, which means no re-synchronisation.
    return readAlgorithmInt(tpl::RESYNCHRONIZE_INFO, key, 0) != 0;
}

uint32_t resetTarget() {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // Other builds, and chips the file does not list, get the plain reset and nothing more.
    if (currentBuild() != BuildKind::Serial || !needsResync()) {
        return resetChip();
    }
    // The serial build follows the chip's clock source around the reset, which brings
    // the chip back to its internal oscillator.
    TransportState& state = transportState();
    const TargetInitRecord& target = state.targetInit;
    const bool internal = target.internalClock != 0;
    const int32_t systemClock = target.systemClock;
    // An external clock below 32 kHz, including 0, is refused before the reset, so the later
    // division never sees a clock under 32000.
    if (!internal && systemClock < static_cast<int32_t>(kLowFrequencyHz)) {
        // The wait for the oscillator divides by the clock; without a valid one there is
        // no clock to switch to.
        setErrorDetail(format("(system clock %d Hz)", systemClock));
        return kErrFlashClockTooLow;
    }
    uint8_t oscillator = 0;
    // The oscillator control is read before the reset, because the reset returns the chip to its
    // internal oscillator.
    uint32_t result = readRegisterFile(kOscillatorControl, &oscillator, 1);
    if (result == kOk) {
        result = resetChip();
    }
    if (result != kOk) {
        return result;
    }
    // The low three bits select the source; a nonzero value is taken to mean the link must first
    // follow the chip back to its internal oscillator.
    const uint8_t select = oscillator & 7;
    // Retimes the cable for the 5529600 Hz internal oscillator, drops the link to 57600 baud and
    // resynchronises; each step runs only if the previous one succeeded.
    const auto recover = [&]() {
        uint32_t r = setTargetTiming(kInternalOscillatorHz);
        if (r == kOk) {
            r = link->setBaudRate(kRecoveryBaud);
        }
        return r == kOk ? link->synchronize() : r;
    };
    if (internal) {
        if (select != 0 && (result = recover()) != kOk) {
            return result;
        }
        // An internal clock other than exactly 32000 Hz needs nothing more; at 32000 Hz the
        // low-frequency oscillator is selected and the link is retimed once it has settled.
        if (systemClock != static_cast<int32_t>(kLowFrequencyHz)) {
            return kOk;
        }
        result = writeClockControl(kSelectLowFrequency);
        if (result != kOk) {
            return result;
        }
        // The 312 ms wait equals 10000000 / 32000 truncated, the same wait the external branch
        // computes for that clock.
        linkClock().sleep(kLowFrequencySettleMs);
        result = setTargetTiming(kLowFrequencyHz);
        return result != kOk ? result : link->synchronize();
    }
    uint32_t keptBaud = 0;
    // The current link baud is kept so the link can return to it once the target runs on its
    // external clock again.
    result = link->getBaudRate(&keptBaud);
    if (result != kOk) {
        return result;
    }
    const bool clockIn = hasClockInEntry();
    std::string clockInText;
    // The port configuration text is fetched before anything changes, so a missing template fails
    // while the chip is still on its internal oscillator.
    if (clockIn && (result = findAlgorithm(tpl::CONFIG_PORTS_AS_CLOCKIN, clockInText)) != kOk) {
        return result;
    }
    uint8_t value = 0;
    // After a recovery only the enable bit is written; otherwise the enable bit is ORed into the
    // value read before the reset, e.g. 0x80 with the crystal becomes 0xC0.
    if (select != 0) {
        if ((result = recover()) != kOk) {
            return result;
        }
        value = clockIn ? kEnableClockIn : kEnableCrystal;
    } else {
        value = static_cast<uint8_t>(oscillator | (clockIn ? kEnableClockIn : kEnableCrystal));
    }
    // The ports are configured as the clock input before the oscillator control enables it.
    if (clockIn && (result = link->send(clockInText, true)) != kOk) {
        return result;
    }
    if ((result = writeClockControl(value)) != kOk) {
        return result;
    }
    // The wait shrinks as the clock grows: 32000 Hz waits 312, 10 MHz waits 1, and anything above
    // 10 MHz waits 0.
    linkClock().sleep(10000000 / systemClock);
    // Without a clock-in entry the crystal is then selected; a clock-in chip keeps the value
    // written above.
    if (!hasClockInEntry() && (result = writeClockControl(kSelectCrystal)) != kOk) {
        return result;
    }
    // Retimes the cable for the record's clock, restores the kept baud and synchronises.
    result = setTargetTiming(static_cast<uint32_t>(systemClock));
    if (result == kOk) {
        result = link->setBaudRate(keptBaud);
    }
    return result != kOk ? result : link->synchronize();
}

uint32_t stopTarget() {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    return sendPlain(*link, tpl::STOP);
}

uint32_t goTarget() {
    TransportState& state = transportState();
    // A cached counter of 0 refuses the go with kErrOptionBitsAddress.
    if (state.cachedPc == 0) {
        return kErrOptionBitsAddress;
    }
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (findBreakpoint(state.cachedPc)) {
        // Past the breakpoint first, or the target stops at once.
        uint16_t scratch = 0;
        const uint32_t result = stepTarget(&scratch);
        if (result != kOk) {
            return result;
        }
    }
    const uint32_t result = sendPlain(*link, tpl::GO_FROM_PC);
    if (result == kOk) {
        // The link is marked running only after the go is accepted; pollBreak marks it stopped
        // again.
        link->setState(kLinkRunning);
    }
    return result;
}

uint32_t pollBreak(uint32_t* stopped) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(stopped, link);
    std::string answer;
    if (result == kOk) {
        // A one-byte answer; a nonzero byte means the target has stopped.
        result = transactAnswer(*link, tpl::POLL_BREAK, 1, answer);
    }
    if (result != kOk) {
        return result;
    }
    *stopped = answerByte(answer, 0);
    if (*stopped == 0) {
        return kOk;
    }
    link->setState(kLinkStopped);
    TransportState& state = transportState();
    // The stop refreshes the cached counter that the next step or go starts from.
    return ocdReadPc(&state.cachedPc);
}

uint32_t stepTarget(uint16_t* pc) {
    TransportState& state = transportState();
    // A cached counter at or beyond the record's ROM size is refused before any traffic.
    if (state.cachedPc >= state.targetInit.romSize) {
        return kErrAddressRange;
    }
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(pc, link);
    if (result != kOk) {
        return result;
    }
    // This path applies only when NVDS_INFO sets HAS_NVDS; both routine addresses must then be
    // present, or the step fails.
    if (readAlgorithmInt(tpl::NVDS_INFO, tpl::HAS_NVDS, 0) != 0) {
        // A call into the chip's NVDS routines runs to the instruction after it.
        const std::string readKey = format("%s_%04X", tpl::READ_ADDRESS, state.deviceId);
        const std::string writeKey = format("%s_%04X", tpl::WRITE_ADDRESS, state.deviceId);
        const std::string readText = readAlgorithmString(tpl::NVDS_INFO, readKey);
        const std::string writeText = readAlgorithmString(tpl::NVDS_INFO, writeKey);
        if (readText.empty() || writeText.empty()) {
            return kErrNvdsAddress;
        }
        uint8_t code[3] = {};
        result = readMemory(kSpaceProgram, state.cachedPc, 3, code);
        if (result != kOk) {
            return result;
        }
        // A call is an opcode byte followed by a big-endian address, so D6 12 34 calls 0x1234; it
        // is stepped over only when that address matches one of the two hex texts.
        const uint32_t target = static_cast<uint32_t>(code[1] << 8 | code[2]);
        if (code[0] == kOpcodeCall &&
            (target == parseHex(readText) || target == parseHex(writeText))) {
            result = stepOverCall(pc);
            if (result == kOk) {
                state.cachedPc = *pc;
            }
            return result;
        }
    }
    uint8_t saved = 0;
    const bool hasBreakpoint = findBreakpoint(state.cachedPc, &saved);
    // Devices 0000 and 0100 try the interrupt-holding step first; if it reports not handled, the
    // template step below runs instead.
    if (state.deviceId == 0 || state.deviceId == 0x100) {
        bool handled = false;
        result = stepWithInterruptsHeld(pc, hasBreakpoint, saved, handled);
        if (result != kOk || handled) {
            return result;
        }
    }
    std::string text;
    if (hasBreakpoint) {
        // A breakpoint at the counter means the flash holds the break opcode, so the saved
        // original byte is passed in the template.
        result = fillTemplate(tpl::STEP_ONE_WITH_BREAKDATA, text, {int32_t{saved}});
    } else {
        result = findAlgorithm(tpl::STEP_ONE, text);
    }
    std::string answer;
    if (result == kOk) {
        result = link->transact(text, answer, true);
    }
    if (result == kOk) {
        result =
            requireAnswer(answer, 2, hasBreakpoint ? tpl::STEP_ONE_WITH_BREAKDATA : tpl::STEP_ONE);
    }
    if (result != kOk) {
        return result;
    }
    *pc = answerWord(answer, 0);
    // The new counter from the answer's first word is cached for the next go or step.
    state.cachedPc = *pc;
    return kOk;
}

uint32_t stepOverCall(uint16_t* pc) {
    TransportState& state = transportState();
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // The call is three bytes long, so execution returns at counter + 3, wrapped to 16 bits.
    const uint16_t returnAddress = static_cast<uint16_t>(state.cachedPc + 3);
    // An existing breakpoint at the return address is reused and left in place; only a breakpoint
    // placed here is cleared again.
    const bool placed = !findBreakpoint(returnAddress);
    if (placed) {
        const uint32_t result = setBreakpoint(returnAddress);
        if (result != kOk) {
            return result;
        }
    }
    // From here on the breakpoint placed for the return comes out again, also after a
    // failure: a break opcode nobody listed would stop the program later.
    const auto finish = [&](uint32_t result) {
        if (placed) {
            const uint32_t cleared = clearBreakpoint(returnAddress);
            if (result == kOk) {
                result = cleared;
            }
        }
        return result;
    };
    uint8_t saved = 0;
    // With a breakpoint on the call itself, the call is first executed from the saved byte, so the
    // go does not stop at once on the break opcode.
    if (findBreakpoint(state.cachedPc, &saved)) {
        std::string text;
        uint32_t result = fillTemplate(tpl::STEP_ONE_WITH_BREAKDATA, text, {int32_t{saved}});
        std::string answer;
        if (result == kOk) {
            result = link->transact(text, answer, true);
        }
        if (result != kOk) {
            return finish(result);
        }
    }
    uint32_t result = sendPlain(*link, tpl::GO_FROM_PC);
    if (result != kOk) {
        return finish(result);
    }
    link->setState(kLinkRunning);
    uint32_t stopped = 0;
    // Polls up to 2000 times, 10 ms apart, giving the call about 20 seconds to return; a poll
    // error ends the wait.
    for (int poll = 0; poll < kStopPolls && stopped == 0; ++poll) {
        linkClock().sleep(kStopPollMs);
        result = pollBreak(&stopped);
        if (result != kOk) {
            return finish(result);
        }
    }
    // If the target is still running, it is stopped and a timeout is reported, unless the stop
    // itself failed.
    if (stopped == 0) {
        result = stopTarget();
        setErrorDetail(format("(the call at 0x%04X did not return)", state.cachedPc));
        return finish(result != kOk ? result : kErrOcdTimeout);
    }
    // The temporary breakpoint comes out before the counter is read; if removing it fails, that
    // failure is the result.
    result = finish(kOk);
    return result != kOk ? result : ocdReadPc(pc);
}

uint32_t ocdStep() {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result = fillTemplate(tpl::OCD_STEP, text);
    // Sent without reading an answer; the caller reads the counter itself.
    return result != kOk ? result : link->send(text, true);
}

uint32_t ocdStepStuff(uint8_t instruction) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result = fillTemplate(tpl::OCD_STEP_STUFF, text, {int32_t{instruction}});
    // Like ocdStep, but executes the given byte in place of the one in memory.
    return result != kOk ? result : link->send(text, true);
}

uint32_t haltSleep(uint32_t* out) {
    return queryFlag(tpl::HALT_SLP, out);
}

uint32_t queryStopMode(uint32_t* out) {
    std::shared_ptr<CommLink> link;
    const uint32_t result = takeAnsweringLink(out, link);
    if (result != kOk) {
        return result;
    }
    // Only the socket cable is asked; other cables report 0 without a query.
    if (link->cableType != kCableSocket) {
        *out = 0;
        return kOk;
    }
    return queryFlag(tpl::STOPMODE_QUERY, out);
}

} // namespace tapdrv

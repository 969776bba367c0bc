/*
 * Simulates a chip behind a byte-level debug wire, its flash controller and a small CPU. wireWrite
 * collects bytes into m_command until commandSize reports a whole command, then execute acts on it
 * and appends the answer bytes. The CPU runs only in slices, from advance() or just before each
 * new command starts, and stops by itself at a break opcode when BRKEN is set. Erases are timed on
 * the chip's SimClock and applied lazily by settleErase, which readers of flash, the information
 * page or flash status call first. Public members take m_mutex; the private helpers do not lock
 * and rely on the caller holding it.
 */
#include "sim/SimChip.h"

#include <algorithm>
#include <cctype>

namespace vexasim {

namespace {

// Wire command bytes.
enum Command : uint8_t {
    kReadId = 0x00,
    kReadStatus = 0x01,
    kReadControl = 0x02,
    kWriteControl = 0x03,
    kReadPc = 0x04,
    kWritePc = 0x05,
    kReadRegisters = 0x06,
    kWriteRegisters = 0x07,
    kReadProgram = 0x08,
    kWriteProgram = 0x09,
    kReadData = 0x0A,
    kWriteData = 0x0B,
    kStep = 0x0C,
    kStepStuffed = 0x0D,
    kReadCpuRegisters = 0x0E,
    kWriteCpuRegister = 0x0F,
    kReadOption = 0x10,
    kWriteOption = 0x11,
    kReadBaudReload = 0x12,
    kReadTraceStatus = 0x13,
    kReadTraceControl = 0x14,
    kWriteTraceControl = 0x15,
    kReadTracePointer = 0x16,
    kReadTraceBuffer = 0x17,
    kReadTraceEvent = 0x18,
    kWriteTraceEvent = 0x19,
    kReadEventStatus = 0x1A,
    // Bytes above this value are dropped while no command is open, which also keeps every index
    // into kFixedLength in range.
    kLastCommand = kReadEventStatus,
};

// Length of each fixed-size command, command byte included; 0 where the length follows
// from a count in the command itself.
constexpr uint8_t kFixedLength[kLastCommand + 1] = {
    1, 1, 1, 2, 1, 3, 4, 0, 5, 0, 5, 0, 1, 2, 1, 4, 2, 3, 1, 1, 1, 2, 1, 5, 2, 0, 1,
};

// Only the first byte after a wire break is checked against this; when it matches, the baud reload
// is measured again and no command starts.
constexpr uint8_t kSyncByte = 0x80;
// This opcode stops the CPU only while BRKEN is set; otherwise it runs as a one-byte instruction
// that just advances PC.
constexpr uint8_t kBreakOpcode = 0x00;
constexpr uint8_t kCallOpcode = 0xD6;
constexpr uint8_t kDisableInterruptsOpcode = 0x8F;
constexpr uint8_t kReturnOpcode = 0xAF;
constexpr uint8_t kJumpOpcode = 0x8D;
// OSCCTL takes a value only after these two bytes have been written to it in this order.
constexpr uint8_t kOscUnlock1 = 0xE4;
constexpr uint8_t kOscUnlock2 = 0x1B;
// Offset within the FF00 option area; the constructor writes kFactoryMark there on models with the
// 512-byte information page.
constexpr uint16_t kFactoryMarkOption = 0x85;
constexpr uint8_t kFactoryMark = 0x6F;
// Matches the outer size of m_traceEvents; event numbers at or above it read zeros, and writes to
// them are dropped.
constexpr std::size_t kTraceEventCount = 4;

// Big-endian join, e.g. word(0x12, 0x34) is 0x1234.
uint16_t word(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>((high << 8) | low);
}

// High byte first, the same order that word() reads back.
void appendWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

} // namespace

// ---------------------------------------------------------------------------------
// Models

ChipModel ChipModel::j4m16() {
    // Fields in order: name, device id, flash size, NVDS size, system clock. J4M16 has 16 KiB of
    // flash and 128 bytes of NVDS.
    return ChipModel{"J4M16", 0x0410, 0x4000, 128, 5529600};
}

ChipModel ChipModel::j4m64() {
    return ChipModel{"J4M64", 0x0440, 0x10000, 256, 5529600};
}

ChipModel ChipModel::j40b32() {
    return ChipModel{"J40B32", 0x0320, 0x8000, 256, 18432000};
}

// Flash is capped at 64 KiB because program addresses are 16-bit, so 0x20000 becomes 0x10000. The
// information page size still follows deviceId through hasSmallInfoPage.
ChipModel ChipModel::unprogrammed(uint16_t deviceId, uint32_t flashSize) {
    return ChipModel{"unprogrammed", deviceId, std::min<uint32_t>(flashSize, 0x10000), 128,
                     5529600};
}

// Compares an upper-cased copy against the three named models only, so "j4m64" matches and
// "unprogrammed" never does.
std::optional<ChipModel> ChipModel::byName(std::string_view name) {
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const ChipModel& model : {j4m16(), j4m64(), j40b32()}) {
        if (model.name == upper) {
            return model;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Construction

SimChip::SimChip(ChipModel model)
    : m_model(std::move(model)), m_flash(m_model.flashSize, 0xFF),
      m_info(m_model.infoPageSize(), 0xFF), m_nvds(m_model.nvdsSize, 0xFF),
      m_data(kDataSize, 0x00) {
    // Flash, information page and NVDS start erased (FF) and data memory starts at zero. For the
    // 512-byte page the base is FE00, so the mark lands at index 0xFF85 - 0xFE00 = 0x185.
    if (!m_model.hasSmallInfoPage()) {
        // Intact factory data: the device check reads 6x from option 85.
        m_info[0xFF00 + kFactoryMarkOption - m_model.infoPageBase()] = kFactoryMark;
    }
    // The starting PC is the word at flash bytes 2 and 3, high byte first; blank flash gives FFFF.
    m_pc = word(fetch(2), fetch(3));
    m_baudReload = measuredReload();
}

uint16_t SimChip::measuredReload() const {
    // With the 57600 default and a 5529600 Hz clock: 8 * 5529600 / 57600 = 768 (0x300). An
    // 18432000 Hz clock gives 2560. Very low rates clamp to FFFF. m_wireBaud is never 0 because
    // setWireBaud refuses 0.
    return static_cast<uint16_t>(
        std::min<uint64_t>(8ull * m_model.systemClockHz / m_wireBaud, 0xFFFF));
}

// ---------------------------------------------------------------------------------
// Debug wire

bool SimChip::dead() const {
    // Either fault flag makes the chip deaf; the flags are atomics, so a test can raise them from
    // another thread.
    return m_faults.powerLost.load() || m_faults.notResponding.load();
}

bool SimChip::resetting() const {
    // True from a reset written through the control register until the clock passes the 2 ms
    // window that writeControl sets.
    return m_resetEndUs > m_clock.nowUs();
}

std::vector<uint8_t> SimChip::wireWrite(std::initializer_list<uint8_t> bytes) {
    return wireWrite(bytes.begin(), bytes.size());
}

std::vector<uint8_t> SimChip::wireWrite(const uint8_t* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> answer;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        // A dead chip discards every byte and any partial command, so a command cut off by lost
        // power never resumes later.
        if (dead()) {
            m_command.clear();
            continue;
        }
        if (m_command.empty()) {
            // The sync check applies only to the first byte after a break, since the flag is
            // cleared either way; a non-sync byte is then treated as an ordinary command byte.
            if (m_awaitSync) {
                m_awaitSync = false;
                if (byte == kSyncByte) {
                    m_baudReload = measuredReload();
                    continue;
                }
            }
            if (byte > kLastCommand) {
                continue;
            }
            // A running CPU makes progress whenever the debugger talks to it.
            runSlice();
        }
        m_command.push_back(byte);
        // commandSize grows as count bytes arrive. A data write reports 5 until its count is in,
        // then 5 + count, so a count of 0 completes at 5 bytes. Several commands in one call add
        // their answers to the same vector.
        if (m_command.size() == commandSize()) {
            execute(answer);
            m_command.clear();
        }
    }
    return answer;
}

void SimChip::wireBreak() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The next byte after a break may be the sync byte; see wireWrite.
    m_command.clear();
    m_awaitSync = true;
}

bool SimChip::wireIdle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // False while a command is partly received, e.g. after 2 of the 5 bytes of a program read.
    return m_command.empty();
}

void SimChip::setWireBaud(uint32_t baud) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new rate takes effect on m_baudReload only when the next sync byte arrives after a break.
    if (baud > 0) {
        m_wireBaud = baud;
    }
}

// The full length of the command being received, as far as its bytes tell it.
std::size_t SimChip::commandSize() const {
    // Needs a non-empty m_command whose first byte is at most kLastCommand; wireWrite guarantees
    // both. The zero table entries for variable-length commands are never used here.
    const uint8_t code = m_command[0];
    const std::size_t have = m_command.size();
    switch (code) {
    case kWriteRegisters:
        // A count byte of 0 means 256, so a register write with count 0 is complete only at 260
        // bytes.
        return have < 4 ? 4 : 4 + (m_command[3] == 0 ? 256 : m_command[3]);
    case kWriteProgram:
    case kWriteData:
        // The 16-bit count allows up to 65535 payload bytes after the 5-byte header.
        return have < 5 ? 5 : 5 + word(m_command[3], m_command[4]);
    case kWriteTraceEvent:
        // Unlike the register write, a count of 0 here means no payload, so the command ends at 4
        // bytes.
        return have < 4 ? 4 : 4 + m_command[3];
    default:
        return kFixedLength[code];
    }
}

// When the CPU runs (not in debug mode), most memory and CPU reads answer FF of the requested
// length and writes are dropped. Identity, status, control, baud reload and all trace commands
// work either way.
void SimChip::execute(std::vector<uint8_t>& answer) {
    const std::vector<uint8_t>& c = m_command;
    const bool stopped = m_debugMode;
    auto fill = [&](std::size_t count) { answer.insert(answer.end(), count, 0xFF); };
    switch (c[0]) {
    case kReadId:
        appendWord(answer, m_model.deviceId);
        break;
    case kReadStatus:
        answer.push_back(statusLocked());
        break;
    case kReadControl:
        answer.push_back(controlLocked());
        break;
    case kWriteControl:
        writeControl(c[1]);
        break;
    case kReadPc:
        if (stopped) {
            appendWord(answer, m_pc);
        } else {
            fill(2);
        }
        break;
    case kWritePc:
        if (stopped) {
            m_pc = word(c[1], c[2]);
        }
        break;
    case kReadRegisters: {
        // Register addresses are 12-bit: the low nibble of c[1] and all of c[2]. Reads wrap from
        // FFF to 000, and a count of 0 reads 256 bytes.
        const uint16_t address = static_cast<uint16_t>(((c[1] & 0x0F) << 8) | c[2]);
        const std::size_t count = c[3] == 0 ? 256 : c[3];
        for (std::size_t i = 0; i < count; ++i) {
            // readRegister gives FCTL, FSTAT and FIDATA their live values rather than their stored
            // bytes.
            answer.push_back(stopped ? readRegister(static_cast<uint16_t>((address + i) & 0xFFF))
                                     : 0xFF);
        }
        break;
    }
    case kWriteRegisters:
        if (stopped) {
            const uint16_t address = static_cast<uint16_t>(((c[1] & 0x0F) << 8) | c[2]);
            for (std::size_t i = 4; i < c.size(); ++i) {
                writeRegister(static_cast<uint16_t>((address + i - 4) & 0xFFF), c[i]);
            }
        }
        break;
    case kReadProgram: {
        const uint16_t address = word(c[1], c[2]);
        const std::size_t count = word(c[3], c[4]);
        for (std::size_t i = 0; i < count; ++i) {
            // Read protection turns every byte into FF even while stopped. Addresses wrap at 16
            // bits.
            answer.push_back(stopped && !m_readProtected
                                 ? readProgram(static_cast<uint16_t>(address + i))
                                 : 0xFF);
        }
        break;
    }
    case kWriteProgram:
        if (stopped) {
            const uint16_t address = word(c[1], c[2]);
            for (std::size_t i = 5; i < c.size(); ++i) {
                // programByte only clears bits and needs the flash unlocked; otherwise the bytes
                // are dropped without error.
                programByte(static_cast<uint16_t>(address + i - 5), c[i]);
            }
        }
        break;
    case kReadData: {
        const uint16_t address = word(c[1], c[2]);
        const std::size_t count = word(c[3], c[4]);
        for (std::size_t i = 0; i < count; ++i) {
            // Data memory is the full 64 KiB, so the 16-bit cast wraps reads from FFFF to 0000.
            answer.push_back(stopped ? m_data[static_cast<uint16_t>(address + i)] : 0xFF);
        }
        break;
    }
    case kWriteData:
        if (stopped) {
            const uint16_t address = word(c[1], c[2]);
            for (std::size_t i = 5; i < c.size(); ++i) {
                m_data[static_cast<uint16_t>(address + i - 5)] = c[i];
            }
        }
        break;
    case kStep:
    case kStepStuffed:
        // kStep runs the byte at PC. kStepStuffed runs c[1] as the first byte, but any operand
        // bytes still come from flash after PC. Steps are ignored during the reset window, and a
        // break with BRKEN set changes nothing.
        if (stopped && !resetting()) {
            executeInstruction(c[0] == kStep ? fetch(m_pc) : c[1]);
            m_stopAddress = m_pc;
        }
        break;
    case kReadCpuRegisters:
        if (stopped) {
            // Four bytes: FLAGS, RP, then SP high and low.
            answer.push_back(m_cpu.flags);
            answer.push_back(m_cpu.rp);
            appendWord(answer, m_cpu.sp);
        } else {
            fill(4);
        }
        break;
    case kWriteCpuRegister:
        if (stopped) {
            const uint16_t value = word(c[2], c[3]);
            // Selector 1 sets SP (masked to 12 bits), 2 sets RP, 3 sets FLAGS; other selectors are
            // ignored.
            switch (c[1]) {
            case 1:
                m_cpu.sp = value & 0xFFF;
                break;
            case 2:
                m_cpu.rp = static_cast<uint8_t>(value);
                break;
            case 3:
                m_cpu.flags = static_cast<uint8_t>(value);
                break;
            default:
                break;
            }
        }
        break;
    case kReadOption: {
        // On a 128-byte page the base is FF80, so options below 0x80 have no byte and read FF.
        const int index = infoIndex(0xFF00u + c[1]);
        answer.push_back(stopped && index >= 0 ? m_info[index] : 0xFF);
        break;
    }
    case kWriteOption: {
        // The debug interface programs an option byte itself: bits are only cleared.
        const int index = infoIndex(0xFF00u + c[1]);
        if (stopped && index >= 0) {
            // For example, an option byte F0 written with 3C becomes 30.
            m_info[index] &= c[2];
        }
        break;
    }
    case kReadBaudReload:
        appendWord(answer, m_baudReload);
        break;
    case kReadTraceStatus:
        answer.push_back(m_traceStatus);
        break;
    case kReadTraceControl:
        answer.push_back(m_traceControl);
        break;
    case kWriteTraceControl:
        writeTraceControl(c[1]);
        break;
    case kReadTracePointer:
        appendWord(answer, m_traceWritePointer);
        break;
    case kReadTraceBuffer: {
        // Frame numbers beyond the buffer read the frame they wrap to.
        const uint16_t first = word(c[1], c[2]);
        const uint16_t count = word(c[3], c[4]);
        for (uint32_t i = 0; i < count; ++i) {
            // first + i is computed in 32 bits, so the frame index wraps at 1024 rather than at 16
            // bits; frame 1025 reads frame 1. A count of 0 answers nothing.
            const std::size_t at = ((first + i) % kTraceFrames) * kTraceFrameSize;
            answer.insert(answer.end(), m_traceBuffer.begin() + at,
                          m_traceBuffer.begin() + at + kTraceFrameSize);
        }
        break;
    }
    case kReadTraceEvent:
        if (c[1] < kTraceEventCount) {
            answer.insert(answer.end(), m_traceEvents[c[1]].begin(), m_traceEvents[c[1]].end());
        } else {
            // An out-of-range event answers 13 zero bytes, the size of one event.
            answer.insert(answer.end(), m_traceEvents[0].size(), 0x00);
        }
        break;
    case kWriteTraceEvent:
        if (c[1] < kTraceEventCount) {
            auto& event = m_traceEvents[c[1]];
            // Byte 0 of the event is c[2], followed by at most 12 payload bytes. Extra payload is
            // dropped, and a shorter payload leaves zeros after it.
            event.fill(0x00);
            event[0] = c[2];
            std::copy_n(c.begin() + 4, std::min<std::size_t>(c.size() - 4, event.size() - 1),
                        event.begin() + 1);
        }
        break;
    case kReadEventStatus:
        // Eight bytes: four zeros, trace status, trace control, then the stop address high and
        // low.
        answer.insert(answer.end(), 4, 0x00);
        answer.push_back(m_traceStatus);
        answer.push_back(m_traceControl);
        appendWord(answer, m_stopAddress);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------
// Control and reset

void SimChip::writeControl(uint8_t value) {
    // BRKEN follows every write. With the reset bit, the chip resets, the 2 ms reset window
    // starts, and DBGMODE in the same byte decides whether it comes out stopped. Without the reset
    // bit, setting DBGMODE stops a running CPU at its PC, and clearing it resumes the CPU.
    m_brkEn = (value & kBrkEn) != 0;
    if ((value & kReset) != 0) {
        resetChip();
        m_resetEndUs = m_clock.nowUs() + kResetUs;
        m_debugMode = (value & kDbgMode) != 0;
        if (m_debugMode) {
            // After a reset into debug mode, the stop address is the starting PC read from flash
            // bytes 2 and 3.
            m_stopAddress = m_pc;
        }
        return;
    }
    if ((value & kDbgMode) != 0) {
        // A CPU that is already stopped keeps its stop address.
        if (!m_debugMode) {
            stopAt(m_pc);
        }
        return;
    }
    m_debugMode = false;
}

void SimChip::resetChip() {
    // Flash, information page, data memory, trace, read protection, BRKEN and the rest of the
    // register file are kept. FSTAT relocks, and any erase in progress is cleared without being
    // applied.
    m_pc = word(fetch(2), fetch(3));
    m_cpu = CpuRegisters{};
    m_regs[kIrqCtl] = 0;
    m_regs[kFps] = 0;
    m_regs[kFprot] = 0;
    m_regs[kFiCol] = 0;
    m_regs[kFiRow] = 0;
    m_fstat = kFlashLocked;
    m_erase = Erase::None;
    m_oscUnlock = 0;
    m_halt = false;
    m_stopMode = false;
}

uint8_t SimChip::controlLocked() const {
    // The reset bit reads 1 only inside the reset window.
    return static_cast<uint8_t>((m_debugMode ? kDbgMode : 0) | (m_brkEn ? kBrkEn : 0) |
                                (resetting() ? kReset : 0));
}

uint8_t SimChip::statusLocked() const {
    // Settling first lets a finished mass erase clear the read-protected bit before it is
    // reported.
    settleErase();
    return static_cast<uint8_t>((m_debugMode ? kStatusStopped : 0) | (m_halt ? kStatusHalt : 0) |
                                (m_stopMode ? kStatusStopMode : 0) |
                                (m_readProtected ? kStatusReadProtected : 0));
}

void SimChip::stopAt(uint16_t address) {
    // A stop always makes PC and the stop address equal.
    m_debugMode = true;
    m_pc = address;
    m_stopAddress = address;
}

// ---------------------------------------------------------------------------------
// Registers and the flash controller

uint8_t SimChip::readRegister(uint16_t address) const {
    // The three flash-controller registers are computed on each read; every other address returns
    // its stored byte.
    switch (address) {
    case kFctl:
        return flashControlLocked();
    case kFstat:
        return flashStatusLocked();
    case kFiData:
        return readInfoData();
    default:
        return m_regs[address];
    }
}

void SimChip::writeRegister(uint16_t address, uint8_t value) {
    switch (address) {
    case kFctl:
        writeFlashControl(value);
        break;
    case kFstat:
        // Writes to FSTAT are dropped; its value changes only through FCTL and settleErase.
        break;
    case kFiData:
        writeInfoData(value);
        break;
    case kOscCtl:
        // Only the write right after the two unlock bytes reaches the register.
        if (m_oscUnlock == 2) {
            m_regs[address] = value;
            m_oscUnlock = 0;
        } else if (value == kOscUnlock1) {
            m_oscUnlock = 1;
        } else if (value == kOscUnlock2 && m_oscUnlock == 1) {
            m_oscUnlock = 2;
        } else {
            m_oscUnlock = 0;
        }
        break;
    default:
        m_regs[address] = value;
        break;
    }
}

// Does nothing until the erase time has passed, and never finishes while the fault is set. It is
// const over mutable members so that const readers can settle. A page erase clears either the
// whole information page or one 512-byte flash page (page 3 covers 0x600 to 0x7FF); a page beyond
// the flash is a no-op. A mass erase clears all of flash, the information page only if selected,
// and read protection. FSTAT is left unlocked, so another erase can follow without the keys.
void SimChip::settleErase() const {
    if (m_erase == Erase::None || m_faults.eraseNeverFinishes.load() ||
        m_clock.nowUs() < m_eraseEndUs) {
        return;
    }
    if (m_erase == Erase::Page) {
        if (m_eraseInfo) {
            std::fill(m_info.begin(), m_info.end(), 0xFF);
        } else {
            const uint32_t start = m_erasePage * kPageSize;
            if (start < m_flash.size()) {
                std::fill_n(m_flash.begin() + start,
                            std::min<std::size_t>(kPageSize, m_flash.size() - start), 0xFF);
            }
        }
    } else {
        std::fill(m_flash.begin(), m_flash.end(), 0xFF);
        if (m_eraseInfo) {
            std::fill(m_info.begin(), m_info.end(), 0xFF);
        }
        m_readProtected = false;
    }
    m_erase = Erase::None;
    m_fstat = kFlashUnlocked;
}

uint8_t SimChip::flashStatusLocked() const {
    settleErase();
    // While an erase runs, FSTAT reads its erasing value instead of the stored state.
    switch (m_erase) {
    case Erase::Page:
        return kFlashPageErasing;
    case Erase::Mass:
        return kFlashMassErasing;
    default:
        return m_fstat;
    }
}

uint8_t SimChip::flashControlLocked() const {
    settleErase();
    // FCTL reads busy while an erase runs, and after a refused erase command until the next 5A.
    return m_erase != Erase::None || m_eraseRefused ? kFlashCommandBusy : 0x00;
}

void SimChip::writeFlashControl(uint8_t value) {
    settleErase();
    // The fault flips the low bit, so E1 becomes E0 and E2 becomes E3; neither is an erase, so the
    // write then falls to the relock branch below.
    if ((value == 0xE1 || value == 0xE2) && m_faults.garbledEraseCommand.fire()) {
        value ^= 0x01;
    }
    const bool eraseCommand = value == 0xE1 || value == 0xE2;
    if (m_erase != Erase::None) {
        // Ignored like every command while an erase runs; an erase asked for now never
        // happens, so FCTL must not read as done once the running one ends.
        m_eraseRefused = m_eraseRefused || eraseCommand;
        return;
    }
    // FPROT bit 0 blocks the second key and any erase, which then relocks the flash.
    const bool protectedArray = (m_regs[kFprot] & 0x01) != 0;
    // The sequence is 5A, then A5 to unlock, then E1 (page erase) or E2 (mass erase). Any other
    // byte, or the keys out of order, relocks the flash; a refused byte that was an erase command
    // also sets m_eraseRefused.
    if (value == 0x5A) {
        m_fstat = kFlashFirstKey;
        m_eraseRefused = false;
    } else if (value == 0xA5 && m_fstat == kFlashFirstKey && !protectedArray) {
        m_fstat = kFlashUnlocked;
    } else if (eraseCommand && m_fstat == kFlashUnlocked && !protectedArray) {
        m_erase = value == 0xE1 ? Erase::Page : Erase::Mass;
        // FPS low 7 bits give a flash page from 0 to 127; bit 7 makes the page erase target the
        // information page instead.
        m_erasePage = m_regs[kFps] & 0x7F;
        m_eraseInfo = infoSelected();
        m_eraseEndUs = m_clock.nowUs() + (value == 0xE1 ? kPageEraseUs : kMassEraseUs);
    } else {
        m_eraseRefused = m_eraseRefused || eraseCommand;
        m_fstat = kFlashLocked;
    }
}

uint32_t SimChip::infoDataOffset() const {
    // For example, FIROW 2 and FICOL 5 select offset 2 * 0x80 + 5 = 0x105.
    return m_regs[kFiRow] * kInfoRowSize + m_regs[kFiCol];
}

uint8_t SimChip::readInfoData() const {
    settleErase();
    const uint32_t offset = infoDataOffset();
    // Offsets past the page read FF; on a 128-byte page only row 0 reaches data.
    return offset < m_info.size() ? m_info[offset] : 0xFF;
}

void SimChip::writeInfoData(uint8_t value) {
    settleErase();
    const uint32_t offset = infoDataOffset();
    // The write needs the flash unlocked, no erase running, no FPROT, the information page
    // selected, and an offset in range; the fault can drop the write silently. The AND below only
    // clears bits.
    if (m_erase != Erase::None || m_fstat != kFlashUnlocked || (m_regs[kFprot] & 0x01) != 0 ||
        !infoSelected() || offset >= m_info.size() || m_faults.lostInfoDataWrite.fire()) {
        return;
    }
    m_info[offset] &= value;
}

bool SimChip::infoSelected() const {
    return (m_regs[kFps] & 0x80) != 0;
}

int SimChip::infoIndex(uint32_t address) const {
    // Maps a 16-bit address in the top window to a page index: with 512 bytes, FE00 is 0 and FFFF
    // is 511. Addresses below the base give -1.
    if (address < m_model.infoPageBase() || address > 0xFFFF) {
        return -1;
    }
    return static_cast<int>(address - m_model.infoPageBase());
}

uint8_t SimChip::readProgram(uint16_t address) const {
    settleErase();
    // With FPS bit 7 set, addresses from FE00 read the information page. On a 128-byte page, FE00
    // to FF7F then read FF.
    if (infoSelected() && address >= 0xFE00) {
        const int index = infoIndex(address);
        return index >= 0 ? m_info[index] : 0xFF;
    }
    return address < m_flash.size() ? m_flash[address] : 0xFF;
}

// Same gates as the information-data write. Bits are only cleared: F0 programmed over 0F leaves
// 00.
void SimChip::programByte(uint16_t address, uint8_t value) {
    settleErase();
    if (m_erase != Erase::None || m_fstat != kFlashUnlocked || (m_regs[kFprot] & 0x01) != 0) {
        return;
    }
    if (infoSelected() && address >= 0xFE00) {
        const int index = infoIndex(address);
        if (index >= 0) {
            m_info[index] &= value;
        }
        return;
    }
    if (address < m_flash.size()) {
        m_flash[address] &= value;
    }
}

// ---------------------------------------------------------------------------------
// CPU

uint8_t SimChip::fetch(uint16_t address) const {
    // The CPU and the trace read only the flash array, never the information page.
    return address < m_flash.size() ? m_flash[address] : 0xFF;
}

void SimChip::push(uint8_t value) {
    // SP decrements before storing and wraps within 12 bits (000 goes to FFF); the stack lives in
    // the register file. pop reverses this exactly.
    m_cpu.sp = static_cast<uint16_t>((m_cpu.sp - 1) & 0xFFF);
    m_regs[m_cpu.sp] = value;
}

uint8_t SimChip::pop() {
    const uint8_t value = m_regs[m_cpu.sp];
    m_cpu.sp = static_cast<uint16_t>((m_cpu.sp + 1) & 0xFFF);
    return value;
}

void SimChip::writeTraceControl(uint8_t value) {
    // Either reset bit clears the buffer, the write pointer and the full flag; only the system
    // reset also clears the events.
    if ((value & (kTraceResetBuffer | kTraceResetSystem)) != 0) {
        std::fill(m_traceBuffer.begin(), m_traceBuffer.end(), 0x00);
        m_traceWritePointer = 0;
        m_traceStatus = 0;
    }
    if ((value & kTraceResetSystem) != 0) {
        for (auto& event : m_traceEvents) {
            event.fill(0x00);
        }
    }
    // The reset bits act once and read back 0.
    m_traceControl = static_cast<uint8_t>(value & ~(kTraceResetBuffer | kTraceResetSystem));
}

// One frame per executed instruction: its address, its three bytes (the first as
// executed), then SP and FLAGS as the instruction left them.
void SimChip::traceInstruction(uint16_t address, uint8_t first) {
    // Called after the instruction runs, so the frame holds SP and FLAGS as the instruction left
    // them.
    if ((m_traceControl & kTraceOn) == 0) {
        return;
    }
    uint8_t* frame = &m_traceBuffer[m_traceWritePointer * kTraceFrameSize];
    frame[0] = static_cast<uint8_t>(address >> 8);
    frame[1] = static_cast<uint8_t>(address & 0xFF);
    frame[2] = first;
    // Operand bytes are read from flash, even for a stuffed first byte.
    frame[3] = fetch(static_cast<uint16_t>(address + 1));
    frame[4] = fetch(static_cast<uint16_t>(address + 2));
    frame[5] = static_cast<uint8_t>(m_cpu.sp >> 8);
    frame[6] = static_cast<uint8_t>(m_cpu.sp & 0xFF);
    frame[7] = m_cpu.flags;
    // The pointer wraps at 1024 frames. The full flag stays set until a trace reset clears it.
    m_traceWritePointer = static_cast<uint16_t>((m_traceWritePointer + 1) % kTraceFrames);
    if (m_traceWritePointer == 0) {
        m_traceStatus |= kTraceFull;
    }
}

bool SimChip::executeInstruction(uint8_t first) {
    // A break leaves PC and the trace untouched; runSlice then stops at the break's own address.
    if (first == kBreakOpcode && m_brkEn) {
        return false;
    }
    const uint16_t address = m_pc;
    executeOpcode(first);
    traceInstruction(address, first);
    return true;
}

void SimChip::executeOpcode(uint8_t first) {
    // A three-byte call with a big-endian target after the opcode. The low byte of the return
    // address is pushed first, so the high byte is on top, where the return opcode pops it first.
    if (first == kCallOpcode) {
        const uint16_t target =
            word(fetch(static_cast<uint16_t>(m_pc + 1)), fetch(static_cast<uint16_t>(m_pc + 2)));
        const uint16_t next = static_cast<uint16_t>(m_pc + 3);
        if (target == kNvdsReadRoutine || target == kNvdsWriteRoutine) {
            // Boot-ROM routines run natively and return at once.
            nvdsRoutine(target);
            m_pc = next;
        } else {
            push(static_cast<uint8_t>(next & 0xFF));
            push(static_cast<uint8_t>(next >> 8));
            m_pc = target;
        }
        return;
    }
    if (first == kJumpOpcode) {
        m_pc = word(fetch(static_cast<uint16_t>(m_pc + 1)), fetch(static_cast<uint16_t>(m_pc + 2)));
        return;
    }
    if (first == kReturnOpcode) {
        const uint8_t high = pop();
        const uint8_t low = pop();
        m_pc = word(high, low);
        return;
    }
    // Clears IRQCTL bit 7. Every opcode not handled above, recognized or not, advances PC by one
    // byte.
    if (first == kDisableInterruptsOpcode) {
        m_regs[kIrqCtl] &= 0x7F;
    }
    m_pc = static_cast<uint16_t>(m_pc + 1);
}

void SimChip::nvdsRoutine(uint16_t routine) {
    // NVA is the NVDS address and NVC the count, where 0 means 256. NVA is a register byte, so it
    // ranges from 0 to 255.
    const int nva = m_regs[kNva];
    const int nvc = m_regs[kNvc] == 0 ? 256 : m_regs[kNvc];
    const int size = static_cast<int>(m_nvds.size());
    for (int i = 0; i < nvc; ++i) {
        if (routine == kNvdsReadRoutine) {
            // A read fills registers 0x100 - NVC to 0xFF with NVDS bytes ending at NVA. NVA 0x20
            // with NVC 4 copies NVDS 0x1D to 0x20 into registers 0xFC to 0xFF. Sources out of
            // range give FF.
            const int from = nva - nvc + 1 + i;
            m_regs[0x100 - nvc + i] = from >= 0 && from < size ? m_nvds[from] : 0xFF;
        } else if (nva + i < size) {
            // A write copies each register to the NVDS byte at the same index; bytes past the NVDS
            // are dropped.
            m_nvds[nva + i] = m_regs[(nva + i) & 0xFFF];
        }
    }
}

void SimChip::advance() {
    std::lock_guard<std::mutex> lock(m_mutex);
    runSlice();
}

void SimChip::runSlice() {
    // Nothing runs while stopped, dead, halted, in stop mode or inside the reset window.
    if (m_debugMode || dead() || m_halt || m_stopMode || resetting()) {
        return;
    }
    // At most kSliceInstructions per slice, so a CPU looping forever still returns control to the
    // caller.
    for (uint32_t i = 0; i < kSliceInstructions; ++i) {
        if (!executeInstruction(fetch(m_pc))) {
            stopAt(m_pc);
            m_selfStop = true;
            return;
        }
    }
}

bool SimChip::takeSelfStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads and clears the flag, so a break is reported once.
    const bool stopped = m_selfStop;
    m_selfStop = false;
    return stopped;
}

// ---------------------------------------------------------------------------------
// Inspection and set-up

std::vector<uint8_t> SimChip::programMemory(uint16_t address, std::size_t count) const {
    // Reads through fetch, so it never shows the information page. It settles a due erase first.
    std::lock_guard<std::mutex> lock(m_mutex);
    settleErase();
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(fetch(static_cast<uint16_t>(address + i)));
    }
    return out;
}

void SimChip::setProgramMemory(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The index is computed in size_t, so bytes past FFFF are dropped rather than wrapped to
        // 0000.
        const std::size_t at = address + i;
        if (at < m_flash.size()) {
            m_flash[at] = bytes[i];
        }
    }
}

std::vector<uint8_t> SimChip::infoPage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    settleErase();
    return m_info;
}

void SimChip::setInfoPage(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bytes stored as they are, bits may be set, and anything past the page end is dropped.
    for (std::size_t i = 0; i < bytes.size() && offset + i < m_info.size(); ++i) {
        m_info[offset + i] = bytes[i];
    }
}

uint8_t SimChip::optionByte(uint8_t n) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    settleErase();
    // Same mapping as the option commands on the wire, but it ignores debug mode.
    const int index = infoIndex(0xFF00u + n);
    return index >= 0 ? m_info[index] : 0xFF;
}

void SimChip::setOptionByte(uint8_t n, uint8_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int index = infoIndex(0xFF00u + n);
    // A direct store that can set bits, unlike the wire option write, which only clears them.
    if (index >= 0) {
        m_info[index] = value;
    }
}

std::vector<uint8_t> SimChip::nvds(uint32_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes past the NVDS read FF.
        out.push_back(address + i < m_nvds.size() ? m_nvds[address + i] : 0xFF);
    }
    return out;
}

void SimChip::setNvds(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < bytes.size() && address + i < m_nvds.size(); ++i) {
        m_nvds[address + i] = bytes[i];
    }
}

std::vector<uint8_t> SimChip::registers(uint16_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Raw storage, wrapping at the 12-bit register space.
        out.push_back(m_regs[(address + i) & 0xFFF]);
    }
    return out;
}

void SimChip::setRegisters(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        m_regs[(address + i) & 0xFFF] = bytes[i];
    }
}

std::vector<uint8_t> SimChip::dataMemory(uint16_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        // The 16-bit cast wraps addresses past FFFF to 0000, both here and when storing.
        out.push_back(m_data[static_cast<uint16_t>(address + i)]);
    }
    return out;
}

void SimChip::setDataMemory(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        m_data[static_cast<uint16_t>(address + i)] = bytes[i];
    }
}

uint16_t SimChip::pc() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pc;
}

void SimChip::setPc(uint16_t pc) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pc = pc;
}

CpuRegisters SimChip::cpuRegisters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cpu;
}

void SimChip::setCpuRegisters(const CpuRegisters& registers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cpu = registers;
    // SP is kept within the 12-bit register space that push and pop address.
    m_cpu.sp &= 0xFFF;
}

bool SimChip::isRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_debugMode;
}

void SimChip::setRunning(bool running) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (running) {
        m_debugMode = false;
    } else if (!m_debugMode) {
        // Stopping records the current PC as the stop address; stopping an already stopped CPU
        // changes nothing.
        stopAt(m_pc);
    }
}

uint8_t SimChip::control() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return controlLocked();
}

uint8_t SimChip::status() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return statusLocked();
}

uint8_t SimChip::flashStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return flashStatusLocked();
}

uint16_t SimChip::stopAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopAddress;
}

uint16_t SimChip::baudReload() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baudReload;
}

bool SimChip::isReadProtected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    settleErase();
    return m_readProtected;
}

void SimChip::setReadProtected(bool enabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readProtected = enabled;
}

void SimChip::setHaltMode(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halt = on;
}

void SimChip::setStopMode(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopMode = on;
}

void SimChip::startMassErase() {
    // Skips the keys and FPROT and leaves FSTAT as it is. The information page is erased too if
    // FPS bit 7 is set at this moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    settleErase();
    m_erase = Erase::Mass;
    m_eraseInfo = infoSelected();
    m_eraseEndUs = m_clock.nowUs() + kMassEraseUs;
}

} // namespace vexasim

namespace vexasim {

uint8_t SimChip::traceControl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_traceControl;
}

uint8_t SimChip::traceStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_traceStatus;
}

uint16_t SimChip::traceWritePointer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_traceWritePointer;
}

std::vector<uint8_t> SimChip::traceFrame(uint16_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index wraps at 1024, the same way frame reads over the wire do.
    const std::size_t at = (index % kTraceFrames) * kTraceFrameSize;
    return std::vector<uint8_t>(m_traceBuffer.begin() + at,
                                m_traceBuffer.begin() + at + kTraceFrameSize);
}

} // namespace vexasim

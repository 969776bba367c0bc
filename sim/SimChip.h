#pragma once

#include "sim/Faults.h"
#include "sim/SimClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexasim {

// What distinguishes one simulated chip from another.
struct ChipModel {
    std::string name;
    uint16_t deviceId = 0;
    uint32_t flashSize = 0;
    uint32_t nvdsSize = 0;
    // The clock from which the chip derives its baud reload.
    uint32_t systemClockHz = 0;

    static ChipModel j4m16();
    static ChipModel j4m64();
    static ChipModel j40b32();
    // A chip whose identifier was never programmed (device id 0000 or 0100): it has the
    // 128-byte information page and no factory data.
    static ChipModel unprogrammed(uint16_t deviceId = 0x0000, uint32_t flashSize = 0x4000);
    // J4M16, J4M64 or J40B32, ignoring case.
    static std::optional<ChipModel> byName(std::string_view name);

    bool hasSmallInfoPage() const { return deviceId == 0x0000 || deviceId == 0x0100; }
    uint32_t infoPageSize() const { return hasSmallInfoPage() ? 128 : 512; }
    uint32_t infoPageBase() const { return 0x10000 - infoPageSize(); }
};

// FLAGS, RP and SP of the CPU.
struct CpuRegisters {
    uint8_t flags = 0;
    uint8_t rp = 0;
    uint16_t sp = 0;
};

// A J4 Marlo chip as its debug wire, flash controller and a tiny CPU show it (the byte
// protocol and registers of docs/debug-wire.md). Every member locks the chip's one
// mutex, so front-end threads and a test may use one chip at the same time.
class SimChip {
public:
    static constexpr uint32_t kPageSize = 512;
    static constexpr uint32_t kRegisterCount = 0x1000;
    static constexpr uint32_t kDataSize = 0x10000;
    static constexpr uint32_t kSliceInstructions = 100000;
    // The trace buffer: frames of 8 bytes, the write pointer wraps at its end.
    static constexpr uint32_t kTraceFrames = 1024;
    static constexpr std::size_t kTraceFrameSize = 8;
    // Trace control bits: 0 trace on; writing 6 resets the buffer, 7 the whole trace unit.
    static constexpr uint8_t kTraceOn = 0x01;
    static constexpr uint8_t kTraceResetBuffer = 0x40;
    static constexpr uint8_t kTraceResetSystem = 0x80;
    // Trace status bit 1: the write pointer has wrapped at least once.
    static constexpr uint8_t kTraceFull = 0x02;
    static constexpr int64_t kPageEraseUs = 20000;
    static constexpr int64_t kMassEraseUs = 100000;
    static constexpr int64_t kResetUs = 2000;
    static constexpr uint16_t kNvdsReadRoutine = 0xFD00;
    static constexpr uint16_t kNvdsWriteRoutine = 0xFD40;

    // Register-file addresses.
    static constexpr uint16_t kOscCtl = 0xF86;
    static constexpr uint16_t kIrqCtl = 0xFCF;
    static constexpr uint16_t kFiCol = 0xFF4;
    static constexpr uint16_t kFiRow = 0xFF5;
    static constexpr uint16_t kFiData = 0xFF6;
    static constexpr uint16_t kFctl = 0xFF8;
    static constexpr uint16_t kFstat = 0xFF9;
    static constexpr uint16_t kFps = 0xFFA;
    static constexpr uint16_t kFprot = 0xFFB;
    static constexpr uint16_t kFfreqH = 0xFFC;
    static constexpr uint16_t kFfreqL = 0xFFD;
    static constexpr uint16_t kNva = 0xFFE;
    static constexpr uint16_t kNvc = 0xFFF;

    // Control register bits.
    static constexpr uint8_t kDbgMode = 0x80;
    static constexpr uint8_t kBrkEn = 0x40;
    static constexpr uint8_t kReset = 0x01;
    // Status register bits.
    static constexpr uint8_t kStatusStopped = 0x80;
    static constexpr uint8_t kStatusHalt = 0x40;
    static constexpr uint8_t kStatusStopMode = 0x20;
    static constexpr uint8_t kStatusReadProtected = 0x10;
    // FSTAT values.
    static constexpr uint8_t kFlashLocked = 0x00;
    static constexpr uint8_t kFlashFirstKey = 0x01;
    static constexpr uint8_t kFlashUnlocked = 0x02;
    static constexpr uint8_t kFlashPageErasing = 0x08;
    static constexpr uint8_t kFlashMassErasing = 0x10;
    // FCTL read-back: set while an erase runs and after a refused erase command.
    static constexpr uint8_t kFlashCommandBusy = 0x01;
    // One row of the information page as FIROW counts it.
    static constexpr uint32_t kInfoRowSize = 0x80;

    explicit SimChip(ChipModel model);

    const ChipModel& model() const { return m_model; }
    SimClock& clock() { return m_clock; }
    ChipFaults& faults() { return m_faults; }

    // --- Debug wire -------------------------------------------------------------
    // Feeds bytes to the debug interface; returns the bytes the chip answers.
    std::vector<uint8_t> wireWrite(const uint8_t* data, std::size_t count);
    std::vector<uint8_t> wireWrite(std::initializer_list<uint8_t> bytes);
    // A break: the parser drops any partial command; a following 80 is the sync byte.
    void wireBreak();
    // True when no command is partly received.
    bool wireIdle() const;
    // The rate at which the front-end runs the wire; the next sync byte measures it.
    void setWireBaud(uint32_t baud);

    // --- Running ----------------------------------------------------------------
    // Runs one slice of instructions when the CPU runs.
    void advance();
    // True once after the CPU stopped by itself (at a break).
    bool takeSelfStop();

    // --- Inspection and set-up (bypass the wire, protection and locks) ----------
    // The program array; addresses beyond the flash read FF.
    std::vector<uint8_t> programMemory(uint16_t address, std::size_t count) const;
    // Stores bytes in the program array as they are (bits may be set); beyond the flash
    // they are dropped.
    void setProgramMemory(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> infoPage() const;
    void setInfoPage(uint32_t offset, const std::vector<uint8_t>& bytes);
    // Option byte n: information-page byte FF00 + n (FF when the page does not reach it).
    uint8_t optionByte(uint8_t n) const;
    void setOptionByte(uint8_t n, uint8_t value);
    std::vector<uint8_t> nvds(uint32_t address, std::size_t count) const;
    void setNvds(uint32_t address, const std::vector<uint8_t>& bytes);
    // Register-file storage (FCTL, FSTAT and FIDATA as stored, not as the wire reads them).
    std::vector<uint8_t> registers(uint16_t address, std::size_t count) const;
    void setRegisters(uint16_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> dataMemory(uint16_t address, std::size_t count) const;
    void setDataMemory(uint16_t address, const std::vector<uint8_t>& bytes);

    uint16_t pc() const;
    void setPc(uint16_t pc);
    CpuRegisters cpuRegisters() const;
    void setCpuRegisters(const CpuRegisters& registers);
    bool isRunning() const;
    // Running from PC, or stopped in debug mode (the stop address becomes PC).
    void setRunning(bool running);
    uint8_t control() const;
    uint8_t status() const;
    uint8_t flashStatus() const;
    uint16_t stopAddress() const;
    uint16_t baudReload() const;
    bool isReadProtected() const;
    void setReadProtected(bool enabled);
    void setHaltMode(bool on);
    void setStopMode(bool on);
    // A mass erase left running by a session that broke off: it starts now, as if its
    // command had just been taken, and runs its full time on the chip's clock.
    void startMassErase();
    // The trace unit: its control and status bytes, write pointer and recorded frames.
    uint8_t traceControl() const;
    uint8_t traceStatus() const;
    uint16_t traceWritePointer() const;
    std::vector<uint8_t> traceFrame(uint16_t index) const;

private:
    enum class Erase { None, Page, Mass };

    bool dead() const;
    // 8 x system clock / the wire's baud rate.
    uint16_t measuredReload() const;
    bool resetting() const;
    std::size_t commandSize() const;
    void execute(std::vector<uint8_t>& answer);
    void writeControl(uint8_t value);
    uint8_t controlLocked() const;
    uint8_t statusLocked() const;
    void resetChip();

    uint8_t readRegister(uint16_t address) const;
    void writeRegister(uint16_t address, uint8_t value);
    void writeFlashControl(uint8_t value);
    uint8_t flashStatusLocked() const;
    uint8_t flashControlLocked() const;
    // The information-page offset that FICOL and FIROW select.
    uint32_t infoDataOffset() const;
    uint8_t readInfoData() const;
    void writeInfoData(uint8_t value);
    void settleErase() const;
    bool infoSelected() const;
    uint8_t readProgram(uint16_t address) const;
    void programByte(uint16_t address, uint8_t value);
    int infoIndex(uint32_t address) const;
    uint8_t fetch(uint16_t address) const;
    // Executes one instruction whose first byte is `first`; false at a break.
    bool executeInstruction(uint8_t first);
    void executeOpcode(uint8_t first);
    void push(uint8_t value);
    uint8_t pop();
    void writeTraceControl(uint8_t value);
    void traceInstruction(uint16_t address, uint8_t first);
    void nvdsRoutine(uint16_t routine);
    void stopAt(uint16_t address);
    void runSlice();

    const ChipModel m_model;
    mutable std::mutex m_mutex;
    SimClock m_clock;
    ChipFaults m_faults;

    // Program array, information page, NVDS, register file and data memory.
    // The erase state is settled lazily when time has passed, hence mutable.
    mutable std::vector<uint8_t> m_flash;
    mutable std::vector<uint8_t> m_info;
    std::vector<uint8_t> m_nvds;
    mutable std::array<uint8_t, kRegisterCount> m_regs{};
    std::vector<uint8_t> m_data;

    uint16_t m_pc = 0;
    CpuRegisters m_cpu;
    bool m_debugMode = true;
    bool m_brkEn = false;
    int64_t m_resetEndUs = 0;
    bool m_halt = false;
    bool m_stopMode = false;
    mutable bool m_readProtected = false;
    uint16_t m_stopAddress = 0;
    bool m_selfStop = false;

    mutable uint8_t m_fstat = kFlashLocked;
    mutable Erase m_erase = Erase::None;
    mutable int64_t m_eraseEndUs = 0;
    uint8_t m_erasePage = 0;
    bool m_eraseInfo = false;
    // An erase command was refused; FCTL reads 01 until the next first unlock byte.
    bool m_eraseRefused = false;
    uint8_t m_oscUnlock = 0;

    uint8_t m_traceControl = 0;
    uint8_t m_traceStatus = 0;
    uint16_t m_traceWritePointer = 0;
    std::vector<uint8_t> m_traceBuffer = std::vector<uint8_t>(kTraceFrames * kTraceFrameSize, 0);
    std::array<std::array<uint8_t, 13>, 4> m_traceEvents{};

    std::vector<uint8_t> m_command;
    bool m_awaitSync = false;
    uint32_t m_wireBaud = 57600;
    uint16_t m_baudReload = 0;
};

} // namespace vexasim

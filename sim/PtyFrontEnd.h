#pragma once

#include "sim/Faults.h"
#include "sim/Pacer.h"
#include "sim/SimChip.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexasim {

enum class PtyMode {
    // The line is the chip's debug pin: each byte is echoed, the chip's answer follows.
    Direct,
    // A serial debug cable with its own controller sits between the line and the chip.
    Cable,
};

// Faults of the serial line only.
struct SerialLineFaults {
    // Direct line: noise puts kNoiseBytes bytes into the middle of the next bytes the host
    // sends. The chip takes them in as if the host had sent them, and the echo carries them.
    FaultSwitch noise;
    // Serial cable: the next program-memory write frame reaches the cable with bit 0 of its
    // address high byte flipped. The cable runs the changed frame and sends it on as its
    // echo.
    FaultSwitch flipWriteAddress;
    // Serial cable: the echo of the next frame stops after its first half; the rest of the
    // echo and the chip's answer never come back.
    FaultSwitch truncateEcho;
};

// A serial port for the host: a pseudo-terminal whose slave the host opens as its COM
// port. A pty carries no break, so the host's purge of the line (reported to the master
// in packet mode) counts as one. The simulator keeps a slave open of its own, so the pty
// survives the host closing and reopening the port.
class PtyFrontEnd {
public:
    static constexpr std::array<uint8_t, 3> kCableVersion = {0x12, 0x01, 0x05};
    static constexpr std::array<uint8_t, 3> kCableIdentification = {0x56, 0x58, 0x4A};
    // Cable mode: the byte that asks for the cable's identification, the divisor and the
    // block frame commands.
    static constexpr uint8_t kDetect = 0x80;
    static constexpr uint8_t kDivisor = 0x00;
    static constexpr uint8_t kFrame = 0x01;
    // Cable mode: breaks the debug wire and sends the sync byte; answered with itself.
    static constexpr uint8_t kWireBreak = 0x02;
    // What line noise puts on the direct line.
    static constexpr std::array<uint8_t, 4> kNoiseBytes = {0xFF, 0x00, 0xFF, 0x00};
    // The divisor divides this to the target baud rate (10 gives 115200).
    static constexpr uint32_t kDivisorClock = 1152000;

    PtyFrontEnd(SimChip& chip, PtyMode mode);
    ~PtyFrontEnd();
    PtyFrontEnd(const PtyFrontEnd&) = delete;
    PtyFrontEnd& operator=(const PtyFrontEnd&) = delete;

    // Opens the pty and starts serving; false when the pty cannot be set up. Unless told
    // otherwise, the chip's clock then follows real time, as the host keeps its own.
    bool start();
    void stop();
    const std::string& slavePath() const { return m_slavePath; }
    PtyMode mode() const { return m_mode; }

    LinkFaults& faults() { return m_faults; }
    SerialLineFaults& lineFaults() { return m_lineFaults; }
    // Bytes leave at this baud rate (0: as fast as they come).
    void setPaceBaud(uint32_t baud) { m_pacer.setBaud(baud); }
    // Bytes leave at the speed the host set on the port.
    void setPaceFollowsHost(bool on) { m_paceFollowsHost.store(on); }
    void setRealTimeClock(bool on) { m_realTimeClock = on; }

    // Direct line: a burst of the first `length` bytes of kNoiseBytes goes in right before
    // the host's byte number `before` (0 is the next byte the host sends). The chip takes
    // them in as if the host had sent them, and the echo carries them.
    void noiseBefore(std::size_t before, std::size_t length);
    // True until the burst that noiseBefore() set up has gone in.
    bool noisePending() const { return m_burstBefore.load() >= 0; }

    // Waits until everything the host wrote before the call has been taken and answered:
    // a wait for input that began after the call found the line quiet. False when that
    // did not happen within `limit` (the simulator is stopped or the host never stops).
    bool waitUntilQuiet(std::chrono::milliseconds limit = std::chrono::seconds(10));

    int breaksSeen() const { return m_breaks.load(); }
    // Data bytes taken from the host and handled so far.
    std::size_t bytesReceived() const { return m_bytesIn.load(); }
    // The divisor the host last sent (cable mode), 0 before.
    uint16_t divisor() const { return m_divisor.load(); }
    // How often the cable broke the debug wire when asked to (cable mode).
    int wireBreaksSent() const { return m_wireBreaks.load(); }
    // How many block frames the cable has run on the chip (cable mode).
    int framesRun() const { return m_framesRun.load(); }

private:
    enum class CableState { Idle, Divisor, Header, Data };
    using Steady = std::chrono::steady_clock;

    void serve();
    void onBreak();
    void directBytes(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out);
    void cableBytes(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out);
    void runFrame(std::vector<uint8_t>& out);
    uint32_t hostBaud() const;
    bool writeOut(const std::vector<uint8_t>& bytes);

    SimChip& m_chip;
    const PtyMode m_mode;
    LinkFaults m_faults;
    SerialLineFaults m_lineFaults;
    Pacer m_pacer;
    std::atomic<bool> m_paceFollowsHost{false};
    bool m_realTimeClock = true;
    std::atomic<int> m_breaks{0};
    std::atomic<std::size_t> m_bytesIn{0};
    std::atomic<uint16_t> m_divisor{0};
    std::atomic<int> m_wireBreaks{0};
    std::atomic<bool> m_stopping{false};
    // Waits for input that ended with the line quiet, for waitUntilQuiet().
    std::mutex m_quietMutex;
    std::condition_variable m_quietChanged;
    uint64_t m_quietWaits = 0;

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    std::thread m_thread;

    // Direct mode: the host's bytes still to come before the burst goes in (-1: none), and
    // the burst's length.
    std::atomic<long> m_burstBefore{-1};
    std::atomic<std::size_t> m_burstLength{0};
    // Cable mode: frames the cable has run.
    std::atomic<int> m_framesRun{0};

    // Direct mode: a swallowed command lasts until the next break or a quiet line.
    bool m_swallowing = false;
    Steady::time_point m_lastSwallowed{};

    // Cable mode: the frame being received.
    CableState m_cableState = CableState::Idle;
    std::vector<uint8_t> m_frame;
    std::size_t m_frameNeed = 0;
    std::size_t m_frameSend = 0;
    std::size_t m_frameReceive = 0;
};

} // namespace vexasim

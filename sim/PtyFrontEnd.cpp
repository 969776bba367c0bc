/*
 * Serves a pseudo-terminal as the host's serial port on its own thread. serve() polls the master
 * in short ticks. Idle ticks let the chip run and count quiet waits for waitUntilQuiet(). Data
 * goes either straight to the chip's debug wire, byte by byte with echo, or through a cable state
 * machine that collects divisor and block frames. Packet-mode flush notices stand in for breaks.
 * Answers leave through writeOut(), paced by the Pacer and dropped when the host stops reading.
 * Fault switches, read from any thread, change what is swallowed, echoed or answered.
 */
#include "sim/PtyFrontEnd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vexasim {

namespace {

// Poll timeout. Each timeout lets the chip advance and counts as one quiet wait.
constexpr int kTickMs = 2;
// A swallowed command ends at the next break or after the line was this long quiet.
constexpr auto kQuietLine = std::chrono::milliseconds(50);
// How long an answer waits for a host that does not read before it is dropped.
constexpr int kWriteWaitMs = 1000;
// Block frame lengths carry 20 more than the byte counts.
constexpr std::size_t kFrameBias = 20;
// Two 12-bit lengths: the high nibble of bytes 0 and 2 and all of bytes 1 and 3.
constexpr std::size_t kFrameHeader = 4;
constexpr uint8_t kSyncByte = 0x80;
// First frame byte of a program-memory write, the only frame flipWriteAddress alters.
constexpr uint8_t kWriteProgram = 0x09;

// Resetting to -1 lets a failed start() and a later stop() close the same descriptors without
// closing one twice.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Returns 0 for any speed not listed, which callers take as unknown: no pacing and no change to
// the wire baud.
uint32_t speedToBaud(speed_t speed) {
    struct Entry {
        speed_t speed;
        uint32_t baud;
    };
    static const Entry kSpeeds[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const Entry& entry : kSpeeds) {
        if (entry.speed == speed) {
            return entry.baud;
        }
    }
    return 0;
}

// Raw mode turns off echo, line editing and byte translation, so every byte passes unchanged both
// ways.
bool makeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

PtyFrontEnd::PtyFrontEnd(SimChip& chip, PtyMode mode) : m_chip(chip), m_mode(mode) {}

PtyFrontEnd::~PtyFrontEnd() {
    stop();
}

bool PtyFrontEnd::start() {
    // A second start() while serving fails without touching the open pty.
    if (m_thread.joinable()) {
        return false;
    }
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX] = {};
    int packetMode = 1;
    // The && chain stops at the first failing step. Packet mode makes each master read begin with
    // a status byte. Non-blocking mode lets writeOut() see a host that does not read.
    bool ok = m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0 &&
              ::ptsname_r(m_master, name, sizeof name) == 0 &&
              ::ioctl(m_master, TIOCPKT, &packetMode) == 0 && makeRaw(m_master) &&
              ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) == 0;
    if (ok) {
        m_slavePath = name;
        // This own slave keeps the pty usable while the host has the port closed.
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The pipe lets stop() wake serve() out of poll() at once.
        ok = m_slave >= 0 && makeRaw(m_slave) && ::pipe2(m_wake, O_CLOEXEC) == 0;
    }
    if (!ok) {
        closeFd(m_slave);
        closeFd(m_master);
        closeFd(m_wake[0]);
        closeFd(m_wake[1]);
        return false;
    }
    // Set before the thread starts, so the chip's clock is already following real time for the
    // first byte served.
    if (m_realTimeClock) {
        m_chip.clock().setFollowRealTime(true);
    }
    // Cleared so the front-end can be started again after stop().
    m_stopping.store(false);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void PtyFrontEnd::stop() {
    if (m_thread.joinable()) {
        m_stopping.store(true);
        // The wake byte cuts short both the 2 ms poll and writeOut()'s one-second wait. Joining
        // before closing keeps the thread off closed descriptors.
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    closeFd(m_slave);
    closeFd(m_master);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

void PtyFrontEnd::serve() {
    // One packet status byte plus up to 4096 data bytes.
    uint8_t buffer[4097];
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, kTickMs);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // Timeouts and interrupted polls both let the chip run a slice; only a real timeout counts
        // as a quiet wait.
        if (ready <= 0) {
            m_chip.advance();
            if (ready == 0) {
                const std::lock_guard<std::mutex> lock(m_quietMutex);
                ++m_quietWaits;
                m_quietChanged.notify_all();
            }
            continue;
        }
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        // The master is non-blocking, so a read after a ready poll may still find nothing.
        if (got <= 0) {
            continue;
        }
        // A status byte other than TIOCPKT_DATA is a control notice with no data. A read or write
        // flush, which the host's purge causes, counts as a break.
        if (buffer[0] != TIOCPKT_DATA) {
            if ((buffer[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) != 0) {
                onBreak();
            }
            continue;
        }
        std::vector<uint8_t> out;
        if (m_mode == PtyMode::Direct) {
            directBytes(buffer + 1, static_cast<std::size_t>(got - 1), out);
        } else {
            cableBytes(buffer + 1, static_cast<std::size_t>(got - 1), out);
        }
        // Counted once the chip or cable has taken them, so a test that waits for the
        // count sees their effect.
        m_bytesIn.fetch_add(static_cast<std::size_t>(got - 1));
        // writeOut() fails only when stopping, so serving ends then.
        if (!out.empty() && !writeOut(out)) {
            return;
        }
    }
}

bool PtyFrontEnd::waitUntilQuiet(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_quietMutex);
    // The first quiet wait to end may have begun before the call; the two after it began
    // later and each waited a whole tick, which leaves the pty time to hand the master
    // bytes the host's write returned from (the kernel passes them on from a worker).
    const uint64_t target = m_quietWaits + 3;
    return m_quietChanged.wait_for(lock, limit, [&] { return m_quietWaits >= target; });
}

void PtyFrontEnd::onBreak() {
    m_breaks.fetch_add(1);
    // Direct line: the chip takes the host's current speed, gets a wire break, and any swallowed
    // command ends. Cable: a half-received frame is thrown away.
    if (m_mode == PtyMode::Direct) {
        const uint32_t baud = hostBaud();
        if (baud > 0) {
            m_chip.setWireBaud(baud);
        }
        m_chip.wireBreak();
        m_swallowing = false;
    } else {
        m_cableState = CableState::Idle;
        m_frame.clear();
    }
}

void PtyFrontEnd::directBytes(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out) {
    const auto now = Steady::now();
    // Swallowing lasts while bytes keep coming less than 50 ms apart; a break ends it too.
    if (m_swallowing && now - m_lastSwallowed > kQuietLine) {
        m_swallowing = false;
    }
    // If dropLink fires, the || skips missingAnswer, so only one of the two switches is used up.
    if (!m_swallowing && (m_faults.dropLink.fire() || m_faults.missingAnswer.fire())) {
        m_swallowing = true;
    }
    if (m_swallowing) {
        m_lastSwallowed = now;
        return;
    }
    // Decided once per read. Only the first echo byte is inverted; the chip still gets the byte as
    // sent.
    const bool corrupt = m_faults.corruptAnswer.fire();
    std::vector<uint8_t> line(data, data + count);
    // With 6 host bytes, the noise goes in after the third.
    if (m_lineFaults.noise.fire()) {
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(count / 2), kNoiseBytes.begin(),
                    kNoiseBytes.end());
    }
    const long before = m_burstBefore.load();
    // The burst position counts from the end of the line. With count 6 and before 2, it goes 4
    // bytes from the end. If before is past this read, only the count is lowered: 10 becomes 4
    // after 6 bytes.
    if (before >= 0 && static_cast<std::size_t>(before) < count) {
        const auto at = line.end() - static_cast<std::ptrdiff_t>(count - before);
        line.insert(at, kNoiseBytes.begin(),
                    kNoiseBytes.begin() + static_cast<std::ptrdiff_t>(m_burstLength.load()));
        m_burstBefore.store(-1);
    } else if (before >= 0) {
        m_burstBefore.store(before - static_cast<long>(count));
    }
    // Each byte is echoed first and then followed by whatever the chip answers to it, as on a
    // one-wire line. shortAnswer drops the last byte of one such answer.
    for (std::size_t i = 0; i < line.size(); ++i) {
        out.push_back(i == 0 && corrupt ? static_cast<uint8_t>(line[i] ^ 0xFF) : line[i]);
        std::vector<uint8_t> answer = m_chip.wireWrite(&line[i], 1);
        if (!answer.empty() && m_faults.shortAnswer.fire()) {
            answer.pop_back();
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
}

void PtyFrontEnd::noiseBefore(std::size_t before, std::size_t length) {
    // The length is clamped to the 4 noise bytes and is stored before the position, which
    // directBytes() reads first.
    m_burstLength.store(std::min(length, kNoiseBytes.size()));
    m_burstBefore.store(static_cast<long>(before));
}

// State and m_frame persist between calls, so a command or frame may arrive split over several
// reads. Bytes that are no command in Idle are ignored.
void PtyFrontEnd::cableBytes(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        switch (m_cableState) {
        case CableState::Idle:
            m_frame.clear();
            if (byte == kDetect) {
                out.insert(out.end(), kCableVersion.begin(), kCableVersion.end());
                out.insert(out.end(), kCableIdentification.begin(), kCableIdentification.end());
            } else if (byte == kDivisor) {
                m_cableState = CableState::Divisor;
            } else if (byte == kFrame) {
                m_cableState = CableState::Header;
            } else if (byte == kWireBreak) {
                // The chip's answer to the sync byte is not passed on; the host sees only
                // kWireBreak as the reply.
                m_chip.wireBreak();
                const uint8_t sync = kSyncByte;
                m_chip.wireWrite(&sync, 1);
                m_wireBreaks.fetch_add(1);
                out.push_back(kWireBreak);
            }
            break;
        case CableState::Divisor:
            m_frame.push_back(byte);
            if (m_frame.size() == 2) {
                // Big-endian: 0x00 0x0A gives 10, so the wire runs at 1152000 / 10 = 115200. A
                // divisor of 0 is recorded but leaves the baud rate as it was.
                const uint16_t divisor = static_cast<uint16_t>((m_frame[0] << 8) | m_frame[1]);
                m_divisor.store(divisor);
                if (divisor > 0) {
                    m_chip.setWireBaud(kDivisorClock / divisor);
                }
                m_cableState = CableState::Idle;
            }
            break;
        case CableState::Header:
            m_frame.push_back(byte);
            if (m_frame.size() == kFrameHeader) {
                // Example header 0x00 0x19 0x00 0x1D: l1 = 25 and l2 = 29, so 5 bytes to send and
                // 4 answer bytes expected. Lengths below the bias, or l2 below l1, drop the frame.
                const std::size_t l1 = ((m_frame[0] >> 4) << 8) | m_frame[1];
                const std::size_t l2 = ((m_frame[2] >> 4) << 8) | m_frame[3];
                m_frame.clear();
                if (l1 < kFrameBias || l2 < l1) {
                    m_cableState = CableState::Idle;
                    break;
                }
                m_frameSend = l1 - kFrameBias;
                m_frameReceive = l2 - l1;
                m_cableState = CableState::Data;
                // A frame with no data is run here, since in Data the frame already holds a byte
                // before the size check.
                if (m_frameSend == 0) {
                    runFrame(out);
                }
            }
            break;
        case CableState::Data:
            m_frame.push_back(byte);
            if (m_frame.size() == m_frameSend) {
                runFrame(out);
            }
            break;
        }
    }
}

void PtyFrontEnd::runFrame(std::vector<uint8_t>& out) {
    // Going back to Idle and taking the frame out first leaves m_frame empty for the next frame,
    // even when this one is swallowed.
    m_cableState = CableState::Idle;
    std::vector<uint8_t> frame;
    frame.swap(m_frame);
    if (m_faults.dropLink.fire() || m_faults.missingAnswer.fire()) {
        return;
    }
    if (frame.size() >= 3 && frame[0] == kWriteProgram && m_lineFaults.flipWriteAddress.fire()) {
        frame[1] ^= 0x01;
    }
    // framesRun counts only frames that reached the chip. Answer bytes beyond the expected count
    // are cut off.
    std::vector<uint8_t> answer = m_chip.wireWrite(frame.data(), frame.size());
    m_framesRun.fetch_add(1);
    if (answer.size() > m_frameReceive) {
        answer.resize(m_frameReceive);
    }
    // The reply is the frame as it was run, flipped address included, followed by the answer.
    // truncateEcho keeps half the frame: with 5 bytes, 2 bytes come back and no answer bytes.
    std::vector<uint8_t> reply = frame;
    reply.insert(reply.end(), answer.begin(), answer.end());
    if (m_lineFaults.truncateEcho.fire()) {
        reply.resize(frame.size() / 2);
    }
    if (!reply.empty() && m_faults.corruptAnswer.fire()) {
        reply[0] ^= 0xFF;
    }
    if (!reply.empty() && m_faults.shortAnswer.fire()) {
        reply.pop_back();
    }
    out.insert(out.end(), reply.begin(), reply.end());
}

uint32_t PtyFrontEnd::hostBaud() const {
    termios settings{};
    // The host sets its speed on its own open of the same pty, so it shows up on this slave too.
    // The result is 0 when the speed cannot be read or is not listed.
    if (::tcgetattr(m_slave, &settings) != 0) {
        return 0;
    }
    return speedToBaud(::cfgetospeed(&settings));
}

bool PtyFrontEnd::writeOut(const std::vector<uint8_t>& bytes) {
    const uint32_t baud = m_paceFollowsHost.load() ? hostBaud() : m_pacer.baud();
    // With no baud the whole answer goes in one write; otherwise each piece is about 10 ms of line
    // time, and the pacer waits before each one.
    const std::size_t piece = baud > 0 ? m_pacer.pieceSize(baud) : bytes.size();
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t count = std::min(piece, bytes.size() - offset);
        m_pacer.wait(count, baud);
        const ssize_t n = ::write(m_master, bytes.data() + offset, count);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other write error gives up the rest of this answer, but serving goes on.
        if (n < 0 && errno != EAGAIN) {
            return true;
        }
        // The host is not reading: wait a while, then drop the rest.
        pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        // On timeout the rest of the answer is dropped while serving goes on. A wake from stop()
        // returns false.
        if (::poll(fds, 2, kWriteWaitMs) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return !m_stopping.load();
        }
    }
    return true;
}

} // namespace vexasim

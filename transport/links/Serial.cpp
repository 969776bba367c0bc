/*
 * Drives a POSIX serial port behind a COM-numbered port interface. Port numbers map to device
 * paths, each error code has a fixed text unless a per-call detail replaces it, and read and write
 * time-outs follow total and interval limits that poll enforces. Every public method takes
 * m_mutex; the Locked and Piece helpers expect it held. Transfers and line settings return a
 * not-open code until open succeeds. configure records the settings and the CTS flag that writes
 * and reset rely on, and I/O runs in pieces of at most kPieceSize bytes.
 */
#include "transport/links/Serial.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tapdrv {

namespace {

struct TableEntry {
    uint32_t code;
    const char* text;
};

constexpr TableEntry kTexts[] = {
    {kErrSerialOpen, "Unable to open the specified serial port. The port may be in used or cable "
                     "is not connected."},
    {kErrSerialConfigure, "Failed to configure the specified serial port. Please check the cable."},
    {kErrSerialNotOpen, "Communication failed. Port is not opened."},
    {kErrSerialWriteTimeout, "Failed to send data. Communication timeout!"},
    {kErrSerialWriteShort, "Unable to send all data. Serial write failed. Communication timeout! "
                           "Please check power or cable connection."},
    {kErrSerialReadTimeout, "Failed to receive data. Communication timeout!"},
    {kErrSerialReadShort, "Unable to receive all data. Serial read failed. Communication timeout! "
                          "Please check power or cable connection."},
    {kErrSerialPurge, "Failed to flush communication buffer.Communication timeout!"},
    {kErrSerialBreakOn,
     "Failed to place communication transmission in break state.Communication timeout!"},
    {kErrSerialClearErrors, "Failed to clear communication errors."},
    {kErrSerialBreakOff,
     "Failed to place communication transmission in non-break state.Communication timeout!"},
    {kErrSerialSetTimeouts, "Failed to configure the timeout for the specified serial port."},
    {kErrSerialGetTimeouts, "Failed to obtain the timeout for the specified serial port."},
    {kErrSerialBaudRate, "Failed to set serial port baudrate."},
    {kErrSerialException, "Exception Error found in serial"},
};

struct SpeedEntry {
    uint32_t rate;
    speed_t speed;
};

// Only these exact rates are accepted; any other rate, 14400 for one, makes configure and
// setBaudRate fail.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool speedFor(uint32_t rate, speed_t& speed) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Maps the port's current speed back to a rate for getBaudRate; a speed not listed here has no
// rate.
bool rateFor(speed_t speed, uint32_t& rate) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.speed == speed) {
            rate = entry.rate;
            return true;
        }
    }
    return false;
}

// Waits until the descriptor is ready for `events`: 1 ready, 0 time-out or interrupted,
// -errno on failure. A negative `linkMs` waits without limit.
int waitReady(int fd, short events, int64_t linkMs) {
    int timeout = -1;
    if (linkMs >= 0) {
        timeout = static_cast<int>(std::min<int64_t>(linkClock().realWaitMs(linkMs), INT_MAX));
    }
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, timeout);
    if (result < 0) {
        return errno == EINTR ? 0 : -errno;
    }
    if (result == 0) {
        return 0;
    }
    // Ready means one of the asked events; only error or hang-up without it is a failure.
    if ((entry.revents & events) == 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // A hung-up line never becomes ready; waiting on would spin.
        return -EIO;
    }
    return 1;
}

// What is left of a limit, or -1 without one; 0 once it has passed.
int64_t remainingMs(bool limited, int64_t deadline, int64_t now) {
    if (!limited) {
        return -1;
    }
    return std::max<int64_t>(deadline - now, 0);
}

// Counted from the start of the whole write, not per piece.
constexpr int64_t kCtsWaitMs = 5000;
// A write fails on its fourth short piece; the first three each reset the port and retry from
// where it stopped.
constexpr int kWriteShortfalls = 4;

} // namespace

// Reads a 12-byte record, so bytes must hold at least 12. The baud rate is little-endian in bytes
// 4 to 7: 00 C2 01 00 gives 0x0001C200, that is 115200.
PortSettings PortSettings::fromBytes(const uint8_t* bytes) {
    PortSettings settings;
    settings.flowControl = bytes[0];
    settings.portNumber = bytes[1];
    settings.parity = bytes[2];
    settings.unused1 = bytes[3];
    settings.baudRate = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                        (static_cast<uint32_t>(bytes[6]) << 16) |
                        (static_cast<uint32_t>(bytes[7]) << 24);
    settings.dataBits = bytes[8];
    settings.stopBits = bytes[9];
    settings.unused2[0] = bytes[10];
    settings.unused2[1] = bytes[11];
    return settings;
}

Serial::~Serial() {
    closeHandle();
}

// A COMPORTS entry in the driver ini, keyed "COM<n>", takes precedence. Without one, COM1 is
// /dev/ttyS0, COM2 is /dev/ttyS1 and so on, and COM0 gets an empty path, which open reports as
// unassigned.
std::string Serial::devicePath(uint32_t portNumber) {
    const std::string key = "COM" + std::to_string(portNumber);
    const std::string folder = configFolder();
    if (!folder.empty()) {
        std::string mapped;
        IniFile(folder, ini::DRIVER_INI).getString("COMPORTS", key, std::string(), mapped);
        if (!mapped.empty()) {
            return mapped;
        }
    }
    if (portNumber == 0) {
        return std::string();
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

const char* Serial::tableText(uint32_t code) {
    for (const TableEntry& entry : kTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

bool Serial::isOpen() const {
    ScopedLock lock(m_mutex);
    return m_fd >= 0;
}

std::string Serial::detail() const {
    ScopedLock lock(m_mutex);
    return m_detail;
}

// The line-status flags of the original port interface have no Linux counterpart, so
// a detail holds the failure's own message only.
void Serial::fail(const std::string& message) {
    m_detail = message + "\n";
}

// Drops the exclusive mode that open set; closing the descriptor also frees its flock.
void Serial::closeHandle() {
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
}

// Timeouts and the CTS flag are reset so that nothing of the previously open port carries over.
// The descriptor is non-blocking, so open does not wait for a carrier and reads and writes return
// EAGAIN instead of waiting; all waits go through poll.
uint32_t Serial::open(uint32_t portNumber) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    closeHandle();
    m_portNumber = portNumber;
    m_timeouts = CommTimeouts{};
    m_ctsFlow = false;
    const std::string path = devicePath(portNumber);
    const std::string port = "COM" + std::to_string(portNumber);
    if (path.empty()) {
        fail("Unable to open serial port " + port + ": no device is assigned to it.");
        return kErrSerialOpen;
    }
    const std::string name = port + " (" + path + ")";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            fail("Serial port " + name + " is busy: another program holds it.");
        } else {
            fail("Unable to open serial port " + name + ": " + std::strerror(errno));
        }
        return kErrSerialOpen;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        fail("Unable to open serial port " + name + ": not a serial device.");
        return kErrSerialOpen;
    }
    // No sharing: a port another process holds is busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            fail("Serial port " + name + " is busy: another program holds it.");
        } else {
            fail("Unable to open serial port " + name + ": " + std::strerror(error));
        }
        return kErrSerialOpen;
    }
    // Keeps out programs that do not take the lock; not every device allows it.
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    return 0;
}

uint32_t Serial::close() {
    ScopedLock lock(m_mutex);
    closeHandle();
    return 0;
}

// Fails for an unlisted rate or any unknown field. Parity 1 is odd and 2 even. stopBits 0 is one
// stop bit and 2 is two, so 1 is rejected. cfmakeraw turns off all line editing and byte
// translation.
bool lineStateFor(const PortSettings& settings, termios& state) {
    speed_t speed;
    if (!speedFor(settings.baudRate, speed)) {
        return false;
    }
    ::cfmakeraw(&state);
    state.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    state.c_cflag |= CLOCAL | CREAD;
    state.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads never block in the kernel; time-outs are kept with poll.
    state.c_cc[VMIN] = 0;
    state.c_cc[VTIME] = 0;
    switch (settings.dataBits) {
    case 5:
        state.c_cflag |= CS5;
        break;
    case 6:
        state.c_cflag |= CS6;
        break;
    case 7:
        state.c_cflag |= CS7;
        break;
    case 8:
        state.c_cflag |= CS8;
        break;
    default:
        return false;
    }
    switch (settings.parity) {
    case 0:
        break;
    case 1:
        state.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        state.c_cflag |= PARENB;
        break;
    default:
        return false;
    }
    switch (settings.stopBits) {
    case 0:
        break;
    case 2:
        state.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }
    switch (settings.flowControl) {
    case kFlowNone:
        break;
    case kFlowXonXoff:
        state.c_iflag |= IXON | IXOFF;
        break;
    case kFlowRtsCts:
        state.c_cflag |= CRTSCTS;
        break;
    default:
        return false;
    }
    return ::cfsetispeed(&state, speed) == 0 && ::cfsetospeed(&state, speed) == 0;
}

// The settings are stored before they are checked, so reset reuses them even when this call
// failed.
uint32_t Serial::configure(const PortSettings& settings) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialNotOpen;
    }
    m_settings = settings;
    // The kernel keeps its own queues; there is nothing to size.
    termios state{};
    if (::tcgetattr(m_fd, &state) != 0 || !lineStateFor(settings, state)) {
        return kErrSerialConfigure;
    }
    // Modem-line calls fail on devices without modem lines (a pseudo-terminal).
    if (settings.flowControl == kFlowRtsCts) {
        // RTS goes up before the handshake takes it over.
        termios withoutHandshake = state;
        withoutHandshake.c_cflag &= ~CRTSCTS;
        // The port runs without the handshake for this moment, which lets RTS be raised by hand.
        if (::tcsetattr(m_fd, TCSANOW, &withoutHandshake) != 0) {
            return kErrSerialConfigure;
        }
        int rts = TIOCM_RTS;
        ::ioctl(m_fd, TIOCMBIS, &rts);
    } else {
        // Without RTS/CTS flow both DTR and RTS are dropped.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(m_fd, TIOCMBIC, &lines);
    }
    if (::tcsetattr(m_fd, TCSANOW, &state) != 0) {
        return kErrSerialConfigure;
    }
    termios applied{};
    // Read back from the device, so a driver that ignores CRTSCTS never makes writes wait on CTS.
    m_ctsFlow = ::tcgetattr(m_fd, &applied) == 0 && (applied.c_cflag & CRTSCTS) != 0;
    return 0;
}

// Only stored here; writePiece and readPiece apply the values on each transfer.
uint32_t Serial::setTimeouts(const CommTimeouts& timeouts) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialSetTimeouts;
    }
    m_timeouts = timeouts;
    return 0;
}

uint32_t Serial::getTimeouts(CommTimeouts& timeouts) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialGetTimeouts;
    }
    timeouts = m_timeouts;
    return 0;
}

// "Cannot tell" (a device without modem lines) counts as not held.
bool Serial::ctsHeld() const {
    int lines = 0;
    if (::ioctl(m_fd, TIOCMGET, &lines) != 0) {
        return false;
    }
    return (lines & TIOCM_CTS) == 0;
}

// The deadline is the multiplier times the byte count plus the constant; both zero means no limit.
// Example: multiplier 2, constant 100 and 50 bytes give 200 ms. After some progress it reports the
// partial count, both on time-out and on error; -errno comes only when nothing was written.
long Serial::writePiece(const uint8_t* data, uint32_t count) {
    const LinkClock& clock = linkClock();
    const bool limited = m_timeouts.writeTotalMultiplier != 0 || m_timeouts.writeTotalConstant != 0;
    const int64_t deadline = clock.nowMs() +
                             static_cast<int64_t>(m_timeouts.writeTotalMultiplier) * count +
                             m_timeouts.writeTotalConstant;
    uint32_t done = 0;
    while (done < count) {
        const ssize_t written = ::write(m_fd, data + done, count - done);
        if (written > 0) {
            done += static_cast<uint32_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return done > 0 ? static_cast<long>(done) : -errno;
        }
        const int64_t remaining = remainingMs(limited, deadline, clock.nowMs());
        if (remaining == 0) {
            break;
        }
        const int ready = waitReady(m_fd, POLLOUT, remaining);
        if (ready < 0) {
            return done > 0 ? static_cast<long>(done) : ready;
        }
    }
    return static_cast<long>(done);
}

// Uses the same total deadline as writePiece. With all three limits zero it waits until every byte
// has come.
long Serial::readPiece(uint8_t* buffer, uint32_t count) {
    const LinkClock& clock = linkClock();
    const bool limited = m_timeouts.readTotalMultiplier != 0 || m_timeouts.readTotalConstant != 0;
    const int64_t deadline = clock.nowMs() +
                             static_cast<int64_t>(m_timeouts.readTotalMultiplier) * count +
                             m_timeouts.readTotalConstant;
    const int64_t interval = m_timeouts.readInterval;
    int64_t lastByte = 0;
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, buffer + done, count - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
            lastByte = clock.nowMs();
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return done > 0 ? static_cast<long>(done) : -errno;
        }
        const int64_t now = clock.nowMs();
        int64_t remaining = remainingMs(limited, deadline, now);
        // The interval limit runs from the last byte, once one has come.
        if (interval != 0 && done > 0) {
            const int64_t gap = std::max<int64_t>(lastByte + interval - now, 0);
            remaining = remaining < 0 ? gap : std::min(remaining, gap);
        }
        if (remaining == 0) {
            break;
        }
        const int ready = waitReady(m_fd, POLLIN, remaining);
        if (ready < 0) {
            return done > 0 ? static_cast<long>(done) : ready;
        }
    }
    return static_cast<long>(done);
}

uint32_t Serial::write(const uint8_t* data, uint32_t count) {
    ScopedLock lock(m_mutex);
    try {
        return writeLocked(data, count);
    } catch (...) {
        fail("Exception error in Serial::Write.\nPlease contact Korvane Technical Support!!!");
        return kErrSerialException;
    }
}

// Each round first waits on CTS while flow control holds the line, sleeping 1 ms at a time until
// kCtsWaitMs has passed since the call began. Then one piece is written. A short piece resets the
// port and the loop continues from the bytes already sent.
uint32_t Serial::writeLocked(const uint8_t* data, uint32_t count) {
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialNotOpen;
    }
    const LinkClock& clock = linkClock();
    const int64_t start = clock.nowMs();
    uint32_t done = 0;
    int shortfalls = 0;
    while (done < count) {
        if (m_ctsFlow && m_fd >= 0 && ctsHeld()) {
            if (clock.nowMs() - start > kCtsWaitMs) {
                fail("Serial write failed. CTS Wait Timeouts");
                return kErrSerialWriteTimeout;
            }
            clock.sleep(1);
            continue;
        }
        const uint32_t piece = std::min(count - done, kPieceSize);
        const long written = writePiece(data + done, piece);
        if (written < 0) {
            // A negative piece result is -errno, so the message carries the errno value.
            fail(format("Serial write failed. Win32 error = %d", static_cast<int>(-written)));
            return kErrSerialWriteTimeout;
        }
        done += static_cast<uint32_t>(written);
        if (static_cast<uint32_t>(written) < piece) {
            if (++shortfalls >= kWriteShortfalls) {
                fail(format("Serial write failed(byte_written %d != byte_sent %d",
                            static_cast<int>(written), static_cast<int>(piece)));
                return kErrSerialWriteShort;
            }
            // Runs with m_mutex still held, as reset takes it again.
            reset();
        }
    }
    return 0;
}

// received gets the bytes read so far even when the read fails.
uint32_t Serial::read(uint8_t* buffer, uint32_t count, uint32_t* received) {
    ScopedLock lock(m_mutex);
    uint32_t done = 0;
    uint32_t result = kErrSerialException;
    try {
        result = readLocked(buffer, count, done);
    } catch (...) {
        fail("Exception error in Serial::Read().\nPlease contact Korvane Technical Support!!!");
    }
    if (received != nullptr) {
        *received = done;
    }
    return result;
}

// An interrupted system call is restarted inside the piece, so no read is ever
// aborted half-way.
uint32_t Serial::readLocked(uint8_t* buffer, uint32_t count, uint32_t& done) {
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialNotOpen;
    }
    while (done < count) {
        const uint32_t piece = std::min(count - done, kPieceSize);
        const long got = readPiece(buffer + done, piece);
        if (got < 0) {
            fail("Serial read failed.");
            return kErrSerialReadShort;
        }
        done += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < piece) {
            fail("Serial read failed(byte_read != byte_requested).");
            return kErrSerialReadShort;
        }
    }
    return 0;
}

uint32_t Serial::purge() {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialNotOpen;
    }
    // Drops both the unread input and the output that has not yet left.
    return ::tcflush(m_fd, TCIOFLUSH) == 0 ? 0u : static_cast<uint32_t>(kErrSerialPurge);
}

// True only when no byte arrives within the window. Each retry after a signal recomputes the rest
// of the wait from a fixed end on the steady clock, so the window is real time and never the link
// clock.
bool Serial::quietFor(uint32_t microseconds) {
    ScopedLock lock(m_mutex);
    if (m_fd < 0) {
        return false;
    }
    using Steady = std::chrono::steady_clock;
    const Steady::time_point end = Steady::now() + std::chrono::microseconds(microseconds);
    while (true) {
        const auto left = std::max(std::chrono::nanoseconds(0), end - Steady::now());
        const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                            static_cast<long>(left.count() % 1'000'000'000)};
        pollfd entry{m_fd, POLLIN, 0};
        const int result = ::ppoll(&entry, 1, &wait, nullptr);
        if (result == 0) {
            return true;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // A byte, or a line that fails: either way not quiet.
        return false;
    }
}

// The break lasts durationMs on the link clock.
uint32_t Serial::sendBreak(uint32_t durationMs) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    if (m_fd < 0) {
        return kErrSerialNotOpen;
    }
    if (::ioctl(m_fd, TIOCSBRK) != 0) {
        return kErrSerialBreakOn;
    }
    linkClock().sleep(durationMs);
    // The line's error state needs no clearing here: termios keeps none.
    if (::ioctl(m_fd, TIOCCBRK) != 0) {
        return kErrSerialBreakOff;
    }
    return 0;
}

uint32_t Serial::setBaudRate(uint32_t baud) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    termios state{};
    speed_t speed;
    if (m_fd < 0 || ::tcgetattr(m_fd, &state) != 0 || !speedFor(baud, speed)) {
        return kErrSerialBaudRate;
    }
    // Nothing is changed when the output speed already matches.
    if (::cfgetospeed(&state) == speed) {
        return 0;
    }
    if (::cfsetispeed(&state, speed) != 0 || ::cfsetospeed(&state, speed) != 0 ||
        ::tcsetattr(m_fd, TCSANOW, &state) != 0) {
        return kErrSerialBaudRate;
    }
    // A reset reopens the port at the speed it runs at now.
    m_settings.baudRate = baud;
    return 0;
}

uint32_t Serial::getBaudRate(uint32_t* baud) {
    ScopedLock lock(m_mutex);
    m_detail.clear();
    termios state{};
    uint32_t rate = 0;
    if (baud == nullptr || m_fd < 0 || ::tcgetattr(m_fd, &state) != 0 ||
        !rateFor(::cfgetospeed(&state), rate)) {
        return kErrSerialBaudRate;
    }
    *baud = rate;
    return 0;
}

// Captures the timeouts and settings first, because open clears m_timeouts. The results of the
// steps are ignored and it always returns 0; a port that fails to reopen leaves m_fd at -1, which
// later calls report.
uint32_t Serial::reset() {
    ScopedLock lock(m_mutex);
    CommTimeouts timeouts;
    getTimeouts(timeouts);
    const PortSettings settings = m_settings;
    closeHandle();
    open(m_portNumber);
    configure(settings);
    setTimeouts(timeouts);
    // Stale input goes; bytes a write already handed over stay queued for the line.
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCIFLUSH);
    }
    return 0;
}

// A detail from the last call takes precedence over the code's fixed text. It is copied into
// m_text so that the pointer stays valid after the lock is released, until the next errorText
// call. An unknown code with no detail gives null.
const char* Serial::errorText(uint32_t code) {
    ScopedLock lock(m_mutex);
    if (!m_detail.empty()) {
        m_text = m_detail;
        return m_text.c_str();
    }
    return tableText(code);
}

} // namespace tapdrv

#pragma once

#include "core/shared/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>

namespace tapdrv {

// Result codes of the serial port.
enum : uint32_t {
    kErrSerialOpen = 0x80030000u,
    kErrSerialConfigure = 0x80030001u,
    kErrSerialNotOpen = 0x80030002u,
    kErrSerialWriteTimeout = 0x80030003u,
    kErrSerialWriteShort = 0x80030004u,
    kErrSerialReadTimeout = 0x80030005u,
    kErrSerialReadShort = 0x80030006u,
    kErrSerialPurge = 0x80030007u,
    kErrSerialBreakOn = 0x80030008u,
    kErrSerialClearErrors = 0x80030009u,
    kErrSerialBreakOff = 0x8003000Au,
    kErrSerialSetTimeouts = 0x8003000Bu,
    kErrSerialGetTimeouts = 0x8003000Cu,
    kErrSerialBaudRate = 0x8003000Du,
    kErrSerialException = 0x8003000Eu,
};

// Line settings, laid out as bytes 4..15 of a serial ConnectionRecord.
struct PortSettings {
    uint8_t flowControl = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS
    uint8_t portNumber = 0;
    uint8_t parity = 0; // 0 none, 1 odd, 2 even
    uint8_t unused1 = 0;
    uint32_t baudRate = 0;
    uint8_t dataBits = 8;
    uint8_t stopBits = 0; // 0 one, 2 two
    uint8_t unused2[2] = {0, 0};

    // From the 12 record bytes; the baud rate is little-endian there.
    static PortSettings fromBytes(const uint8_t* bytes);
};
static_assert(sizeof(PortSettings) == 12);

enum : uint8_t { kFlowNone = 0, kFlowXonXoff = 1, kFlowRtsCts = 2 };

// Turns a terminal state into the raw line the settings describe; false (state partly
// changed) for settings the line cannot take.
bool lineStateFor(const PortSettings& settings, termios& state);

// Time-outs in milliseconds, with the meaning serial programs expect: a read waits at
// most readTotalMultiplier * count + readTotalConstant, and at most readInterval between
// two bytes once the first has come; a write at most writeTotalMultiplier * count +
// writeTotalConstant. Zero totals (or interval) mean no such limit.
struct CommTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// One COM port over termios. COM<n> is the device that [COMPORTS] of driver.ini names,
// else /dev/ttyS<n-1>. Every operation holds the port's mutex; a failure leaves a detail
// text that errorText prefers to the fixed text of the code.
class Serial {
public:
    static constexpr uint32_t kPieceSize = 4096;

    Serial() = default;
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;
    virtual ~Serial();

    uint32_t open(uint32_t portNumber);
    uint32_t close();
    uint32_t configure(const PortSettings& settings);
    uint32_t setTimeouts(const CommTimeouts& timeouts);
    uint32_t getTimeouts(CommTimeouts& timeouts);
    uint32_t write(const uint8_t* data, uint32_t count);
    // Reads `count` bytes; `received`, when given, is set to the bytes that came, also
    // when fewer came than asked for.
    uint32_t read(uint8_t* buffer, uint32_t count, uint32_t* received = nullptr);
    uint32_t purge();
    // True when no byte is waiting and none arrives within `microseconds` of real time: a
    // property of the line, not a time-out. False as well when the port is closed or fails.
    bool quietFor(uint32_t microseconds);
    uint32_t sendBreak(uint32_t durationMs);
    uint32_t setBaudRate(uint32_t baud);
    uint32_t getBaudRate(uint32_t* baud);
    // Reopens the same port with the kept settings and time-outs and drops stale input;
    // results are ignored.
    uint32_t reset();
    // The detail of the last failure when there is one, else the fixed text of the
    // code; null for a code outside the table. Valid until the next call.
    const char* errorText(uint32_t code);

    bool isOpen() const;
    std::string detail() const;

    // The device of COM<n>.
    static std::string devicePath(uint32_t portNumber);
    // The fixed text of a code of the port, null when it has none.
    static const char* tableText(uint32_t code);

protected:
    // The system-call layer of one piece: bytes moved within the time-out, or -errno.
    virtual long writePiece(const uint8_t* data, uint32_t count);
    virtual long readPiece(uint8_t* buffer, uint32_t count);

private:
    uint32_t writeLocked(const uint8_t* data, uint32_t count);
    uint32_t readLocked(uint8_t* buffer, uint32_t count, uint32_t& received);
    void closeHandle();
    bool ctsHeld() const;
    void fail(const std::string& message);

    mutable Mutex m_mutex;
    int m_fd = -1;
    uint32_t m_portNumber = 0;
    PortSettings m_settings{};
    CommTimeouts m_timeouts{};
    bool m_ctsFlow = false;
    std::string m_detail;
    std::string m_text;
};

} // namespace tapdrv

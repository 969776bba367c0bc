#pragma once

#include "core/shared/Mutex.h"
#include "transport/base/TransportRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tapdrv {

// Link states.
enum LinkState : int32_t {
    kLinkStopped = 0,       // connected, target stopped
    kLinkRunning = 1,       // target running
    kLinkPowerLost = 2,     // target power lost
    kLinkNotResponding = 4, // target stopped answering while it ran
};

// The one link of a transport library to its debug cable. The command layer hands it
// filled command templates and gets back a result code and the expanded response data.
class CommLink {
public:
    CommLink() = default;
    CommLink(const CommLink&) = delete;
    CommLink& operator=(const CommLink&) = delete;
    virtual ~CommLink();

    virtual uint32_t open(const ConnectionRecord* record) = 0;
    virtual uint32_t close() = 0;
    virtual uint32_t resetCable() = 0;
    // Text of a code of the link's own family; null when the link has none. The text
    // stays valid until the next call.
    virtual const char* errorText(uint32_t code) = 0;
    // Runs a template and waits for its answer; the status is the result.
    virtual uint32_t send(const std::string& algorithm, bool logIt) = 0;
    // As send; on success the response receives the expanded response data.
    virtual uint32_t transact(const std::string& algorithm, std::string& response, bool logIt) = 0;
    virtual uint32_t abort();
    virtual uint32_t synchronize();
    virtual void setTimeout(uint32_t additionalMs);
    virtual int32_t state() const;
    // Once kLinkPowerLost is set, the state stays so for the rest of the link's life.
    virtual void setState(int32_t newState);
    virtual bool isIdle() const;
    virtual uint32_t dtlStatusToError(uint32_t status) const;
    virtual uint32_t setBaudRate(uint32_t baud);
    virtual uint32_t getBaudRate(uint32_t* baud);

    // -1 here; 0 socket, 1 serial, 3 USB (as byte 0 of the ConnectionRecord).
    int32_t cableType = -1;
    std::string name;

protected:
    // kErrPowerLost once the target lost its power, kErrNotResponding once it stopped
    // answering while it ran, else kOk. Nothing is sent to such a target: the command fails
    // for that reason instead of passing for done, until a new session makes a new link.
    uint32_t refusal() const;
    bool powerLost() const;

    // Written by command, reader and watchdog threads; read without the lock.
    std::atomic<int32_t> m_state{kLinkStopped};
    Mutex m_stateMutex;
};

// Packet framing on the USB and TCP/IP wires.
enum PacketType : uint8_t { kPacketResponse = 0, kPacketEvent = 1 };

// Command packet: 16-bit little-endian total length, type 0, payload, 0x00.
// False (and out untouched) when the total would not fit 16 bits.
bool buildCommandPacket(std::string_view payload, std::string& out);

// The total length announced by the first two bytes of a cable packet, 0 when fewer
// than two bytes are there.
uint16_t packetLength(std::string_view packet);
// The type byte, 255 when the packet is too short to hold one.
uint8_t packetType(std::string_view packet);

// One hexadecimal digit as the cable writes it ('0'..'9', 'A'..'F').
uint8_t hexDigitValue(char c);
// The status byte of a response text (its first two digits).
uint8_t responseStatus(std::string_view responseText);

// Response status byte to result code.
uint32_t statusToError(uint32_t status);

// Two status digits and four position digits open every response text.
inline constexpr std::size_t kResponseDigits = 6;

// True when the status and position digits are hexadecimal and every run that emits
// bytes has its two digits inside the text. A run with a count of 0 emits nothing,
// which covers the packet's final 0x00 and any padding after it.
bool wellFormedResponse(std::string_view text);

// Replaces a response text (status, position, run-length-coded data) by its data bytes.
void expandResponseData(std::string& text);

} // namespace tapdrv

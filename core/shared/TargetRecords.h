#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The two records that the driver library hands by address to a transport library: the
// connection record of ICE_CONNECT and the target record of ICE_INIT_TARGET. Both sides
// build and read them through this one definition; the layouts are fixed byte for byte
// (little-endian, no padding) because the transport copies the records whole.

// 260 bytes whose offsets the links read; every byte the kind does not use stays 0.
struct ConnectionRecord {
    static constexpr std::size_t kSize = 260;
    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kTextOffset = 4; // IP address or cable serial number
    static constexpr std::size_t kLptOffset = 4;
    static constexpr std::size_t kComOffset = 5;
    static constexpr std::size_t kBaudOffset = 8;
    static constexpr std::size_t kTcpPortOffset = 52;
    static constexpr std::size_t kMaxIpText = 47;
    static constexpr std::size_t kMaxSerialText = 255;

    enum Kind : uint8_t { Tcpip = 0, Serial = 1, Parallel = 2, Usb = 3, None = 0xFF };

    uint8_t bytes[kSize];

    uint8_t kind() const { return bytes[kKindOffset]; }
    // The transports' name for the kind: the cable the record asks for.
    uint8_t cableType() const { return bytes[kKindOffset]; }
    void setKind(uint8_t kind) { bytes[kKindOffset] = kind; }
    // The text is cut to `maxLength` characters and always terminated.
    void setText(const std::string& text, std::size_t maxLength);
    std::string text() const;
    void setByte(std::size_t offset, uint8_t value) { bytes[offset] = value; }
    void setWord32(std::size_t offset, uint32_t value);
    uint32_t word32(std::size_t offset) const;
};
static_assert(sizeof(ConnectionRecord) == 260);

// The target record of ICE_INIT_TARGET (680 bytes). The option bits travel as pairs: the
// value byte in optionBytes[k] and its option address in optionAddresses[k]. An option
// address n names byte FF00 + n of the chip's information page (the address the target
// argument KORVANEOPTIONBITS= gives before each ":"); the transport places the value there.
struct TargetInitRecord {
    static constexpr std::size_t kOptionSlots = 128;

    uint8_t optionBytes[kOptionSlots];
    uint32_t optionAddresses[kOptionSlots];
    uint32_t optionCount;
    int32_t systemClock; // Hz (FREQUENCY=, then TARGETCLOCK=)
    uint32_t reserved;
    uint32_t dacValue;         // emulator supply voltage; 0 none (DAC=)
    uint32_t pinoutValue;      // emulator pinout; 0 none (PINOUT=)
    uint32_t useCableConfig;   // the initialisation carries voltage and pinout (HASTARGETCONFIG=)
    uint32_t writeOptionBytes; // write the option bits while initialising (HASPROGRAMOPTIONBITS=)
    uint32_t internalClock;    // 1 when the target runs from its internal clock (CLOCKSOURCE=)
    uint32_t romSize;          // program memory size; the step refuses a PC at or above it
    int32_t targetBaud;        // debug baud rate (TARGETBAUD=)
};
static_assert(sizeof(TargetInitRecord) == 680);
static_assert(offsetof(TargetInitRecord, optionBytes) == 0);
static_assert(offsetof(TargetInitRecord, optionAddresses) == 128);
static_assert(offsetof(TargetInitRecord, optionCount) == 640);
static_assert(offsetof(TargetInitRecord, systemClock) == 644);
static_assert(offsetof(TargetInitRecord, reserved) == 648);
static_assert(offsetof(TargetInitRecord, dacValue) == 652);
static_assert(offsetof(TargetInitRecord, pinoutValue) == 656);
static_assert(offsetof(TargetInitRecord, useCableConfig) == 660);
static_assert(offsetof(TargetInitRecord, writeOptionBytes) == 664);
static_assert(offsetof(TargetInitRecord, internalClock) == 668);
static_assert(offsetof(TargetInitRecord, romSize) == 672);
static_assert(offsetof(TargetInitRecord, targetBaud) == 676);

// The driver library's name for the same record.
using TargetParameters = TargetInitRecord;

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tapdrv {

// The reachability check of the TCP/IP link: ICMP echo requests to the cable's address.

inline constexpr std::size_t kEchoRequestSize = 45;
using EchoRequest = std::array<uint8_t, kEchoRequestSize>;

// Internet checksum (RFC 1071) over little-endian 16-bit words; an odd last byte adds
// its own value. The sum is folded twice and inverted.
uint16_t internetChecksum(const uint8_t* bytes, std::size_t size);

// Numbers the echo requests: identifier and sequence both start at 1 and go up by 1
// with every request.
class EchoRequestCounter {
public:
    // Type 8, code 0, checksum, identifier, sequence, 0, the tick (all little-endian),
    // then the 32 bytes 0x20..0x3F.
    EchoRequest next(uint32_t tickMs);

private:
    uint16_t m_identifier = 1;
    uint16_t m_sequence = 1;
};

// Sends `count` echo requests to the dotted address `host`, each answered within 1 s,
// with 1 s between them: 0 when all were answered, 0x80070004 when one was not or the
// address is not dotted decimal, the Winsock error number when a request could not be
// sent. Without the right to open an ICMP socket the host counts as reachable (0).
uint32_t pingHost(int count, const std::string& host);

} // namespace tapdrv

/*
 * Builds ICMP echo requests and sends them to learn whether the TCP/IP link's host answers. One
 * EchoRequestCounter, guarded by g_counterMutex, numbers the requests of every ping in the
 * library. pingHost takes one request per round, sends it, waits for any datagram on its socket
 * and then pauses before the next round.
 */
#include "transport/links/Ping.h"

#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapdrv {

namespace {

constexpr int64_t kReplyWaitMs = 1000;
constexpr int64_t kPauseMs = 1000;
// Only receives the answer to drain it from the socket; its contents are never checked.
constexpr std::size_t kReplySize = 321;

// One numbering for the whole library.
std::mutex g_counterMutex;
EchoRequestCounter g_counter;

void putLittleEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// A datagram ICMP socket needs no privilege where the system allows it; a raw one is
// the fallback. -1 when neither may be opened.
int openIcmpSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    return fd;
}

// The link clock's milliseconds cut to 32 bits, as the request has four bytes for them.
uint32_t tickMs() {
    return static_cast<uint32_t>(linkClock().nowMs());
}

} // namespace

// Example: the bytes 08 00 sum to 0x0008, which inverts to 0xFFF7. Adding the high half into the
// low half once can carry again, and the second fold absorbs that carry.
uint16_t internetChecksum(const uint8_t* bytes, std::size_t size) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    if (i < size) {
        sum += bytes[i];
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

EchoRequest EchoRequestCounter::next(uint32_t tick) {
    // Zero-initialised, so the checksum bytes 2 and 3 are still 0 while the checksum is computed
    // over the whole request, as the sum requires.
    EchoRequest request{};
    request[0] = 8;
    request[1] = 0;
    // Both counters are 16-bit and wrap from 65535 to 0.
    putLittleEndian16(&request[4], m_identifier++);
    putLittleEndian16(&request[6], m_sequence++);
    request[8] = 0;
    for (int i = 0; i < 4; ++i) {
        request[9 + i] = static_cast<uint8_t>(tick >> (8 * i));
    }
    for (std::size_t i = 0; i < 32; ++i) {
        request[13 + i] = static_cast<uint8_t>(0x20 + i);
    }
    putLittleEndian16(&request[2], internetChecksum(request.data(), request.size()));
    return request;
}

uint32_t pingHost(int count, const std::string& host) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &destination.sin_addr) != 1) {
        // An address that is not dotted IPv4 counts as an unanswered request.
        return kErrCommunicationTimeout;
    }
    const int fd = openIcmpSocket();
    if (fd < 0) {
        // Not allowed to ping here: the command's own time-out decides.
        return kOk;
    }
    uint32_t result = kOk;
    // A count of 0 or less sends nothing and returns kOk.
    for (int i = 0; i < count && result == kOk; ++i) {
        EchoRequest request;
        {
            std::lock_guard<std::mutex> lock(g_counterMutex);
            request = g_counter.next(tickMs());
        }
        if (::sendto(fd, request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
            result = winsockError(errno);
            break;
        }
        pollfd reply{fd, POLLIN, 0};
        // Any readable datagram counts as the reply; its type and numbers are not matched against
        // the request.
        const int ready = ::poll(&reply, 1, static_cast<int>(linkClock().realWaitMs(kReplyWaitMs)));
        if (ready < 0) {
            result = winsockError(errno);
            break;
        }
        if (ready == 0) {
            result = kErrCommunicationTimeout;
            break;
        }
        uint8_t answer[kReplySize];
        [[maybe_unused]] const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        // The pause follows every answered request, the last one included.
        linkClock().sleep(kPauseMs);
    }
    ::close(fd);
    return result;
}

} // namespace tapdrv

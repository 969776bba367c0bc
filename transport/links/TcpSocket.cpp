/*
 * Connects to a cable at a dotted IPv4 address and port read from a connection record, sends
 * command packets whole, and reads the byte stream into a buffer from which receive hands out runs
 * of whole packets together with the stream position of their first byte. The stream's frame is
 * checked packet by packet, and a broken frame or a packet stalled part way makes receive drop
 * everything buffered and report a read error. Each wait polls the socket together with an
 * eventfd, so that abort or close from another thread ends a connect, send or receive that waits.
 * System errors come back as socket-family codes through the errno table.
 */
#include "transport/links/TcpSocket.h"

#include "transport/base/CommLink.h"
#include "transport/base/CommLog.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapdrv {

namespace {

// The address is text of up to 48 bytes from byte 4; the port is two bytes from byte 52, low byte
// first.
constexpr std::size_t kAddressOffset = 4;
constexpr std::size_t kAddressSize = 48;
constexpr std::size_t kPortOffset = 52;
// Length, type and code.
constexpr std::size_t kEventPacketSize = 4;
// Length, type, status and position digits, the final 0x00.
constexpr std::size_t kResponseDataOffset = 3 + kResponseDigits;
constexpr std::size_t kMinResponseSize = kResponseDataOffset + 1;
// The connect is looked at this often (link time) while it is under way.
constexpr int64_t kConnectSliceMs = 200;

// Link time to real milliseconds through the link clock, narrowed to the int that poll takes.
int realTimeout(int64_t linkMs) {
    return static_cast<int>(linkClock().realWaitMs(linkMs));
}

// The response data's run-length coding decides where a token starts; a 0x00 where a
// token starts ends the data (a count of 0 is never coded). `bytes` may hold only the
// first part of the packet.
bool responseDataFrames(std::string_view bytes, std::size_t length) {
    // Only the bytes that belong to this packet are looked at, however many have arrived.
    const std::size_t have = std::min(bytes.size(), length);
    std::size_t p = kResponseDataOffset;
    while (p < have) {
        const uint8_t c = static_cast<uint8_t>(bytes[p]);
        if (c == 0x00) {
            for (std::size_t i = p + 1; i < have; ++i) {
                if (bytes[i] != '\0') {
                    return false;
                }
            }
            return true;
        }
        // Steps one token: 0x82 starts a 5-byte token, 0x81 a 4-byte one, other bytes below 0x10
        // or from 0x80 up a 3-byte one, and the rest a 2-byte one. For example, bytes 0x41 0x05
        // 0x00 give steps of 2 and then 3, and end the data at the 0x00.
        p += c == 0x82 ? 5 : c == 0x81 ? 4 : (c < 0x10 || c >= 0x80) ? 3 : 2;
    }
    // No 0x00 was met where a token starts: a packet not fully arrived may still bring one, while
    // a whole one must end with 0x00.
    return have < length || bytes[length - 1] == '\0';
}

} // namespace

// Whole, Partial or Broken for the packet at the front of `bytes`. A response is checked on the
// part already present, so a wrong one is found before it has fully arrived.
Framing framePacket(std::string_view bytes, std::size_t& length) {
    if (bytes.size() < 2) {
        return Framing::Partial;
    }
    length = packetLength(bytes);
    if (length < kEventPacketSize) {
        return Framing::Broken;
    }
    // The length is known from two bytes, but the type needs a third.
    if (bytes.size() < 3) {
        return Framing::Partial;
    }
    switch (packetType(bytes)) {
    case kPacketEvent:
        if (length != kEventPacketSize) {
            return Framing::Broken;
        }
        break;
    case kPacketResponse:
        if (length < kMinResponseSize || !responseDataFrames(bytes, length)) {
            return Framing::Broken;
        }
        break;
    default:
        return Framing::Broken;
    }
    return bytes.size() >= length ? Framing::Whole : Framing::Partial;
}

// Unknown errors keep their low 16 bits, so that the code still fits the family's code field.
uint32_t winsockError(int error) {
    struct Twin {
        int error;
        uint32_t winsock;
    };
    static constexpr Twin kTwins[] = {
        {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
        {EWOULDBLOCK, 10035},     {EAGAIN, 10035},          {EINPROGRESS, 10036},
        {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
        {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
        {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},       {EPIPE, 10058},           {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    };
    for (const Twin& twin : kTwins) {
        if (twin.error == error) {
            return twin.winsock;
        }
    }
    return static_cast<uint32_t>(error) & 0xFFFF;
}

uint32_t socketErrorCode(int error) {
    return kErrSocketFamily | winsockError(error);
}

std::string connectionAddress(const ConnectionRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.bytes + kAddressOffset);
    return std::string(text, ::strnlen(text, kAddressSize));
}

uint16_t connectionPort(const ConnectionRecord& record) {
    return static_cast<uint16_t>(record.bytes[kPortOffset] | (record.bytes[kPortOffset + 1] << 8));
}

TcpSocket::TcpSocket() {
    // The wake descriptor is polled next to the socket in every wait. If it cannot be made, the
    // error is kept and connect fails with it.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_wakeError = errno;
    }
}

TcpSocket::~TcpSocket() {
    // Taking the descriptor with exchange means that close and the destructor never close it
    // twice.
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void TcpSocket::signalWake() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
}

// Returns the number of ready descriptors. A wake counts as ready even when the socket is not, so
// callers look again. An interrupted poll counts as a time-out.
int TcpSocket::waitReady(int fd, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    const int result = ::poll(fds, 2, timeoutMs);
    if (result < 0) {
        return errno == EINTR ? 0 : -1;
    }
    return result;
}

uint32_t TcpSocket::connect(const ConnectionRecord& record) {
    // Dotted decimal only: a cable is reached by its address, never by a name.
    in_addr address{};
    if (::inet_pton(AF_INET, connectionAddress(record).c_str(), &address) != 1) {
        return socketErrorCode(EADDRNOTAVAIL);
    }
    if (m_wakeFd < 0) {
        return socketErrorCode(m_wakeError);
    }
    // A non-blocking socket, so that the connect below can be ended by abort.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return socketErrorCode(errno);
    }
    auto fail = [fd](int error) {
        ::close(fd);
        return socketErrorCode(error);
    };
    // Each small command packet leaves at once.
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        return fail(errno);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(connectionPort(record));
    peer.sin_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            return fail(errno);
        }
        // Bounded by the system's own connect time-out, which ends in an error.
        while (!m_aborted) {
            // Each slice ends within 200 ms of link time, so an abort that raced past the wake is
            // still seen.
            const int ready = waitReady(fd, POLLOUT, realTimeout(kConnectSliceMs));
            if (ready < 0) {
                return fail(errno);
            }
            // The socket alone is polled again, because `ready` may count only the wake
            // descriptor.
            pollfd look{fd, POLLOUT, 0};
            if (ready > 0 && ::poll(&look, 1, 0) > 0) {
                int error = 0;
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    return fail(errno);
                }
                if (error != 0) {
                    return fail(error);
                }
                break;
            }
        }
    }
    if (m_aborted) {
        ::close(fd);
        return kErrConnectAborted;
    }
    // A new connection counts stream positions from zero, and nothing left from an earlier stream
    // can be framed with its bytes.
    m_buffer.clear();
    m_bufferStart = 0;
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        m_bytesRead = 0;
    }
    m_socket = fd;
    return kOk;
}

uint32_t TcpSocket::close() {
    // Wakes a reader waiting in poll before the descriptor goes away.
    signalWake();
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    m_buffer.clear();
    m_bufferStart = 0;
    return kOk;
}

void TcpSocket::abort() {
    m_aborted = true;
    signalWake();
}

uint32_t TcpSocket::send(const std::string& packet) {
    const int fd = m_socket;
    if (fd < 0) {
        return kErrSocketNotOpen;
    }
    if (packet.empty()) {
        return kOk;
    }
    logRecord(kLogSendTime, nullptr, 0, false);
    std::size_t sent = 0;
    while (sent < packet.size()) {
        if (m_aborted) {
            return kErrExchangeAborted;
        }
        // MSG_NOSIGNAL makes a peer that has gone give EPIPE instead of a signal. Partial sends
        // loop until the whole packet has gone, or until an abort between rounds.
        const ssize_t n = ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitReady(fd, POLLOUT, -1) < 0) {
                return socketErrorCode(errno);
            }
        } else {
            return socketErrorCode(n < 0 ? errno : EPIPE);
        }
    }
    return kOk;
}

// Returns false when no whole packet is buffered. Otherwise it sets `result` and, on success,
// moves every whole packet at the front into `out`. For example, a 4-byte event followed by 2
// bytes of the next packet gives `out` those 4 bytes, leaves 2 bytes buffered and adds 4 to
// m_bufferStart.
bool TcpSocket::takePackets(std::string& out, uint32_t& result, uint64_t* start) {
    const std::string_view buffered(m_buffer);
    std::size_t used = 0;
    for (;;) {
        std::size_t length = 0;
        const Framing framing = framePacket(buffered.substr(used), length);
        if (framing == Framing::Partial) {
            break;
        }
        if (framing == Framing::Broken) {
            // Also the packets before it: a stream that lost its frame may have cut
            // them where it went wrong.
            m_bufferStart += m_buffer.size();
            // m_bufferStart still counts the dropped bytes, so that later positions stay stream
            // positions.
            m_buffer.clear();
            result = kErrCommunicationRead;
            return true;
        }
        used += length;
    }
    if (used == 0) {
        return false;
    }
    if (start != nullptr) {
        *start = m_bufferStart;
    }
    out.assign(m_buffer, 0, used);
    m_buffer.erase(0, used);
    m_bufferStart += used;
    result = kOk;
    return true;
}

// Bytes read so far plus the bytes the system holds unread. m_countMutex keeps a recv from falling
// between the two reads, so no byte is counted twice or missed.
uint64_t TcpSocket::arrivedBytes() {
    std::lock_guard<std::mutex> lock(m_countMutex);
    int unread = 0;
    const int fd = m_socket;
    if (fd >= 0 && ::ioctl(fd, FIONREAD, &unread) != 0) {
        unread = 0;
    }
    return m_bytesRead + static_cast<uint64_t>(std::max(unread, 0));
}

uint32_t TcpSocket::receive(std::string& out, uint64_t* start) {
    const int fd = m_socket;
    if (fd < 0) {
        return kErrSocketNotOpen;
    }
    out.clear();
    // An abort before any packet is taken ends the receive with this code.
    uint32_t result = kErrExchangeAborted;
    char chunk[kReadSize];
    while (!m_aborted) {
        if (takePackets(out, result, start)) {
            break;
        }
        ssize_t n;
        {
            // The recv and its count are done under one lock, for the sake of arrivedBytes.
            std::lock_guard<std::mutex> lock(m_countMutex);
            n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_bytesRead += static_cast<uint64_t>(n);
            }
        }
        if (n > 0) {
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A read of zero bytes means the peer closed the stream.
            result = kErrSocketClosedByPeer;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // No data yet: wait for it instead of spinning; a packet begun waits only
            // as long as a cable may pause inside one.
            const int ready = waitReady(fd, POLLIN, m_buffer.empty() ? -1 : realTimeout(kStallMs));
            if (ready < 0) {
                result = socketErrorCode(errno);
                break;
            }
            // A part packet with no more bytes within kStallMs is dropped, and counted as out of
            // frame.
            if (ready == 0 && !m_buffer.empty()) {
                m_bufferStart += m_buffer.size();
                m_buffer.clear();
                result = kErrCommunicationRead;
                break;
            }
        } else {
            result = socketErrorCode(errno);
            break;
        }
    }
    logRecord(kLogReceiveTime, nullptr, 0, false);
    return result;
}

// True means a receive is worth trying: the socket or the wake descriptor is ready, or the link is
// aborted, or a packet has begun.
bool TcpSocket::waitEvent(uint32_t ms) {
    // A packet begun is the receive's to finish or to find stalled.
    if (m_aborted || !m_buffer.empty()) {
        return true;
    }
    const int timeout = ms == kInfinite ? -1 : realTimeout(ms);
    return waitReady(m_socket, POLLIN, timeout) > 0;
}

} // namespace tapdrv

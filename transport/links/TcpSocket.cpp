#include "transport/links/TcpSocket.h"

#include "transport/CommLink.h"
#include "transport/CommLog.h"
#include "transport/LinkClock.h"
#include "transport/TransportErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tapdrv {

namespace {

constexpr std::size_t kAddressOffset = 4;
constexpr std::size_t kAddressSize = 48;
constexpr std::size_t kPortOffset = 52;
// The two length bytes and the type byte: anything shorter cannot be a packet.
constexpr std::size_t kMinPacketSize = 3;
// The connect is looked at this often (link time) while it is under way.
constexpr int64_t kConnectSliceMs = 200;

int realTimeout(int64_t linkMs) {
    return static_cast<int>(linkClock().realWaitMs(linkMs));
}

} // namespace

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
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_wakeError = errno;
    }
}

TcpSocket::~TcpSocket() {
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
            const int ready = waitReady(fd, POLLOUT, realTimeout(kConnectSliceMs));
            if (ready < 0) {
                return fail(errno);
            }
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
    m_buffer.clear();
    m_socket = fd;
    return kOk;
}

uint32_t TcpSocket::close() {
    signalWake();
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
    m_buffer.clear();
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

bool TcpSocket::hasDecidablePacket() const {
    if (m_buffer.size() < 2) {
        return false;
    }
    const std::size_t length = packetLength(m_buffer);
    return length < kMinPacketSize || m_buffer.size() >= length;
}

bool TcpSocket::takePackets(std::string& out, uint32_t& result) {
    const std::string_view buffered(m_buffer);
    std::size_t used = 0;
    while (buffered.size() - used >= 2) {
        const std::size_t length = packetLength(buffered.substr(used));
        if (length < kMinPacketSize) {
            if (used > 0) {
                break; // the packets before it are whole; the bad length is refused next
            }
            // The stream cannot be framed any more: drop what is there.
            m_buffer.clear();
            result = kErrCommunicationRead;
            return true;
        }
        if (buffered.size() - used < length) {
            break;
        }
        used += length;
    }
    if (used == 0) {
        return false;
    }
    out.assign(m_buffer, 0, used);
    m_buffer.erase(0, used);
    result = kOk;
    return true;
}

uint32_t TcpSocket::receive(std::string& out) {
    const int fd = m_socket;
    if (fd < 0) {
        return kErrSocketNotOpen;
    }
    out.clear();
    uint32_t result = kErrExchangeAborted;
    char chunk[kReadSize];
    while (!m_aborted) {
        if (takePackets(out, result)) {
            break;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            result = kErrSocketClosedByPeer;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // No data yet: wait for it instead of spinning.
            if (waitReady(fd, POLLIN, -1) < 0) {
                result = socketErrorCode(errno);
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

bool TcpSocket::waitEvent(uint32_t ms) {
    if (m_aborted || hasDecidablePacket()) {
        return true;
    }
    const int timeout = ms == kInfinite ? -1 : realTimeout(ms);
    return waitReady(m_socket, POLLIN, timeout) > 0;
}

} // namespace tapdrv

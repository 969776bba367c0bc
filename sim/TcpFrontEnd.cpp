/*
 * Serves a simulated cable over TCP on loopback, with one background thread that accepts one
 * connection at a time. Each packet starts with a two-byte low-byte-first length covering the
 * whole packet, then a byte that must be zero for the packet to run. Commands go to the cable, and
 * its events and response come back as packets. Fault switches can drop the link, swallow, cut,
 * corrupt or shorten answers, and sends can be split or paced to a baud rate. A wake pipe lets
 * stop() break any poll the thread blocks in.
 */
#include "sim/TcpFrontEnd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexasim {

namespace {

// How often an idle connection lets a running chip go on and looks for events.
constexpr int kTickMs = 2;
constexpr std::size_t kReadSize = 8192;
constexpr std::size_t kPacketHeader = 3;

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

TcpFrontEnd::TcpFrontEnd(SimChip& chip) : m_cable(chip) {}

TcpFrontEnd::~TcpFrontEnd() {
    stop();
}

// Port 0 lets the system pick a free port, read back through getsockname into m_port.
bool TcpFrontEnd::start(uint16_t port) {
    if (m_thread.joinable()) {
        return false;
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 4) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        closeFd(m_listenFd);
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_stopping.store(false);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void TcpFrontEnd::stop() {
    if (m_thread.joinable()) {
        // The flag alone cannot wake a thread blocked in poll, so a byte is written to the wake
        // pipe. Nothing reads it, so every later poll also sees the pipe readable.
        m_stopping.store(true);
        const char wake = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    closeFd(m_listenFd);
    closeFd(m_wake[0]);
    closeFd(m_wake[1]);
}

void TcpFrontEnd::serve() {
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        // Connections are served one at a time on this thread, and others wait in the backlog
        // until the current one closes.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_accepted.fetch_add(1);
        serveConnection(fd);
        closeFd(fd);
    }
}

void TcpFrontEnd::serveConnection(int fd) {
    std::string received;
    char buffer[kReadSize];
    while (!m_stopping.load()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, kTickMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // A poll timeout with no input is the idle tick: pending cable events are sent unprompted
        // so the host sees them without sending a command.
        if (ready == 0) {
            std::string events;
            for (uint8_t code : m_cable.pollEvents()) {
                events += buildEventPacket(code);
            }
            if (!events.empty() && !sendAll(fd, events)) {
                return;
            }
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the host closed; either way the connection ends and serve closes the socket.
        if (got <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(got));
        if (!handlePackets(fd, received)) {
            return;
        }
    }
}

bool TcpFrontEnd::handlePackets(int fd, std::string& received) {
    std::string out;
    const bool coalesce = m_coalesce.load();
    // Example: a length of 7 needs 7 buffered bytes; the command is the 3 bytes after the header,
    // total - 4 long, so the packet's last byte is not passed on.
    while (received.size() >= 2) {
        const std::size_t total =
            static_cast<uint8_t>(received[0]) |
            (static_cast<std::size_t>(static_cast<uint8_t>(received[1])) << 8);
        if (total < kPacketHeader + 1) {
            // Not a packet of ours: nothing after it can be framed either.
            return false;
        }
        // A partial packet stays in received and is completed by a later recv.
        if (received.size() < total) {
            break;
        }
        const std::string packet = received.substr(0, total);
        received.erase(0, total);
        // Packets whose third byte is nonzero are consumed and ignored.
        if (packet[2] != 0) {
            continue;
        }
        m_commands.fetch_add(1);
        // dropLink is checked before the command runs: when it fires, the connection closes and
        // buffered bytes are lost.
        if (m_faults.dropLink.fire()) {
            return false;
        }
        if (m_faults.missingAnswer.fire()) {
            continue;
        }
        SimCable::Reply reply = m_cable.runCommand(
            std::string_view(packet).substr(kPacketHeader, total - 4), m_faults.cutTransfer.fire());
        for (uint8_t code : reply.events) {
            out += buildEventPacket(code);
        }
        if (reply.response) {
            std::string& text = *reply.response;
            if (m_faults.corruptAnswer.fire()) {
                corruptResponseText(text);
            }
            if (m_faults.shortAnswer.fire()) {
                shortenResponseText(text);
            }
            out += buildResponsePacket(text);
        }
        // With coalescing, all replies of one read, plus events the cable raised meanwhile, go out
        // in one send at the end. Without it, each command's reply is sent as soon as it is built.
        if (coalesce) {
            for (uint8_t code : m_cable.pollEvents()) {
                out += buildEventPacket(code);
            }
        } else {
            if (!sendAll(fd, out)) {
                return false;
            }
            out.clear();
        }
    }
    return out.empty() || sendAll(fd, out);
}

bool TcpFrontEnd::sendAll(int fd, const std::string& bytes) {
    const std::size_t split = m_split.load();
    const uint32_t baud = m_pacer.baud();
    // The split size caps each piece, and a pacer baud rate caps it further, with wait spacing
    // pieces in time.
    std::size_t piece = split > 0 ? split : bytes.size();
    if (baud > 0) {
        piece = std::min(piece, m_pacer.pieceSize(baud));
    }
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t count = std::min(piece, bytes.size() - offset);
        m_pacer.wait(count, baud);
        std::size_t sent = 0;
        while (sent < count) {
            const ssize_t n =
                ::send(fd, bytes.data() + offset + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // A host that does not read must not keep stop() from joining.
                pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || ::poll(fds, 2, -1) < 0 ||
                    (fds[1].revents & POLLIN) != 0) {
                    return false;
                }
                continue;
            }
            sent += static_cast<std::size_t>(n);
        }
        offset += count;
        if (split > 0 && offset < bytes.size()) {
            // Give the reader a chance to see each piece on its own.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

} // namespace vexasim

#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tapdrv::testing {

// Upper bound of every wait of the peer, so that a broken link fails a test instead of
// hanging it.
inline constexpr int kPeerPatienceMs = 10000;

inline uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

inline uint16_t remotePort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// One line of the system's IPv4 TCP table. The test looks at the link's socket there
// rather than through its descriptor, which belongs to the link's threads.
struct TcpTableEntry {
    uint16_t localPort;
    uint16_t remotePort;
    unsigned state;  // TCP_ESTABLISHED, TCP_SYN_SENT, ...
    unsigned unsent; // bytes written and not yet acknowledged
    unsigned unread; // bytes received and not yet read
};

inline std::vector<TcpTableEntry> tcpTable() {
    std::vector<TcpTableEntry> entries;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        unsigned local = 0;
        unsigned remote = 0;
        TcpTableEntry entry{};
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %x %x:%x", &local, &remote, &entry.state,
                        &entry.unsent, &entry.unread) == 5) {
            entry.localPort = static_cast<uint16_t>(local);
            entry.remotePort = static_cast<uint16_t>(remote);
            entries.push_back(entry);
        }
    }
    return entries;
}

// The entry of the connection from `localPort` to `remotePort`, if it is open.
inline std::optional<TcpTableEntry> tcpConnection(uint16_t localPort, uint16_t remotePort) {
    for (const TcpTableEntry& entry : tcpTable()) {
        if (entry.localPort == localPort && entry.remotePort == remotePort) {
            return entry;
        }
    }
    return std::nullopt;
}

// True while a connect to `remotePort` waits for its answer.
inline bool connectWaiting(uint16_t remotePort) {
    for (const TcpTableEntry& entry : tcpTable()) {
        if (entry.remotePort == remotePort && entry.state == TCP_SYN_SENT) {
            return true;
        }
    }
    return false;
}

// Polls a condition that another thread makes true; false when it stayed false.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerPatienceMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A cable on 127.0.0.1 played by a script. Each serve() accepts one connection and runs
// its script on the peer's own thread; finish() waits for the script to end.
class ScriptedPeer {
public:
    class Session {
    public:
        explicit Session(int fd) : m_fd(fd), m_port(localPort(fd)), m_linkPort(remotePort(fd)) {}

        // The payload of the next command packet; false when the link closed instead.
        bool readCommand(std::string& payload) {
            std::string header;
            if (!readBytes(2, header)) {
                return false;
            }
            const std::size_t length =
                static_cast<uint8_t>(header[0]) | (static_cast<uint8_t>(header[1]) << 8);
            std::string rest;
            if (length < 4 || !readBytes(length - 2, rest)) {
                ADD_FAILURE() << "bad command packet of length " << length;
                return false;
            }
            EXPECT_EQ(rest[0], '\0') << "command packets have type 0";
            EXPECT_EQ(rest.back(), '\0') << "command packets end with 0x00";
            payload = rest.substr(1, rest.size() - 2);
            ++m_commands;
            return true;
        }

        std::string readCommand() {
            std::string payload;
            EXPECT_TRUE(readCommand(payload)) << "the link sent no command";
            return payload;
        }

        // Writes the bytes in one piece.
        void send(const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    ADD_FAILURE() << "peer could not send";
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }

        // Writes each piece on its own, once the link has read everything before it, so
        // that every piece reaches the link in a read of its own.
        void sendPieces(const std::vector<std::string>& pieces) {
            for (const std::string& piece : pieces) {
                send(piece);
                EXPECT_TRUE(linkHasReadAll()) << "the link stopped reading";
            }
        }

        // Waits until the link closes its end; false when it sent more bytes first.
        bool waitClosed() {
            char byte;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, kPeerPatienceMs) <= 0) {
                return false;
            }
            return ::recv(m_fd, &byte, 1, 0) == 0;
        }

        void close() { ::shutdown(m_fd, SHUT_RDWR); }

        int commands() const { return m_commands; }

    private:
        bool readBytes(std::size_t count, std::string& out) {
            out.clear();
            char chunk[4096];
            while (out.size() < count) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, kPeerPatienceMs) <= 0) {
                    return false;
                }
                const std::size_t want = std::min(sizeof chunk, count - out.size());
                const ssize_t n = ::recv(m_fd, chunk, want, 0);
                if (n <= 0) {
                    return false;
                }
                out.append(chunk, static_cast<std::size_t>(n));
            }
            return true;
        }

        // Everything sent has arrived (acknowledged on the loopback) and the link has
        // read it, or closed its end.
        bool linkHasReadAll() {
            return eventually([this] {
                int unacknowledged = 0;
                if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0) {
                    return false;
                }
                const auto link = tcpConnection(m_linkPort, m_port);
                return !link || link->state != TCP_ESTABLISHED || link->unread == 0;
            });
        }

        int m_fd;
        uint16_t m_port;
        uint16_t m_linkPort;
        int m_commands = 0;
    };

    ScriptedPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_port = localPort(m_listener);
    }

    ~ScriptedPeer() {
        finish();
        ::close(m_listener);
    }

    uint16_t port() const { return m_port; }

    void serve(std::function<void(Session&)> script) { serveEach({std::move(script)}); }

    // Runs each script on a connection of its own, one after the other.
    void serveEach(std::vector<std::function<void(Session&)>> scripts) {
        finish();
        m_thread = std::thread([this, scripts = std::move(scripts)] {
            for (const auto& script : scripts) {
                pollfd p{m_listener, POLLIN, 0};
                if (::poll(&p, 1, kPeerPatienceMs) <= 0) {
                    ADD_FAILURE() << "the link did not connect";
                    return;
                }
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                ASSERT_GE(fd, 0);
                Session session(fd);
                script(session);
                ::close(fd);
            }
        });
    }

    // True when a connection that no script accepted waits on the listener.
    bool connectionWaiting() const {
        pollfd p{m_listener, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void finish() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace tapdrv::testing

#pragma once

#include "sim/Faults.h"
#include "sim/Pacer.h"
#include "sim/SimCable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace vexasim {

// The TCP/IP debug cable: listens on 127.0.0.1, serves one connection at a time, takes
// command packets (reassembled across reads), runs each on its SimCable and answers with
// one response packet; events (target stopped, power lost) follow on their own.
class TcpFrontEnd {
public:
    explicit TcpFrontEnd(SimChip& chip);
    ~TcpFrontEnd();
    TcpFrontEnd(const TcpFrontEnd&) = delete;
    TcpFrontEnd& operator=(const TcpFrontEnd&) = delete;

    // Port 0 picks an ephemeral port. False when the socket cannot be set up.
    bool start(uint16_t port = 0);
    // Closes the listener and any connection and joins the serving thread.
    void stop();
    uint16_t port() const { return m_port; }

    LinkFaults& faults() { return m_faults; }
    // Answers leave in pieces of this many bytes (1: byte by byte); 0 sends them whole.
    void setSplitWrites(std::size_t pieceSize) { m_split.store(pieceSize); }
    // Answers and the events due right after them leave together in one write.
    void setCoalesce(bool on) { m_coalesce.store(on); }
    void setPaceBaud(uint32_t baud) { m_pacer.setBaud(baud); }
    void setRealPauses(bool on) { m_cable.setRealPauses(on); }
    int connectionsAccepted() const { return m_accepted.load(); }
    int commandsServed() const { return m_commands.load(); }

private:
    void serve();
    void serveConnection(int fd);
    // False when the connection is to be closed.
    bool handlePackets(int fd, std::string& received);
    bool sendAll(int fd, const std::string& bytes);

    SimCable m_cable;
    LinkFaults m_faults;
    Pacer m_pacer;
    std::atomic<std::size_t> m_split{0};
    std::atomic<bool> m_coalesce{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_commands{0};
    std::atomic<bool> m_stopping{false};
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace vexasim

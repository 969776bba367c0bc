#pragma once

#include "core/shared/Mutex.h"
#include "transport/base/CommLink.h"
#include "transport/base/TransportRecords.h"
#include "transport/links/Ping.h"
#include "transport/links/TcpSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tapdrv {

// The link to a debug cable on TCP/IP. Command packets go out on the stream; a reader
// thread takes packets in, hands each command its answer and passes the cable's events
// to the driver library. While a command waits, the cable's address is pinged every
// five seconds.
class SocketLink : public CommLink {
public:
    // The reachability check: count, dotted address → 0 when the address answered.
    using PingFunction = std::function<uint32_t(int count, const std::string& host)>;

    explicit SocketLink(PingFunction ping = pingHost);
    ~SocketLink() override;

    uint32_t open(const ConnectionRecord* record) override;
    uint32_t close() override;
    uint32_t resetCable() override;
    // "WINSOCK ERROR <n>: <text>" from the error-text file; null before the first open.
    const char* errorText(uint32_t code) override;
    uint32_t send(const std::string& algorithm, bool logIt) override;
    uint32_t transact(const std::string& algorithm, std::string& response, bool logIt) override;
    uint32_t abort() override;
    uint32_t synchronize() override;

private:
    // Runs a template that brings the debug wire back (the wire reset, the sync): an owed
    // wire reset is not run before it, and its success settles the debt.
    uint32_t runTemplate(const char* name);
    uint32_t exchange(const std::string& algorithm, std::string* response, bool logIt);
    // One command and its answer, with nothing run before it.
    uint32_t exchangeOnce(const std::string& algorithm, std::string* response, bool logIt);
    // Under m_connectionMutex: connects to m_connection and starts the reader; stops
    // the reader and disconnects.
    uint32_t openStream();
    void closeStream();
    // Makes the connection again when the stream lost its frame or a command timed out,
    // so that nothing of an earlier answer can reach the next command.
    uint32_t resynchronizeStream();
    uint32_t waitResponse();
    // True when an answer arrived or the link is closing, within `linkMs`.
    bool waitForAnswer(int64_t linkMs);
    void readerLoop(TcpSocket& socket);
    struct Outcome {
        uint32_t status;
        std::string response;
        // False when the command ends on something else than its answer (an event, a
        // failed receive): its answer may still come.
        bool ownAnswer = true;
    };
    // `start` is the stream position of the first byte.
    void handlePackets(const std::string& bytes, uint64_t start);
    // True when a response packet ending at stream position `end` with `data` cannot be
    // the answer of the command that waits: it had arrived before the command was sent,
    // or it carries data where the command's template answers none.
    bool foreignAnswer(uint64_t end, const Outcome& outcome);
    Outcome responseOutcome(std::string_view packet) const;
    // Tells the driver; a power loss is also the outcome of a command that waits.
    std::optional<Outcome> handleEvent(uint8_t code);
    // Hands an outcome to the waiting command. The first outcome after a command was
    // sent is its answer, however the stream was cut into reads; later ones are dropped.
    void deliver(uint32_t status, std::string* response, bool ownAnswer);

    const PingFunction m_ping;
    ConnectionRecord m_connection{};

    // Written under m_connectionMutex and m_exchangeMutex (and m_socketGuard for the
    // socket pointer, which abort reads without waiting for a command).
    std::unique_ptr<TcpSocket> m_socket;
    bool m_open = false;
    std::mutex m_socketGuard;
    std::thread m_readerThread;

    std::atomic<bool> m_stopping{false};
    // Set by the reader when the connection is gone; later commands fail with it.
    std::atomic<uint32_t> m_connectionLost{0};
    // Set when the stream lost its frame or a command ended without its answer; the next
    // command connects again first.
    std::atomic<bool> m_resync{false};
    // Set when an exchange ended without the answer of a template run to its end, so the
    // chip may be left inside a command: the next command first has the cable break the
    // debug wire and send the sync byte.
    std::atomic<bool> m_wireResetOwed{false};

    // The hand-over from the reader to the waiting command.
    std::mutex m_answerMutex;
    std::condition_variable m_answerReady;
    bool m_answered = false;
    // What the waiting command can be answered with: packets that end after this
    // stream position, with data only when its template answers data.
    uint64_t m_staleUpTo = 0;
    bool m_expectsData = true;
    uint32_t m_status = 0;
    bool m_ownAnswer = true;
    std::string m_response;

    Mutex m_exchangeMutex;
    Mutex m_connectionMutex;
    std::string m_errorText;
};

// The link factory of the TCP/IP library.
std::unique_ptr<CommLink> makeSocketLink();

} // namespace tapdrv

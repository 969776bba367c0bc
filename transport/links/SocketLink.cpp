#include "transport/links/SocketLink.h"

#include "core/shared/IceCommands.h"
#include "core/shared/IniFile.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/DriverEvents.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"

#include <chrono>
#include <optional>

namespace tapdrv {

namespace {

constexpr int kResponseWaits = 5;
constexpr int64_t kResponseWaitMs = 5000;
constexpr int kPingsPerCheck = 2;

// One receive and its handling at a time, whichever link's reader runs it.
std::mutex g_readerMutex;

// True when the exchange ended with the cable's answer of a template that stopped at a
// statement: run to its end, or ended by its own status or an interpreter error between
// transfers. Anything else (a transfer that failed, no answer, an answer that could not
// be read) may have left the chip inside a command.
bool endedAtAStatement(uint32_t result) {
    return result == kOk ||
           ((result & 0xFFFF0000u) == 0x80060000u && result != kErrTargetReadWrite);
}

} // namespace

SocketLink::SocketLink(PingFunction ping) : m_ping(std::move(ping)) {
    cableType = kCableSocket;
}

SocketLink::~SocketLink() {
    close();
}

uint32_t SocketLink::open(const ConnectionRecord* record) {
    ScopedLock connection(m_connectionMutex);
    if (record == nullptr) {
        return kErrNotInitialized;
    }
    closeStream();
    m_connection = *record;
    m_resync = false;
    // The connect command resets the cable after opening.
    m_wireResetOwed = false;
    return openStream();
}

uint32_t SocketLink::openStream() {
    TcpSocket* socket = nullptr;
    {
        ScopedLock exchange(m_exchangeMutex);
        auto fresh = std::make_unique<TcpSocket>();
        socket = fresh.get();
        {
            // Published before the connect, so that abort can end a connect that waits.
            std::lock_guard<std::mutex> guard(m_socketGuard);
            m_socket.swap(fresh);
        }
        m_stopping = false;
        m_connectionLost = kOk;
        std::lock_guard<std::mutex> answer(m_answerMutex);
        m_answered = false;
        m_response.clear();
        m_staleUpTo = 0;
    }
    // A failed connect keeps the socket object, so that its code still has a text.
    const uint32_t result = socket->connect(m_connection);
    if (result != kOk) {
        return result;
    }
    {
        ScopedLock exchange(m_exchangeMutex);
        m_open = true;
    }
    m_readerThread = std::thread(&SocketLink::readerLoop, this, std::ref(*socket));
    return kOk;
}

uint32_t SocketLink::close() {
    ScopedLock connection(m_connectionMutex);
    m_resync = false;
    closeStream();
    return kOk;
}

void SocketLink::closeStream() {
    if (!m_open) {
        return;
    }
    {
        std::lock_guard<std::mutex> answer(m_answerMutex);
        m_stopping = true;
    }
    m_answerReady.notify_all();
    {
        std::lock_guard<std::mutex> guard(m_socketGuard);
        m_socket->abort();
    }
    m_readerThread.join();
    // A command that waited has seen the stop and given up the exchange.
    ScopedLock exchange(m_exchangeMutex);
    m_socket->close();
    std::unique_ptr<TcpSocket> released;
    {
        std::lock_guard<std::mutex> guard(m_socketGuard);
        released.swap(m_socket);
    }
    m_open = false;
}

uint32_t SocketLink::resynchronizeStream() {
    ScopedLock connection(m_connectionMutex);
    // Done meanwhile by another command, or given up by close.
    if (!m_resync) {
        return kOk;
    }
    closeStream();
    const uint32_t result = openStream();
    if (result == kOk) {
        m_resync = false;
    }
    return result;
}

// The cable breaks the debug wire and sends the sync byte: a chip left inside a command
// by a misframed one takes commands again. An exchange runs it first when one is owed.
uint32_t SocketLink::resetCable() {
    return runTemplate(tpl::USB_RESET_QXW);
}

const char* SocketLink::errorText(uint32_t code) {
    {
        std::lock_guard<std::mutex> guard(m_socketGuard);
        if (!m_socket) {
            return nullptr;
        }
    }
    const std::string number = std::to_string(code & 0xFFFF);
    std::string value;
    IniFile(configFolder(), ini::ICEERROR_INI)
        .getString(ini::WINSOCK_ERROR, number, std::string(), value);
    m_errorText = std::string(ini::WINSOCK_ERROR) + " " + number;
    if (!value.empty()) {
        m_errorText += ": " + value;
    } else {
        m_errorText += std::string(". Error Description can not be found in ") + ini::ICEERROR_INI;
    }
    return m_errorText.c_str();
}

uint32_t SocketLink::send(const std::string& algorithm, bool logIt) {
    return exchange(algorithm, nullptr, logIt);
}

uint32_t SocketLink::transact(const std::string& algorithm, std::string& response, bool logIt) {
    return exchange(algorithm, &response, logIt);
}

uint32_t SocketLink::abort() {
    {
        std::lock_guard<std::mutex> guard(m_socketGuard);
        if (m_socket) {
            m_socket->abort();
        }
    }
    close();
    return kOk;
}

uint32_t SocketLink::synchronize() {
    return runTemplate(tpl::SYNCHRONIZE_QXW);
}

uint32_t SocketLink::runTemplate(const char* name) {
    // A target without power gets no wire reset or sync either, and the stream is not made
    // again for them.
    if (const uint32_t refused = refusal()) {
        return refused;
    }
    std::string text;
    const uint32_t found = findAlgorithm(name, text);
    if (found != kOk) {
        return found;
    }
    if (m_resync && !m_stopping) {
        const uint32_t result = resynchronizeStream();
        if (result != kOk) {
            return result;
        }
    }
    m_wireResetOwed = false;
    const uint32_t result = exchangeOnce(text, nullptr, true);
    if (result != kOk) {
        m_wireResetOwed = true;
    }
    return result;
}

// A chip left inside a command by an exchange that ended early would take the next
// command's bytes for its address, count and data: the stream is made again and the wire
// broken and synchronised before anything else goes to the chip.
uint32_t SocketLink::exchange(const std::string& algorithm, std::string* response, bool logIt) {
    // Nothing goes to a target that lost its power, whether the cable reported the loss as
    // the answer of a command or on its own while the line was idle.
    if (const uint32_t refused = refusal()) {
        return refused;
    }
    if (m_resync && !m_stopping) {
        const uint32_t result = resynchronizeStream();
        if (result != kOk) {
            return result;
        }
    }
    if (m_wireResetOwed && !m_stopping) {
        const uint32_t result = resetCable();
        if (result != kOk) {
            return result;
        }
    }
    return exchangeOnce(algorithm, response, logIt);
}

uint32_t SocketLink::exchangeOnce(const std::string& algorithm, std::string* response, bool logIt) {
    ScopedLock exchange(m_exchangeMutex);
    if (m_stopping) {
        // Closed or aborted: nothing reaches the cable, so nothing succeeded.
        return kErrCommunicationTimeout;
    }
    if (!m_socket || !m_open) {
        return kErrNullPointer;
    }
    if (const uint32_t lost = m_connectionLost) {
        return lost;
    }
    {
        std::lock_guard<std::mutex> answer(m_answerMutex);
        m_answered = false;
        m_response.clear();
        // Whatever has arrived by now answered something earlier.
        m_staleUpTo = m_socket->arrivedBytes();
        // Only the "$" statement answers data: a template without one answers none.
        m_expectsData = algorithm.find('$') != std::string::npos;
        // The reader sets the link's state before it hands over an event: a loss handed
        // over before the reset is seen here, one after it ends the wait.
        if (const uint32_t refused = refusal()) {
            return refused;
        }
    }
    if (logIt) {
        logRecord(kLogText, algorithm.data(), algorithm.size(), true);
    }
    std::string packet;
    if (!buildCommandPacket(algorithm, packet)) {
        return kErrCommunicationWrite;
    }
    const uint32_t result = m_socket->send(packet);
    if (result != kOk) {
        // Part of the command may have gone out.
        m_resync = true;
        m_wireResetOwed = true;
        return result;
    }
    if (waitResponse() != kOk) {
        // Its answer may still come: it must not reach the next command.
        m_resync = true;
        m_wireResetOwed = true;
        return kErrCommunicationTimeout;
    }
    logRecord(kLogTimes, nullptr, 0, false);
    std::lock_guard<std::mutex> answer(m_answerMutex);
    if (!m_answered) {
        m_wireResetOwed = true;
        return kErrExchangeAborted; // woken by close
    }
    if (!m_ownAnswer && m_connectionLost == kOk) {
        // Ended by an event or a stream out of frame: the answer may still come.
        m_resync = true;
    }
    if (!m_ownAnswer || !endedAtAStatement(m_status)) {
        m_wireResetOwed = true;
    }
    if (m_status != kOk) {
        return m_status;
    }
    if (response != nullptr) {
        *response = m_response;
    }
    return kOk;
}

uint32_t SocketLink::waitResponse() {
    const std::string host = connectionAddress(m_connection);
    for (int wait = 0; wait < kResponseWaits; ++wait) {
        if (waitForAnswer(kResponseWaitMs)) {
            return kOk;
        }
        if (m_ping(kPingsPerCheck, host) != kOk) {
            return kErrCommunicationTimeout;
        }
    }
    return kErrCommunicationTimeout;
}

bool SocketLink::waitForAnswer(int64_t linkMs) {
    std::unique_lock<std::mutex> lock(m_answerMutex);
    return m_answerReady.wait_for(lock, std::chrono::milliseconds(linkClock().realWaitMs(linkMs)),
                                  [this] { return m_answered || m_stopping; });
}

void SocketLink::deliver(uint32_t status, std::string* response, bool ownAnswer) {
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        if (m_answered) {
            return;
        }
        m_answered = true;
        m_status = status;
        m_ownAnswer = ownAnswer;
        if (status == kOk && response != nullptr) {
            m_response.swap(*response);
        }
    }
    m_answerReady.notify_all();
}

void SocketLink::readerLoop(TcpSocket& socket) {
    std::string packets;
    while (!m_stopping) {
        socket.waitEvent(TcpSocket::kInfinite);
        {
            std::lock_guard<std::mutex> lock(g_readerMutex);
            uint64_t start = 0;
            const uint32_t result = socket.receive(packets, &start);
            if (result == kOk) {
                logRecord(kLogReceived, packets.data(), packets.size(), false);
                handlePackets(packets, start);
            } else {
                if (result == kErrCommunicationRead) {
                    // Out of frame: what follows cannot be trusted to frame again.
                    m_resync = true;
                }
                // Nothing more can arrive on a stream that ended or failed.
                if (result != kErrExchangeAborted && result != kErrCommunicationRead) {
                    m_connectionLost = result;
                }
                deliver(result, nullptr, false);
            }
            packets.clear();
        }
        if (m_connectionLost != kOk) {
            break;
        }
    }
}

void SocketLink::handlePackets(const std::string& bytes, uint64_t start) {
    // The first outcome of the batch is handed over once the whole batch is handled, so
    // that a command woken by it cannot be followed by a new one that takes a later
    // packet of the same read for its own answer.
    std::optional<Outcome> first;
    const std::string_view all(bytes);
    std::size_t offset = 0;
    while (offset < all.size()) {
        std::string_view packet = all.substr(offset);
        const std::size_t length = packetLength(packet);
        if (length < 3 || length > packet.size()) {
            break;
        }
        packet = packet.substr(0, length);
        std::optional<Outcome> outcome;
        switch (packetType(packet)) {
        case kPacketResponse:
            outcome = responseOutcome(packet);
            if (foreignAnswer(start + offset + length, *outcome)) {
                outcome.reset();
            }
            break;
        case kPacketEvent:
            if (packet.size() > 3) {
                outcome = handleEvent(static_cast<uint8_t>(packet[3]));
            }
            break;
        default:
            break;
        }
        if (!first) {
            first = std::move(outcome);
        }
        offset += length;
    }
    if (first) {
        deliver(first->status, &first->response, first->ownAnswer);
    }
}

bool SocketLink::foreignAnswer(uint64_t end, const Outcome& outcome) {
    std::lock_guard<std::mutex> lock(m_answerMutex);
    return end <= m_staleUpTo || (!m_expectsData && !outcome.response.empty());
}

SocketLink::Outcome SocketLink::responseOutcome(std::string_view packet) const {
    std::string text(packet.substr(3));
    if (!wellFormedResponse(text)) {
        return {kErrCommunicationRead, {}};
    }
    const uint32_t status = dtlStatusToError(responseStatus(text));
    if (status != kOk) {
        return {status, {}};
    }
    expandResponseData(text);
    return {kOk, std::move(text)};
}

std::optional<SocketLink::Outcome> SocketLink::handleEvent(uint8_t code) {
    // The driver knows why a target without power does not answer: a lost target after the
    // loss would only bring up a second box with another reason.
    if (code == EID_EVENT_NOT_RESPONDING && powerLost()) {
        return std::nullopt;
    }
    notifyDriverEvent(code);
    if (code == EID_EVENT_STOPPED) {
        setState(kLinkStopped);
    } else if (code == EID_EVENT_POWER_LOSS) {
        setState(kLinkPowerLost);
        return Outcome{kErrPowerLost, {}, false};
    }
    return std::nullopt;
}

std::unique_ptr<CommLink> makeSocketLink() {
    return std::make_unique<SocketLink>();
}

} // namespace tapdrv

#include "transport/links/SerialLink.h"

#include "transport/base/CommLog.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportRecords.h"
#include "transport/base/TransportState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tapdrv {

namespace {

constexpr CommTimeouts kOpenTimeouts{1000, 1, 1000, 0, 1000};
constexpr CommTimeouts kWorkingTimeouts{5000, 1, 5000, 0, 5000};
constexpr uint32_t kOpenBaudRate = 57600;
constexpr uint8_t kSyncByte = 0x80;
constexpr uint32_t kLargestPiece = 256;
// Direct line: the longest noise burst whose echo shows before the chip takes a command's
// bytes for commands of their own. Each byte more costs every transfer one more round trip:
// its last kNoiseBurst bytes go one at a time. See docs/debug-wire.md, "Serial lines".
constexpr uint32_t kNoiseBurst = 4;
// Indexed by the target baud rate / 9600 - 1.
constexpr uint16_t kDivisors[] = {120, 60, 0, 30, 0, 20, 0, 0, 0, 0, 0, 10};
// A block frame announces its lengths in 12 bits, 20 more than the bytes it carries.
constexpr int32_t kFrameExtra = 20;
constexpr int32_t kMaxFrameLength = 0xFFF;
constexpr int32_t kMaxTransfer = static_cast<int32_t>(DtlInterpreter::kBufferSize);
constexpr char kWriteVerifyText[] = "Serial write verify failed. Did not read back what wrote.";
// Serial cable: asks the cable to break the debug wire and send the sync byte; it answers
// the same byte once done.
constexpr uint8_t kCableWireBreak = 0x02;

// Debug-wire commands: their length (for those that carry a count, the length before
// their data), and whether they change the chip (memory, registers, PC, control, stepping,
// option bytes, trace set-up).
constexpr uint8_t kLastWireCommand = 0x1A;
constexpr uint8_t kWireCommandLength[kLastWireCommand + 1] = {
    1, 1, 1, 2, 1, 3, 4, 4, 5, 5, 5, 5, 1, 2, 1, 4, 2, 3, 1, 1, 1, 2, 1, 5, 2, 4, 1,
};
constexpr bool kWireCommandChanges[kLastWireCommand + 1] = {
    false, false, false, true, false, true,  false, true, false, true,  false, true, true,  true,
    false, true,  false, true, false, false, false, true, false, false, false, true, false,
};

// True when the chip, given these bytes from an idle debug interface, changes nothing and
// ends idle: every command in them only reads, and the last one is complete. Bytes
// outside the command table are ignored by the chip.
bool wireBytesChangeNothing(const uint8_t* bytes, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        const uint8_t code = bytes[at];
        if (code > kLastWireCommand) {
            ++at;
            continue;
        }
        if (kWireCommandChanges[code]) {
            return false;
        }
        // Commands that only read have a fixed length.
        const std::size_t length = kWireCommandLength[code];
        if (length > count - at) {
            return false;
        }
        at += length;
    }
    return true;
}

// The bytes of a transfer that go one at a time before any piece: bytes the chip ignores,
// then its first command up to its data (for a write, the command byte, address and count).
uint32_t headerLength(const uint8_t* bytes, uint32_t count) {
    for (uint32_t at = 0; at < count; ++at) {
        if (bytes[at] <= kLastWireCommand) {
            return std::min<uint32_t>(count, at + kWireCommandLength[bytes[at]]);
        }
    }
    return 0;
}

// How many bytes of a transfer of `count` bytes whose header is `header` bytes, `done` of
// them sent, go in the next piece.
uint32_t nextPieceSize(uint32_t done, uint32_t count, uint32_t header) {
    const uint32_t rest = count - done;
    if (done < header || rest <= kNoiseBurst + 1) {
        return 1;
    }
    return std::min(kLargestPiece, rest - kNoiseBurst);
}

// How long the direct line must stay quiet after an echo next to a byte that goes alone: one
// byte time at the rate the line runs at (ten bits a byte). A burst's bytes follow one another on
// the wire, so the byte after the one read in place of the echo arrives within one byte time of it,
// and the wait starts only once that byte has been read.
uint32_t quietMicroseconds(uint32_t baud) {
    const uint32_t rate = baud > 0 ? baud : kOpenBaudRate;
    return (10 * 1'000'000 + rate - 1) / rate;
}

} // namespace

// What a template reaches on the serial line: no registers, the port's bytes and the
// link clock.
class SerialLink::Peer : public DtlBytePeer, public DtlClock {
public:
    explicit Peer(SerialLink& link) : m_link(link) {}
    uint32_t registerRead(uint8_t, uint8_t*, uint16_t) override { return 0; }
    uint32_t registerWrite(uint8_t, const uint8_t*, uint16_t) override { return 0; }
    uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) override {
        return m_link.blockTransfer(buffer, n, r);
    }
    void sleep(uint32_t milliseconds) override { linkClock().sleep(milliseconds); }

private:
    SerialLink& m_link;
};

SerialLink::SerialLink() {
    cableType = kCableSerial;
}

SerialLink::~SerialLink() = default;

uint16_t SerialLink::cableDivisor(uint32_t baud) {
    const uint32_t slot = baud / 9600;
    if (slot < 1 || slot > std::size(kDivisors)) {
        return 0;
    }
    return kDivisors[slot - 1];
}

std::string SerialLink::responseData(const std::string& outputText) {
    std::string data = outputText;
    expandResponseData(data);
    if (data.size() > kMaxResponseData) {
        data.resize(kMaxResponseData);
    }
    return data;
}

const char* SerialLink::keep(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    m_text = text;
    return m_text.c_str();
}

uint32_t SerialLink::open(const ConnectionRecord* record) {
    ScopedLock lock(m_linkMutex);
    if (record == nullptr) {
        return kErrNotInitialized;
    }
    m_port = std::make_unique<Serial>();
    m_cableMode = false;
    uint32_t result = m_port->open(record->bytes[5]);
    if (result != kOk) {
        return result;
    }
    m_settings = PortSettings::fromBytes(&record->bytes[4]);
    m_settings.flowControl = kFlowRtsCts;
    m_settings.dataBits = 8;
    m_settings.parity = 0;
    m_settings.stopBits = 0;
    PortSettings atOpen = m_settings;
    atOpen.baudRate = kOpenBaudRate;
    result = m_port->configure(atOpen);
    if (result != kOk) {
        return result;
    }
    linkClock().sleep(50);
    return m_port->setTimeouts(kOpenTimeouts);
}

uint32_t SerialLink::close() {
    ScopedLock lock(m_linkMutex);
    if (!m_port) {
        return kOk;
    }
    m_closedDetail = m_port->detail();
    const uint32_t result = m_port->close();
    m_port.reset();
    return result;
}

uint32_t SerialLink::resetCable() {
    ScopedLock lock(m_linkMutex);
    if (!m_port) {
        return kErrNotInitialized;
    }
    uint32_t result = m_port->sendBreak(2);
    if (result == kOk) {
        result = m_port->purge();
    }
    if (result != kOk) {
        return result;
    }
    linkClock().sleep(300);

    // A serial cable answers the sync byte with its version and identification; the
    // chip's debug wire only echoes it.
    const uint8_t probe = kSyncByte;
    m_port->write(&probe, 1);
    uint8_t answer[6] = {};
    m_cableMode = m_port->read(answer, sizeof answer) == kOk &&
                  std::memcmp(&answer[3], kCableIdentification, 3) == 0;
    if (m_cableMode) {
        char version[16];
        std::snprintf(version, sizeof version, "%2X.%02X.%02X", answer[0], answer[1], answer[2]);
        name = version;
        result = m_port->setTimeouts(kWorkingTimeouts);
        if (result != kOk) {
            return result;
        }
        transportState().configuredSize = kCableConfiguredSize;
        result = sendDivisor();
        if (result == kOk) {
            result = m_port->setBaudRate(m_settings.baudRate);
        }
        if (result == kOk) {
            result = breakCableWire();
        }
        return result;
    }

    m_settings.flowControl = kFlowNone;
    result = m_port->configure(m_settings);
    if (result == kOk) {
        m_port->close();
        result = m_port->open(m_settings.portNumber);
    }
    if (result == kOk) {
        result = m_port->configure(m_settings);
    }
    if (result == kOk) {
        result = m_port->setTimeouts(kWorkingTimeouts);
    }
    if (result == kOk) {
        result = resetDebugInterface();
    }
    return result;
}

// The cable runs the debug wire at the target rate from the divisor it is sent; a rate
// without a divisor is refused rather than sending the cable 0.
uint32_t SerialLink::sendDivisor() {
    const uint16_t divisor = cableDivisor(m_settings.baudRate);
    if (divisor == 0) {
        return kErrSerialBaudRate;
    }
    const uint8_t bytes[3] = {0x00, static_cast<uint8_t>(divisor >> 8),
                              static_cast<uint8_t>(divisor & 0xFF)};
    const uint32_t result = m_port->write(bytes, sizeof bytes);
    if (result != kOk) {
        return result;
    }
    linkClock().sleep(300);
    return kOk;
}

uint32_t SerialLink::resetDebugInterface() {
    uint32_t result = m_port->sendBreak(250);
    if (result == kOk) {
        result = m_port->purge();
    }
    if (result == kOk) {
        const uint8_t sync = kSyncByte;
        result = writeEchoed(&sync, 1);
    }
    return result;
}

// The cable breaks the debug wire and sends the sync byte at the target rate, so a command
// the chip holds only in part is dropped. The port's purge before it drops a frame the
// cable holds only in part, which would otherwise take the request as data.
uint32_t SerialLink::breakCableWire() {
    uint32_t result = m_port->purge();
    const uint8_t request = kCableWireBreak;
    if (result == kOk) {
        result = m_port->write(&request, 1);
    }
    uint8_t answer = 0;
    if (result == kOk) {
        result = m_port->read(&answer, 1);
    }
    if (result == kOk && answer != kCableWireBreak) {
        result = kErrSerialWriteVerify;
    }
    return result;
}

uint32_t SerialLink::writeEchoed(const uint8_t* data, uint32_t count) {
    uint32_t result = m_port->write(data, count);
    if (result != kOk) {
        return result;
    }
    uint8_t echo[kLargestPiece];
    result = m_port->read(echo, count);
    if (result == kOk && std::memcmp(echo, data, count) != 0) {
        result = kErrSerialWriteVerify;
    }
    return result;
}

// Direct line: bytes that noise slips into a command shift its count, and the chip would
// take the command's last bytes for commands of their own. So each piece's echo is checked
// before the next piece goes (pieces as nextPieceSize() cuts them, see kNoiseBurst), and at the
// first difference nothing more is sent and the wire is broken. A burst whose bytes equal the
// ones it shifts passes for their echo, but then the real echo is still to come: next to a
// byte that goes alone, the line must also stay quiet before anything more is sent. That holds
// for the transfer's last byte too when the transfer reads nothing after it: otherwise the
// next transfer's purge would drop the real echo, and the chip would have taken the burst for
// the last byte and the host's byte for a command.
uint32_t SerialLink::writeVerified(const uint8_t* data, uint32_t count, bool answerFollows) {
    const uint32_t header = headerLength(data, count);
    const uint32_t quiet = quietWaitMicroseconds();
    for (uint32_t done = 0; done < count;) {
        const uint32_t piece = nextPieceSize(done, count, header);
        uint32_t result = writeEchoed(data + done, piece);
        done += piece;
        const bool more = done < count;
        const bool alone = piece == 1 || (more && nextPieceSize(done, count, header) == 1);
        if (result == kOk && (more || !answerFollows) && alone && !m_port->quietFor(quiet)) {
            result = kErrSerialWriteVerify;
        }
        if (result != kOk) {
            resetDebugInterface();
            return result;
        }
    }
    return kOk;
}

uint32_t SerialLink::quietWaitMicroseconds() {
    ScopedLock lock(m_linkMutex);
    uint32_t rate = 0;
    if (!m_port || m_port->getBaudRate(&rate) != kOk) {
        rate = m_settings.baudRate;
    }
    return quietMicroseconds(rate);
}

uint32_t SerialLink::synchronize() {
    ScopedLock lock(m_linkMutex);
    if (!m_port) {
        return kErrNotInitialized;
    }
    if (!m_cableMode) {
        return resetDebugInterface();
    }
    uint32_t result = m_port->purge();
    if (result == kOk) {
        result = sendDivisor();
    }
    if (result == kOk) {
        result = breakCableWire();
    }
    return result;
}

uint32_t SerialLink::setBaudRate(uint32_t baud) {
    ScopedLock lock(m_linkMutex);
    if (!m_port) {
        return kErrNotInitialized;
    }
    if (m_cableMode) {
        return kOk;
    }
    return m_port->setBaudRate(baud);
}

uint32_t SerialLink::getBaudRate(uint32_t* baud) {
    ScopedLock lock(m_linkMutex);
    if (!m_port) {
        return kErrNotInitialized;
    }
    if (baud == nullptr) {
        return kErrNullPointer;
    }
    return m_port->getBaudRate(baud);
}

const char* SerialLink::errorText(uint32_t code) {
    ScopedLock lock(m_linkMutex);
    // A failed open is explained after the connect command has closed the link.
    auto portText = [this](uint32_t portCode) -> const char* {
        if (m_port) {
            return keep(m_port->errorText(portCode));
        }
        if (!m_closedDetail.empty()) {
            return keep(m_closedDetail.c_str());
        }
        return Serial::tableText(portCode);
    };
    if (code != kErrTargetReadWrite) {
        return portText(code);
    }
    if (m_lastSerialError == kErrSerialWriteVerify) {
        return kWriteVerifyText;
    }
    if ((m_lastSerialError & 0xFFFF0000u) == (kErrSerialOpen & 0xFFFF0000u)) {
        return portText(m_lastSerialError);
    }
    return tableText(m_lastSerialError);
}

uint32_t SerialLink::reopenPort() {
    m_port->close();
    uint32_t result = m_port->open(m_settings.portNumber);
    if (result == kOk) {
        result = m_port->configure(m_settings);
    }
    if (result == kOk) {
        result = m_port->setTimeouts(kWorkingTimeouts);
    }
    return result;
}

// One framed exchange with the cable: kErrSerialWriteVerify when the answer does not
// begin with the bytes sent. `received` is set to the answer bytes that came.
uint32_t SerialLink::cableExchange(const uint8_t* frame, std::size_t frameSize, uint8_t* answer,
                                   uint32_t answerSize, const uint8_t* sent, uint32_t n,
                                   uint32_t* received) {
    if (received != nullptr) {
        *received = 0;
    }
    uint32_t result = m_port->write(frame, static_cast<uint32_t>(frameSize));
    if (result == kOk) {
        result = m_port->read(answer, answerSize, received);
    }
    if (result == kOk && n > 0 && std::memcmp(answer, sent, n) != 0) {
        result = kErrSerialWriteVerify;
    }
    return result;
}

uint32_t SerialLink::blockTransfer(uint8_t* buffer, int32_t n, int32_t r) {
    ScopedLock lock(m_linkMutex);
    auto failed = [this](uint32_t code) {
        m_lastSerialError = code;
        return static_cast<uint32_t>(ERR_DTLI_SERIAL_ERROR);
    };
    if (!m_port) {
        return failed(kErrNotInitialized);
    }
    // Counts beyond the template buffer, or a frame whose lengths do not fit 12 bits,
    // never reach the line.
    if (buffer == nullptr || n < 0 || r < 0 || n > kMaxTransfer || r > kMaxTransfer ||
        (m_cableMode && n + r + kFrameExtra > kMaxFrameLength)) {
        return failed(kErrMemorySize);
    }
    uint32_t result = m_port->purge();
    if (result != kOk) {
        return failed(result);
    }
    const uint32_t sendCount = static_cast<uint32_t>(n);
    const uint32_t receiveCount = static_cast<uint32_t>(r);

    if (!m_cableMode) {
        result = writeVerified(buffer, sendCount, receiveCount != 0);
        if (result == kOk && receiveCount != 0) {
            result = m_port->read(buffer, receiveCount);
        }
        if (result != kOk) {
            return failed(result);
        }
        m_lastSerialError = kOk;
        return 0;
    }

    const uint32_t l1 = sendCount + kFrameExtra;
    const uint32_t l2 = sendCount + receiveCount + kFrameExtra;
    std::vector<uint8_t> frame{
        0x01, static_cast<uint8_t>(((l1 >> 8) & 0x0F) << 4), static_cast<uint8_t>(l1 & 0xFF),
        static_cast<uint8_t>(((l2 >> 8) & 0x0F) << 4), static_cast<uint8_t>(l2 & 0xFF)};
    frame.insert(frame.end(), buffer, buffer + sendCount);
    std::vector<uint8_t> answer(sendCount + receiveCount + 1);

    uint32_t received = 0;
    result = cableExchange(frame.data(), frame.size(), answer.data(), sendCount + receiveCount,
                           buffer, sendCount, &received);
    if (result != kOk && result != kErrSerialReadShort && result != kErrSerialWriteVerify) {
        return failed(result);
    }
    if (result != kOk) {
        // A short or garbled answer: the port starts afresh and the cable breaks the wire,
        // so that no command the chip holds in part takes the bytes that follow. The frame
        // goes once more only when neither it nor what the cable sent on in its place (the
        // echo) can have changed the chip or left it inside a command. An echo that stops
        // before the frame's end does not tell what the cable sent on, so it counts as one
        // that may have. Otherwise the chip may have run a changed frame, which sending it
        // again would hide: the command fails.
        const bool harmless = received >= sendCount && wireBytesChangeNothing(buffer, sendCount) &&
                              wireBytesChangeNothing(answer.data(), sendCount);
        const uint32_t failure = result;
        result = reopenPort();
        if (result == kOk) {
            result = breakCableWire();
        }
        if (!harmless) {
            return failed(failure);
        }
        if (result != kOk) {
            return failed(result);
        }
        result = cableExchange(frame.data(), frame.size(), answer.data(), sendCount + receiveCount,
                               buffer, sendCount);
        if (result == kErrSerialReadShort) {
            result = kErrSerialWriteVerify;
        }
        if (result != kOk) {
            breakCableWire();
            return failed(result);
        }
    }
    if (receiveCount != 0) {
        std::memcpy(buffer, answer.data() + sendCount, receiveCount);
    }
    m_lastSerialError = kOk;
    return 0;
}

uint32_t SerialLink::runTemplate(const std::string& algorithm, std::string* response, bool logIt) {
    ScopedLock lock(m_linkMutex);
    // A run that answers nothing leaves zeros, whose status digits read as a failure.
    m_outputText.assign(kOutputSize, '\0');
    if (logIt) {
        logRecord(kLogText, algorithm.data(), algorithm.size(), true);
    }
    logRecord(kLogSendTime, nullptr, 0, false);
    Peer peer(*this);
    const DtlOutput output = [this](const char* text, std::size_t length) {
        m_outputText.assign(text, std::min(length, kOutputSize));
    };
    m_interpreter.runDtlAlgorithm(algorithm, peer, peer, output);
    logRecord(kLogReceiveTime, nullptr, 0, false);
    if (response != nullptr) {
        logRecord(kLogReceived, m_outputText.data(), m_outputText.size(), false);
    }
    logRecord(kLogTimes, nullptr, 0, false);
    const uint32_t result = dtlStatusToError(responseStatus(m_outputText));
    if (result != kOk) {
        return result;
    }
    if (response != nullptr) {
        *response = responseData(m_outputText);
    }
    return kOk;
}

uint32_t SerialLink::send(const std::string& algorithm, bool logIt) {
    return runTemplate(algorithm, nullptr, logIt);
}

uint32_t SerialLink::transact(const std::string& algorithm, std::string& response, bool logIt) {
    return runTemplate(algorithm, &response, logIt);
}

std::unique_ptr<CommLink> makeSerialLink() {
    return std::make_unique<SerialLink>();
}

} // namespace tapdrv

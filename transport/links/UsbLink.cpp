#include "transport/links/UsbLink.h"

#include "core/shared/IceCommands.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/DriverEvents.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tapdrv {

namespace {

constexpr uint32_t kUsbFacility = 0x80080000u;
constexpr char kGreeting[] = ".#$";
// The serial number text starts at byte 4 of the connection record.
constexpr std::size_t kSerialOffset = 4;

uint32_t nonNegative(int32_t value) {
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

uint32_t usbCode(uint32_t deviceCode) {
    return deviceCode | kUsbFacility;
}

// Statuses after which the reader goes on: success, a target read/write error, the
// flash statuses, and an answer that was garbled on its way.
bool readerGoesOn(uint32_t status) {
    return status == kOk || status == kErrTargetReadWrite || status == kErrCommunicationRead ||
           (status >= 0x800600F6u && status <= 0x800600FFu);
}

std::chrono::milliseconds realWait(int64_t linkMs) {
    return std::chrono::milliseconds(linkClock().realWaitMs(linkMs));
}

} // namespace

UsbLink::UsbLink()
    : m_responseTimeout(nonNegative(readDriverIniInt(ini::DTLiResponseTimeout, 10000))),
      m_writeTimeout(nonNegative(readDriverIniInt(ini::WriteTimeout, 5000))),
      m_commRetry(readDriverIniInt(ini::CommRetry, 3)),
      m_readPipe(static_cast<uint32_t>(readDriverIniInt(ini::UsbBulkReadEndPoint, 0))),
      m_writePipe(static_cast<uint32_t>(readDriverIniInt(ini::UsbBulkWriteEndPoint, 1))),
      m_maxTransfer(
          std::max(nonNegative(readDriverIniInt(ini::UsbMaxBufferSize, 16384)), kMinTransfer)) {
    cableType = kCableUsb;
}

UsbLink::~UsbLink() {
    close();
}

uint32_t UsbLink::open(const ConnectionRecord* record) {
    ScopedLock connection(m_connectionMutex);
    if (record == nullptr) {
        return kErrNotInitialized;
    }
    close();
    m_connection = *record;
    {
        ScopedLock exchange(m_exchangeMutex);
        m_stopping = false;
        {
            std::lock_guard<std::mutex> lock(m_answerMutex);
            m_answerOpen = false;
            m_answered = false;
            m_status = kOk;
            m_response.clear();
        }
        m_device = std::make_unique<UsbDevice>();
    }
    const std::string guid = readDriverIniString(ini::UsbDriverGUID);
    if (guid.empty()) {
        return kErrDriverGuid;
    }
    const char* serialText = reinterpret_cast<const char*>(m_connection.bytes + kSerialOffset);
    const std::string serial(serialText,
                             strnlen(serialText, sizeof m_connection.bytes - kSerialOffset));
    for (int attempt = 0;; ++attempt) {
        uint32_t result = m_device->open(guid, serial);
        if (result == kUsbOk) {
            result = m_device->cancelAllIo();
        }
        if (result != kUsbOk) {
            return usbCode(result);
        }
        result = greet();
        if (result == kUsbOk) {
            break;
        }
        m_device->close();
        if (attempt == 1) {
            return usbCode(result);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_answerOpen = true;
    }
    m_watchdogThread = std::thread(&UsbLink::watchdogLoop, this);
    m_readerThread = std::thread(&UsbLink::readerLoop, this);
    return kOk;
}

uint32_t UsbLink::greet() {
    std::vector<uint8_t> buffer(m_maxTransfer);
    uint32_t transferred = 0;
    // Whatever an earlier session left in the pipe goes first.
    m_device->read(m_readPipe, buffer.data(), m_maxTransfer, transferred, kGreetingTimeoutMs);
    std::string packet;
    buildCommandPacket(kGreeting, packet);
    m_device->write(m_writePipe, reinterpret_cast<const uint8_t*>(packet.data()),
                    static_cast<uint32_t>(packet.size()), transferred, m_writeTimeout);
    return m_device->read(m_readPipe, buffer.data(), m_maxTransfer, transferred,
                          kGreetingTimeoutMs);
}

uint32_t UsbLink::close() {
    ScopedLock connection(m_connectionMutex);
    stopThreads();
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_answerOpen = false;
    }
    m_answerReady.notify_all();
    // A command still inside an exchange has seen the stop; the device goes once it left.
    ScopedLock exchange(m_exchangeMutex);
    m_device.reset();
    return kOk;
}

void UsbLink::stopThreads() {
    {
        std::lock_guard<std::mutex> answer(m_answerMutex);
        std::lock_guard<std::mutex> stop(m_stopMutex);
        m_stopping = true;
    }
    m_answerReady.notify_all();
    m_stopped.notify_all();
    if (m_device) {
        m_device->signalCancel();
    }
    if (m_readerThread.joinable()) {
        m_readerThread.join();
    }
    if (m_watchdogThread.joinable()) {
        m_watchdogThread.join();
    }
}

uint32_t UsbLink::resetCable() {
    return runTemplate(tpl::USB_RESET_QXW);
}

uint32_t UsbLink::synchronize() {
    return runTemplate(tpl::SYNCHRONIZE_QXW);
}

uint32_t UsbLink::runTemplate(const char* name) {
    // The watchdog synchronises a target that stopped answering; one without power gets
    // nothing.
    if (powerLost()) {
        return kErrPowerLost;
    }
    std::string text;
    const uint32_t found = findAlgorithm(name, text);
    if (found != kOk) {
        return found;
    }
    return exchangeCore(text, nullptr, true);
}

const char* UsbLink::errorText(uint32_t code) {
    // The device layer's texts do not depend on an open cable, so a failed open can
    // still be explained after the connect command closed the link.
    const uint32_t deviceCode = code & 0xFFFF;
    m_errorText =
        format("USB Error %d: %s", static_cast<int>(deviceCode), UsbDevice::errorText(deviceCode));
    return m_errorText.c_str();
}

uint32_t UsbLink::send(const std::string& algorithm, bool logIt) {
    return exchange(algorithm, nullptr, logIt);
}

uint32_t UsbLink::transact(const std::string& algorithm, std::string& response, bool logIt) {
    return exchange(algorithm, &response, logIt);
}

uint32_t UsbLink::abort() {
    close();
    return kOk;
}

void UsbLink::setTimeout(uint32_t additionalMs) {
    m_extraTimeout = additionalMs;
}

uint32_t UsbLink::exchange(const std::string& algorithm, std::string* response, bool logIt) {
    // Nothing goes to a target that lost its power or stopped answering while it ran.
    if (const uint32_t refused = refusal()) {
        return refused;
    }
    const uint32_t result = exchangeCore(algorithm, response, logIt);
    if ((result == kErrNotResponding || result == kErrTargetReadWrite) && synchronize() == kOk) {
        return exchangeCore(algorithm, response, logIt);
    }
    return result;
}

uint32_t UsbLink::exchangeCore(const std::string& algorithm, std::string* response, bool logIt) {
    ScopedLock exchange(m_exchangeMutex);
    if (m_stopping) {
        return kErrCommunicationTimeout;
    }
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        if (!m_device || !m_answerOpen) {
            return kErrNullPointer;
        }
    }
    if (m_device->probe() != kUsbOk) {
        return kErrCommunicationTimeout;
    }
    if (logIt) {
        logRecord(kLogText, algorithm.data(), algorithm.size(), true);
    }
    std::string packet;
    if (!buildCommandPacket(algorithm, packet)) {
        return kErrCommunicationWrite;
    }
    {
        // Reset before the packet leaves, so that its answer cannot be missed. The reader
        // sets the link's state before it hands over an event: a loss handed over before
        // the reset is seen here, one after it ends the wait.
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_answered = false;
        if (const uint32_t refused = refusal()) {
            return refused;
        }
        m_awaitingResponse = true;
    }
    logRecord(kLogSendTime, nullptr, 0, false);
    uint32_t written = 0;
    const uint32_t result =
        m_device->write(m_writePipe, reinterpret_cast<const uint8_t*>(packet.data()),
                        static_cast<uint32_t>(packet.size()), written, m_writeTimeout);
    if (result != kUsbOk) {
        m_awaitingResponse = false;
        return usbCode(result);
    }
    const bool answered = waitForAnswer();
    // Nobody waits any more: a late event 3 is the running target's, not this command's.
    m_awaitingResponse = false;
    if (!answered) {
        return kErrCommunicationTimeout;
    }
    logRecord(kLogTimes, nullptr, 0, false);
    std::lock_guard<std::mutex> lock(m_answerMutex);
    m_answered = false;
    if (m_status != kOk) {
        return m_status;
    }
    if (response != nullptr) {
        *response = m_response;
    }
    return kOk;
}

bool UsbLink::waitForAnswer() {
    if (m_commRetry <= 0) {
        return false;
    }
    const int64_t waitMs = static_cast<int64_t>(m_responseTimeout) + m_extraTimeout.load();
    std::unique_lock<std::mutex> lock(m_answerMutex);
    for (int32_t wait = 0; wait < m_commRetry; ++wait) {
        if (m_answerReady.wait_for(lock, realWait(waitMs),
                                   [this] { return m_answered || m_stopping; })) {
            break;
        }
    }
    // Woken by close, the command has no answer.
    return m_answered && !m_stopping;
}

void UsbLink::answer(uint32_t status, std::string* response) {
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        // The first outcome after a command was sent is its answer; what follows before
        // it woke up (a power loss after a good answer) belongs to later commands.
        if (m_answered) {
            return;
        }
        m_status = status;
        if (response != nullptr) {
            m_response.swap(*response);
        }
        m_answered = true;
        // Handed over: an event from now on is not this command's.
        m_awaitingResponse = false;
    }
    m_answerReady.notify_all();
}

void UsbLink::readerLoop() {
    std::vector<uint8_t> packet;
    // The status of the last answer or event that had one; some end the reader.
    uint32_t status = kOk;
    while (!m_stopping) {
        const uint32_t result = receivePacket(packet);
        if (result != kUsbOk) {
            return;
        }
        status = processPacket(packet, status);
        if (!readerGoesOn(status)) {
            return;
        }
    }
}

uint32_t UsbLink::receivePacket(std::vector<uint8_t>& packet) {
    packet.assign(2 * static_cast<std::size_t>(m_maxTransfer), 0);
    uint32_t received = 0;
    uint32_t result =
        m_device->read(m_readPipe, packet.data(), m_maxTransfer, received, UsbDevice::kInfinite);
    if (result != kUsbOk) {
        return result;
    }
    const std::size_t length = packetLength(
        std::string_view(reinterpret_cast<const char*>(packet.data()), std::max(received, 2u)));
    if (received < length) {
        logRecord(kLogReceiveTime, nullptr, 0, false);
        packet.resize(2 * length, 0);
        // Normally one more read brings the rest; a cable that sends it in smaller
        // pieces still delivers the whole packet, never a padded one.
        while (received < length) {
            uint32_t more = 0;
            result = m_device->read(m_readPipe, packet.data() + received,
                                    static_cast<uint32_t>(2 * length - received), more,
                                    UsbDevice::kInfinite);
            if (result != kUsbOk) {
                return result;
            }
            received += more;
        }
    }
    // Bytes past the announced length belong to no packet of this read.
    packet.resize(length);
    logRecord(kLogReceiveTime, nullptr, 0, false);
    logRecord(kLogReceived, packet.data(), packet.size(), false);
    return kUsbOk;
}

uint32_t UsbLink::processPacket(const std::vector<uint8_t>& packet, uint32_t status) {
    const std::string_view bytes(reinterpret_cast<const char*>(packet.data()), packet.size());
    switch (packetType(bytes)) {
    case kPacketResponse: {
        std::string text(bytes.substr(3));
        status = kErrCommunicationRead;
        if (wellFormedResponse(text)) {
            status = dtlStatusToError(responseStatus(text));
        }
        if (status == kOk) {
            expandResponseData(text);
            answer(status, &text);
        } else {
            answer(status, nullptr);
        }
        break;
    }
    case kPacketEvent: {
        if (bytes.size() < 4) {
            break;
        }
        const uint8_t code = static_cast<uint8_t>(bytes[3]);
        if (code == EID_EVENT_NOT_RESPONDING) {
            if (m_awaitingResponse) {
                status = kErrNotResponding;
                answer(status, nullptr);
            } else if (state() == kLinkRunning) {
                // The watchdog tries to get the target back before anyone is told.
                setState(kLinkNotResponding);
            } else {
                notifyDriverEvent(code);
            }
            break;
        }
        notifyDriverEvent(code);
        if (code == EID_EVENT_STOPPED) {
            setState(kLinkStopped);
        } else if (code == EID_EVENT_POWER_LOSS) {
            setState(kLinkPowerLost);
            status = kErrPowerLost;
            answer(status, nullptr);
        }
        break;
    }
    default:
        break;
    }
    return status;
}

void UsbLink::watchdogLoop() {
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_stopMutex);
            if (m_stopped.wait_for(lock, realWait(kWatchdogPeriodMs),
                                   [this] { return m_stopping.load(); })) {
                return;
            }
        }
        if (state() != kLinkNotResponding) {
            continue;
        }
        setState(kLinkRunning);
        if (synchronize() != kOk) {
            // A power loss met by the synchronisation was the reader's to tell, and the
            // link's state keeps it: the target is not reported as not responding as well.
            if (powerLost()) {
                return;
            }
            setState(kLinkNotResponding);
            // A synchronisation cut short by close tells nothing about the target.
            if (!m_stopping) {
                notifyDriverEvent(EID_EVENT_NOT_RESPONDING);
            }
            return;
        }
    }
}

std::unique_ptr<CommLink> makeUsbLink() {
    return std::make_unique<UsbLink>();
}

} // namespace tapdrv

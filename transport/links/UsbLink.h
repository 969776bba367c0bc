#pragma once

#include "core/shared/Mutex.h"
#include "transport/base/CommLink.h"
#include "transport/base/TransportRecords.h"
#include "transport/links/UsbDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tapdrv {

// The link to a debug cable on USB. Command packets go out on the bulk OUT pipe; a
// reader thread takes the cable's packets from the bulk IN pipe, hands each command its
// answer and passes the cable's events to the driver library. A watchdog checks once a
// second whether the target was lost while it ran, and tries once to get it back.
class UsbLink : public CommLink {
public:
    static constexpr int64_t kWatchdogPeriodMs = 1000;
    // Wait of the reads that flush the pipe and take the cable's greeting at open.
    static constexpr uint32_t kGreetingTimeoutMs = 500;
    // The least a bulk read may ask for (one full-speed packet), whatever driver.ini says.
    static constexpr uint32_t kMinTransfer = 64;

    // Reads the time-outs, retries, pipes and transfer size of driver.ini.
    UsbLink();
    ~UsbLink() override;

    uint32_t open(const ConnectionRecord* record) override;
    uint32_t close() override;
    uint32_t resetCable() override;
    // "USB Error <n>: <text>" for a code of the device layer (0x8008xxxx).
    const char* errorText(uint32_t code) override;
    uint32_t send(const std::string& algorithm, bool logIt) override;
    uint32_t transact(const std::string& algorithm, std::string& response, bool logIt) override;
    uint32_t abort() override;
    uint32_t synchronize() override;
    // The additional time lengthens every later wait for an answer.
    void setTimeout(uint32_t additionalMs) override;

private:
    uint32_t exchange(const std::string& algorithm, std::string* response, bool logIt);
    uint32_t exchangeCore(const std::string& algorithm, std::string* response, bool logIt);
    uint32_t runTemplate(const char* name);
    // One attempt of the greeting at open; the read's device code.
    uint32_t greet();
    // True when the answer came within the waits; false on time-out or when closing.
    bool waitForAnswer();
    void readerLoop();
    void watchdogLoop();
    // One whole packet from the IN pipe; a device code when a read failed.
    uint32_t receivePacket(std::vector<uint8_t>& packet);
    // The reader's status after the packet was handled, from the one before it.
    uint32_t processPacket(const std::vector<uint8_t>& packet, uint32_t status);
    void answer(uint32_t status, std::string* response);
    void stopThreads();

    ConnectionRecord m_connection{};
    const uint32_t m_responseTimeout;
    const uint32_t m_writeTimeout;
    const int32_t m_commRetry;
    const uint32_t m_readPipe;
    const uint32_t m_writePipe;
    const uint32_t m_maxTransfer;
    std::atomic<uint32_t> m_extraTimeout{0};

    // Made by open and deleted by close under m_exchangeMutex; the link's threads use it
    // only between the two.
    std::unique_ptr<UsbDevice> m_device;
    std::thread m_readerThread;
    std::thread m_watchdogThread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_awaitingResponse{false};

    // The hand-over from the reader to the waiting command (the response event).
    std::mutex m_answerMutex;
    std::condition_variable m_answerReady;
    bool m_answerOpen = false; // the event exists: from a successful open to close
    bool m_answered = false;
    uint32_t m_status = 0;
    std::string m_response;

    // Ends the watchdog's pause when the link closes.
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;

    Mutex m_exchangeMutex;
    Mutex m_connectionMutex;
    std::string m_errorText;
};

// The link factory of the USB library.
std::unique_ptr<CommLink> makeUsbLink();

} // namespace tapdrv

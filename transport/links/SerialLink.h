#pragma once

#include "core/shared/Mutex.h"
#include "transport/base/CommLink.h"
#include "transport/dtl/DtlInterpreter.h"
#include "transport/links/Serial.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tapdrv {

// The link of the serial library. Templates run on the host; their byte transfers go
// through a COM port, either straight to the chip's debug wire (every byte comes back as
// an echo) or to a serial debug cable that exchanges framed blocks.
class SerialLink : public CommLink {
public:
    // The serial cable's answer to 0x80 carries this in its bytes 3 to 5.
    static constexpr uint8_t kCableIdentification[3] = {0x56, 0x58, 0x4A};
    // Interpreter buffer and the most a response may expand to.
    static constexpr std::size_t kOutputSize = DtlInterpreter::kMaxResponseLength;
    static constexpr std::size_t kMaxResponseData = 16384;
    static constexpr uint16_t kCableConfiguredSize = 489;

    SerialLink();
    ~SerialLink() override;

    uint32_t open(const ConnectionRecord* record) override;
    uint32_t close() override;
    uint32_t resetCable() override;
    const char* errorText(uint32_t code) override;
    uint32_t send(const std::string& algorithm, bool logIt) override;
    uint32_t transact(const std::string& algorithm, std::string& response, bool logIt) override;
    uint32_t synchronize() override;
    uint32_t setBaudRate(uint32_t baud) override;
    uint32_t getBaudRate(uint32_t* baud) override;

    // A template's transfer: sends buffer[0..n), then receives r bytes into buffer[0..r);
    // the buffer holds at least max(n, r) bytes. 0, or ERR_DTLI_SERIAL_ERROR with the
    // reason in lastSerialError.
    uint32_t blockTransfer(uint8_t* buffer, int32_t n, int32_t r);

    bool cableMode() const { return m_cableMode; }
    // How long the direct line waits for a quiet line next to a byte it sends alone: one
    // byte time at the rate the port runs at now (a target reset switches it).
    uint32_t quietWaitMicroseconds();
    uint32_t lastSerialError() const { return m_lastSerialError; }

    // The cable's baud divisor for a target rate, 0 when it has none.
    static uint16_t cableDivisor(uint32_t baud);
    // The data of an interpreter response text, cut at kMaxResponseData bytes.
    static std::string responseData(const std::string& outputText);

private:
    class Peer;

    uint32_t runTemplate(const std::string& algorithm, std::string* response, bool logIt);
    uint32_t sendDivisor();
    uint32_t resetDebugInterface();
    uint32_t breakCableWire();
    // Sends up to one echo piece and checks its echo.
    uint32_t writeEchoed(const uint8_t* data, uint32_t count);
    // `answerFollows`: the transfer reads the chip's answer right after its last byte.
    uint32_t writeVerified(const uint8_t* data, uint32_t count, bool answerFollows);
    uint32_t reopenPort();
    uint32_t cableExchange(const uint8_t* frame, std::size_t frameSize, uint8_t* answer,
                           uint32_t answerSize, const uint8_t* sent, uint32_t n,
                           uint32_t* received = nullptr);
    const char* keep(const char* text);

    Mutex m_linkMutex;
    std::unique_ptr<Serial> m_port;
    PortSettings m_settings{};
    bool m_cableMode = false;
    uint32_t m_lastSerialError = 0;
    // The last port's detail, so that a failed open can still be explained after close.
    std::string m_closedDetail;
    std::string m_outputText;
    std::string m_text;
    DtlInterpreter m_interpreter;
};

std::unique_ptr<CommLink> makeSerialLink();

} // namespace tapdrv

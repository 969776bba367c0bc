// Any template text must run to an end: no crash, no hang, no read or write outside
// the interpreter's areas.
#include "transport/dtl/DtlInterpreter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A target that answers every transfer with a pattern and fails now and then.
class FuzzPeer : public tapdrv::DtlBytePeer {
public:
    uint32_t registerRead(uint8_t reg, uint8_t* buffer, uint16_t count) override {
        for (uint16_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<uint8_t>(reg + i);
        }
        return (++m_calls % 97) == 0 ? 1 : 0;
    }
    uint32_t registerWrite(uint8_t, const uint8_t* data, uint16_t count) override {
        uint8_t sum = 0;
        for (uint16_t i = 0; i < count; ++i) {
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        m_sum += sum;
        return (++m_calls % 89) == 0 ? 1 : 0;
    }
    uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) override {
        for (uint16_t i = 0; i < n; ++i) {
            m_sum += buffer[i];
        }
        std::memset(buffer, 0x5A, r);
        return (++m_calls % 83) == 0 ? 1 : 0;
    }

private:
    uint32_t m_calls = 0;
    uint32_t m_sum = 0;
};

class NoClock : public tapdrv::DtlClock {
public:
    void sleep(uint32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static tapdrv::DtlInterpreter interpreter;
    interpreter.setStepLimit(20000);
    FuzzPeer peer;
    NoClock clock;
    std::size_t total = 0;
    const std::size_t length = size > 0xFFFF ? 0xFFFF : size;
    interpreter.runDtlAlgorithm(reinterpret_cast<const char*>(data), static_cast<uint16_t>(length),
                                peer, clock, [&](const char* text, std::size_t n) {
                                    // Every response is a complete text of bounded size.
                                    if (n < 6 || n > tapdrv::DtlInterpreter::kMaxResponseLength ||
                                        text[n] != '\0') {
                                        __builtin_trap();
                                    }
                                    total += n;
                                });
    return 0;
}

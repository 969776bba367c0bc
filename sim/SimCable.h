#pragma once

#include "sim/SimChip.h"
#include "transport/dtl/DtlInterpreter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexasim {

// Event codes the cable sends on its own.
enum CableEvent : uint8_t {
    kEventTargetStopped = 0,
    kEventNotResponding = 3,
    kEventPowerLost = 5,
};

// Packet of the cable: 16-bit little-endian total length, type 0, the response text, 0x00.
std::string buildResponsePacket(std::string_view text);
// Packet of the cable: length 4, type 1, the event code.
std::string buildEventPacket(uint8_t code);
// The data bytes of a response text (status and position digits skipped, run-length
// coding expanded).
std::vector<uint8_t> responseData(std::string_view text);

// The firmware of a USB or TCP/IP debug cable: runs the payload of each command packet as
// a template against the chip and answers with one response text. Its registers R00-R08
// are the cable's own (R00 = 1 sends a break, R06-R08 the target baud rate). Template
// pauses move the chip's clock instead of sleeping, unless real pauses are asked for.
// One thread uses a cable at a time.
class SimCable {
public:
    static constexpr uint8_t kRegisterCount = 9;

    struct Reply {
        // Events the cable sends before the response.
        std::vector<uint8_t> events;
        // The response text; none when the command got no answer.
        std::optional<std::string> response;
    };

    explicit SimCable(SimChip& chip);
    ~SimCable();

    // With `cutFirstTransfer` the first transfer hands the chip only its first byte and
    // fails.
    Reply runCommand(std::string_view payload, bool cutFirstTransfer = false);
    // Lets a running chip run a slice; the events now due (stop at a break, power lost).
    std::vector<uint8_t> pollEvents();

    void setRealPauses(bool on) { m_realPauses.store(on); }
    // The cable loses the target for a moment: the next poll reports it as not
    // responding. Settable from any thread.
    void reportTargetLost() { m_targetLostReports.fetch_add(1); }
    uint8_t cableRegister(uint8_t n) const { return n < kRegisterCount ? m_registers[n] : 0; }

private:
    class Peer;
    class Clock;
    // True once when the chip's power has just been found lost.
    bool powerLossToReport();

    SimChip& m_chip;
    tapdrv::DtlInterpreter m_interpreter;
    std::array<uint8_t, kRegisterCount> m_registers{};
    std::atomic<bool> m_realPauses{false};
    std::atomic<int> m_targetLostReports{0};
    bool m_powerLossReported = false;
};

} // namespace vexasim

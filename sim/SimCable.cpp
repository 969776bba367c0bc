/*
 * Simulates a debug cable's firmware. runCommand() hands each payload to the DTL interpreter with
 * a Peer that maps register access and transfers onto the cable's registers and the chip's debug
 * wire, and a Clock that turns template pauses into chip clock steps. The last text the
 * interpreter reports becomes the reply. pollEvents() gathers power loss, lost-target reports and
 * chip self-stops between commands. Free helpers build the cable's packets and expand the data of
 * a response text.
 */
#include "sim/SimCable.h"

#include "transport/dtl/ResponseCoding.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vexasim {

namespace {

constexpr uint8_t kPacketResponse = 0;
constexpr uint8_t kPacketEvent = 1;
constexpr uint8_t kBreakRegister = 0x00;
constexpr uint8_t kBaudRegister = 0x06;

// Reads only digits and uppercase hex letters.
uint8_t digitValue(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

} // namespace

std::string buildResponsePacket(std::string_view text) {
    // Two length bytes, the type byte and the closing zero add 4. An 8-character text gives a
    // total of 12, sent as 0x0C 0x00.
    const std::size_t total = text.size() + 4;
    std::string packet;
    packet.push_back(static_cast<char>(total & 0xFF));
    packet.push_back(static_cast<char>((total >> 8) & 0xFF));
    packet.push_back(static_cast<char>(kPacketResponse));
    packet.append(text);
    packet.push_back('\0');
    return packet;
}

std::string buildEventPacket(uint8_t code) {
    // The braces pick the character-list constructor, giving exactly four bytes.
    return std::string{4, 0, static_cast<char>(kPacketEvent), static_cast<char>(code)};
}

std::vector<uint8_t> responseData(std::string_view text) {
    auto at = [&](std::size_t i) -> uint8_t {
        return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    };
    auto value = [&](std::size_t i) {
        return static_cast<uint8_t>((digitValue(static_cast<char>(at(i))) << 4) +
                                    digitValue(static_cast<char>(at(i + 1))));
    };
    std::vector<uint8_t> out;
    // Data starts after six status and position digits. Codes: 0x82 with a two-byte big-endian
    // count, 0x81 with a one-byte count, and any other byte below 0x10 or from 0x80 up as its own
    // count. Each code is followed by two hex digits that are repeated. Anything else is a plain
    // two-digit byte. Example: 0x05 'A' 'B' gives five 0xAB bytes.
    std::size_t p = 6;
    while (p < text.size()) {
        const uint8_t c = at(p);
        if (c == 0x82) {
            out.insert(out.end(), (static_cast<std::size_t>(at(p + 1)) << 8) | at(p + 2),
                       value(p + 3));
            p += 5;
        } else if (c == 0x81) {
            out.insert(out.end(), at(p + 1), value(p + 2));
            p += 4;
        } else if (c < 0x10 || c >= 0x80) {
            out.insert(out.end(), c, value(p + 1));
            p += 3;
        } else {
            out.push_back(value(p));
            p += 2;
        }
    }
    return out;
}

// The template's way to the chip: the cable's registers and the debug wire.
class SimCable::Peer : public tapdrv::DtlBytePeer {
public:
    Peer(SimCable& cable, bool cutFirstTransfer)
        : m_cable(cable), m_cutTransfer(cutFirstTransfer) {}

    uint32_t registerRead(uint8_t reg, uint8_t* buffer, uint16_t count) override {
        // Any access running past R08 fails with 1 and leaves the registers unchanged.
        if (reg + count > kRegisterCount) {
            return 1;
        }
        std::copy_n(m_cable.m_registers.begin() + reg, count, buffer);
        return 0;
    }

    uint32_t registerWrite(uint8_t reg, const uint8_t* data, uint16_t count) override {
        if (reg + count > kRegisterCount) {
            return 1;
        }
        std::copy_n(data, count, m_cable.m_registers.begin() + reg);
        // Only a written R00 whose first byte is 1 breaks the wire.
        if (reg == kBreakRegister && count > 0 && data[0] == 1) {
            m_cable.m_chip.wireBreak();
        }
        // True whenever the write reaches R06 or beyond. The baud is then read big-endian from
        // R06-R08: 0x01 0xC2 0x00 gives 115200.
        if (reg + count > kBaudRegister) {
            const auto& r = m_cable.m_registers;
            m_cable.m_chip.setWireBaud(static_cast<uint32_t>((r[6] << 16) | (r[7] << 8) | r[8]));
        }
        return 0;
    }

    // Fewer answer bytes than asked for is a failed transfer; extra ones are dropped.
    uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) override {
        // The flag is cleared, so only the first transfer of this command is cut. A new Peer is
        // made for each command.
        if (m_cutTransfer && n > 0) {
            m_cutTransfer = false;
            m_cable.m_chip.wireWrite(buffer, 1);
            return 1;
        }
        const std::vector<uint8_t> answer = m_cable.m_chip.wireWrite(buffer, n);
        if (answer.size() < r) {
            return 1;
        }
        std::copy_n(answer.begin(), r, buffer);
        return 0;
    }

private:
    SimCable& m_cable;
    bool m_cutTransfer;
};

class SimCable::Clock : public tapdrv::DtlClock {
public:
    explicit Clock(SimCable& cable) : m_cable(cable) {}

    void sleep(uint32_t milliseconds) override {
        // The chip's clock always moves by the pause. Real sleeping only adds wall time.
        m_cable.m_chip.clock().advanceMs(milliseconds);
        if (m_cable.m_realPauses.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        }
    }

private:
    SimCable& m_cable;
};

SimCable::SimCable(SimChip& chip) : m_chip(chip) {}

SimCable::~SimCable() = default;

bool SimCable::powerLossToReport() {
    // Once the power is back the flag resets, so a later loss is reported again.
    if (!m_chip.faults().powerLost.load()) {
        m_powerLossReported = false;
        return false;
    }
    if (m_powerLossReported) {
        return false;
    }
    m_powerLossReported = true;
    return true;
}

SimCable::Reply SimCable::runCommand(std::string_view payload, bool cutFirstTransfer) {
    Reply reply;
    if (powerLossToReport()) {
        // The command that found the power gone ends with the event alone.
        reply.events.push_back(kEventPowerLost);
        return reply;
    }
    Peer peer(*this, cutFirstTransfer);
    Clock clock(*this);
    std::string last;
    bool answered = false;
    m_interpreter.runDtlAlgorithm(std::string(payload), peer, clock,
                                  [&](const char* text, std::size_t length) {
                                      last.assign(text, length);
                                      answered = true;
                                  });
    // Without any text from the interpreter, the reply carries the text buildResponseText makes
    // from zeros and no data.
    reply.response = answered ? last : tapdrv::buildResponseText(0, 0, nullptr, 0);
    return reply;
}

std::vector<uint8_t> SimCable::pollEvents() {
    std::vector<uint8_t> events;
    if (powerLossToReport()) {
        events.push_back(kEventPowerLost);
    }
    // exchange(0) takes every report made since the last poll, one event each, even when reports
    // come from other threads meanwhile.
    for (int n = m_targetLostReports.exchange(0); n > 0; --n) {
        events.push_back(kEventNotResponding);
    }
    // The chip runs its slice only after the power and target events are queued, so a self-stop
    // found in this slice comes last.
    m_chip.advance();
    if (m_chip.takeSelfStop()) {
        events.push_back(kEventTargetStopped);
    }
    return events;
}

} // namespace vexasim

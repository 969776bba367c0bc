#pragma once

#include <atomic>
#include <string>

namespace vexasim {

// One fault that a test switches on for every following command, for the next n
// commands, or off. Settable from any thread while a front-end serves.
class FaultSwitch {
public:
    void always() { m_remaining.store(kAlways); }
    void times(int n) { m_remaining.store(n > 0 ? n : 0); }
    void off() { m_remaining.store(0); }
    bool armed() const { return m_remaining.load() != 0; }
    // True when the fault hits this command; a counted switch uses up one of its times.
    bool fire();

private:
    static constexpr int kAlways = -1;
    std::atomic<int> m_remaining{0};
};

// Faults of the line between host and cable (or host and chip on a direct line).
struct LinkFaults {
    // Response text garbled (TCP); an echo byte changed (direct line); the echoed data
    // changed (serial cable).
    FaultSwitch corruptAnswer;
    // The command is swallowed: not run, nothing answered.
    FaultSwitch missingAnswer;
    // TCP: a consistent packet with fewer data bytes; serial line: fewer answer bytes.
    FaultSwitch shortAnswer;
    // TCP: the connection is closed after a command was read; serial line: the command
    // is swallowed.
    FaultSwitch dropLink;
    // TCP: the cable passes only the first byte of the command's first transfer on to the
    // chip and fails the command, so the chip waits inside a command for the rest.
    FaultSwitch cutTransfer;
};

// Faults of the chip itself, seen on every front-end.
struct ChipFaults {
    // The chip answers nothing and runs nothing; the TCP cable reports event 5 once.
    std::atomic<bool> powerLost{false};
    // The chip answers nothing on its debug wire.
    std::atomic<bool> notResponding{false};
    // A started erase keeps FSTAT busy.
    std::atomic<bool> eraseNeverFinishes{false};
    // An erase command written to FCTL arrives with bit 0 flipped (E2 as E3, E1 as E0), so
    // the controller takes it as a lock and erases nothing.
    FaultSwitch garbledEraseCommand;
    // A write to FIDATA that the controller would take is lost: the byte stays as it was.
    FaultSwitch lostInfoDataWrite;
};

// Garbles a response text (status digits, position digits, coded data): the last data
// digit, or the low status digit when there is no data, becomes a non-hex character.
void corruptResponseText(std::string& text);
// Drops the second half (at least one byte) of a response text's data and codes the rest
// again, so the text stays well formed. A text without data stays as it is.
void shortenResponseText(std::string& text);

} // namespace vexasim

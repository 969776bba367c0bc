/*
 * Implements the counted fault switch and two ways to damage a cable response text while keeping
 * its header digits.
 */
#include "sim/Faults.h"

#include "sim/SimCable.h"
#include "transport/dtl/ResponseCoding.h"

namespace vexasim {

// Negative means always and is never used up. A positive count is lowered with compare-exchange,
// which reloads value after a lost race and retries, so only one thread can use the last time.
bool FaultSwitch::fire() {
    int value = m_remaining.load();
    while (value != 0) {
        if (value < 0) {
            return true;
        }
        if (m_remaining.compare_exchange_weak(value, value - 1)) {
            return true;
        }
    }
    return false;
}

namespace {
constexpr std::size_t kHeaderDigits = 6;
}

void corruptResponseText(std::string& text) {
    if (text.size() > kHeaderDigits) {
        // The text always ends with a value digit when it carries data.
        text.back() = 'G';
    } else if (text.size() >= 2) {
        text[1] = 'G';
    }
}

void shortenResponseText(std::string& text) {
    const std::vector<uint8_t> data = responseData(text);
    if (data.empty() || text.size() < kHeaderDigits) {
        return;
    }
    std::string shorter = text.substr(0, kHeaderDigits);
    // Keeps the first half of the data, rounded down: 5 bytes become 2.
    tapdrv::appendRunLengthData(shorter, data.data(), data.size() / 2);
    text.swap(shorter);
}

} // namespace vexasim

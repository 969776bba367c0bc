/*
 * Spaces outgoing writes at ten bits per byte on a rolling schedule.
 */
#include "sim/Pacer.h"

#include <algorithm>
#include <thread>

namespace vexasim {

std::size_t Pacer::pieceSize(uint32_t baud) const {
    return std::max<std::size_t>(1, baud / 1000);
}

void Pacer::wait(std::size_t bytes, uint32_t baud) {
    if (baud == 0) {
        return;
    }
    const auto now = Steady::now();
    // Time the line was idle is not saved up for later bursts.
    if (m_next < now) {
        m_next = now;
    }
    // 115 bytes at 115200 baud add 9982 microseconds.
    m_next += std::chrono::microseconds(static_cast<int64_t>(bytes) * 10'000'000 / baud);
    std::this_thread::sleep_until(m_next);
}

} // namespace vexasim

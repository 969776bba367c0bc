#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vexasim {

// Holds outgoing bytes back to what a line of the given baud rate carries (10 bits per
// byte), so a benchmark can compare a run with the line's physical limit. Baud 0: no
// pacing. Used by one sending thread; the rate may be changed from any thread.
class Pacer {
public:
    void setBaud(uint32_t baud) { m_baud.store(baud); }
    uint32_t baud() const { return m_baud.load(); }
    // Largest piece to hand to the line at once: about 10 ms worth of bytes.
    std::size_t pieceSize(uint32_t baud) const;
    // Waits until `bytes` more bytes may leave at `baud`.
    void wait(std::size_t bytes, uint32_t baud);

private:
    using Steady = std::chrono::steady_clock;
    std::atomic<uint32_t> m_baud{0};
    Steady::time_point m_next{};
};

} // namespace vexasim

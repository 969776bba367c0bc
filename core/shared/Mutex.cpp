#include "core/shared/Mutex.h"

#include <algorithm>
#include <chrono>
#include <thread>

// Polls try_lock: the standard timed lock waits in pthread_mutex_clocklock, which
// ThreadSanitizer does not follow, so it would lose track of the owner. Nobody holds a
// contended mutex for long, so a short back-off costs little.
Mutex::WaitResult Mutex::lock(uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    constexpr std::chrono::microseconds kLongestPause{2000};
    std::chrono::microseconds pause{50};
    while (!m_mutex.try_lock()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return TimedOut;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
    return Obtained;
}

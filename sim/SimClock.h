#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vexasim {

// The simulated chip's time. Busy times (erase, reset) are measured on it. It moves only
// when advanced (a cable's template pauses, a test) unless it is told to follow real time
// as well, which a front-end whose host keeps its own time (the serial line) needs.
class SimClock {
public:
    SimClock();

    int64_t nowUs() const;
    void advanceUs(int64_t us);
    void advanceMs(int64_t ms) { advanceUs(ms * 1000); }

    void setFollowRealTime(bool follow);
    bool followsRealTime() const;

private:
    using Steady = std::chrono::steady_clock;
    int64_t realElapsedUs() const;

    mutable std::mutex m_mutex;
    int64_t m_offsetUs = 0;
    bool m_follow = false;
    Steady::time_point m_since;
};

} // namespace vexasim

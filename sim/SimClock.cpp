/*
 * Keeps simulated time as a microsecond offset, plus steady-clock time since m_since while
 * following real time; one mutex guards all state. Example: offset 500 with 120 µs passed since
 * the last switch reads 620.
 */
#include "sim/SimClock.h"

namespace vexasim {

SimClock::SimClock() : m_since(Steady::now()) {}

int64_t SimClock::realElapsedUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - m_since).count();
}

int64_t SimClock::nowUs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offsetUs + (m_follow ? realElapsedUs() : 0);
}

void SimClock::advanceUs(int64_t us) {
    // Zero or negative steps are ignored, so advancing never moves the clock back.
    if (us <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offsetUs += us;
}

void SimClock::setFollowRealTime(bool follow) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (follow == m_follow) {
        return;
    }
    // Fold the real time that passed into the offset so the clock never jumps back.
    if (m_follow) {
        m_offsetUs += realElapsedUs();
    }
    // Restarting m_since keeps real time from before this switch from being counted twice.
    m_since = Steady::now();
    m_follow = follow;
}

bool SimClock::followsRealTime() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_follow;
}

} // namespace vexasim

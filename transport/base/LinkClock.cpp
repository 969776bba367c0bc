/*
 * Supplies link time. The base clock reads the steady clock and sleeps for the requested
 * milliseconds. FastLinkClock multiplies steady time by its speed and divides waits to match.
 * sleep goes through the virtual realWaitMs, so an installed fast clock shortens every pause, and
 * linkClock falls back to the built-in system clock while none is installed.
 */
#include "transport/base/LinkClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tapdrv {

namespace {

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const LinkClock g_systemClock;
std::atomic<const LinkClock*> g_clock{nullptr};

} // namespace

LinkClock::~LinkClock() = default;

int64_t LinkClock::nowMs() const {
    return steadyMs();
}

int64_t LinkClock::realWaitMs(int64_t ms) const {
    // A zero or negative wait means no sleep at all.
    return ms > 0 ? ms : 0;
}

void LinkClock::sleep(int64_t ms) const {
    const int64_t real = realWaitMs(ms);
    if (real > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(real));
    }
}

int64_t FastLinkClock::nowMs() const {
    return steadyMs() * m_speed;
}

int64_t FastLinkClock::realWaitMs(int64_t ms) const {
    if (ms <= 0) {
        return 0;
    }
    // Rounds up: at speed 1000, 5000 ms of link time waits 5 real ms and 1 ms still waits 1.
    return (ms + m_speed - 1) / m_speed;
}

const LinkClock& linkClock() {
    const LinkClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_systemClock;
}

void setLinkClock(const LinkClock* clock) {
    g_clock = clock;
}

} // namespace tapdrv

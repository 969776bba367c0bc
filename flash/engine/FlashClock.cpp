/*
 * Supplies the clock flash code sleeps with: the system clock by default, or one installed through
 * setFlashClock, which a null pointer reverts to the system clock.
 */
#include "flash/engine/FlashEngine.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

const FlashClock g_systemClock;
std::atomic<const FlashClock*> g_clock{nullptr};

} // namespace

FlashClock::~FlashClock() = default;

void FlashClock::sleepMs(uint32_t ms) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const FlashClock& flashClock() {
    const FlashClock* clock = g_clock.load();
    return clock != nullptr ? *clock : g_systemClock;
}

void setFlashClock(const FlashClock* clock) {
    g_clock.store(clock);
}

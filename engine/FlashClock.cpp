#include "engine/FlashEngine.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<const FlashClock*> g_installedClock{nullptr};

const FlashClock& systemClock() {
    static const FlashClock clock;
    return clock;
}

} // namespace

FlashClock::~FlashClock() = default;

void FlashClock::sleepMs(uint32_t ms) const {
    // sleep_for measures on the steady clock, so a change of the wall clock does not
    // shorten or stretch an erase wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const FlashClock& flashClock() {
    const FlashClock* installed = g_installedClock.load();
    return installed != nullptr ? *installed : systemClock();
}

void setFlashClock(const FlashClock* clock) {
    g_installedClock.store(clock);
}

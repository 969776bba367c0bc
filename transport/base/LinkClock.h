#pragma once

#include <cstdint>

namespace tapdrv {

// The time the links keep: their pauses, waits and time-outs. A library runs on the
// system's steady clock; tests install a faster clock, so that a five-second time-out
// is reached in a few real milliseconds and every wait still happens in its order.
class LinkClock {
public:
    virtual ~LinkClock();
    // Milliseconds on the link's time since an arbitrary start.
    virtual int64_t nowMs() const;
    // Real milliseconds to wait while `ms` milliseconds of link time pass (at least 1
    // for a positive `ms`, so a wait always yields).
    virtual int64_t realWaitMs(int64_t ms) const;
    // Waits `ms` milliseconds of link time.
    void sleep(int64_t ms) const;
};

// Link time running `speed` times faster than real time.
class FastLinkClock : public LinkClock {
public:
    explicit FastLinkClock(int64_t speed) : m_speed(speed > 0 ? speed : 1) {}
    int64_t nowMs() const override;
    int64_t realWaitMs(int64_t ms) const override;

private:
    int64_t m_speed;
};

// The clock of the library's links; the system's unless a test installed another.
const LinkClock& linkClock();
// Installs a clock (null restores the system's); the caller keeps it alive while set.
void setLinkClock(const LinkClock* clock);

} // namespace tapdrv

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vexa::platform {

// A waitable event. An auto-reset event lets exactly one waiter through per set()
// and clears itself; a manual-reset event stays signalled until reset().
class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kTimedOut = -1;

    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet() const;

    // True when the event was signalled within the time-out (kInfinite waits for ever).
    bool wait(uint32_t timeoutMs = kInfinite);

    // Waits until one of the events is signalled; returns its index or kTimedOut.
    // Only the event that is reported is consumed.
    static int waitAny(const std::vector<Event*>& events, uint32_t timeoutMs = kInfinite);

private:
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };

    bool tryConsume();
    void addWaiter(Waiter* w);
    void removeWaiter(Waiter* w);

    const bool m_manual;
    mutable std::mutex m_mutex;
    bool m_set;
    std::vector<Waiter*> m_waiters;
};

} // namespace vexa::platform

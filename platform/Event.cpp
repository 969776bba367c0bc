/*
 * Implements a waitable event, with manual or auto reset, using one mutex per event and one
 * private Waiter for each call to waitAny. A waiting call registers its Waiter with every event it
 * watches and then loops: it clears woken, tries to consume each event in order, and otherwise
 * sleeps on the waiter's condition variable until set() marks it woken. set() raises the flag and
 * wakes every registered waiter. Each woken waiter retries tryConsume, so for an auto-reset event
 * only the first one to consume it gets through and the rest sleep again. Locks are always taken
 * event first, then waiter.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>

namespace vexa::platform {

Event::Event(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}

Event::~Event() = default;

void Event::set() {
    std::vector<Waiter*> waiters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        waiters = m_waiters;
        // Waiters stay registered until they leave, so the list is only read here,
        // under the event's lock, and each waiter outlives its registration.
        for (Waiter* w : waiters) {
            // Setting woken under the waiter's own mutex pairs with the predicate check in
            // waitAny, so a notify cannot fall between that check and the sleep.
            std::lock_guard<std::mutex> wl(w->mutex);
            w->woken = true;
            w->cv.notify_all();
        }
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Waiters that were already woken find nothing to consume and go back to sleep.
    m_set = false;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool Event::tryConsume() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_set) {
        return false;
    }
    // Clearing the flag on consume is what lets only one waiter through per set() for auto-reset
    // events.
    if (!m_manual) {
        m_set = false;
    }
    return true;
}

void Event::addWaiter(Waiter* w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.push_back(w);
}

void Event::removeWaiter(Waiter* w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

bool Event::wait(uint32_t timeoutMs) {
    Event* self = this;
    // A wait on a single event is waitAny over a one-element list, where index 0 means the event
    // was signalled.
    return waitAny(std::vector<Event*>{self}, timeoutMs) == 0;
}

int Event::waitAny(const std::vector<Event*>& events, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs == kInfinite;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);

    // The Waiter lives in this stack frame, and set() dereferences registered pointers, so it must
    // be removed from every event before returning.
    Waiter waiter;
    for (Event* e : events) {
        e->addWaiter(&waiter);
    }
    int result = kTimedOut;
    for (;;) {
        {
            std::lock_guard<std::mutex> wl(waiter.mutex);
            // Clearing woken before the scan means a set() that arrives during the scan leaves
            // woken true, and the wait below returns at once to scan again.
            waiter.woken = false;
        }
        // Registered before looking, so a set() between the look and the wait is not lost.
        for (std::size_t i = 0; i < events.size(); ++i) {
            // When several events are set, the lowest index wins and only that event is consumed.
            if (events[i]->tryConsume()) {
                result = static_cast<int>(i);
                break;
            }
        }
        if (result != kTimedOut) {
            break;
        }
        std::unique_lock<std::mutex> wl(waiter.mutex);
        if (forever) {
            waiter.cv.wait(wl, [&] { return waiter.woken; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
            break;
        }
    }
    for (Event* e : events) {
        e->removeWaiter(&waiter);
    }
    return result;
}

} // namespace vexa::platform

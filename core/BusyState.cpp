/*
 * Counts nested uses of named busy states and tells listeners only when a name turns busy or idle.
 * A BusyState object enters its name when made or copied and leaves it when destroyed. So two live
 * BusyState("x") objects give a count of 2, one true notification at the first, and one false
 * notification when the second goes.
 */
#include "core/BusyState.h"

#include "core/shared/Mutex.h"

#include <vector>

namespace {

// Guards the counts and the listeners of whichever registry exists. Taken before the
// registry's singleton mutex, never after it.
Mutex& operationsMutex() {
    static Mutex mutex;
    return mutex;
}

} // namespace

void BusyStateRegistry::enter(const std::string& name) {
    ScopedLock lock(operationsMutex());
    int32_t& count = m_counts[name];
    // A name never seen starts at 0 here, so its first entry notifies; later entries only add to
    // the count.
    if (count <= 0) {
        count = 1;
        notify(name, true);
    } else {
        ++count;
    }
}

void BusyStateRegistry::leave(const std::string& name) {
    ScopedLock lock(operationsMutex());
    const auto found = m_counts.find(name);
    // Leaving an unknown name, or one already at zero, is ignored, so counts never drop below
    // zero.
    if (found == m_counts.end() || found->second <= 0) {
        return;
    }
    if (--found->second == 0) {
        notify(name, false);
    }
}

bool BusyStateRegistry::isActive(const std::string& name) {
    ScopedLock lock(operationsMutex());
    ki::SingletonHandle<BusyStateRegistry> registry;
    const auto found = registry->m_counts.find(name);
    return found != registry->m_counts.end() && found->second > 0;
}

BusyState BusyStateRegistry::makeBusyState(const std::string& name) {
    ScopedLock lock(operationsMutex());
    return BusyState(name);
}

bool BusyStateRegistry::addListener(IBusyStateListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    ScopedLock lock(operationsMutex());
    // The listeners are held in a set, so adding the same one twice stores it once and it is
    // called once per change.
    m_listeners.insert(listener);
    return true;
}

bool BusyStateRegistry::removeListener(IBusyStateListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    ScopedLock lock(operationsMutex());
    // Removing a listener that was never added still returns true.
    m_listeners.erase(listener);
    return true;
}

void BusyStateRegistry::notify(const std::string& name, bool active) {
    // A listener may add or remove listeners from inside its call: walk a copy, and skip
    // one that was removed meanwhile (it may be gone).
    const std::vector<IBusyStateListener*> listeners(m_listeners.begin(), m_listeners.end());
    for (IBusyStateListener* listener : listeners) {
        if (m_listeners.count(listener) != 0) {
            listener->onBusyStateChanged(name, active);
        }
    }
}

BusyState::BusyState(const std::string& name) : m_name(name) {
    ki::SingletonHandle<BusyStateRegistry> registry;
    registry->enter(m_name);
}

BusyState::BusyState(const BusyState& other) : m_name(other.m_name) {
    ki::SingletonHandle<BusyStateRegistry> registry;
    registry->enter(m_name);
}

BusyState::~BusyState() {
    ki::SingletonHandle<BusyStateRegistry> registry;
    registry->leave(m_name);
}

/*
 * Keeps a per-channel history of time-stamped text lines and passes each new line to registered
 * listeners. Every change to histories, limits or the listener list happens under one mutex.
 * Listeners are copied out while the lock is held and called after it is released, through notify.
 * Each listener record counts the threads currently inside its callbacks, so removeListener can
 * wait for them. When a channel grows past its limit, the oldest lines are trimmed, and every
 * listener is told how many were dropped.
 */
#include "core/OutputBroker.h"

#include "core/shared/Strings.h"

#include <algorithm>

// The default hooks do nothing, so a listener overrides only the notices it wants.
void IOutputBrokerListener::onMessagesDropped(OutputBroker*, const std::string&, uint32_t) {}

void IOutputBrokerListener::onChannelLimitChanged(const std::string&, uint32_t) {}

OutputBroker::OutputBroker() = default;

OutputBroker::~OutputBroker() = default;

void OutputBroker::postMessage(const std::string& channel, const std::string& text, int32_t level) {
    // Only this blank-trimmed copy is tested; the stored text is the untrimmed original. "  \nabc"
    // is stored unchanged, while "abc" and an empty text become "abc\n" and "\n".
    std::string trimmed = text;
    trim(trimmed, " ");
    if (!trimmed.empty() && trimmed[0] == '\n') {
        addMessage(channel, text, level);
    } else {
        addMessage(channel, text + "\n", level);
    }
}

void OutputBroker::addMessage(const std::string& channel, const std::string& text, int32_t level) {
    // The time comes from std::time, in whole seconds. Listeners get this local copy, so a trim
    // that follows cannot affect what they are handed.
    OutputMessage message{text, level, std::time(nullptr)};
    ListenerList told;
    ListenerList all;
    uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A channel's first post records the default limit; a limit set earlier through
        // setChannelLimit is kept.
        if (m_limits.find(channel) == m_limits.end()) {
            m_limits[channel] = kDefaultLimit;
        }
        m_histories[channel].push_back(message);
        for (const auto& record : m_listeners) {
            // An empty channel set means the listener hears every channel.
            if (record->channels.empty() || record->channels.count(channel) != 0) {
                told.push_back(record);
            }
        }
        // Trimming runs after the push. With limit 1000, the 1001st line drops 1 + 200 = 201
        // lines, which leaves 800; the newest line always survives.
        dropped = trimLocked(channel);
        if (dropped != 0) {
            // The drop notice goes to every listener, not only to those registered for this
            // channel.
            all = m_listeners;
        }
    }
    // Listeners are called after the lock is released, so they may post, read or unregister from
    // inside the call without deadlocking.
    notify(told, [&](IOutputBrokerListener* l) { l->onMessage(channel, message); });
    if (dropped != 0) {
        notify(all,
               [&](IOutputBrokerListener* l) { l->onMessagesDropped(this, channel, dropped); });
    }
}

bool OutputBroker::addListener(IOutputBrokerListener* listener, uint16_t flags) {
    return addListener(listener, std::set<std::string>(), flags);
}

bool OutputBroker::addListener(IOutputBrokerListener* listener,
                               const std::set<std::string>& channels, uint16_t flags) {
    if (listener == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool known = std::any_of(m_listeners.begin(), m_listeners.end(), [&](const auto& record) {
        return record->listener == listener;
    });
    // Registering a listener twice keeps its first channels and flags and still answers true.
    if (!known) {
        auto record = std::make_shared<Listener>();
        record->listener = listener;
        record->channels = channels;
        record->flags = flags;
        m_listeners.push_back(std::move(record));
    }
    return true;
}

bool OutputBroker::removeListener(IOutputBrokerListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                           [&](const auto& record) { return record->listener == listener; });
    if (it == m_listeners.end()) {
        // A listener that was never registered still counts as success.
        return true;
    }
    std::shared_ptr<Listener> record = *it;
    m_listeners.erase(it);
    // Setting the flag makes notify skip this record even in listener lists that other threads
    // copied before the erase.
    record->removed = true;
    // A listener that unregisters itself from inside its own notification must not wait
    // for itself; notifications running on other threads are waited for.
    const std::thread::id self = std::this_thread::get_id();
    // The wait releases the mutex, and Leave's notify_all wakes it. It ends once callers is empty
    // or holds only this thread.
    m_idle.wait(lock, [&] {
        return std::all_of(record->callers.begin(), record->callers.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
    return true;
}

uint32_t OutputBroker::getChannelLimit(const std::string& channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return limitLocked(channel);
}

void OutputBroker::setChannelLimit(const std::string& channel, uint32_t limit) {
    // Values below the minimum are raised, so 3 becomes 10.
    limit = std::max(limit, kMinimumLimit);
    ListenerList all;
    uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t previous = limitLocked(channel);
        m_limits[channel] = limit;
        // The value is stored even when unchanged, but then nothing is announced and nothing is
        // trimmed.
        if (limit == previous) {
            return;
        }
        dropped = trimLocked(channel);
        // Every listener hears of the change, whatever channels it registered for.
        all = m_listeners;
    }
    notify(all, [&](IOutputBrokerListener* l) { l->onChannelLimitChanged(channel, limit); });
    if (dropped != 0) {
        notify(all,
               [&](IOutputBrokerListener* l) { l->onMessagesDropped(this, channel, dropped); });
    }
}

void OutputBroker::getMessages(const std::string& channel, OutputMessageQueue& out,
                               uint32_t count) const {
    out.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_histories.find(channel);
    if (it == m_histories.end()) {
        return;
    }
    const OutputMessageQueue& history = it->second;
    // Lines are taken from the front, oldest first. For a history of 5, a count of 3 gives the 3
    // oldest, and a count of 0 or 9 gives all 5.
    const std::size_t n =
        (count == 0 || count > history.size()) ? history.size() : static_cast<std::size_t>(count);
    out.assign(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(n));
}

void OutputBroker::trimChannel(const std::string& channel) {
    ListenerList all;
    uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = trimLocked(channel);
        all = m_listeners;
    }
    if (dropped != 0) {
        notify(all,
               [&](IOutputBrokerListener* l) { l->onMessagesDropped(this, channel, dropped); });
    }
}

uint32_t OutputBroker::limitLocked(const std::string& channel) const {
    auto it = m_limits.find(channel);
    // An unknown channel reports the default without adding an entry, which keeps this usable from
    // const methods.
    return it == m_limits.end() ? kDefaultLimit : it->second;
}

uint32_t OutputBroker::trimLocked(const std::string& channel) {
    auto it = m_histories.find(channel);
    if (it == m_histories.end()) {
        return 0;
    }
    OutputMessageQueue& history = it->second;
    const uint32_t limit = limitLocked(channel);
    if (history.size() <= limit) {
        return 0;
    }
    // Dropping a fifth of the limit besides the excess keeps trimming rare.
    const std::size_t dropped = (history.size() - limit) + limit / 5;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(dropped));
    return static_cast<uint32_t>(dropped);
}

template <class Call> void OutputBroker::notify(const ListenerList& listeners, Call call) {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& record : listeners) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (record->removed) {
                continue;
            }
            // Registering this thread as a caller makes removeListener on another thread wait
            // until this call has finished.
            record->callers.push_back(self);
        }
        // The destructor runs whether the call returns or throws. It erases one entry for this
        // thread, so nested notifications on the same thread each remove their own.
        struct Leave {
            OutputBroker& broker;
            Listener& record;
            std::thread::id self;
            ~Leave() {
                {
                    std::lock_guard<std::mutex> lock(broker.m_mutex);
                    auto& callers = record.callers;
                    callers.erase(std::find(callers.begin(), callers.end(), self));
                }
                broker.m_idle.notify_all();
            }
        } leave{*this, *record, self};
        call(record->listener);
    }
}

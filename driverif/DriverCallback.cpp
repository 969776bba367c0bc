#include "driverif/DriverCallback.h"

#include "core/shared/Strings.h"
#include "driverif/DriverTarget.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct CallbackTarget {
    std::mutex mutex;
    std::condition_variable idle;
    DriverTarget* target = nullptr;
    std::map<DriverTarget*, int> delivering; // callbacks handing a line to each target
};

CallbackTarget& state() {
    static CallbackTarget s;
    return s;
}

// Lines this thread is handing to each target (a listener may drop its own target).
thread_local std::map<DriverTarget*, int> t_delivering;

// Held while a box is handed to the sink, so that a sink is never called once replaced.
std::mutex g_sinkMutex;
IDriverEventBoxSink* g_sink = nullptr;

// The box of an event box record and the word that tells the driver it was taken; false
// for a broken record.
bool readEventBox(CommandMessage* m, DriverEventBox& box, uint16_t*& taken) {
    if (m->size < kEventBoxSize) {
        return false;
    }
    resetCommandCursor(m);
    const uint16_t flags = getWordArg(m);
    const char* caption = getPointerArg<const char>(m);
    const char* text = getPointerArg<const char>(m);
    taken = getPointerArg<uint16_t>(m);
    if (m->error != 0 || taken == nullptr) {
        return false;
    }
    box.caption = caption != nullptr ? caption : "";
    box.text = text != nullptr ? text : "";
    box.taskModal = (flags & EVENT_BOX_TASK_MODAL) != 0;
    return true;
}

// Hands the box to the sink; without one the box stays the driver's.
void takeEventBox(CommandMessage* m) {
    DriverEventBox box;
    uint16_t* taken = nullptr;
    if (!readEventBox(m, box, taken)) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink != nullptr) {
        g_sink->driverEventBox(box);
        *taken = 1;
    }
}

} // namespace

void setCallbackTarget(DriverTarget* target) {
    CallbackTarget& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.target = target;
}

DriverTarget* callbackTarget() {
    CallbackTarget& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.target;
}

void forgetCallbackTarget(DriverTarget* target) {
    CallbackTarget& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.target == target) {
        s.target = nullptr;
    }
    const int own = t_delivering.count(target) ? t_delivering[target] : 0;
    s.idle.wait(lock, [&] {
        auto it = s.delivering.find(target);
        return it == s.delivering.end() || it->second <= own;
    });
}

void notifyCallbackTarget(const std::string& text, DriverTarget* target) {
    if (target != nullptr) {
        target->notifyListeners(text);
    }
}

void setDriverEventBoxSink(IDriverEventBoxSink* sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
}

IDriverEventBoxSink* driverEventBoxSink() {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sink;
}

std::string debuggerCallbackLine(CommandMessage* m) {
    resetCommandCursor(m);
    switch (m->code) {
    case kUpwardTextMessage: {
        const uint16_t kind = getWordArg(m);
        const char* text = getPointerArg<const char>(m);
        std::string line = text != nullptr ? text : "";
        if (kind == SCREEN_ERROR_TEXT) {
            line = "[ERROR] " + line;
        } else if (kind == SCREEN_TWO_PIECE_TEXT) {
            if (const char* second = getPointerArg<const char>(m)) {
                line += second;
            }
        }
        return line;
    }
    case kUpwardTerminateNotice:
        return "DCB_TERMINATE";
    default: {
        // The record carries no text for %s; its first word is the best there is.
        const uint16_t value = getWordArg(m);
        return format("Bad news! Invalid driver callback-command [# %d ] %s ", m->code,
                      format("%u", value).c_str());
    }
    }
}

namespace {

// Counts one line being handed to a target, so that the target is not dropped under it.
class Delivery {
public:
    explicit Delivery(DriverTarget* target) : m_target(target) { ++t_delivering[target]; }
    ~Delivery() {
        if (--t_delivering[m_target] == 0) {
            t_delivering.erase(m_target);
        }
        CallbackTarget& s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (--s.delivering[m_target] == 0) {
                s.delivering.erase(m_target);
            }
        }
        s.idle.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    DriverTarget* m_target;
};

} // namespace

extern "C" void DebuggerCallback(CommandMessage* message) {
    if (message == nullptr) {
        return;
    }
    // Nothing may be thrown back into the driver library.
    try {
        if (message->code == kUpwardEventBox) {
            takeEventBox(message);
            return;
        }
        const std::string line = debuggerCallbackLine(message);
        CallbackTarget& s = state();
        DriverTarget* target;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            target = s.target;
            if (target == nullptr) {
                return;
            }
            ++s.delivering[target];
        }
        Delivery delivery(target);
        notifyCallbackTarget(line, target);
    } catch (...) {
    }
}

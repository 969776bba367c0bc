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

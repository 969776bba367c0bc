/*
 * Exports DebuggerCallback so that records the driver library sends upward land in a process-wide
 * log instead of reaching a program. Each call decodes the record header, plus the arguments of
 * text messages and event boxes, into an UpwardRecord. It appends the record under g_mutex and
 * then runs the hook outside the lock. The upward_log functions read, filter and reset that log;
 * errors, terminateCount and eventBoxes each filter a single copy taken by records().
 */
#include "tests/driver/support/UpwardLog.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<UpwardRecord> g_records;
std::function<void(const UpwardRecord&)> g_hook;
bool g_takeBoxes = false;

// A zero argument becomes an empty string. Any other value is read as a NUL-terminated string in
// this process's memory.
std::string textAt(uintptr_t pointer) {
    return pointer == 0 ? std::string() : std::string(reinterpret_cast<const char*>(pointer));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void DebuggerCallback(CommandMessage* m) {
    UpwardRecord r;
    r.size = m->size;
    r.code = m->code;
    r.error = m->error;
    r.thread = std::this_thread::get_id();
    resetCommandCursor(m);
    // Arguments are read strictly in order after the cursor reset, so the order here must match
    // the sender's: kind word, first text, then for the two-piece kind a second text.
    if (m->code == kUpwardTextMessage) {
        r.kind = getWordArg(m);
        r.text = textAt(getDwordArg(m));
        if (r.kind == SCREEN_TWO_PIECE_TEXT) {
            r.second = textAt(getDwordArg(m));
        }
    }
    uint16_t* taken = nullptr;
    // Event box arguments come as a flags word, the caption, the text, and finally a pointer to
    // the sender's 16-bit taken flag.
    if (m->code == kUpwardEventBox) {
        r.taskModal = (getWordArg(m) & EVENT_BOX_TASK_MODAL) != 0;
        r.caption = textAt(getDwordArg(m));
        r.text = textAt(getDwordArg(m));
        taken = reinterpret_cast<uint16_t*>(getDwordArg(m));
    }
    std::function<void(const UpwardRecord&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_records.push_back(r);
        hook = g_hook;
        // The flag is written under the same lock that reads g_takeBoxes, so it reflects the
        // setting at the moment of logging. When boxes are not taken, the sender's value is left
        // as it was.
        if (taken != nullptr && g_takeBoxes) {
            *taken = 1;
        }
    }
    // The hook runs after unlocking, so it may call records() or any other upward_log function
    // without deadlocking on g_mutex.
    if (hook) {
        hook(r);
    }
}

namespace upward_log {

void clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    // Clearing also stops taking event boxes, but it keeps the hook that is installed.
    g_takeBoxes = false;
}

std::vector<UpwardRecord> records() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records;
}

std::vector<std::string> errors() {
    std::vector<std::string> out;
    // Filters a copy, so records logged while this loop runs are not included.
    for (const UpwardRecord& r : records()) {
        if (r.code == kUpwardTextMessage && r.kind == SCREEN_ERROR_TEXT) {
            out.push_back(r.text);
        }
    }
    return out;
}

int terminateCount() {
    int n = 0;
    for (const UpwardRecord& r : records()) {
        n += r.isTerminate() ? 1 : 0;
    }
    return n;
}

void takeEventBoxes(bool take) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_takeBoxes = take;
}

std::vector<UpwardRecord> eventBoxes() {
    std::vector<UpwardRecord> out;
    for (const UpwardRecord& r : records()) {
        if (r.isEventBox()) {
            out.push_back(r);
        }
    }
    return out;
}

void setHook(std::function<void(const UpwardRecord&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

} // namespace upward_log

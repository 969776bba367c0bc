#pragma once

#include "core/shared/CommandMessage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What the driver library sent to the program's DebuggerCallback, which this test support
// defines and exports in place of the program's.
struct UpwardRecord {
    uint32_t size = 0;
    uint32_t code = 0;
    uint32_t error = 0;
    uint16_t kind = 0;
    std::string text;
    std::string second;
    std::thread::id thread;
    // Event boxes: the caption, with the box's text in `text`.
    std::string caption;
    bool taskModal = false;

    bool isTerminate() const { return code == kUpwardTerminateNotice; }
    bool isEventBox() const { return code == kUpwardEventBox; }
};

namespace upward_log {

void clear();
std::vector<UpwardRecord> records();
// Error texts (kind 7) only.
std::vector<std::string> errors();
int terminateCount();
// Runs on the calling thread for each record, after it was logged.
void setHook(std::function<void(const UpwardRecord&)> hook);
// Whether event boxes are taken, as the program takes them; by default they are left to
// the driver. clear() leaves them again.
void takeEventBoxes(bool take);
std::vector<UpwardRecord> eventBoxes();

} // namespace upward_log

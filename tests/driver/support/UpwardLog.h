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

    bool isTerminate() const { return code == kUpwardTerminateNotice; }
};

namespace upward_log {

void clear();
std::vector<UpwardRecord> records();
// Error texts (kind 7) only.
std::vector<std::string> errors();
int terminateCount();
// Runs on the calling thread for each record, after it was logged.
void setHook(std::function<void(const UpwardRecord&)> hook);

} // namespace upward_log

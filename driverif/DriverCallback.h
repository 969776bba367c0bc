#pragma once

#include "core/shared/CommandMessage.h"

#include <string>

class DriverTarget;

// The driver library's texts go to one process-wide target: the one that built the last
// command record.
void setCallbackTarget(DriverTarget* target);
DriverTarget* callbackTarget();
// Drops the target when it is the callback target, and waits until no callback is still
// handing it a line; called before the target goes away.
void forgetCallbackTarget(DriverTarget* target);

// Hands the text to the target's listeners; nothing when the target is null.
void notifyCallbackTarget(const std::string& text, DriverTarget* target);

// The line that one upward record stands for.
std::string debuggerCallbackLine(CommandMessage* message);

// A message box about a cable event that the driver library hands up for the program to
// show from its own window.
struct DriverEventBox {
    std::string caption;
    std::string text;
    bool taskModal = true;
};

// Takes the driver library's event boxes. Called on whatever thread the driver reports on:
// keeps the box and returns at once, never waiting for the window's thread.
class IDriverEventBoxSink {
public:
    virtual ~IDriverEventBoxSink() = default;
    virtual void driverEventBox(const DriverEventBox& box) = 0;
};

// The one sink of the process; null leaves the boxes to the driver library. Once this
// returns, no call to the sink it replaced is still running.
void setDriverEventBoxSink(IDriverEventBoxSink* sink);
IDriverEventBoxSink* driverEventBoxSink();

// Called by the driver library, on any thread, with a text message, the terminate notice or
// an event box.
extern "C" __attribute__((visibility("default"))) void DebuggerCallback(CommandMessage* message);

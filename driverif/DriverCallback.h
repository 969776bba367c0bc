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

// Called by the driver library, on any thread, with a text message or the terminate notice.
extern "C" __attribute__((visibility("default"))) void DebuggerCallback(CommandMessage* message);

#pragma once

#include <cstdint>

// The handlers that change whether the target executes: reset, stop, run, run to an
// address, step over, step into and step out. They ask or tell the user before a target in
// HALT or STOP mode is reset or stopped; stopping a target in STOP mode ends the session.
// Each returns true when done; a refusal or a reported failure returns false, and every
// exit leaves the execution state STOP.

// The u16 argument of STOP_TARGET.
enum StopMode : uint16_t {
    STOP_MODE_INTERACTIVE = 0,   // ask before leaving HALT or STOP mode
    STOP_MODE_LEAVE_STOPPED = 2, // leave a target in STOP mode alone
};

bool reset_target();
bool stop_target(uint16_t mode);
bool resume_target();
bool resume_to_target(const char* addressText);
bool step_over_target(uint32_t start, uint32_t end);
bool stepinto_target(uint32_t start, uint32_t end);
bool stepout_target(uint32_t address);
// Runs past the call at the PC (`length` bytes long); the PC word holds the new PC.
bool step_over_call(uint32_t* pc, uint32_t length);

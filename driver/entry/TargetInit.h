#pragma once

#include <cstdint>
#include <string>

class NotifyDlg;
struct WorkerJob;

// Opening and closing the debug session: INIT_TARGET parses the target arguments, loads
// the register table and the transport, connects and initialises the target on the worker
// thread, deals with a read-protected flash and reports the driver banner and the target
// line; TERMINATE_TARGET and every failed start end the session through terminate_session.

// The reset that opens a session: reset_session, then the register image taken for
// current and the breakpoint table emptied.
void reset_session_state();

// The status word is 1 only once the target is connected, initialised and not
// read-protected.
void init_target(uint16_t* status, char* arguments);

// A connection is attempted this often before the user is told it failed.
constexpr int kConnectAttempts = 2;
// Added to the failure texts once every attempt failed: a chip whose debug interface hangs
// comes back only with its power.
constexpr const char* kPowerCycleHint = "The target may need a power cycle.";
void init_target_job(WorkerJob& job);
uint32_t identify_target();
bool handle_read_protection();
void terminate_session();

std::string cpu_identity_text(uint16_t revision);
std::string link_text_plain();
std::string link_text_cable();
int halt_break_supported(uint16_t revision);
// The one-line description of the target and its connection.
std::string target_line();

#pragma once

#include "driver/session/CommandEntry.h"

#include <span>

// The command rows of run control, stepping, trace and event triggers, and the history
// and cycle answers, with the codes they serve.
std::span<const DriverCommandHandler> run_command_handlers();

// Puts the rows above into the command table and gives the flash write path the routine
// that starts a suspended run again.
void install_run_commands();

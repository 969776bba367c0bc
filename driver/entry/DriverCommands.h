#pragma once

#include "driver/session/CommandEntry.h"

#include <cstdint>
#include <span>

// The command handlers of the target commands (session, memory, flash, registers,
// breakpoints, address texts and status) with the codes they serve.
std::span<const DriverCommandHandler> driver_command_handlers();

// Puts every handler above into the command table and the initialisation job on the
// worker.
void install_driver_commands();

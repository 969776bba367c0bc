#pragma once

#include <cstdint>

// The names of the driver's command codes, as the per-command log writes them.

// The name list covers codes 0..351.
constexpr uint32_t kCommandNameCount = 352;

// The log name of a code; empty for codes without one and outside the list.
const char* command_name(uint32_t code);
// Builds the name table; the library does it once when it is loaded.
void prepare_command_names();

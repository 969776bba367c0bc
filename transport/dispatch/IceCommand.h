#pragma once

#include "core/shared/IceCommands.h"

#include <cstdint>

namespace tapdrv {

// The command entry: 0 on success; on failure lastError takes the code and a
// KORVANE__::KErrorHandling carrying it is thrown to the caller.
int runIceCommand(int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);

} // namespace tapdrv

#pragma once

#include "transport/base/TransportBuild.h"

namespace tapdrv {

// Library load: this library serves the cable of its kind and makes the link of that kind.
void loadTransport(BuildKind kind);

// Library unload: deletes the link, drops the breakpoint list without touching the
// chip, closes the communication log, frees every library-wide value and ends the
// library's USB stack.
void unloadTransport();

} // namespace tapdrv

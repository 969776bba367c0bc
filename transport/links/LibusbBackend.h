#pragma once

#include "transport/links/UsbBackend.h"

namespace tapdrv {

// The USB stack of the libraries, over libusb-1.0. The library's libusb context is made
// at the first use and lives until releaseLibusb; every connection must be gone by then.
UsbBackend& libusbBackend();

// Library unload: ends the libusb context, if one was made.
void releaseLibusb();

} // namespace tapdrv

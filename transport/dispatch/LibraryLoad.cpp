/*
 * Sets up and tears down the library-wide transport. Loading picks the build kind and the link
 * factory for it. Unloading retires any link, drops the breakpoints, the log, the algorithm file
 * and the state, and then ends libusb.
 */
#include "transport/dispatch/LibraryLoad.h"

#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/links/LibusbBackend.h"
#include "transport/links/LinkFactory.h"

namespace tapdrv {

void loadTransport(BuildKind kind) {
    selectBuild(kind);
    setLinkFactory(linkFactoryFor(kind));
}

void unloadTransport() {
    if (TransportState* state = existingTransportState(); state != nullptr) {
        state->activeLink.retire();
    }
    dropAllBreakpoints();
    closeLogFile();
    resetAlgorithmFile();
    freeTransportState();
    // After the link, whose cable used it.
    releaseLibusb();
}

} // namespace tapdrv

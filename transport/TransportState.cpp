#include "transport/TransportState.h"

#include "transport/Algorithm.h"
#include "transport/Breakpoints.h"
#include "transport/CommLog.h"

namespace tapdrv {

namespace {

// Allocated on first use and freed by unloadTransport, never by a static destructor:
// at process exit those may run before the library's unload hook.
TransportState* g_state = nullptr;
LinkFactory g_linkFactory = nullptr;

} // namespace

TransportState& transportState() {
    if (g_state == nullptr) {
        g_state = new TransportState;
    }
    return *g_state;
}

void setErrorDetail(const std::string& text) {
    transportState().errorDetail = text;
}

void setLinkFactory(LinkFactory factory) {
    g_linkFactory = factory;
}

LinkFactory linkFactory() {
    return g_linkFactory;
}

void unloadTransport() {
    if (g_state != nullptr) {
        g_state->activeLink.reset();
    }
    dropAllBreakpoints();
    closeLogFile();
    resetAlgorithmFile();
    delete g_state;
    g_state = nullptr;
}

} // namespace tapdrv

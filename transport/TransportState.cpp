#include "transport/TransportState.h"

#include "transport/Algorithm.h"
#include "transport/Breakpoints.h"
#include "transport/CommLog.h"
#include "transport/links/LibusbBackend.h"

#include <utility>

namespace tapdrv {

namespace {

// Allocated on first use and freed by unloadTransport, never by a static destructor:
// at process exit those may run before the library's unload hook.
TransportState* g_state = nullptr;
LinkFactory g_linkFactory = nullptr;

} // namespace

std::shared_ptr<CommLink> ActiveLinkSlot::get() const {
    std::lock_guard lock(m_mutex);
    return m_link;
}

CommLink& ActiveLinkSlot::publish(std::shared_ptr<CommLink> link) {
    std::lock_guard lock(m_mutex);
    m_link = std::move(link);
    return *m_link;
}

std::shared_ptr<CommLink> ActiveLinkSlot::retire() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_link, nullptr);
}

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
        g_state->activeLink.retire();
    }
    dropAllBreakpoints();
    closeLogFile();
    resetAlgorithmFile();
    delete g_state;
    g_state = nullptr;
    // After the link, whose cable used it.
    releaseLibusb();
}

} // namespace tapdrv

#include "transport/base/TransportState.h"

#include <atomic>
#include <utility>

namespace tapdrv {

namespace {

// Allocated on first use and freed by the library's unload, never by a static destructor:
// at process exit those may run before the library's unload hook. The first use may
// come from two threads at once (a command and an abort), so exactly one allocation wins.
std::atomic<TransportState*> g_state{nullptr};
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
    TransportState* state = g_state.load(std::memory_order_acquire);
    if (state == nullptr) {
        auto* made = new TransportState;
        if (g_state.compare_exchange_strong(state, made, std::memory_order_acq_rel)) {
            state = made;
        } else {
            delete made;
        }
    }
    return *state;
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

TransportState* existingTransportState() {
    return g_state.load();
}

void freeTransportState() {
    delete g_state.exchange(nullptr);
}

} // namespace tapdrv

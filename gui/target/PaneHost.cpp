#include "gui/target/PaneHost.h"

namespace {
// Set and read on the GUI thread only.
IPaneHost* g_host = nullptr;
} // namespace

void setPaneHost(IPaneHost* host) {
    g_host = host;
}

IPaneHost* paneHost() {
    return g_host;
}

IFlashGUIRegistryListener::IFlashGUIRegistryListener() {
    if (g_host != nullptr) {
        g_host->registerListener(this);
    }
}

IFlashGUIRegistryListener::~IFlashGUIRegistryListener() {
    if (g_host != nullptr) {
        g_host->unregisterListener(this);
    }
}

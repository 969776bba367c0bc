#include "transport/Breakpoints.h"

#include "transport/TransportErrors.h"

#include <new>
#include <vector>

namespace tapdrv {

namespace {

struct BreakpointNode {
    uint16_t address;
    uint8_t saved;
};

// Heap-held so that library unload frees it explicitly (see TransportState).
std::vector<BreakpointNode>* g_list = nullptr;

std::vector<BreakpointNode>& list() {
    if (g_list == nullptr) {
        g_list = new std::vector<BreakpointNode>;
    }
    return *g_list;
}

} // namespace

bool findBreakpoint(uint16_t address, uint8_t* saved) {
    for (const BreakpointNode& node : list()) {
        if (node.address == address) {
            if (saved != nullptr) {
                *saved = node.saved;
            }
            return true;
        }
    }
    return false;
}

bool addBreakpointNode(uint16_t address, uint8_t saved) {
    try {
        list().push_back({address, saved});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool removeBreakpointNode(uint16_t address) {
    std::vector<BreakpointNode>& nodes = list();
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->address == address) {
            nodes.erase(it);
            return true;
        }
    }
    return false;
}

void dropAllBreakpoints() {
    delete g_list;
    g_list = nullptr;
}

std::size_t breakpointCount() {
    return g_list == nullptr ? 0 : g_list->size();
}

uint32_t clearAllBreakpoints() {
    if (breakpointCount() == 0) {
        return kOk;
    }
    // Bytes that cannot be written back stay in the flash; say so instead of
    // reporting a clean chip.
    dropAllBreakpoints();
    return kErrBreakpointsRestoreOnExit;
}

} // namespace tapdrv

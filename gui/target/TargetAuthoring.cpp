/*
 * Keeps the registered target-authoring controller and derives the current target from that
 * controller's registry.
 */
#include "gui/target/TargetAuthoring.h"

#include "driverif/TargetCommRegistry.h"

namespace {
// Set and read on the GUI thread only.
ITargetAuthoring* g_authoring = nullptr;
} // namespace

void setTargetAuthoring(ITargetAuthoring* authoring) {
    g_authoring = authoring;
}

ITargetAuthoring* targetAuthoring() {
    return g_authoring;
}

std::shared_ptr<TargetComm> currentTarget() {
    // Null at either step: no controller, or a controller without a registry.
    TargetCommRegistry* registry = g_authoring ? g_authoring->targetRegistry() : nullptr;
    return registry ? registry->defaultTarget() : nullptr;
}

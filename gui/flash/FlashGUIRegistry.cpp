/*
 * Keeps the set of registered panes and fans each controller notification out to them, and bridges
 * a target's message lines into the controller's status output. Every broadcast walks a copy of
 * the set, so a pane may register or unregister during its own call. FlashTargetCommListener
 * registers with its target on construction and unregisters on destruction. Its handler only
 * queues lines for the controller, and it drops them while a USB serial query runs or when a line
 * equals DCB_TERMINATE, ignoring case.
 */
#include "gui/flash/FlashGUIRegistry.h"

#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "gui/flash/FlashGUIManager.h"

// The set holds plain pointers it does not own; panes are neither notified nor deleted here.
FlashGUIRegistry::~FlashGUIRegistry() {
    m_listeners.clear();
}

bool FlashGUIRegistry::add(IFlashGUIRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // Adding a pane twice keeps one entry and still returns true.
    m_listeners.insert(listener);
    return true;
}

bool FlashGUIRegistry::remove(IFlashGUIRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // Removing a pane that was never added also returns true.
    m_listeners.erase(listener);
    return true;
}

bool FlashGUIRegistry::contains(IFlashGUIRegistryListener* listener) const {
    return m_listeners.count(listener) != 0;
}

// A pane may unregister (or register another) from inside its own call, so every walk
// goes over a copy and skips panes that left meanwhile.
#define VEXA_FOR_EACH_LISTENER(listener)                                                           \
    const std::set<IFlashGUIRegistryListener*> walk = m_listeners;                                 \
    for (IFlashGUIRegistryListener * listener : walk)                                              \
        if (listener != nullptr && m_listeners.count(listener) != 0)

void FlashGUIRegistry::updateWindow(FlashData* data) {
    VEXA_FOR_EACH_LISTENER(listener) {
        listener->updateWindow(data);
    }
}

bool FlashGUIRegistry::updateData(FlashData* data) {
    bool all = true;
    VEXA_FOR_EACH_LISTENER(listener) {
        // The pane is called before the AND, so every pane runs. Answers true, false, true give
        // false after all three have run.
        all = listener->updateData(data) && all;
    }
    return all;
}

bool FlashGUIRegistry::updateFileData(FlashData* data) {
    bool all = true;
    VEXA_FOR_EACH_LISTENER(listener) {
        all = listener->updateFileData(data) && all;
    }
    return all;
}

bool FlashGUIRegistry::updateTargetData() {
    bool all = true;
    VEXA_FOR_EACH_LISTENER(listener) {
        all = listener->updateTargetData() && all;
    }
    return all;
}

void FlashGUIRegistry::updateFileChanges(FlashData* data) {
    VEXA_FOR_EACH_LISTENER(listener) {
        listener->updateFileChanges(data);
    }
}

void FlashGUIRegistry::updateSettingsChanges(FlashData* data) {
    VEXA_FOR_EACH_LISTENER(listener) {
        listener->updateSettingsChanges(data);
    }
}

void FlashGUIRegistry::updateSerialChanges(FlashData* data) {
    VEXA_FOR_EACH_LISTENER(listener) {
        listener->updateSerialChanges(data);
    }
}

void FlashGUIRegistry::updateTarget(const std::string& name) {
    VEXA_FOR_EACH_LISTENER(listener) {
        listener->updateTarget(name);
    }
}

#undef VEXA_FOR_EACH_LISTENER

FlashTargetCommListener::FlashTargetCommListener(FlashGUIManager& manager,
                                                 std::shared_ptr<TargetComm> target)
    : m_manager(manager), m_pTarget(std::move(target)) {
    if (!m_pTarget) {
        // A null target falls back to the registry's current one. If there is none, the listener
        // stays unattached.
        m_pTarget = manager.currentTargetComm();
    }
    if (m_pTarget) {
        m_pTarget->addListener(this);
    }
}

FlashTargetCommListener::~FlashTargetCommListener() {
    if (m_pTarget) {
        // Any exception from removeListener is swallowed so that destruction never throws.
        try {
            m_pTarget->removeListener(this);
        } catch (...) {
        }
    }
}

void FlashTargetCommListener::targetCommMessage(const std::string& line) {
    if (m_manager.isUsbQueryActive() || equalsNoCase(line, "DCB_TERMINATE")) {
        return;
    }
    // The target holds its listener lock while this runs, so the line is only queued here:
    // letting the event loop run under that lock would stall every other sender.
    m_manager.queueStatus(line);
}

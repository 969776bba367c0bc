#pragma once

#include <string>

class FlashData;
class IFlashGUIRegistryListener;

// The flash controller as the panes of the flash and target windows and the target tree
// reach it: the registry every pane joins and the target commands of the tree's menu. The
// controller registers itself when it is made and withdraws when it goes.
class IPaneHost {
public:
    virtual ~IPaneHost() = default;

    virtual bool registerListener(IFlashGUIRegistryListener* listener) = 0;
    virtual bool unregisterListener(IFlashGUIRegistryListener* listener) = 0;
    // The target tree's menu.
    virtual bool newTargetRequest() = 0;
    virtual void saveTargetRequest() = 0;
    virtual void manageTargetsRequest() = 0;
};

void setPaneHost(IPaneHost* host);
// Null when no controller is registered.
IPaneHost* paneHost();

// What every pane of the flash and target windows implements. A pane is registered with the
// controller from the construction of this part to its destruction.
class IFlashGUIRegistryListener {
public:
    IFlashGUIRegistryListener();
    virtual ~IFlashGUIRegistryListener();
    IFlashGUIRegistryListener(const IFlashGUIRegistryListener&) = delete;
    IFlashGUIRegistryListener& operator=(const IFlashGUIRegistryListener&) = delete;

    // Shows the flash data.
    virtual bool updateWindow(FlashData*) { return true; }
    // Stores the pane's entries; false when one is invalid.
    virtual bool updateData(FlashData*) { return true; }
    virtual bool updateFileData(FlashData*) { return true; }
    // Stores into the current target, or into the new-target document while one is made.
    virtual bool updateTargetData() { return true; }
    virtual void updateFileChanges(FlashData*) {}
    virtual void updateSettingsChanges(FlashData*) {}
    virtual void updateSerialChanges(FlashData*) {}
    virtual void updateTarget(const std::string&) {}
};

#pragma once

#include "driverif/ITargetCommListener.h"
#include "gui/target/PaneHost.h"

#include <memory>
#include <set>
#include <string>

class FlashData;
class FlashGUIManager;
class TargetComm;

// The registered panes, by address. Broadcasts call every pane; collections call every
// pane even after one answered false and answer the AND.
class FlashGUIRegistry {
public:
    FlashGUIRegistry() = default;
    virtual ~FlashGUIRegistry();
    FlashGUIRegistry(const FlashGUIRegistry&) = delete;
    FlashGUIRegistry& operator=(const FlashGUIRegistry&) = delete;

    bool add(IFlashGUIRegistryListener* listener);
    bool remove(IFlashGUIRegistryListener* listener);
    bool contains(IFlashGUIRegistryListener* listener) const;
    std::size_t size() const { return m_listeners.size(); }

    void updateWindow(FlashData* data);
    bool updateData(FlashData* data);
    bool updateFileData(FlashData* data);
    bool updateTargetData();
    virtual void updateFileChanges(FlashData* data);
    virtual void updateSettingsChanges(FlashData* data);
    virtual void updateSerialChanges(FlashData* data);
    virtual void updateTarget(const std::string& name);

private:
    std::set<IFlashGUIRegistryListener*> m_listeners;
};

// Turns the message lines of one target (and of its driver, on the driver's threads) into
// status lines of the controller. Holds the target, so a target the registry drops stays
// valid until the controller binds the listener elsewhere.
class FlashTargetCommListener : public ITargetCommListener {
public:
    // Null: the registry's current target, when there is one.
    FlashTargetCommListener(FlashGUIManager& manager, std::shared_ptr<TargetComm> target);
    ~FlashTargetCommListener() override;
    FlashTargetCommListener(const FlashTargetCommListener&) = delete;
    FlashTargetCommListener& operator=(const FlashTargetCommListener&) = delete;

    void targetCommMessage(const std::string& line) override;
    TargetComm* target() const { return m_pTarget.get(); }

private:
    FlashGUIManager& m_manager;
    std::shared_ptr<TargetComm> m_pTarget;
};

#pragma once

#include "gui/target/PaneHost.h"

#include <algorithm>
#include <string>
#include <vector>

// The controller as the panes and the target tree reach it: the panes made while it is
// registered join it, a broadcast reaches them in the order they joined, and the tree's
// commands are recorded. Registers itself for its lifetime.
class FakePaneHost : public IPaneHost {
public:
    FakePaneHost() { setPaneHost(this); }
    ~FakePaneHost() override { setPaneHost(nullptr); }

    bool registerListener(IFlashGUIRegistryListener* listener) override {
        listeners.push_back(listener);
        return true;
    }
    bool unregisterListener(IFlashGUIRegistryListener* listener) override {
        const auto found = std::find(listeners.begin(), listeners.end(), listener);
        if (found == listeners.end())
            return false;
        listeners.erase(found);
        return true;
    }
    bool newTargetRequest() override {
        requests.push_back("new");
        return true;
    }
    void saveTargetRequest() override { requests.push_back("save"); }
    void manageTargetsRequest() override { requests.push_back("manage"); }

    // The controller's broadcast of the current target's name.
    void updateTarget(const std::string& name) {
        for (IFlashGUIRegistryListener* listener : listeners)
            listener->updateTarget(name);
    }

    std::vector<IFlashGUIRegistryListener*> listeners;
    std::vector<std::string> requests;
};

#pragma once

#include "gui/flash/FlashGUIRegistry.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/ToolPanes.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Takes part in the controller's collections and target broadcasts for a pane that stores
// into the target but is no registry listener itself. Lives as a child of the pane, so it
// leaves the registry with it.
template <class Pane> class TargetPaneListener : public QObject, public IFlashGUIRegistryListener {
public:
    explicit TargetPaneListener(Pane* pane) : QObject(pane), m_pane(pane) {}

    bool updateTargetData() override {
        if constexpr (requires(Pane & p) { p.updateTargetData(); }) {
            return m_pane == nullptr || m_pane->updateTargetData();
        } else {
            return true;
        }
    }
    void updateTarget(const std::string& name) override {
        if constexpr (requires(Pane & p) { p.updateTarget(name); }) {
            if (m_pane != nullptr) {
                m_pane->updateTarget(name);
            }
        }
    }

private:
    QPointer<Pane> m_pane;
};

// Makes the panes of a pane stack by page key.
class PaneFactory {
public:
    using Maker = std::function<ToolBox*(QWidget* parent)>;

    // Replaces what the key made before.
    void add(int key, Maker make) { m_makers[key] = std::move(make); }

    // A pane of the class; one that stores into the target without being a registry
    // listener gets a listener of its own, so every collection reaches it.
    template <class Pane> void add(int key) {
        add(key, [](QWidget* parent) -> ToolBox* {
            auto* pane = new Pane(parent);
            if constexpr (!std::is_base_of_v<IFlashGUIRegistryListener, Pane> &&
                          requires(Pane & p) { p.updateTargetData(); }) {
                new TargetPaneListener<Pane>(pane);
            }
            return pane;
        });
    }

    bool contains(int key) const { return m_makers.count(key) != 0; }
    // Null for a key without a maker.
    ToolBox* make(int key, QWidget* parent) const {
        auto found = m_makers.find(key);
        return found == m_makers.end() ? nullptr : found->second(parent);
    }

private:
    std::map<int, Maker> m_makers;
};

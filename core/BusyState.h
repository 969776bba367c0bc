#pragma once

#include "core/Singleton.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

// Names of the states that activities announce. Any other text is a valid state too.
namespace BusyStateName {
inline constexpr const char* Building = "building";
inline constexpr const char* Debugging = "debugging";
inline constexpr const char* TargetRunning = "target running";
inline constexpr const char* CommandsRunning = "commands running";
inline constexpr const char* Programming = "programming";
inline constexpr const char* UpdatingDependencies = "updating dependencies";
} // namespace BusyStateName

class IBusyStateListener {
public:
    virtual void onBusyStateChanged(const std::string& name, bool active) = 0;
    virtual ~IBusyStateListener() = default;
};

class BusyState;

// Counts, per state name, the activities that are in it and tells the listeners when a
// state begins (count 0 -> 1) and ends (1 -> 0). Notification runs on the thread that
// entered or left the state, with the registry's operations lock held; a listener may
// call the registry again from inside it.
class BusyStateRegistry : public ki::SingletonBase<BusyStateRegistry> {
public:
    void enter(const std::string& name);
    void leave(const std::string& name);

    // Each holds one registry reference for the length of the call.
    static bool isActive(const std::string& name);
    static BusyState makeBusyState(const std::string& name);

    bool addListener(IBusyStateListener* listener);
    bool removeListener(IBusyStateListener* listener);

private:
    friend class ki::SingletonBase<BusyStateRegistry>;
    BusyStateRegistry() = default;
    ~BusyStateRegistry() = default;

    void notify(const std::string& name, bool active);

    std::map<std::string, int32_t> m_counts;
    std::set<IBusyStateListener*> m_listeners;
};

// Holds one count of its state for its lifetime. A copy holds one more.
class BusyState {
public:
    explicit BusyState(const std::string& name);
    BusyState(const BusyState& other);
    BusyState& operator=(const BusyState&) = delete;
    ~BusyState();

private:
    std::string m_name;
};

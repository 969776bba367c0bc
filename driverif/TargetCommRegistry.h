#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class TargetComm;

// Told, on the caller's thread, when the current target changes and when a target is added
// or removed.
class ITargetCommRegistryListener {
public:
    virtual ~ITargetCommRegistryListener() = default;
    virtual void defaultTargetChanged(const std::string& oldName, const std::string& newName) = 0;
    virtual void targetAdded(const std::string& name) = 0;
    virtual void targetRemoved(const std::string& name) = 0;
};

// Every target of the installation's targets folder by name (compared ignoring case), each
// loaded from its file when first asked for, and the name of the current target.
//
// Targets are shared: an object handed out stays valid while the caller holds it. A rescan
// of the folder adds and drops names but keeps the loaded targets, unsaved settings and all,
// so callers may keep a target across it. A target that the registry discards (deleted,
// gone from the folder, reloaded) loses its listeners, so none of them is called later
// through an object that lives on in some holder.
class TargetCommRegistry {
public:
    TargetCommRegistry();
    virtual ~TargetCommRegistry();
    TargetCommRegistry(const TargetCommRegistry&) = delete;
    TargetCommRegistry& operator=(const TargetCommRegistry&) = delete;

    // Reads the names in the targets folder; false (nothing changed) when it cannot be listed.
    bool scanTargets();
    // Discards every target, telling the listeners of each loaded one.
    void clear();

    bool hasTarget(const std::string& name) const;
    // The target, loaded when needed (reload: read its file again). Null for an unknown name
    // or a file that does not load.
    std::shared_ptr<TargetComm> getTarget(const std::string& name, bool reload = false);
    // Null when there is no current target.
    std::shared_ptr<TargetComm> defaultTarget();
    const std::string& defaultTargetName() const { return m_defaultName; }
    // Rescans the folder, then appends every name in order (the list is not cleared).
    bool targetNames(std::vector<std::string>& names);
    // Records a name whose file is being written; false when known or not a valid name.
    bool addTargetName(const std::string& name);
    // The target's file was written anew under exactly this name: a known target is read
    // again, and one stored under another letter case loses its old file and takes this
    // spelling (the current target too); an unknown name is added. False when the new
    // file does not load.
    bool targetRewritten(const std::string& name);
    // An empty name clears the current target; false for an unknown name.
    bool setDefaultTarget(const std::string& name);
    // Forgets the target and removes its file; false when the name is unknown or the file
    // could not be removed ("Error deleting file: <reason>" on standard error).
    bool deleteTarget(const std::string& name);
    // The target loads and its family and CPU are these (ignoring case).
    bool targetMatches(const std::string& name, const std::string& family, const std::string& cpu);

    bool addListener(ITargetCommRegistryListener* listener);
    bool removeListener(ITargetCommRegistryListener* listener);

private:
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using TargetMap = std::map<std::string, std::shared_ptr<TargetComm>, NoCaseLess>;

    void discard(std::shared_ptr<TargetComm>& target);
    void tellDefaultChanged(const std::string& oldName, const std::string& newName);
    void tellAdded(const std::string& name);
    void tellRemoved(const std::string& name);

    TargetMap m_targets;
    std::string m_defaultName;
    std::vector<ITargetCommRegistryListener*> m_listeners;
};

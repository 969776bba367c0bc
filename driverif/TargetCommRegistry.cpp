/*
 * Keeps the names found in the installation's targets folder, each paired with a TargetComm that
 * is loaded on first request, plus the name of the current target. scanTargets reconciles the map
 * with the folder and getTarget creates or reloads objects. deleteTarget, targetRewritten, clear
 * and scanTargets remove entries through discard. Registry listeners are told through tellEach on
 * the calling thread; since a listener may call back into the registry, code that tells and then
 * touches an entry looks it up again.
 */
#include "driverif/TargetCommRegistry.h"

#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "target/TargetFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

// The unsigned char cast keeps tolower defined for bytes above 127; "Abc" and "aBC" are
// equivalent, so they share one map key.
bool TargetCommRegistry::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

TargetCommRegistry::TargetCommRegistry() {
    scanTargets();
}

TargetCommRegistry::~TargetCommRegistry() {
    clear();
}

bool TargetCommRegistry::scanTargets() {
    std::error_code ec;
    // A folder that cannot be opened or iterated returns false before the map is touched, so
    // earlier names remain.
    std::filesystem::directory_iterator it(getInstallDir(Targets), ec);
    if (ec) {
        return false;
    }
    std::vector<std::string> found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return false;
        }
        std::error_code typeEc;
        if (it->is_directory(typeEc)) {
            continue;
        }
        const std::string file = it->path().filename().string();
        // Hidden files include the temporary file of a save in progress.
        if (file.empty() || file[0] == '.') {
            continue;
        }
        // rfind takes the last occurrence of the extension; a file without it keeps its full name
        // as the target name.
        const std::size_t extension = file.rfind(targetfile::kExtension);
        const std::string name = extension == std::string::npos ? file : file.substr(0, extension);
        if (TargetComm::isValidName(name)) {
            found.push_back(name);
        }
    }

    // Names whose file has gone are dropped; loaded targets of the names that remain are kept.
    const std::set<std::string, NoCaseLess> present(found.begin(), found.end());
    std::vector<std::string> gone;
    for (const auto& entry : m_targets) {
        // The set ignores case, so a file renamed only in case keeps its loaded entry under the
        // old spelling.
        if (present.count(entry.first) == 0) {
            gone.push_back(entry.first);
        }
    }
    for (const std::string& name : gone) {
        auto entry = m_targets.find(name);
        // Only loaded targets are announced; the entry is found again because a listener may have
        // changed the map.
        if (entry != m_targets.end() && entry->second) {
            tellRemoved(name);
            entry = m_targets.find(name);
        }
        if (entry != m_targets.end()) {
            discard(entry->second);
            m_targets.erase(entry);
        }
    }

    for (const std::string& name : found) {
        // emplace leaves an existing entry, its spelling and its loaded object untouched; the
        // first name found becomes current when none is set.
        m_targets.emplace(name, nullptr);
        if (m_defaultName.empty()) {
            setDefaultTarget(name);
        }
    }
    return true;
}

void TargetCommRegistry::clear() {
    std::vector<std::string> loaded;
    for (const auto& entry : m_targets) {
        if (entry.second) {
            loaded.push_back(entry.first);
        }
    }
    // Names are copied first so listeners altering the map cannot break the loop; the final pass
    // discards every entry still present.
    for (const std::string& name : loaded) {
        tellRemoved(name);
        auto entry = m_targets.find(name);
        if (entry != m_targets.end()) {
            discard(entry->second);
        }
    }
    for (auto& entry : m_targets) {
        discard(entry.second);
    }
    m_targets.clear();
}

bool TargetCommRegistry::hasTarget(const std::string& name) const {
    return m_targets.count(name) != 0;
}

std::shared_ptr<TargetComm> TargetCommRegistry::getTarget(const std::string& name, bool reload) {
    auto entry = m_targets.find(name);
    if (entry == m_targets.end()) {
        return nullptr;
    }
    // The file is named as the folder listed it, whatever the case of the caller's text.
    const std::string stored = entry->first;
    if (!entry->second) {
        auto target = std::make_shared<TargetComm>(stored);
        if (!target->isValid() && !reload) {
            return nullptr;
        }
        entry->second = std::move(target);
    } else if (reload) {
        discard(entry->second);
        auto target = std::make_shared<TargetComm>(stored);
        if (!target->isValid()) {
            return nullptr;
        }
        entry->second = std::move(target);
    }
    std::shared_ptr<TargetComm> result = entry->second;
    // Getting any target makes it current when no target is current.
    if (m_defaultName.empty()) {
        setDefaultTarget(stored);
    }
    return result;
}

std::shared_ptr<TargetComm> TargetCommRegistry::defaultTarget() {
    if (m_defaultName.empty()) {
        return nullptr;
    }
    return getTarget(m_defaultName);
}

bool TargetCommRegistry::targetNames(std::vector<std::string>& names) {
    scanTargets();
    for (const auto& entry : m_targets) {
        names.push_back(entry.first);
    }
    return true;
}

bool TargetCommRegistry::addTargetName(const std::string& name) {
    if (!TargetComm::isValidName(name) || hasTarget(name)) {
        return false;
    }
    m_targets.emplace(name, nullptr);
    tellAdded(name);
    return true;
}

bool TargetCommRegistry::targetRewritten(const std::string& name) {
    auto entry = m_targets.find(name);
    if (entry == m_targets.end()) {
        return addTargetName(name);
    }
    const std::string stored = entry->first;
    if (stored == name) {
        return getTarget(name, true) != nullptr;
    }
    // The same target under another spelling: the file just written replaces the stored
    // one, so one file remains and the target takes the new spelling.
    const std::string oldPath = TargetComm::filePath(stored);
    std::error_code ec;
    // equivalent compares the actual files, so where both spellings name the one file just written
    // nothing is removed; on error it yields false and the old path is removed.
    if (!std::filesystem::equivalent(oldPath, TargetComm::filePath(name), ec)) {
        std::filesystem::remove(oldPath, ec);
    }
    discard(entry->second);
    m_targets.erase(entry);
    m_targets.emplace(name, nullptr);
    // The current name moves to the new spelling before loading, and listeners are told afterwards
    // even when the load fails.
    const bool current = m_defaultName == stored;
    if (current) {
        m_defaultName = name;
    }
    const bool loaded = getTarget(name, true) != nullptr;
    if (current) {
        tellDefaultChanged(stored, name);
    }
    return loaded;
}

bool TargetCommRegistry::setDefaultTarget(const std::string& name) {
    // Exact-case comparison: a name differing only in case goes on, takes the stored spelling,
    // equals the current name and tells nobody.
    if (name == m_defaultName) {
        return true;
    }
    std::string newName;
    if (!name.empty()) {
        const auto entry = m_targets.find(name);
        if (entry == m_targets.end()) {
            return false;
        }
        newName = entry->first;
    }
    const std::string oldName = m_defaultName;
    m_defaultName = newName;
    if (oldName != newName) {
        tellDefaultChanged(oldName, newName);
    }
    return true;
}

bool TargetCommRegistry::deleteTarget(const std::string& name) {
    bool removed = false;
    std::string deleted = name;
    auto entry = m_targets.find(name);
    if (entry != m_targets.end()) {
        deleted = entry->first;
        // Told while the target is still there, so that listeners can let go of it.
        tellRemoved(deleted);
        const std::string path = TargetComm::filePath(deleted);
        // The target is forgotten even when its file cannot be removed.
        removed = std::remove(path.c_str()) == 0;
        if (!removed) {
            std::perror("Error deleting file");
        }
        entry = m_targets.find(deleted);
        if (entry != m_targets.end()) {
            discard(entry->second);
            m_targets.erase(entry);
        }
    }
    // Checked even for an unknown name; when the current target was deleted, the first remaining
    // name in map order becomes current, or none.
    if (!m_defaultName.empty() && equalsNoCase(deleted, m_defaultName)) {
        setDefaultTarget(m_targets.empty() ? std::string() : m_targets.begin()->first);
    }
    return removed;
}

bool TargetCommRegistry::targetMatches(const std::string& name, const std::string& family,
                                       const std::string& cpu) {
    // May load the target and make it current; a missing key compares as an empty string.
    const std::shared_ptr<TargetComm> target = getTarget(name);
    if (!target) {
        return false;
    }
    std::string targetFamily;
    std::string targetCpu;
    target->getString(targetFamily, targetfile::kCpuFamily);
    target->getString(targetCpu, targetfile::kCpu);
    return equalsNoCase(targetFamily, family) && equalsNoCase(targetCpu, cpu);
}

bool TargetCommRegistry::addListener(ITargetCommRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return true;
}

bool TargetCommRegistry::removeListener(ITargetCommRegistryListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
    return true;
}

// Dropping the target's listeners first keeps holders of the object from reaching them; reset
// releases only the registry's reference.
void TargetCommRegistry::discard(std::shared_ptr<TargetComm>& target) {
    if (target) {
        target->removeAllListeners();
        target.reset();
    }
}

namespace {

// Listeners may register or leave while they are told; one that has left is not told.
template <typename Call>
void tellEach(const std::vector<ITargetCommRegistryListener*>& listeners, Call call) {
    // The copy is walked while membership is checked on the live list, so a listener removed
    // during an earlier call is skipped and a newly added one is not told this time.
    const std::vector<ITargetCommRegistryListener*> snapshot = listeners;
    for (ITargetCommRegistryListener* listener : snapshot) {
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
            call(listener);
        }
    }
}

} // namespace

void TargetCommRegistry::tellDefaultChanged(const std::string& oldName,
                                            const std::string& newName) {
    tellEach(m_listeners,
             [&](ITargetCommRegistryListener* l) { l->defaultTargetChanged(oldName, newName); });
}

void TargetCommRegistry::tellAdded(const std::string& name) {
    tellEach(m_listeners, [&](ITargetCommRegistryListener* l) { l->targetAdded(name); });
}

void TargetCommRegistry::tellRemoved(const std::string& name) {
    tellEach(m_listeners, [&](ITargetCommRegistryListener* l) { l->targetRemoved(name); });
}

/*
 * Reads on/off support switches from the support section of target.ini in the config install
 * directory and answers lookups on them without regard to case. Loading happens on the first
 * lookup. A global pointer set by the constructor lets the free function isEnabled reach the
 * manager.
 */
#include "core/SupportSwitchMgr.h"

#include "core/InstallDir.h"
#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<SupportSwitchMgr*> g_liveManager{nullptr};

} // namespace

SupportSwitchMgr::SupportSwitchMgr() {
    // The destructor clears this pointer again, which makes isEnabled stop using the manager.
    g_liveManager = this;
}

SupportSwitchMgr::~SupportSwitchMgr() {
    g_liveManager = nullptr;
}

void SupportSwitchMgr::load() {
    // Clearing first means a reload holds only the keys currently in the file.
    m_switches.clear();
    const IniFile ini(getInstallDir(Config), "target.ini");
    std::vector<std::string> keys;
    ini.getKeyNames(kSupportSwitchSection, keys);
    for (std::string key : keys) {
        // Only the value 1 switches a key on; 0, 2 or a missing value leave it off.
        const bool on = ini.getInt(kSupportSwitchSection, key, 0) == 1;
        // Keys equal but for case name one switch; the first in the file counts.
        m_switches.emplace(toUpper(key), on);
    }
    m_loaded = true;
}

bool SupportSwitchMgr::lookup(const std::string& name, bool def) {
    // The file is read at most once, on the first lookup, unless load is called again.
    if (!m_loaded) {
        load();
    }
    std::string upper = name;
    toUpper(upper);
    auto it = m_switches.find(upper);
    return it == m_switches.end() ? def : it->second;
}

bool isEnabled(const std::string& name, bool def) {
    SupportSwitchMgr* manager = g_liveManager;
    return manager != nullptr && manager->lookup(name, def);
}

/*
 * Keeps the user's preferences in one table, kSettings, which pairs each registry value name with
 * a pointer to the AppOptions member that holds it and where that member's default comes from.
 * Load and save both walk this table, so an entry added there is read and written with no other
 * change. The constructor first lets target.ini replace the process-wide flash-frequency default
 * and then loads, so APP_FlashFrequency starts from the installation's default. The destructor
 * writes every entry back under the current user's settings key.
 */
#include "appcore/AppOptions.h"

#include "core/InstallDir.h"
#include "core/RegistryKey.h"
#include "core/shared/IniFile.h"
#include "target/TargetDescription.h"

#include <mutex>

// The emulator's factory address on the local network; a build may name another.
#ifndef VEXA_NUBO2_DEFAULT_IP
#define VEXA_NUBO2_DEFAULT_IP "192.168.1.40"
#endif

namespace {

const char* const kSettingsSubkey = "Ide\\Settings";
const char* const kDefaultNubo2IpAddress = VEXA_NUBO2_DEFAULT_IP;
const char* const kDefaultNubo2TcpPort = "4040";

// This says where a string setting's default comes from. None yields an empty string in defaultOf,
// and no entry of kSettings uses it.
enum class StringDefault { None, Nubo2IpAddress, Nubo2TcpPort, FlashFrequency };

// One stored member: a bool (with its default) or a string (with where its default
// comes from).
struct Setting {
    const char* name;
    bool AppOptions::*flag;
    bool flagDefault;
    std::string AppOptions::*text;
    StringDefault textDefault;
};

// Each helper fills exactly one of the two member pointers and leaves the other null; load and
// save tell a flag entry from a text entry by which pointer is set.
constexpr Setting flag(const char* name, bool AppOptions::*member, bool def) {
    return {name, member, def, nullptr, StringDefault::None};
}

constexpr Setting text(const char* name, std::string AppOptions::*member, StringDefault def) {
    return {name, nullptr, false, member, def};
}

// In the order they are written.
const Setting kSettings[] = {
    flag("AutoSave", &AppOptions::AutoSave, true),
    flag("LoadLastProject", &AppOptions::LoadLastProject, false),
    flag("APP_SaveWorkspace", &AppOptions::APP_SaveWorkspace, true),
    flag("APP_SaveProjectOnDebug", &AppOptions::APP_SaveProjectOnDebug, true),
    flag("APP_ResetToMain", &AppOptions::APP_ResetToMain, true),
    flag("APP_LoadDebugInfoOnConnect", &AppOptions::APP_LoadDebugInfoOnConnect, true),
    flag("APP_SetQmvFreqOnDebugStart", &AppOptions::APP_SetQmvFreqOnDebugStart, true),
    flag("APP_ActivateBpsOnConnect", &AppOptions::APP_ActivateBpsOnConnect, true),
    flag("APP_ShowDataTip", &AppOptions::APP_ShowDataTip, true),
    flag("APP_HexadecimalDisplay", &AppOptions::APP_HexadecimalDisplay, true),
    flag("APP_WorkbookMode", &AppOptions::APP_WorkbookMode, false),
    text("APP_Nubo2IpAddress", &AppOptions::APP_Nubo2IpAddress, StringDefault::Nubo2IpAddress),
    text("APP_Nubo2TcpPort", &AppOptions::APP_Nubo2TcpPort, StringDefault::Nubo2TcpPort),
    text("APP_FlashFrequency", &AppOptions::APP_FlashFrequency, StringDefault::FlashFrequency),
    flag("ShowFullPathInTitle", &AppOptions::ShowFullPathInTitle, false),
    flag("AutoReload", &AppOptions::AutoReload, false),
    flag("DISASM_SourceAnnotaion", &AppOptions::DISASM_SourceAnnotaion, true),
    flag("DISASM_SourceLineNumbers", &AppOptions::DISASM_SourceLineNumbers, false),
    flag("FLASH_CloseWhenComplete", &AppOptions::FLASH_CloseWhenComplete, false),
    flag("FLASH_EraseBeforeBurn", &AppOptions::FLASH_EraseBeforeBurn, true),
    flag("FLASH_EraseInfoPage", &AppOptions::FLASH_EraseInfoPage, false),
    flag("FLASH_IncludeSerial", &AppOptions::FLASH_IncludeSerial, false),
};

// Guards g_flashFrequency, which every AppOptions of the process shares and which
// readInstallationFlashFrequency may change after other objects were made.
std::mutex g_flashFrequencyMutex;
const char* const kBuiltInFlashFrequency = "18.432";
std::string g_flashFrequency = kBuiltInFlashFrequency;

// An installation may name its own default in target.ini; once read, it serves every
// later settings object of the run too.
void readInstallationFlashFrequency() {
    const std::string current = AppOptions::defaultFlashFrequency();
    std::string read;
    // The current default is passed as the fallback, so when target.ini names no DefaultFrequency
    // the read value equals it and nothing is written.
    IniFile(getInstallDir(Config), "target.ini")
        .getString("Flash", "DefaultFrequency", current, read);
    if (read != current) {
        std::lock_guard<std::mutex> lock(g_flashFrequencyMutex);
        g_flashFrequency = read;
    }
}

std::string defaultOf(StringDefault def) {
    switch (def) {
    case StringDefault::Nubo2IpAddress:
        return kDefaultNubo2IpAddress;
    case StringDefault::Nubo2TcpPort:
        return kDefaultNubo2TcpPort;
    case StringDefault::FlashFrequency:
        // Read under the lock when loading, so it gives whatever target.ini set in this or an
        // earlier constructor.
        return AppOptions::defaultFlashFrequency();
    case StringDefault::None:
        break;
    }
    return std::string();
}

} // namespace

AppOptions::AppOptions() {
    readInstallationFlashFrequency();
    load();
}

AppOptions::~AppOptions() {
    save();
}

std::string AppOptions::settingsKeyPath() {
    // The subkey is appended as it stands, with no separator added between the root and it.
    return TargetDescription::registryRoot() + kSettingsSubkey;
}

std::string AppOptions::defaultFlashFrequency() {
    std::lock_guard<std::mutex> lock(g_flashFrequencyMutex);
    return g_flashFrequency;
}

void AppOptions::resetDefaultFlashFrequencyForTesting() {
    std::lock_guard<std::mutex> lock(g_flashFrequencyMutex);
    g_flashFrequency = kBuiltInFlashFrequency;
}

void AppOptions::load() {
    // Created here, so the key exists from the first run on.
    const RegistryKey key(RegistryKey::CurrentUser, settingsKeyPath(), true);
    for (const Setting& setting : kSettings) {
        if (setting.flag != nullptr) {
            // The value starts at 1 or 0 from the default, and the member is true only when it
            // ends as exactly 1, so a stored 2 or -1 gives false.
            int value = setting.flagDefault ? 1 : 0;
            key.getItemValue(setting.name, value);
            this->*setting.flag = value == 1;
        }
    }
    // Strings are read in a second pass, after every flag. Each member is first set to its
    // default, which is the value handed to getItemValue.
    for (const Setting& setting : kSettings) {
        if (setting.text != nullptr) {
            std::string& member = this->*setting.text;
            member = defaultOf(setting.textDefault);
            key.getItemValue(setting.name, member);
        }
    }
}

void AppOptions::save() const {
    RegistryKey key(RegistryKey::CurrentUser, settingsKeyPath(), true);
    for (const Setting& setting : kSettings) {
        if (setting.flag != nullptr) {
            // Bools go out as 1 or 0. An entry with no flag pointer is a text entry, so its string
            // member is written instead.
            key.setItemValue(setting.name, this->*setting.flag ? 1 : 0);
        } else {
            key.setItemValue(setting.name, this->*setting.text);
        }
    }
}

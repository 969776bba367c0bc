#pragma once

#include <string>

// The user's application preferences. Loaded from the current user's registry key
// <registry root of the CPU description>Ide\Settings when made and saved back when
// destroyed; in between the windows read and change the members directly and nothing is
// written. Each member is named by the registry value that stores it. A bool is stored
// as a 32-bit number and reads as true only when that number is 1.
class AppOptions {
public:
    AppOptions();
    virtual ~AppOptions();
    AppOptions(const AppOptions&) = delete;
    AppOptions& operator=(const AppOptions&) = delete;

    // The settings key below the current user's hive.
    static std::string settingsKeyPath();
    // The flash-frequency default: "18.432" until an installation names another.
    static std::string defaultFlashFrequency();
    // Test seam: back to "18.432", as at the start of a run.
    static void resetDefaultFlashFrequencyForTesting();

    bool AutoSave = true;
    bool LoadLastProject = false;
    bool APP_SaveWorkspace = true;
    bool APP_SaveProjectOnDebug = true;
    bool APP_ResetToMain = true;
    bool APP_LoadDebugInfoOnConnect = true;
    bool APP_SetQmvFreqOnDebugStart = true;
    bool APP_ActivateBpsOnConnect = true;
    bool APP_ShowDataTip = true;
    bool APP_HexadecimalDisplay = true;
    bool APP_WorkbookMode = false;
    std::string APP_Nubo2IpAddress;
    std::string APP_Nubo2TcpPort;
    std::string APP_FlashFrequency;
    bool ShowFullPathInTitle = false;
    bool AutoReload = false;
    bool DISASM_SourceAnnotaion = true;
    bool DISASM_SourceLineNumbers = false;
    bool FLASH_CloseWhenComplete = false;
    bool FLASH_EraseBeforeBurn = true;
    bool FLASH_EraseInfoPage = false;
    bool FLASH_IncludeSerial = false;

private:
    void load();
    void save() const;
};

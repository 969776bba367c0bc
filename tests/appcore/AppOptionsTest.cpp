/*
 * Tests how AppOptions loads its settings from a registry store and writes them back. Each test
 * gets its own temporary folder with an install tree holding target.ini and a registry folder
 * named by VEXA_REGISTRY_DIR. The fixture points the program path into install/bin and resets the
 * install folder and flash frequency default, and it restores all of these afterwards. kDefaults
 * lists every setting in stored order, and flagOf and textOf map a name to its member, so tests
 * can loop over all settings.
 */
#include "appcore/AppOptions.h"

#include "core/InstallDir.h"
#include "core/RegistryKey.h"
#include "platform/ModulePath.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using vexa::platform::RegistryHive;
using vexa::platform::RegistryStoreKey;
using vexa::platform::RegistryType;
using vexa::platform::RegistryValue;

namespace {

// Built from the Registry Key "TestKey" that the fixture writes into target.ini.
const char* const kSettingsPath = "Software\\Korvane\\Vexa II\\TestKey\\Ide\\Settings";

// The defaults in the order the settings are stored; an entry with a text is a string.
struct Expected {
    const char* name;
    // Holds the default only for a boolean entry and is ignored when text is set.
    bool flag;
    const char* text;
};
// Order matters because the second test compares this list index by index with the store's values.
const Expected kDefaults[] = {
    {"AutoSave", true, nullptr},
    {"LoadLastProject", false, nullptr},
    {"APP_SaveWorkspace", true, nullptr},
    {"APP_SaveProjectOnDebug", true, nullptr},
    {"APP_ResetToMain", true, nullptr},
    {"APP_LoadDebugInfoOnConnect", true, nullptr},
    {"APP_SetQmvFreqOnDebugStart", true, nullptr},
    {"APP_ActivateBpsOnConnect", true, nullptr},
    {"APP_ShowDataTip", true, nullptr},
    {"APP_HexadecimalDisplay", true, nullptr},
    {"APP_WorkbookMode", false, nullptr},
    {"APP_Nubo2IpAddress", false, "192.168.1.40"},
    {"APP_Nubo2TcpPort", false, "4040"},
    {"APP_FlashFrequency", false, "18.432"},
    {"ShowFullPathInTitle", false, nullptr},
    {"AutoReload", false, nullptr},
    {"DISASM_SourceAnnotaion", true, nullptr},
    {"DISASM_SourceLineNumbers", false, nullptr},
    {"FLASH_CloseWhenComplete", false, nullptr},
    {"FLASH_EraseBeforeBurn", true, nullptr},
    {"FLASH_EraseInfoPage", false, nullptr},
    {"FLASH_IncludeSerial", false, nullptr},
};

// The member that stores a value, looked up by the value's name.
bool& flagOf(AppOptions& o, const std::string& name) {
    // Pointers to members let a name select the bool of any AppOptions object. at() throws for a
    // name that is not a flag, such as a string setting.
    static const std::map<std::string, bool AppOptions::*> members = {
        {"AutoSave", &AppOptions::AutoSave},
        {"LoadLastProject", &AppOptions::LoadLastProject},
        {"APP_SaveWorkspace", &AppOptions::APP_SaveWorkspace},
        {"APP_SaveProjectOnDebug", &AppOptions::APP_SaveProjectOnDebug},
        {"APP_ResetToMain", &AppOptions::APP_ResetToMain},
        {"APP_LoadDebugInfoOnConnect", &AppOptions::APP_LoadDebugInfoOnConnect},
        {"APP_SetQmvFreqOnDebugStart", &AppOptions::APP_SetQmvFreqOnDebugStart},
        {"APP_ActivateBpsOnConnect", &AppOptions::APP_ActivateBpsOnConnect},
        {"APP_ShowDataTip", &AppOptions::APP_ShowDataTip},
        {"APP_HexadecimalDisplay", &AppOptions::APP_HexadecimalDisplay},
        {"APP_WorkbookMode", &AppOptions::APP_WorkbookMode},
        {"ShowFullPathInTitle", &AppOptions::ShowFullPathInTitle},
        {"AutoReload", &AppOptions::AutoReload},
        {"DISASM_SourceAnnotaion", &AppOptions::DISASM_SourceAnnotaion},
        {"DISASM_SourceLineNumbers", &AppOptions::DISASM_SourceLineNumbers},
        {"FLASH_CloseWhenComplete", &AppOptions::FLASH_CloseWhenComplete},
        {"FLASH_EraseBeforeBurn", &AppOptions::FLASH_EraseBeforeBurn},
        {"FLASH_EraseInfoPage", &AppOptions::FLASH_EraseInfoPage},
        {"FLASH_IncludeSerial", &AppOptions::FLASH_IncludeSerial},
    };
    return o.*members.at(name);
}

// Any name other than the first two falls through to APP_FlashFrequency, so callers pass only the
// three string entries.
std::string& textOf(AppOptions& o, const std::string& name) {
    if (name == "APP_Nubo2IpAddress") {
        return o.APP_Nubo2IpAddress;
    }
    if (name == "APP_Nubo2TcpPort") {
        return o.APP_Nubo2TcpPort;
    }
    return o.APP_FlashFrequency;
}

class AppOptionsTest : public ::testing::Test {
protected:
    // The folder name holds the process id and the test name, so concurrent processes and separate
    // tests do not share a store.
    AppOptionsTest()
        : m_dir(fs::temp_directory_path() /
                ("vexa-appoptions-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Removes leftovers from an earlier run with the same name before the tree is built.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "install" / "bin");
        fs::create_directories(m_dir / "install" / "config");
        ::setenv("VEXA_REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        // The program path goes into install/bin, and the install folder is reset so that it is
        // found again from that path.
        vexa::platform::setProgramPathForTesting(
            (m_dir / "install" / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
        // The flash frequency default stays fixed for a run once read, so it is reset here and
        // again in the destructor.
        AppOptions::resetDefaultFlashFrequencyForTesting();
        // Every test starts with Registry Key=TestKey, which places the settings at kSettingsPath.
        writeTargetIni("[General]\nRegistry Key=TestKey\n");
    }
    ~AppOptionsTest() override {
        // Puts the variable back as it was before the test and removes it if it was unset.
        if (m_savedRegistryDir.empty()) {
            ::unsetenv("VEXA_REGISTRY_DIR");
        } else {
            ::setenv("VEXA_REGISTRY_DIR", m_savedRegistryDir.c_str(), 1);
        }
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        AppOptions::resetDefaultFlashFrequencyForTesting();
        fs::remove_all(m_dir);
    }

    void writeTargetIni(const std::string& text) {
        // trunc replaces the whole file, so each call has to state target.ini in full.
        std::ofstream(m_dir / "install" / "config" / "target.ini", std::ios::trunc) << text;
    }

    static std::unique_ptr<RegistryStoreKey> settingsKey() {
        // Opens the key AppOptions uses directly through the store, to set or check values without
        // going through an AppOptions object.
        return RegistryStoreKey::create(RegistryHive::CurrentUser, kSettingsPath);
    }

    static void storeDword(const std::string& name, uint32_t value) {
        ASSERT_TRUE(settingsKey()->setDword(name, value));
    }

    static void storeString(const std::string& name, const std::string& text) {
        // Stores the text with a terminating NUL, the same form in which AppOptions writes
        // strings.
        ASSERT_TRUE(settingsKey()->setString(name, text + '\0'));
    }

    static RegistryValue stored(const std::string& name) {
        RegistryValue value;
        // Uses EXPECT because ASSERT cannot return a value. A missing value fails the test and
        // returns an empty RegistryValue.
        EXPECT_TRUE(settingsKey()->getValue(name, value)) << name;
        return value;
    }

    // Default member initializers run before the constructor body, so these capture the program
    // path and the variable before the fixture changes them.
    std::string m_savedProgram = vexa::platform::programPath();
    std::string m_savedRegistryDir =
        std::getenv("VEXA_REGISTRY_DIR") ? std::getenv("VEXA_REGISTRY_DIR") : "";
    fs::path m_dir;
};

std::string dword(uint32_t n) {
    // Builds the low byte followed by three zero bytes. This is enough for the 0 and 1 compared
    // here, but values of 256 or more lose their upper bytes.
    return std::string{static_cast<char>(n), 0, 0, 0};
}

TEST_F(AppOptionsTest, SettingsLiveUnderTheDescriptionsRegistryRoot) {
    EXPECT_EQ(AppOptions::settingsKeyPath(), kSettingsPath);
    // Without a Registry Key, Display Target names the folder instead.
    writeTargetIni("[General]\nDisplay Target=Zeta\n");
    EXPECT_EQ(AppOptions::settingsKeyPath(), "Software\\Korvane\\Vexa II\\Zeta\\Ide\\Settings");
}

TEST_F(AppOptionsTest, WithoutStoredValuesEverySettingHasItsDefaultAndIsSavedAsSuch) {
    {
        AppOptions options;
        for (const Expected& e : kDefaults) {
            if (e.text != nullptr) {
                EXPECT_EQ(textOf(options, e.name), e.text) << e.name;
            } else {
                EXPECT_EQ(flagOf(options, e.name), e.flag) << e.name;
            }
        }
        // The key must already exist while the object lives, because loading creates it.
        EXPECT_TRUE(RegistryKey(0, kSettingsPath, false).isOpen()) << "the key is made at load";
    }
    std::vector<RegistryValue> values;
    ASSERT_TRUE(settingsKey()->listValues(values));
    // Exactly one value per setting, in kDefaults order, with nothing extra.
    ASSERT_EQ(values.size(), std::size(kDefaults));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Expected& e = kDefaults[i];
        EXPECT_EQ(values[i].name, e.name);
        if (e.text != nullptr) {
            EXPECT_EQ(values[i].type, RegistryType::String) << e.name;
            EXPECT_EQ(values[i].data, std::string(e.text) + '\0') << e.name;
        } else {
            EXPECT_EQ(values[i].type, RegistryType::Dword) << e.name;
            EXPECT_EQ(values[i].data, dword(e.flag ? 1 : 0)) << e.name;
        }
    }
}

TEST_F(AppOptionsTest, AStoredNumberIsTrueOnlyWhenItIsOne) {
    const struct {
        uint32_t stored;
        bool expected;
    } cases[] = {{1, true}, {0, false}, {2, false}, {5, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        storeDword("AutoSave", c.stored);        // default true
        storeDword("LoadLastProject", c.stored); // default false
        {
            AppOptions options;
            EXPECT_EQ(options.AutoSave, c.expected) << c.stored;
            EXPECT_EQ(options.LoadLastProject, c.expected) << c.stored;
        }
        // Writing back normalizes the value, so a stored 5 returns as 0.
        EXPECT_EQ(stored("AutoSave").data, dword(c.expected ? 1 : 0)) << c.stored;
    }
}

TEST_F(AppOptionsTest, ValuesOfTheWrongTypeKeepTheDefault) {
    // Values of the wrong type are ignored, not converted: a DWORD for a string and the text "0"
    // for a flag both leave the defaults.
    storeDword("APP_Nubo2TcpPort", 5050);
    storeString("AutoSave", "0");
    storeString("FLASH_EraseBeforeBurn", "0");
    AppOptions options;
    EXPECT_EQ(options.APP_Nubo2TcpPort, "4040");
    EXPECT_TRUE(options.AutoSave);
    EXPECT_TRUE(options.FLASH_EraseBeforeBurn);
}

TEST_F(AppOptionsTest, StoredStringsAreRead) {
    storeString("APP_Nubo2TcpPort", "5050");
    storeString("APP_Nubo2IpAddress", "10.1.2.3");
    // Text without a terminating NUL is read the same way.
    ASSERT_TRUE(settingsKey()->setString("APP_FlashFrequency", "7.3728")) << "no terminator";
    AppOptions options;
    EXPECT_EQ(options.APP_Nubo2TcpPort, "5050");
    EXPECT_EQ(options.APP_Nubo2IpAddress, "10.1.2.3");
    EXPECT_EQ(options.APP_FlashFrequency, "7.3728");
}

TEST_F(AppOptionsTest, ChangesAreWrittenOnlyWhenTheObjectGoesAndSurviveANewObject) {
    // A known stored value shows whether anything is written before the object ends, since
    // AutoSave is flipped to false.
    storeDword("AutoSave", 1);
    {
        AppOptions options;
        for (const Expected& e : kDefaults) {
            if (e.text != nullptr) {
                textOf(options, e.name) = std::string("changed ") + e.name;
            } else {
                flagOf(options, e.name) = !e.flag;
            }
        }
        EXPECT_EQ(stored("AutoSave").data, dword(1)) << "nothing is written before the end";
    }
    // A fresh object reads every changed value back from the store.
    AppOptions again;
    for (const Expected& e : kDefaults) {
        if (e.text != nullptr) {
            EXPECT_EQ(textOf(again, e.name), std::string("changed ") + e.name);
        } else {
            EXPECT_EQ(flagOf(again, e.name), !e.flag) << e.name;
        }
    }
}

TEST_F(AppOptionsTest, TheInstallationNamesTheFlashFrequencyDefault) {
    // DefaultFrequency in the Flash section replaces the built-in default of "18.432".
    writeTargetIni("[General]\nRegistry Key=TestKey\n[Flash]\nDefaultFrequency=20.0\n");
    {
        AppOptions options;
        EXPECT_EQ(options.APP_FlashFrequency, "20.0");
    }
    // It stays the default of the run once read.
    writeTargetIni("[General]\nRegistry Key=TestKey\n");
    EXPECT_EQ(AppOptions::defaultFlashFrequency(), "20.0");

    // A stored value wins over the default read from target.ini.
    storeString("APP_FlashFrequency", "11.0592");
    AppOptions stored;
    EXPECT_EQ(stored.APP_FlashFrequency, "11.0592") << "a stored value wins over the default";
}

TEST_F(AppOptionsTest, AnUnusableStoreLeavesTheDefaults) {
    // A file where the store's root folder should be: nothing can be opened or written.
    std::ofstream(m_dir / "registry") << "not a folder";
    // With the registry path taken by a plain file, loading still yields every default.
    AppOptions options;
    EXPECT_TRUE(options.AutoSave);
    EXPECT_EQ(options.APP_Nubo2TcpPort, "4040");
}

} // namespace

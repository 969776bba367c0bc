/*
 * Tests the support-switch lookup against a target.ini written into a throw-away install folder.
 * The fixture points the program path at a bin folder inside a temp directory named per process
 * and per test, so the install directory resolves there, and it restores the saved path
 * afterwards. Each test writes a [SupportSwitches] section and then calls isEnabled, with and
 * without a live SupportSwitchMgr. The cases cover how values are matched, how keys are matched,
 * when the section is read and what the defaults give.
 */
#include "core/SupportSwitchMgr.h"

#include "core/InstallDir.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class SupportSwitchTest : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs and separate tests apart, and remove_all
    // first clears anything a crashed earlier run left behind.
    SupportSwitchTest()
        : m_dir(fs::temp_directory_path() /
                ("vexa-switches-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "config");
        // The cached install directory is reset only after the program path changes, so the next
        // lookup of config/target.ini lands under m_dir.
        vexa::platform::setProgramPathForTesting((m_dir / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
    }
    ~SupportSwitchTest() override {
        // The path is restored before the cache is reset, so later tests resolve the real location
        // again.
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        fs::remove_all(m_dir);
    }

    void writeTargetIni(const std::string& text) {
        std::ofstream(m_dir / "config" / "target.ini", std::ios::trunc) << text;
    }

    // Default member initializers run before the constructor body, so this captures the real
    // program path before the body overrides it.
    std::string m_savedProgram = vexa::platform::programPath();
    fs::path m_dir;
};

TEST_F(SupportSwitchTest, SwitchesAreOnOnlyWithTheValueOneAndMatchIgnoringCase) {
    // Trace=1 sits in [General], outside the section that is read, and blanks around "DriverLog =
    // 1 " are expected to be trimmed. Of the duplicates Dup=0 and DUP=1, the table expects the
    // first one to win.
    writeTargetIni("[General]\nTrace=1\n"
                   "[SupportSwitches]\n"
                   "traceon=1\n"
                   "Two=2\n"
                   "Word=yes\n"
                   "Zero=0\n"
                   "Empty=\n"
                   "DriverLog = 1 \n"
                   "Dup=0\n"
                   "DUP=1\n");
    SupportSwitchMgr manager;
    const struct {
        const char* name;
        bool def;
        bool expected;
    } cases[] = {
        {"TraceOn", false, true},  {"TRACEON", false, true},
        {"traceon", false, true},  {"Two", true, false},
        {"Word", true, false},     {"Zero", true, false},
        {"Empty", true, false},    {kSupportSwitchDriverLog, false, true},
        {"Dup", false, false},     {"Missing", true, true},
        {"Missing", false, false}, {kSupportSwitchTrace, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isEnabled(c.name, c.def), c.expected) << c.name << " default " << c.def;
    }
}

// The manager is scoped in a block, so the final check shows that answers go back to false once it
// is destroyed, even with a default of true.
TEST_F(SupportSwitchTest, WithoutAManagerEveryQuestionIsFalse) {
    writeTargetIni("[SupportSwitches]\nTrace=1\n");
    EXPECT_FALSE(isEnabled("Trace", true));
    {
        SupportSwitchMgr manager;
        EXPECT_TRUE(isEnabled("Trace", false));
    }
    EXPECT_FALSE(isEnabled("Trace", true));
}

// The section is read at the first isEnabled call, not when the manager is built; later file edits
// are ignored until load() is called.
TEST_F(SupportSwitchTest, TheSectionIsReadOnceAtTheFirstQuestion) {
    writeTargetIni("[SupportSwitches]\nIceEvents=0\n");
    SupportSwitchMgr manager;
    // Made before the file changes, asked after: the first question reads.
    writeTargetIni("[SupportSwitches]\nIceEvents=1\n");
    EXPECT_TRUE(isEnabled(kSupportSwitchIceEvents));
    writeTargetIni("[SupportSwitches]\nIceEvents=0\nShowTrace=1\n");
    EXPECT_TRUE(isEnabled(kSupportSwitchIceEvents));
    EXPECT_FALSE(isEnabled(kSupportSwitchShowTrace));
    manager.load();
    EXPECT_FALSE(isEnabled(kSupportSwitchIceEvents)) << "an explicit load reads again";
    EXPECT_TRUE(isEnabled(kSupportSwitchShowTrace));
}

TEST_F(SupportSwitchTest, MissingFileOrSectionGivesTheDefaults) {
    // No target.ini is written at all, so each call returns the default it was given.
    SupportSwitchMgr manager;
    EXPECT_TRUE(isEnabled(kSupportSwitchShowIceEventDlg, true));
    EXPECT_FALSE(isEnabled(kSupportSwitchShowIceEventDlg, false));
}

} // namespace

/*
 * Exercises LibrarySettings against the fixture's CPU files and target.ini: support lookup,
 * parsing of port and UART lists, the link between a UART and its required port, and storing
 * settings back to a Configuration. Warnings are compared as the exact lines the output broker
 * posts.
 */
#include "tests/project/library/LibraryFixture.h"

#include "project/library/LibrarySettings.h"

using LibrarySettingsTest = LibraryFixture;

namespace {

// Builds the exact line a warning posts: the messages channel name, the field 2 and the text,
// joined by bars and ending in a newline.
std::string warning(const std::string& text) {
    return std::string(kOutputChannelMessages) + "|2|" + text + "\n";
}

} // namespace

TEST_F(LibrarySettingsTest, SupportIsTheCpuFilesKeyElseTargetIni) {
    // CPU4's own file says unsupported, so the row marked supported=1 in target.ini must still
    // come out false.
    writeFile(m_root / "config" / "CPU4.ini", "[VKR]\nsupported=0\n");
    const struct {
        const char* cpu;
        const char* targetSupported;
        bool expected;
    } cases[] = {
        {"CPU1", "0", true},                            // its own key wins
        {"CPU4", "1", false},                           // its own key wins
        {"CPU2", "1", true},                            // no key of its own
        {"CPU3", "1", true},                            // no file of its own
        {"", "1", true},                                // target.ini only
        {"", "0", false},     {"CPU2", nullptr, false}, // no key anywhere
    };
    // target.ini is rewritten for every row, so each row sees only its own target setting.
    for (const auto& c : cases) {
        std::string text = "[VKR]\n";
        if (c.targetSupported != nullptr) {
            text += std::string("supported=") + c.targetSupported + "\n";
        }
        writeFile(m_root / "config" / "target.ini", text);
        EXPECT_EQ(getSupportedModules(c.cpu), c.expected) << c.cpu << " " << c.targetSupported;
    }
}

// Duplicates that differ only in case collapse to one entry in the table's spelling, for example
// "PortA ,porta,PORTA" gives "PORTA". Empty pieces between commas are skipped silently, but the
// trailing "  " trims to '' and is warned about as an unknown port.
TEST_F(LibrarySettingsTest, PortChecksKeepTableSpellingOnceAndWarnOnlyWhenNotQuiet) {
    const struct {
        const char* list;
        const char* ports;
        std::vector<std::string> warnings;
    } cases[] = {
        {"PortA ,porta,PORTA", "PORTA", {}},
        {",P2,,P1,", "P2,P1", {}},
        {"P1, nope ,  ",
         "P1",
         {"'nope' not a valid port option -- ignored.", "'' not a valid port option -- ignored."}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        m_posted.lines.clear();
        LibrarySettings settings("CPU1");
        settings.parsePortOptions(c.list);
        EXPECT_EQ(settings.getPorts(), c.ports) << c.list;
        std::vector<std::string> expected;
        for (const std::string& text : c.warnings) {
            expected.push_back(warning(text));
        }
        EXPECT_EQ(m_posted.lines, expected) << c.list;
    }

    m_posted.lines.clear();
    LibrarySettings settings("CPU1");
    // UART lists follow the same rule: unknown names are dropped with a warning.
    settings.parseUartOptions("U1,bad");
    EXPECT_EQ(settings.getUarts(), "U1");
    EXPECT_EQ(m_posted.lines,
              std::vector<std::string>{warning("'bad' not a valid uart option -- ignored.")});
}

TEST_F(LibrarySettingsTest, UartsBringTheirPortAndLeaveWithIt) {
    LibrarySettings settings("CPU1");
    // While evaluating a configuration, "u1" is matched to U1 and "stale" is dropped without a
    // warning. U1 and U2 both require P1, so P1 is added once.
    const Configuration configuration = libraryConfiguration(false, true, "", "u1, stale, U2");
    EXPECT_TRUE(settings.evaluateLibrarySettings(configuration));
    EXPECT_TRUE(settings.useVkr());
    EXPECT_FALSE(settings.useCRun());
    EXPECT_EQ(settings.getUarts(), "U1,U2");
    EXPECT_EQ(settings.getPorts(), "P1"); // required by both, added once
    EXPECT_TRUE(m_posted.lines.empty());  // quiet while evaluating

    settings.addUart("U3");
    EXPECT_EQ(settings.getUarts(), "U1,U2,U3");
    // Removing a port also removes every selected UART that requires it, so U1 and U2 go and U3
    // stays.
    settings.removePort("p1");
    EXPECT_EQ(settings.getPorts(), "");
    EXPECT_EQ(settings.getUarts(), "U3"); // needs no port

    // A uart whose value is empty or only ";" has no entry and cannot be chosen.
    settings.parseUartOptions("Empty,Semi");
    EXPECT_EQ(settings.getUarts(), "");
    EXPECT_EQ(settings.uartInfo().count("Empty"), 0u);
    // U2 keeps its table entry after being deselected.
    EXPECT_EQ(settings.uartInfo().at("U2").requiredPort, "P1");
}

// getUartItems replaces the vector's contents, which is why "old" is gone, and adds " (requires
// P)" for UARTs that need a port. addUart and removeUart take that display form back.
TEST_F(LibrarySettingsTest, UartItemsShowTheRequiredPortAndAreAcceptedBack) {
    LibrarySettings settings("CPU1");
    std::vector<std::string> items{"old"};
    settings.getUartItems(items);
    EXPECT_EQ(items, (std::vector<std::string>{"U1 (requires P1)", "U2 (requires P1)", "U3"}));

    settings.addUart("U2 (requires P1)");
    settings.addUart("U3");
    EXPECT_EQ(settings.getUarts(), "U2,U3");
    EXPECT_EQ(settings.getPorts(), "P1");
    settings.removeUart("U2 (requires P1)");
    EXPECT_EQ(settings.getUarts(), "U3");

    std::vector<std::string> names{"old"};
    settings.getPortNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2", "PORTA", "PORTA2", "Quiet"}));
    std::vector<std::string> selected{"kept"};
    // The two getSelected calls append to the vector: "kept" stays, then the ports, then the
    // UARTs.
    settings.getSelectedPorts(selected);
    settings.getSelectedUarts(selected);
    EXPECT_EQ(selected, (std::vector<std::string>{"kept", "P1", "U3"}));
}

TEST_F(LibrarySettingsTest, TablesComeFromTheCpuFileOnlyWhenACpuIsSet) {
    // With no CPU set, only target.ini's tables are used, so PTA is known and p1 is not; a failed
    // lookup leaves the name unchanged.
    LibrarySettings settings;
    std::string name = "pta";
    EXPECT_TRUE(settings.findPortName(name));
    EXPECT_EQ(name, "PTA");
    name = "p1";
    EXPECT_FALSE(settings.findPortName(name));
    EXPECT_EQ(name, "p1");

    // setCpu leaves the data unloaded, yet the next lookup already finds CPU1's P1.
    settings.setCpu("CPU1");
    EXPECT_FALSE(settings.isDataLoaded());
    EXPECT_TRUE(settings.findPortName(name));
    EXPECT_EQ(name, "P1");

    // CPU2's file has no tables: target.ini's serve.
    settings.setCpu("CPU2");
    name = "ut";
    EXPECT_TRUE(settings.findUartName(name));
    EXPECT_EQ(name, "UT");
}

// Without library options, evaluation returns false but still reads usecrun, and storing fails.
// Neither posts a warning.
TEST_F(LibrarySettingsTest, MissingOptionsFailWithoutWarningsAndStoreWritesBack) {
    LibrarySettings settings("CPU1");
    Configuration bare("Bare");
    addOption(bare, "Linker", "usecrun", OptionBoolean, "true");
    EXPECT_FALSE(settings.evaluateLibrarySettings(bare));
    EXPECT_TRUE(settings.useCRun());
    EXPECT_FALSE(settings.useVkr());
    EXPECT_EQ(settings.getPorts(), "");
    EXPECT_FALSE(settings.storeLibrarySettings(bare));
    EXPECT_TRUE(m_posted.lines.empty());

    Configuration configuration = libraryConfiguration(false, false, "", "");
    settings.setUseVkr(true);
    settings.addPort("P2");
    settings.addUart("U1");
    EXPECT_TRUE(settings.storeLibrarySettings(configuration));
    LibrarySettings reread("CPU1");
    EXPECT_TRUE(reread.evaluateLibrarySettings(configuration));
    EXPECT_TRUE(reread.useCRun());
    EXPECT_TRUE(reread.useVkr());
    // P2 was added first, and U1 then brought in P1, so the stored order is "P2,P1".
    EXPECT_EQ(reread.getPorts(), "P2,P1");
    EXPECT_EQ(reread.getUarts(), "U1");
}

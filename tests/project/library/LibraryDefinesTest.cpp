/*
 * Tests LibrarySettings on the installation from LibraryFixture. evaluateLibrarySettings reads the
 * library options of a configuration, and buildDefineList and buildAsmDefineList then rewrite a
 * comma list. Old library and model items are removed, and the defines of the chosen ports, uarts
 * and memory model are appended. The path functions join a module's ini section values with the
 * installation's include, lib and src folders. replaceListItem, the comma-list editing step, is
 * tested on its own.
 */
#include "tests/project/library/LibraryFixture.h"

#include "project/library/LibrarySettings.h"

using LibraryDefinesTest = LibraryFixture;

// As the cases show, items are compared without case and written upper-case, blanks are kept as
// part of an item, and empty items are dropped. For example, "A,B,a" with "a" replaced by "c"
// turns both A and a into C and keeps one: "C,B".
TEST(ReplaceListItem, ReplacesRemovesOrAppendsAndNeverDoublesTheNewItem) {
    const struct {
        const char* list;
        const char* oldItem;
        const char* newItem;
        const char* result;
    } cases[] = {
        {"A,_simulate,B", "_SIMULATE", "", "A,B"},
        {"A,B", "", "_simulate", "A,B,_SIMULATE"},
        {"A,_SIMULATE", "", "_SIMULATE", "A,_SIMULATE"},   // held already: not appended again
        {"A,B,a", "a", "c", "C,B"},                        // every occurrence, once
        {"A,B", "a", "b", "B"},                            // replaced into an item it already had
        {"A, _SIMULATE", "_SIMULATE", "", "A, _SIMULATE"}, // blanks make another item
        {"A, _SIMULATE", "", "_SIMULATE", "A, _SIMULATE,_SIMULATE"},
        {",A,,B,", "X", "", "A,B"}, // empty items go even when nothing else changes
        {"", "", "x", "X"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string list = c.list;
        replaceListItem(list, c.oldItem, c.newItem);
        EXPECT_EQ(list, c.result) << c.list << " | " << c.oldItem << " | " << c.newItem;
    }
}

TEST_F(LibraryDefinesTest, DefinesFollowPortsThenUartsThenTheMemoryModel) {
    LibrarySettings settings("CPU1");
    // Library in use on CPU1 with ports P1, P2 and uart U1; CPU1.ini maps them to _p1, _p2 and
    // _u1.
    settings.evaluateLibrarySettings(libraryConfiguration(false, true, "P1,P2", "U1"));

    std::string list = "user,_P1,_MODEL_LARGE,,mine";
    // User items keep their order, while the empty item, the stale _P1 and _MODEL_LARGE go. The
    // second argument adds _DEVINIT, each flag define follows the first port or uart define, and
    // the model name becomes _MODEL_SMALL.
    settings.buildDefineList(list, true, "small");
    EXPECT_EQ(list, "user,mine,_DEVINIT,_P1,_PORT_USED,_P2,_U1,_UART_USED,_MODEL_SMALL");

    // Built again over its own result: the same list.
    settings.buildDefineList(list, true, "small");
    EXPECT_EQ(list, "user,mine,_DEVINIT,_P1,_PORT_USED,_P2,_U1,_UART_USED,_MODEL_SMALL");

    std::string asmList = "user,_p1=1";
    // Assembler items take "=1", the existing "_p1=1" is upper-cased rather than doubled, and with
    // the second argument false there is no _DEVINIT.
    settings.buildAsmDefineList(asmList, false, "Large");
    EXPECT_EQ(asmList, "user,_P1=1,_PORT_USED=1,_P2=1,_U1=1,_UART_USED=1,_MODEL_LARGE=1");
}

TEST_F(LibraryDefinesTest, DefineListEdgeCases) {
    const struct {
        bool useVkr;
        const char* ports;
        const char* uarts;
        const char* model;
        const char* before;
        const char* after;
    } cases[] = {
        // No library: only the library and model items go.
        {false, "P1", "", "s", "a,,_p1,_model_small,_u1,b", "a,b"},
        // Two ports with one define give it once; a port without a define adds nothing.
        {true, "PORTA,PORTA2,Quiet", "", "x", "", "_PORTA,_PORT_USED"},
        {true, "", "U3", "", "_U3", "_U3,_UART_USED"},
        {true, "", "", "medium", "_MODEL_SMALL", ""},
    };
    for (const auto& c : cases) {
        LibrarySettings settings("CPU1");
        // Each case evaluates its own settings, so nothing carries over between cases.
        settings.evaluateLibrarySettings(libraryConfiguration(false, c.useVkr, c.ports, c.uarts));
        std::string list = c.before;
        settings.buildDefineList(list, false, c.model);
        EXPECT_EQ(list, c.after) << c.ports << " " << c.uarts << " " << c.before;
    }
}

TEST_F(LibraryDefinesTest, ModuleFoldersComeFromTheirSectionsWithTheInstallationFolders) {
    // CPU1's file gains a uart section holding only base names; the empty item between the two ';'
    // is dropped.
    writeFile(m_root / "config" / "CPU1.ini",
              std::string(kLibraryCpu1Ini) + "[VKR_uart]\nlib_basenames=uart1;;gpio\n");
    const std::string include = installFolder("include");
    const std::string lib = installFolder("lib");
    const std::string src = installFolder("src");

    ModuleLibraryData data;
    LibrarySettings settings("CPU1");
    // CPU1 has no gpio section, so target.ini's is used, its subfolders joined to the installation
    // folders.
    settings.applyLibraryPaths(kLibraryModuleGpio, data, "CPU1");
    EXPECT_EQ(data.includePaths,
              (std::vector<std::string>{include + "gpio/inc", include + "shared"}));
    EXPECT_EQ(data.libPaths, std::vector<std::string>{lib + "vkr"});
    EXPECT_EQ(data.libBaseNames, std::vector<std::string>{"gpio"});
    EXPECT_EQ(data.sourcePaths, std::vector<std::string>{src + "gpio/src"});
    // CPU1's own uart section has only the base names: the folders fall back.
    settings.applyLibraryPaths(kLibraryModuleUart, data, "CPU1");
    EXPECT_EQ(data.includePaths, std::vector<std::string>{include});
    EXPECT_EQ(data.libPaths, std::vector<std::string>{lib});
    EXPECT_EQ(data.libBaseNames, (std::vector<std::string>{"uart1", "gpio"}));
    EXPECT_EQ(data.sourcePaths, std::vector<std::string>{src});

    std::vector<std::string> folders{"old"};
    // With no library evaluated, the folder list is cleared.
    settings.getModuleLibraryData(folders, "");
    EXPECT_TRUE(folders.empty()); // no library in use

    settings.evaluateLibrarySettings(libraryConfiguration(true, false, "", "U3"));
    settings.getModuleLibraryData(folders, "CPU2"); // target.ini's sections
    // "shared" appears only once although both module sections list it.
    EXPECT_EQ(folders, (std::vector<std::string>{include + "gpio/inc", include + "shared",
                                                 include + "uart/inc"}));
    std::vector<std::string> libPaths;
    std::vector<std::string> baseNames;
    settings.getLibraryLinkData(libPaths, baseNames, "");
    EXPECT_EQ(libPaths, (std::vector<std::string>{lib + "vkr", lib}));
    EXPECT_EQ(baseNames, (std::vector<std::string>{"gpio", "uart1"}));
    // Uarts but no ports: the uart module's sources only.
    settings.getLibrarySourcePaths(folders, "CPU2");
    EXPECT_EQ(folders, std::vector<std::string>{src + "uart/src"});
}

TEST_F(LibraryDefinesTest, DummyPathIsBelowTheLibFolder) {
    std::string path = "old";
    // With the path left empty here, "old" is cleared rather than kept.
    getLibraryDummyPath(path, "CPU1"); // CPU1's [VKR] has no dummy path
    EXPECT_EQ(path, "");
    getLibraryDummyPath(path, "CPU3");
    // CPU3 has no ini file, so target.ini's dummy_pathname is joined to the lib folder.
    EXPECT_EQ(path, installFolder("lib") + "dummy/vkr.lib");
}

/*
 * Checks the shipped CPU files against what the library code reports for three CPUs. Each one is
 * checked for support, port and UART tables, the source files under install/src, the define list
 * for a chosen UART, and the folders those settings name. Nothing may post output while this runs.
 */
#include "tests/project/library/LibraryInstallationFixture.h"

#include "core/FileName.h"
#include "project/library/LibrarySettings.h"
#include "project/library/LibrarySources.h"

using LibraryInstallationTest = LibraryInstallationFixture;

// J40B32 is unsupported and ships no sources, so its expected source list and expected list are
// both empty.
TEST_F(LibraryInstallationTest, CpuFilesDescribeTheLibraryTheyShip) {
    const struct {
        const char* cpu;
        bool supported;
        std::vector<std::string> ports;
        std::vector<std::string> uarts;
        std::vector<std::string> sources;
    } cases[] = {
        {"J4M16",
         true,
         {"PortA", "PortB"},
         {"UART0 (requires PortA)"},
         {"vkr/common/vkr_devinit.c", "vkr/kj4/vkr_startup.asm"}},
        {"J4M64",
         true,
         {"PortA", "PortB", "PortC"},
         {"UART0 (requires PortC)"},
         {"vkr/common/vkr_devinit.c", "vkr/kj4/vkr_startup.asm"}},
        {"J40B32", false, {"PortA"}, {"UART0 (requires PortA)"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getSupportedModules(c.cpu), c.supported) << c.cpu;
        LibrarySettings settings(c.cpu);
        std::vector<std::string> names;
        settings.getPortNames(names);
        EXPECT_EQ(names, c.ports) << c.cpu;
        settings.getUartItems(names);
        EXPECT_EQ(names, c.uarts) << c.cpu;

        std::vector<std::string> sources;
        getLibrarySourceFiles(sources, c.cpu);
        std::vector<std::string> expected;
        for (const std::string& source : c.sources) {
            // Sources are expected as full paths under install/src, in the order listed, and each
            // one must exist on disk.
            expected.push_back((m_install / "src" / source).string());
            EXPECT_TRUE(FileName(expected.back()).exists()) << expected.back();
        }
        EXPECT_EQ(sources, expected) << c.cpu;

        settings.setUseVkr(true);
        // The lowercase name is matched against the table spelling UART0.
        settings.parseUartOptions("uart0");
        std::string defines;
        settings.buildDefineList(defines, true, "S");
        // Choosing uart0 also selects the port it requires, so its port define appears. For J4M64
        // this is PortC; the other two CPUs pull in PortA the same way.
        EXPECT_EQ(defines, c.cpu == std::string("J4M64")
                               ? "_VKR_DEVINIT,_VKR_PORTC,_VKR_PORT_USED,_VKR_UART0,"
                                 "_VKR_UART_USED,_MODEL_SMALL"
                               : "_VKR_DEVINIT,_VKR_PORTA,_VKR_PORT_USED,_VKR_UART0,"
                                 "_VKR_UART_USED,_MODEL_SMALL")
            << c.cpu;
        // Every folder reported for module data and library sources must exist in the
        // installation.
        std::vector<std::string> folders;
        settings.getModuleLibraryData(folders, "");
        settings.getLibrarySourcePaths(sources, "");
        folders.insert(folders.end(), sources.begin(), sources.end());
        for (const std::string& folder : folders) {
            EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        }
    }
    // Both checks would post warnings to m_posted, and neither may post any for the shipped files.
    EXPECT_TRUE(m_posted.lines.empty());
}

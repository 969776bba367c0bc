#include "tests/project/library/LibraryFixture.h"

#include "core/FileName.h"
#include "project/FileList.h"
#include "project/Project.h"
#include "project/ProjectServices.h"
#include "project/library/LibrarySettings.h"
#include "project/library/LibrarySources.h"

#include <memory>

// The authored installation of the source tree, with a project in a folder of its own.
class LibraryInstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        const char* source = std::getenv("VEXA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_install = std::filesystem::path(source) / "install";
        vexa::platform::setProgramPathForTesting((m_install / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
        char pattern[] = "/tmp/vexa-vkr-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setProjectServices(ProjectServices{&m_output, nullptr, nullptr});
        m_output.addListener(&m_posted);
    }

    void TearDown() override {
        m_output.removeListener(&m_posted);
        setProjectServices(ProjectServices{});
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::filesystem::path m_install;
    std::filesystem::path m_folder;
    OutputBroker m_output;
    PostedLines m_posted;

private:
    std::string m_savedProgram;
};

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
            expected.push_back((m_install / "src" / source).string());
            EXPECT_TRUE(FileName(expected.back()).exists()) << expected.back();
        }
        EXPECT_EQ(sources, expected) << c.cpu;

        settings.setUseVkr(true);
        settings.parseUartOptions("uart0");
        std::string defines;
        settings.buildDefineList(defines, true, "S");
        EXPECT_EQ(defines, c.cpu == std::string("J4M64")
                               ? "_VKR_DEVINIT,_VKR_PORTC,_VKR_PORT_USED,_VKR_UART0,"
                                 "_VKR_UART_USED,_MODEL_SMALL"
                               : "_VKR_DEVINIT,_VKR_PORTA,_VKR_PORT_USED,_VKR_UART0,"
                                 "_VKR_UART_USED,_MODEL_SMALL")
            << c.cpu;
        std::vector<std::string> folders;
        settings.getModuleLibraryData(folders, "");
        settings.getLibrarySourcePaths(sources, "");
        folders.insert(folders.end(), sources.begin(), sources.end());
        for (const std::string& folder : folders) {
            EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        }
    }
    EXPECT_TRUE(m_posted.lines.empty());
}

TEST_F(LibraryInstallationTest, CopiedLibrarySourcesFindTheLibraryHeaders) {
    auto project = std::make_unique<Project>();
    project->setProjectFile((m_folder / "blink.kvrproj").string());
    project->setCpu("J4M16");
    addLibraryOptions(project->getOptionDefaults(), true, false, "", "");
    addOption(project->getOptionDefaults(), "Compiler", "stdinc", OptionString, "");
    addOption(project->getOptionDefaults(), "Compiler", "usrinc", OptionString, "");
    addOption(project->getOptionDefaults(), "Assembler", "include", OptionString, "");
    ASSERT_NE(project->addConfiguration("Debug"), nullptr);
    ASSERT_TRUE(project->setActiveConfiguration("Debug"));

    FileList& files = *project->getFileList();
    ASSERT_EQ(files.size(), 2u);
    files.updateDependencies(true);
    const std::string include = (m_install / "include" / "vkr").string() + "/";
    std::vector<std::string> found;
    for (const char* header : {"vkr.h", "vkr_gpio.h", "vkr_uart.h", "vkr_regs.inc"}) {
        FileEntryHandle entry = files.getFile(include + header);
        ASSERT_TRUE(entry.isValid()) << header;
        EXPECT_TRUE(entry.isExternal()) << header;
    }
    EXPECT_EQ(files.getFile(include + "vkr.h").getIncludeCount(), 3);
    EXPECT_EQ(files.size(), 6u);
    EXPECT_TRUE(m_posted.lines.empty());
    project.reset();
}

/*
 * Checks that activating a configuration that uses the C runtime copies the library's two sources
 * into the project. It then checks that a dependency scan adds the installation's four library
 * headers as external entries, with nothing posted.
 */
#include "tests/project/library/LibraryInstallationFixture.h"

#include "project/Project.h"
#include "project/model/FileList.h"

#include <memory>

using LibraryInstallationTest = LibraryInstallationFixture;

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
    // Activation has already copied the two library sources, so the list starts at two entries.
    ASSERT_EQ(files.size(), 2u);
    project->updateDependencies(true);
    const std::string include = (m_install / "include" / "vkr").string() + "/";
    std::vector<std::string> found;
    for (const char* header : {"vkr.h", "vkr_gpio.h", "vkr_uart.h", "vkr_regs.inc"}) {
        FileEntryHandle entry = files.getFile(include + header);
        ASSERT_TRUE(entry.isValid()) << header;
        EXPECT_TRUE(entry.isExternal()) << header;
    }
    // Three scanned files include vkr.h, and the four headers take the list from two entries to
    // six.
    EXPECT_EQ(files.getFile(include + "vkr.h").getIncludeCount(), 3);
    EXPECT_EQ(files.size(), 6u);
    EXPECT_TRUE(m_posted.lines.empty());
    project.reset();
}

// New projects made from the option files that ship with the installation.
#include "tests/project/ProjectFixture.h"

#include "project/Project.h"
#include "project/ProjectRegistry.h"

#include <cstdlib>

namespace {

class InstalledConfigurationTest : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        const char* source = std::getenv("VEXA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        // The fixture's files make way for the authored ones, so nothing of the fixture leaks in.
        std::filesystem::remove_all(m_root / "config");
        std::filesystem::copy(std::filesystem::path(source) / "install" / "config",
                              m_root / "config", std::filesystem::copy_options::recursive);
    }
};

TEST_F(InstalledConfigurationTest, NewProjectForEachCpuHasTheFlashProgrammerOptions) {
    struct Row {
        const char* cpu;
        int serialAddress;
    };
    // J4M64 ships its own option file that moves the serial number.
    const Row rows[] = {{"J4M16", 0}, {"J4M64", 65008}, {"J40B32", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cpu);
        ProjectRegistry registry;
        const std::string path = projectPath(std::string("p_") + row.cpu + ".kvrproj");
        Project* project = registry.createProject(path, kProjectTypeExecutable, row.cpu, true);
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(project->getConfigurationNames(), "Debug |Release |");
        EXPECT_EQ(project->getActiveConfigurationName(), "Debug");
        for (const char* name : {"Debug", "Release"}) {
            SCOPED_TRACE(name);
            const Configuration* configuration = project->getConfiguration(name);
            ASSERT_NE(configuration, nullptr);
            bool erase = false;
            EXPECT_TRUE(configuration->getOptionBool("FlashProgrammer", "erasebeforeburn", erase));
            EXPECT_TRUE(erase);
            int address = -1;
            EXPECT_TRUE(configuration->getOptionInt("FlashProgrammer", "snaddress", address));
            EXPECT_EQ(address, row.serialAddress);
            std::string value;
            EXPECT_TRUE(configuration->getOptionValue("FlashProgrammer", "singleval", value));
            EXPECT_EQ(value, "ff");
        }

        // A flash project links no runtime, so nothing is copied into its folder.
        for (const auto& entry : std::filesystem::directory_iterator(m_root / "projects")) {
            EXPECT_EQ(entry.path().extension(), ".kvrproj") << entry.path();
        }

        // What was saved loads back with the same flash settings.
        registry.closeProject(path);
        Project* loaded = registry.loadProject(path, true);
        ASSERT_NE(loaded, nullptr);
        int address = -1;
        ASSERT_NE(loaded->getActiveConfiguration(), nullptr);
        EXPECT_TRUE(loaded->getActiveConfiguration()->getOptionInt("FlashProgrammer", "snaddress",
                                                                   address));
        EXPECT_EQ(address, row.serialAddress);
    }
}

} // namespace

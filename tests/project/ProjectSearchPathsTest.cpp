/*
 * Tests how a project builds its search paths from the active configuration's include options, the
 * installation's include folder, the kJ4_include environment variable and the target CPU's library
 * folders. The system and assembler paths trim each entry, drop one trailing separator and skip
 * repeats. They then append the installation folders, except when the variable is set, in which
 * case its entries take their place. The user path is cleaned in the same way but gains nothing.
 * getIncludeFolders bundles all three with the project folder as the base.
 */
#include "tests/project/library/LibraryFixture.h"

#include "core/Singleton.h"
#include "project/Project.h"
#include "project/dependencies/DependencyScan.h"
#include "target/TargetDescription.h"

#include <memory>

// A project of CPU1 (whose runtime include sub-folders are "." and "std") with one active
// configuration holding the include options and the library options.
class ProjectSearchPathsTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        m_project = std::make_unique<Project>();
        m_project->setProjectFile((m_root / "project" / "paths.kvrproj").string());
        m_project->setCpu("CPU1");
        Configuration& defaults = m_project->getOptionDefaults();
        // No library is in use and the three include options start empty, so each test sets only
        // what it checks.
        addLibraryOptions(defaults, false, false, "", "");
        addOption(defaults, "Compiler", "stdinc", OptionString, "");
        addOption(defaults, "Compiler", "usrinc", OptionString, "");
        addOption(defaults, "Assembler", "include", OptionString, "");
        ASSERT_NE(m_project->addConfiguration("Debug"), nullptr);
        ASSERT_TRUE(m_project->setActiveConfiguration("Debug"));
    }

    void TearDown() override {
        m_project.reset();
        LibraryFixture::TearDown();
    }

    Configuration& active() const { return *m_project->getActiveConfiguration(); }

    std::unique_ptr<Project> m_project;
    // Clears kJ4_include for the whole test, so a value in the environment that runs the tests
    // cannot change the expected paths.
    ScopedEnvironment m_noVariable{"kJ4_include", nullptr};
};

TEST_F(ProjectSearchPathsTest, StandardIncludePathJoinsOptionInstallationAndLibraries) {
    const std::string include = m_root.string() + "/include";
    const struct {
        std::string option;
        const char* environment;
        bool library;
        std::string expected;
    } cases[] = {
        {"", nullptr, false, include + ";" + include + "/std"},
        {"/opt/inc/ ; /opt/Inc", nullptr, false,
         "/opt/inc;/opt/Inc;" + include + ";" + include + "/std"},
        {include + "/std/;/a", nullptr, false, include + "/std;/a;" + include},
        {"/a", "/env/one;/env/two", false, "/a;/env/one;/env/two"},
        {"", "/env", true,
         "/env;" + include + "/gpio/inc;" + include + "/shared;" + include + "/uart/inc"},
    };
    // Both options get the same value because the two paths are built alike. For example,
    // "/opt/inc/ ; /opt/Inc" keeps both spellings, trimmed, ahead of the two installation folders,
    // and an option that already names include/std is not repeated.
    for (const auto& c : cases) {
        // The variable is set for each case and undone when the iteration ends, so a case with
        // nullptr sees no variable.
        ScopedEnvironment variable("kJ4_include", c.environment);
        active().setOptionValue("Compiler", "stdinc", c.option);
        active().setOptionValue("Assembler", "include", c.option);
        active().setOptionBool("Linker", "usecrun", c.library);
        EXPECT_EQ(m_project->getSystemIncludePath(), c.expected) << c.option;
        EXPECT_EQ(m_project->getAssemblerIncludePath(), c.expected) << c.option;
    }
}

TEST_F(ProjectSearchPathsTest, LibraryFoldersOnlyForASupportedCpu) {
    active().setOptionBool("Middleware", "usevkr", true);
    // With an unsupported CPU, the library adds no folder even though usevkr is on, and the
    // collected list is cleared rather than appended to.
    m_project->setCpu("CPU2"); // target.ini: not supported
    const std::string include = m_root.string() + "/include";
    EXPECT_EQ(m_project->getSystemIncludePath(), include);
    std::vector<std::string> folders{"old"};
    EXPECT_EQ(m_project->collectLibrarySourcePaths(folders), 0u);
    EXPECT_TRUE(folders.empty());

    m_project->setCpu("CPU1");
    // Back on CPU1, the port option p1 brings in the gpio sources, the only folder collected.
    active().setOptionValue("Middleware", "vkrports", "p1");
    EXPECT_EQ(m_project->collectLibrarySourcePaths(folders), 1u);
    EXPECT_EQ(folders, std::vector<std::string>{installFolder("src") + "gpio/src"});
}

TEST_F(ProjectSearchPathsTest, UserIncludePathLosesBlanksAndOneTrailingSeparator) {
    const struct {
        const char* option;
        const char* expected;
    } cases[] = {
        {" /inc/ ; /more ", "/inc;/more"},
        {"rel//;/", "rel/;/"},
        {"", ""},
        {" ", " "}, // nothing left: the value as it was
    };
    // A doubled trailing separator loses only one slash, so "rel//" becomes "rel/", while a lone
    // "/" stays.
    for (const auto& c : cases) {
        active().setOptionValue("Compiler", "usrinc", c.option);
        EXPECT_EQ(m_project->getUserIncludePath(), c.expected) << c.option;
    }
}

TEST_F(ProjectSearchPathsTest, RuntimeSourceFoldersOfTheCurrentCpu) {
    // getRtlSourcePaths is static and reads the CPU selected in the shared TargetDescription, not
    // the project's CPU.
    ki::SingletonHandle<TargetDescription> description;
    description->selectCpu("CPU1");
    std::vector<std::string> folders{"old"};
    // The old entry is replaced, and both runtime source folders come back with a trailing slash.
    EXPECT_EQ(Project::getRtlSourcePaths(folders), 2u);
    EXPECT_EQ(folders, (std::vector<std::string>{installFolder("src") + "rtl/src/",
                                                 installFolder("src") + "more/"}));
}

TEST_F(ProjectSearchPathsTest, TheDependencyScanSearchesThePathsFromTheProjectFolder) {
    active().setOptionValue("Compiler", "stdinc", "sys");
    active().setOptionValue("Compiler", "usrinc", "user/");
    active().setOptionValue("Assembler", "include", "asminc");
    const std::string include = m_root.string() + "/include";
    // The user path "user/" loses its trailing slash, while the base is the project folder with
    // one added.
    const IncludeFolders folders = m_project->getIncludeFolders();
    EXPECT_EQ(folders.system, "sys;" + include + ";" + include + "/std");
    EXPECT_EQ(folders.user, "user");
    EXPECT_EQ(folders.assembler, "asminc;" + include + ";" + include + "/std");
    EXPECT_EQ(folders.base, (m_root / "project").string() + "/");
}

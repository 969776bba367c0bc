/*
 * Tests copying and removing a library's sources between the installation's src folder and the
 * project folder, either by calling copyLibrarySources and removeLibrarySources or by activating a
 * configuration. The fixture's project has its library options off by default, so each test turns
 * on usecrun or usevkr where it needs the sources. Copied entries carry kLibrarySourceFilterKey,
 * and removal goes by that key. Failed copies are gathered into one line posted through m_posted.
 */
#include "tests/project/library/LibraryFixture.h"

#include "project/Project.h"
#include "project/ProjectLibrarySources.h"
#include "project/library/LibrarySources.h"
#include "project/model/FileList.h"

#include <memory>

// A CPU1 project in the fixture's project folder with one configuration, "Debug", not yet
// active; the library's sources lie in the installation's src folder.
class ProjectLibrarySourcesTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        writeLibrarySources();
        // A second source named init.c, reached only when a test's source list names other/init.c.
        writeFile(m_root / "src" / "other" / "init.c", "int other_init;\n");
        m_project = makeProject("CPU1", false, false);
    }

    void TearDown() override {
        m_project.reset();
        LibraryFixture::TearDown();
    }

    // Debug is added but not activated, so no copy happens until a test asks for one; useCRun and
    // useVkr become the defaults of the two library options.
    std::unique_ptr<Project> makeProject(const std::string& cpu, bool useCRun, bool useVkr) {
        auto project = std::make_unique<Project>();
        project->setProjectFile(inProject("lib.kvrproj"));
        project->setCpu(cpu);
        addLibraryOptions(project->getOptionDefaults(), useCRun, useVkr, "", "");
        project->addConfiguration("Debug");
        return project;
    }

    std::string inProject(const std::string& name) const {
        return (m_root / "project" / name).string();
    }
    std::string inSrc(const std::string& name) const { return installFolder("src") + name; }
    FileList& files() const { return *m_project->getFileList(); }
    Configuration* debug() const { return m_project->getConfiguration("Debug"); }
    std::string filterKey(const std::string& name) const {
        return files().getFile(inProject(name)).getFilterKey();
    }

    std::unique_ptr<Project> m_project;
};

TEST_F(ProjectLibrarySourcesTest, MissingSourcesAreCopiedAndAnExistingFileIsNeverOverwritten) {
    writeFile(inProject("init.c"), "edited by the user\n");
    copyLibrarySources(*m_project, debug());

    // A file already in the project folder is left as written, yet it still gets an entry tagged
    // with the library filter key.
    EXPECT_EQ(readFile(inProject("init.c")), "edited by the user\n");
    EXPECT_EQ(readFile(inProject("start.asm")), "; library start-up\n");
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(filterKey("init.c"), kLibrarySourceFilterKey);
    EXPECT_EQ(filterKey("start.asm"), kLibrarySourceFilterKey);
    EXPECT_TRUE(m_posted.lines.empty());

    // Again: nothing new.
    files().setModified(false);
    // The flag was cleared first, so this shows that the repeat call adds no entry and does not
    // mark the list modified.
    copyLibrarySources(*m_project, debug());
    EXPECT_EQ(files().size(), 2u);
    EXPECT_FALSE(files().isModified());
}

TEST_F(ProjectLibrarySourcesTest, FailedCopiesAreReportedTogether) {
    // Four sources for CPU3: two do not exist, and two share the name init.c.
    writeFile(m_root / "config" / "target.ini",
              "[VKR]\nsource_files=missing/one.c;common/init.c;missing/two.c;other/init.c\n");
    m_project = makeProject("CPU3", false, false);
    copyLibrarySources(*m_project, debug());

    const std::string expected = std::string(kOutputChannelMessages) + "|3|" +
                                 "Unable to copy the following to the project directory:\n" +
                                 "   " + inSrc("missing/one.c") + " [code: 2]\n" + "   " +
                                 inSrc("missing/two.c") + " [code: 2]\n";
    // Both failures arrive in a single posted line, each on its own indented line with its code,
    // after a failure in between did not stop the copy.
    EXPECT_EQ(m_posted.lines, std::vector<std::string>{expected});
    // The first of two sources of one name is copied; the second finds it there.
    EXPECT_EQ(readFile(inProject("init.c")), "int library_init;\n");
    EXPECT_EQ(projectFolder(), std::vector<std::string>{"init.c"});
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(ProjectLibrarySourcesTest, RemovingLeavesTheUsersOwnEntryOfTheSameName) {
    // The user's entry exists before the copy, so it keeps an empty filter key and only start.asm
    // is tagged as a library source.
    writeFile(inProject("init.c"), "the user's own\n");
    ASSERT_TRUE(files().addFile(FileEntryHandle(inProject("init.c"))));
    copyLibrarySources(*m_project, debug());
    ASSERT_EQ(files().size(), 2u);
    EXPECT_EQ(filterKey("init.c"), "");

    // Removal goes by filter key, so the user's init.c entry stays and start.asm's goes; neither
    // file is deleted from disk.
    removeLibrarySources(*m_project, debug());
    EXPECT_TRUE(files().contains(inProject("init.c")));
    EXPECT_FALSE(files().contains(inProject("start.asm")));
    EXPECT_EQ(projectFolder(), (std::vector<std::string>{"init.c", "start.asm"}));

    files().setModified(false);
    // A second removal finds no tagged entry and leaves the list unmodified.
    removeLibrarySources(*m_project, debug());
    EXPECT_FALSE(files().isModified());
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(ProjectLibrarySourcesTest, ActivationCopiesOnlyForAConfigurationThatUsesALibrary) {
    const struct {
        bool useCRun;
        bool useVkr;
        std::vector<std::string> folder;
    } cases[] = {
        {false, false, {}},
        {true, false, {"init.c", "start.asm"}},
        {false, true, {"init.c", "start.asm"}},
    };
    // Each case starts from an empty project folder and a fresh project, so files copied by an
    // earlier case cannot show up in a later one.
    for (const auto& c : cases) {
        std::filesystem::remove_all(m_root / "project");
        std::filesystem::create_directories(m_root / "project");
        m_project = makeProject("CPU1", c.useCRun, c.useVkr);
        ASSERT_TRUE(m_project->setActiveConfiguration("Debug"));
        EXPECT_EQ(projectFolder(), c.folder) << c.useCRun << c.useVkr;
        EXPECT_EQ(files().size(), c.folder.size());
        EXPECT_EQ(files().isModified(), !c.folder.empty());
    }

    // Switching to a configuration without the library takes the sources out again.
    Configuration* plain = m_project->addConfiguration("Plain");
    ASSERT_NE(plain, nullptr);
    // The defaults still hold the last case's usevkr of true, so Plain turns it off explicitly;
    // usecrun is already false there.
    plain->setOptionBool("Middleware", "usevkr", false);
    ASSERT_TRUE(m_project->setActiveConfiguration("Plain"));
    EXPECT_EQ(files().size(), 0u);
}

TEST_F(ProjectLibrarySourcesTest, NothingHappensWithoutAConfiguration) {
    writeFile(m_root / "config" / "CPU1.ini", "[VKR]\nsource_files=missing.c;common/init.c\n");
    // A null configuration copies nothing, even though CPU1.ini now lists a source whose copy
    // would fail and be posted.
    copyLibrarySources(*m_project, nullptr);
    EXPECT_TRUE(projectFolder().empty());
    EXPECT_TRUE(m_posted.lines.empty());

    // Nor for a project that has no file yet, whose folder is unknown.
    Project unnamed;
    unnamed.setCpu("CPU1");
    addLibraryOptions(unnamed.getOptionDefaults(), true, false, "", "");
    unnamed.addConfiguration("Debug");
    // Without a project file there is no folder to copy into, so no entry is added and nothing is
    // posted.
    copyLibrarySources(unnamed, unnamed.getConfiguration("Debug"));
    EXPECT_EQ(unnamed.getFileList()->size(), 0u);
    EXPECT_TRUE(m_posted.lines.empty());
}

TEST_F(ProjectLibrarySourcesTest, ActivationAppliesTheConfigurationNamedIgnoringCase) {
    // Debug uses no library; Release uses the C runtime.
    Configuration* release = m_project->addConfiguration("Release");
    ASSERT_NE(release, nullptr);
    release->setOptionBool("Linker", "usecrun", true);

    // The lowercase name still selects Release, which uses the C runtime, so its sources are
    // copied.
    ASSERT_TRUE(m_project->setActiveConfiguration("release"));
    EXPECT_EQ(projectFolder(), (std::vector<std::string>{"init.c", "start.asm"}));
    EXPECT_EQ(files().size(), 2u);
    // A name that no configuration has changes nothing.
    EXPECT_FALSE(m_project->setActiveConfiguration("Nothing"));
    // The failed call keeps the active name as it was last set, in the caller's spelling.
    EXPECT_EQ(m_project->getActiveConfigurationName(), "release");
    EXPECT_EQ(files().size(), 2u);
    // Going back to Debug, which uses no library, takes both entries out again.
    ASSERT_TRUE(m_project->setActiveConfiguration("debug"));
    EXPECT_EQ(files().size(), 0u);
}

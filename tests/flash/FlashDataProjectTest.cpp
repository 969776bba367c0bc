/*
 * Tests how FlashData follows the project registry: which file entries become its image list, how
 * its options move to and from a configuration's FlashProgrammer section, and how its modified
 * flag feeds the active project's. SetUp replaces the fixture's FlashProgrammer section of
 * options.ini with one listing every option, then calls followRegistry so FlashData reacts to
 * activation, configuration switches, file list edits, saves and closes. Projects come from
 * m_registry; a second ProjectRegistry writes stored projects without activating them here, so
 * loading them later is what fills FlashData.
 */
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/FileEntry.h"
#include "project/model/FileList.h"
#include "tests/flash/FlashProjectFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every option of the programmer's tool, with the installation's defaults.
const char kFlashOptions[] = "[FlashProgrammer]\n"
                             "erasebeforeburn=BoolOption, Erase first, NONE, true\n"
                             "eraseinfopage=BoolOption, Info page, NONE, false\n"
                             "offset=IntOption, Image offset, NONE, 0\n"
                             "snenable=BoolOption, Serial number on, NONE, false\n"
                             "snformat=IntOption, Serial format, NONE, 0\n"
                             "usenvds=BoolOption, NVDS, NONE, false\n"
                             "sn=StrOption, Serial number, NONE, 000000000000000000000000\n"
                             "snsize=IntOption, Serial size, NONE, 1\n"
                             "snstep=IntOption, Serial step, NONE, 1\n"
                             "snstepformat=IntOption, Step format, NONE, 0\n"
                             "snaddress=IntOption, Serial number address, NONE, 0\n"
                             "snbigendian=BoolOption, Big-endian, NONE, false\n"
                             "singleval=StrOption, Single value, NONE, ff\n"
                             "singlevalformat=IntOption, Single value format, NONE, 0\n";

// Returns the text as getOptionValue leaves it; the text starts empty.
std::string option(const Configuration& configuration, const char* name) {
    std::string text;
    configuration.getOptionValue(FlashData::kToolName, name, text);
    return text;
}

// Only entries with FlashData's filter key are returned, in file list order.
std::vector<std::string> flashEntries(Project& project) {
    std::vector<std::string> paths;
    project.getFileList()->getFiles(paths, FlashData::kFilterKey);
    return paths;
}

void addEntry(Project& project, const std::string& path, const std::string& key) {
    FileEntryHandle entry(path);
    entry.setFilterKey(key);
    project.getFileList()->addFile(entry);
}

class FlashDataProjectTest : public FlashProjectFixture {
protected:
    void SetUp() override {
        FlashProjectFixture::SetUp();
        std::string options = kFixtureOptionsIni;
        // Keeps the fixture's text up to the FlashProgrammer section and appends the full section.
        // If that header were missing, find would give npos and the whole text would be kept with
        // the section appended.
        options = options.substr(0, options.find("[FlashProgrammer]")) + kFlashOptions;
        writeConfig("options.ini", options);
        followRegistry();
    }

    // The empty CPU name means no CPU options are involved.
    Project* create(const std::string& name, bool makeActive = true) {
        return m_registry->createProject(projectPath(name), kProjectTypeExecutable, "", makeActive);
    }

    // Writes a project with one image entry and one source entry in another registry.
    std::string writeProjectWithFiles() {
        // Saved through another registry, so this registry has not opened the project yet.
        ProjectRegistry other;
        Project* project =
            other.createProject(projectPath("stored"), kProjectTypeExecutable, "", true);
        EXPECT_NE(project, nullptr);
        addEntry(*project, projectPath("image.hex"), "flash");
        addEntry(*project, projectPath("main.c"), "src");
        project->setModified(true);
        EXPECT_TRUE(project->save());
        return project->getProjectFile();
    }
};

} // namespace

TEST_F(FlashDataProjectTest, ActivatingTakesTheImageEntriesAndTheOptions) {
    const std::string stored = writeProjectWithFiles();
    // These values are set before loading so the test can show that loading replaces them and
    // clears the flag.
    m_flash->setOffset(99);
    m_flash->setModified(true);

    Project* project = m_registry->loadProject(stored, true);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("image.hex")});
    EXPECT_FALSE(m_flash->isModified());
    EXPECT_EQ(m_flash->getOffset(), 0);
    EXPECT_TRUE(m_flash->getEraseBeforeBurn());
    EXPECT_EQ(m_flash->getSerialStep(), 1);
    EXPECT_TRUE(m_flash->getSerial().isZero());
    EXPECT_FALSE(project->isModified());
    EXPECT_EQ(m_flash->getSerialAddress(), 0);
    // Release takes the CPU's own option file.
    ASSERT_TRUE(project->setActiveConfiguration("Release"));
    // 65008 is the Release value; Debug gave 0 above.
    EXPECT_EQ(m_flash->getSerialAddress(), 65008);
}

TEST_F(FlashDataProjectTest, SavingStoresTheWindowsFilesInItsOrderAndTheOptions) {
    Project* project = create("p");
    ASSERT_NE(project, nullptr);
    addEntry(*project, projectPath("main.c"), "src");
    const std::string first = projectPath("first.hex");
    const std::string second = projectPath("second.hex");
    m_flash->addFlashFile(first);
    m_flash->addFlashFile(second);
    m_flash->setOffset(0x40);
    m_flash->setSerial(Int96(0xABCu));
    m_flash->setSingleValue("1F");
    // Changing FlashData marks the active project as modified.
    EXPECT_TRUE(project->isModified());

    ASSERT_TRUE(project->save());
    EXPECT_EQ(flashEntries(*project), (std::vector<std::string>{first, second}));
    const Configuration& active = *project->getActiveConfiguration();
    // 0x40 is stored in decimal as "64". The serial is stored as 24 hex digits, padded with zeros
    // on the left.
    EXPECT_EQ(option(active, "offset"), "64");
    EXPECT_EQ(option(active, "sn"), "000000000000000000000ABC");
    EXPECT_EQ(option(active, "singleval"), "1F");
    EXPECT_FALSE(m_flash->isModified());
    EXPECT_FALSE(project->isModified());
    EXPECT_EQ(m_flash->getFiles(), (std::vector<std::string>{first, second}));

    // The user reorders the images in the window.
    std::swap(m_flash->getFiles()[0], m_flash->getFiles()[1]);
    m_flash->setModified(true);
    EXPECT_TRUE(project->isModified());
    ASSERT_TRUE(project->save());
    EXPECT_EQ(flashEntries(*project), (std::vector<std::string>{second, first}));

    // What was written comes back from the document.
    const std::string file = project->getProjectFile();
    m_registry->closeAllProjects();
    // reset empties FlashData, so the values checked after loading can only come from the
    // document.
    m_flash->reset();
    ASSERT_NE(m_registry->loadProject(file, true), nullptr);
    EXPECT_EQ(m_flash->getFiles(), (std::vector<std::string>{second, first}));
    EXPECT_EQ(m_flash->getOffset(), 0x40);
    EXPECT_EQ(m_flash->getSerial(), Int96(0xABCu));
    EXPECT_EQ(m_flash->getSingleValue(), "1F");
}

TEST_F(FlashDataProjectTest, AFailedSaveLeavesTheProjectModified) {
    Project* project = create("p");
    ASSERT_NE(project, nullptr);
    m_flash->setOffset(12);
    const std::filesystem::path file = project->getProjectFile();
    // A folder in the document's place makes the final rename fail, even for root.
    std::filesystem::remove(file);
    // The folder blocks the file from being replaced, so save returns false.
    std::filesystem::create_directories(file / "blocker");

    EXPECT_FALSE(project->save());
    // A failed save clears neither flag.
    EXPECT_TRUE(project->isModified());
    EXPECT_TRUE(m_flash->isModified());
}

TEST_F(FlashDataProjectTest, ProjectIsModifiedExactlyWhenTheFlashDataDiffers) {
    Project* project = create("p");
    ASSERT_NE(project, nullptr);
    ASSERT_TRUE(project->save());
    ASSERT_FALSE(project->isModified());

    struct Case {
        const char* what;
        std::function<void(FlashData&)> change;
        bool modified;
    };
    // "0ff" and "FF" equal the default "ff" by value, so they count as no change. A real option
    // change makes the project modified while FlashData's own flag stays false; for "window flag"
    // the reverse holds.
    const std::vector<Case> cases = {
        {"offset", [](FlashData& f) { f.setOffset(1); }, true},
        {"erase", [](FlashData& f) { f.setEraseBeforeBurn(false); }, true},
        {"info page", [](FlashData& f) { f.setEraseInfoPage(true); }, true},
        {"nvds", [](FlashData& f) { f.setUseNvds(true); }, true},
        {"serial", [](FlashData& f) { f.setSerial(Int96(1)); }, true},
        {"serial address", [](FlashData& f) { f.setSerialAddress(1); }, true},
        {"big-endian", [](FlashData& f) { f.setSerialBigEndian(true); }, true},
        {"single value format", [](FlashData& f) { f.setSingleValueFormat(1); }, true},
        {"single value", [](FlashData& f) { f.setSingleValue("fe"); }, true},
        {"single value leading zero", [](FlashData& f) { f.setSingleValue("0ff"); }, false},
        {"single value case", [](FlashData& f) { f.setSingleValue("FF"); }, false},
        {"window flag", [](FlashData& f) { f.setModified(true); }, true},
        {"nothing", [](FlashData&) {}, false},
    };
    for (const Case& c : cases) {
        const Configuration& active = *project->getActiveConfiguration();
        // Each case starts again from the active configuration's stored options with the flag
        // cleared.
        m_flash->loadProjectOptions(active);
        m_flash->setModified(false);
        ASSERT_FALSE(project->isModified()) << c.what;
        c.change(*m_flash);
        EXPECT_EQ(project->isModified(), c.modified) << c.what;
        // differsFromProjectOptions compares values only. For "offset", isModified stays false and
        // the expectation is true && true. For "window flag", isModified is true and the
        // expectation becomes false.
        EXPECT_EQ(m_flash->differsFromProjectOptions(active), c.modified && !m_flash->isModified())
            << c.what;
    }
}

TEST_F(FlashDataProjectTest, SwitchingConfigurationsStoresAndTakesTheirOptions) {
    Project* project = create("p");
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(project->getActiveConfigurationName(), "Debug");
    m_flash->setOffset(5);

    // Switching stores the current values into Debug and loads Release's default offset of 0.
    ASSERT_TRUE(project->setActiveConfiguration("Release"));
    EXPECT_EQ(option(*project->getConfiguration("Debug"), "offset"), "5");
    EXPECT_EQ(m_flash->getOffset(), 0);
    m_flash->setOffset(9);

    // Switching back restores Debug's 5 and stores 9 into Release.
    ASSERT_TRUE(project->setActiveConfiguration("Debug"));
    EXPECT_EQ(m_flash->getOffset(), 5);
    EXPECT_EQ(option(*project->getConfiguration("Release"), "offset"), "9");
}

TEST_F(FlashDataProjectTest, FileListChangesReachTheImageList) {
    Project* project = create("p");
    ASSERT_NE(project, nullptr);
    const std::string image = projectPath("Image.hex");
    addEntry(*project, image, "flash");
    // Only the key "flash" is taken, so "other.hex" stays out of the image list.
    addEntry(*project, projectPath("other.hex"), "Flash"); // the key compares exactly
    addEntry(*project, projectPath("main.c"), "src");
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{image});
    EXPECT_TRUE(m_flash->isModified());

    m_flash->setModified(false);
    // "image.HEX" removes the "Image.hex" entry, so paths match without regard to case here.
    project->getFileList()->removeFile(projectPath("image.HEX"));
    EXPECT_TRUE(m_flash->getFiles().empty());
    EXPECT_TRUE(m_flash->isModified());

    m_flash->addFlashFile(image);
    m_flash->setModified(false);
    // Clearing the file list empties the image list and sets the flag.
    project->getFileList()->clear();
    EXPECT_TRUE(m_flash->getFiles().empty());
    EXPECT_TRUE(m_flash->isModified());
}

TEST_F(FlashDataProjectTest, SwitchingProjectsKeepsUnsavedSettingsInTheOldProject) {
    Project* a = create("a");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->save());
    Project* b = create("b");
    ASSERT_NE(b, nullptr);
    addEntry(*b, projectPath("b.hex"), "flash");
    ASSERT_TRUE(b->save());

    ASSERT_TRUE(m_registry->setActiveProject(a->getProjectFile()));
    EXPECT_TRUE(m_flash->getFiles().empty());
    m_flash->setOffset(77);
    m_flash->addFlashFile(projectPath("a.hex"));

    ASSERT_TRUE(m_registry->setActiveProject(b->getProjectFile()));
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("b.hex")});
    // b's stored options give an offset of 0.
    EXPECT_EQ(m_flash->getOffset(), 0);
    EXPECT_FALSE(m_flash->isModified());
    EXPECT_FALSE(b->isModified());
    // Flash changes to a project that is no longer active still belong to it.
    EXPECT_TRUE(a->isModified());
    EXPECT_EQ(flashEntries(*a), std::vector<std::string>{projectPath("a.hex")});

    // Saving a leaves it unmodified although the flash data holds b's settings.
    ASSERT_TRUE(a->save());
    EXPECT_FALSE(a->isModified());
    EXPECT_FALSE(b->isModified());

    // Entries added to a while b is active stay with a until a is active again.
    addEntry(*a, projectPath("late.hex"), "flash");
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("b.hex")});

    ASSERT_TRUE(m_registry->setActiveProject(a->getProjectFile()));
    EXPECT_EQ(m_flash->getOffset(), 77);
    EXPECT_EQ(m_flash->getFiles(),
              (std::vector<std::string>{projectPath("a.hex"), projectPath("late.hex")}));
}

TEST_F(FlashDataProjectTest, ClosingProjectsMovesToTheNextOrToNone) {
    Project* a = create("a");
    ASSERT_NE(a, nullptr);
    addEntry(*a, projectPath("a.hex"), "flash");
    ASSERT_TRUE(a->save());
    Project* b = create("b");
    ASSERT_NE(b, nullptr);
    addEntry(*b, projectPath("b.hex"), "flash");
    ASSERT_TRUE(b->save());
    ASSERT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("b.hex")});

    // Closing the active b activates a and loads its saved images unmodified.
    m_registry->closeProject(b->getProjectFile());
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("a.hex")});
    EXPECT_FALSE(m_flash->isModified());

    // Closing the last project leaves an empty, unmodified image list.
    m_registry->closeProject(projectPath("a.vexaproj"));
    EXPECT_TRUE(m_flash->getFiles().empty());
    EXPECT_FALSE(m_flash->isModified());
}

TEST_F(FlashDataProjectTest, DetachedFlashDataNoLongerFollowsOrAnswers) {
    Project* a = create("a");
    ASSERT_NE(a, nullptr);
    // While attached, FlashData answers for the project's flash state.
    ASSERT_NE(projectFlashState(), nullptr);
    m_flash->detachListeners();
    EXPECT_EQ(projectFlashState(), nullptr);

    addEntry(*a, projectPath("a.hex"), "flash");
    // Once detached, new entries and saves leave FlashData alone, and creating b does not reload
    // its options, so the offset stays 3.
    EXPECT_TRUE(m_flash->getFiles().empty());
    m_flash->setOffset(3);
    ASSERT_TRUE(a->save());
    EXPECT_FALSE(a->isModified());
    ASSERT_NE(create("b"), nullptr);
    EXPECT_EQ(m_flash->getOffset(), 3);

    // Attaching again follows the registry from its next change on.
    m_flash->attachRegistryListener();
    // Attaching does not reload the current project; only the next activation fills the list.
    ASSERT_TRUE(m_registry->setActiveProject(a->getProjectFile()));
    EXPECT_EQ(m_flash->getFiles(), std::vector<std::string>{projectPath("a.hex")});
}

TEST_F(FlashDataProjectTest, OnlyTheActiveProjectAnswersForTheFlashData) {
    Project* other = create("other");
    ASSERT_NE(other, nullptr);
    Project* active = create("active");
    ASSERT_NE(active, nullptr);
    ASSERT_EQ(m_registry->getActiveProjectPath(), active->getProjectFile());
    ASSERT_FALSE(other->isModified());

    m_flash->setOffset(7);
    m_flash->setModified(true); // as the window does after an edit
    EXPECT_TRUE(active->isModified());
    EXPECT_FALSE(other->isModified());

    // Saving the other project leaves the unsaved flash settings of the active one alone.
    other->setModified(true);
    ASSERT_TRUE(other->save());
    EXPECT_TRUE(m_flash->isModified());
    EXPECT_TRUE(active->isModified());
    // The other project keeps its default offset of 0, not the active project's 7.
    EXPECT_EQ(option(*other->getActiveConfiguration(), "offset"), "0");
}

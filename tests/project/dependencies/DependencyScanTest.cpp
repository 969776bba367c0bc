#include "tests/project/library/LibraryFixture.h"

#include "core/BusyState.h"
#include "project/FileList.h"
#include "project/Project.h"

#include <memory>
#include <set>

namespace {

// Records the busy-state changes it is told of.
class BusyJournal : public IBusyStateListener {
public:
    void onBusyStateChanged(const std::string& name, bool active) override {
        events.push_back(name + (active ? " on" : " off"));
    }
    std::vector<std::string> events;
};

} // namespace

// A project in the fixture's project folder whose configuration names relative include
// folders: "sys" for <...>, "user" for "..." and "asminc" for the assembler.
class DependencyScanTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        m_folder = m_root / "project";
        m_project = std::make_unique<Project>();
        m_project->setProjectFile(path("scan.kvrproj"));
        Configuration& defaults = m_project->getOptionDefaults();
        addOption(defaults, "Compiler", "stdinc", OptionString, "sys");
        addOption(defaults, "Compiler", "usrinc", OptionString, "user");
        addOption(defaults, "Assembler", "include", OptionString, "asminc");
        ASSERT_NE(m_project->addConfiguration("Debug"), nullptr);
        ASSERT_TRUE(m_project->setActiveConfiguration("Debug"));
    }

    void TearDown() override {
        m_project.reset();
        LibraryFixture::TearDown();
    }

    std::string path(const std::string& name) const { return (m_folder / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        writeFile(m_folder / name, text);
    }
    FileList& files() const { return *m_project->getFileList(); }
    void addUserFile(const std::string& name) const {
        ASSERT_TRUE(files().addFile(FileEntryHandle(path(name))));
    }
    FileEntryHandle entry(const std::string& name) const { return files().getFile(path(name)); }
    std::set<std::string> dependencies(const std::string& name) const {
        return entry(name).getDependencies();
    }
    std::set<std::string> paths(std::initializer_list<const char*> names) const {
        std::set<std::string> result;
        for (const char* name : names) {
            result.insert(path(name));
        }
        return result;
    }
    // Moves the file's time away from the time of its last scan.
    void setWriteTime(const std::string& name, std::filesystem::file_time_type time) const {
        std::filesystem::last_write_time(m_folder / name, time);
    }

    std::filesystem::path m_folder;
    std::unique_ptr<Project> m_project;
};

TEST_F(DependencyScanTest, IncludersAreCountedOnceAndCyclesEnd) {
    write("main.c", "#include \"a.h\"\n#include \"a.h\"\n#include <s.h>\n");
    write("a.h", "#include \"b.h\"\n");
    write("b.h", "#include \"a.h\"\n");
    write("sys/s.h", "");
    addUserFile("main.c");

    BusyJournal journal;
    BusyStateRegistry* busy = BusyStateRegistry::instance();
    busy->addListener(&journal);
    files().updateDependencies(true);
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"updating dependencies on", "updating dependencies off"}));
    EXPECT_FALSE(BusyStateRegistry::isActive(BusyStateName::UpdatingDependencies));

    EXPECT_EQ(dependencies("main.c"), paths({"a.h", "sys/s.h"}));
    EXPECT_EQ(dependencies("a.h"), paths({"b.h"}));
    EXPECT_EQ(dependencies("b.h"), paths({"a.h"}));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(entry("a.h").getIncludeCount(), 2) << round; // main.c and b.h
        EXPECT_EQ(entry("b.h").getIncludeCount(), 1) << round;
        EXPECT_EQ(entry("sys/s.h").getIncludeCount(), 1) << round;
        EXPECT_TRUE(entry("a.h").isExternal());
        files().updateDependencies(true);
    }
    EXPECT_EQ(files().size(), 4u);

    // Found files are not part of the document.
    std::string written;
    ASSERT_TRUE(files().write(written));
    EXPECT_EQ(written, "<files>\n<file filter-key=\"\">./main.c</file>\n</files>\n");
    busy->removeListener(&journal);
    BusyStateRegistry::release();
}

TEST_F(DependencyScanTest, DirectiveAcrossTheOldBlockSizeIsFound) {
    // "#include" starts four bytes before the 16384th byte.
    write("main.c", "//" + std::string(16377, 'x') + "\n#include \"late.h\"\n");
    write("late.h", "");
    addUserFile("main.c");
    files().updateDependencies(true);
    EXPECT_EQ(dependencies("main.c"), paths({"late.h"}));
}

TEST_F(DependencyScanTest, FileThatCannotBeReadKeepsItsDependencies) {
    write("main.c", "#include \"a.h\"\n");
    write("a.h", "");
    addUserFile("main.c");
    files().updateDependencies(true);
    ASSERT_EQ(entry("a.h").getIncludeCount(), 1);

    std::filesystem::remove(m_folder / "main.c");
    FileEntryHandle main = entry("main.c");
    EXPECT_FALSE(main.scan(true));
    files().updateDependencies(true);
    EXPECT_EQ(dependencies("main.c"), paths({"a.h"}));
    EXPECT_TRUE(files().contains(path("a.h")));
    EXPECT_EQ(entry("a.h").getIncludeCount(), 1);
}

TEST_F(DependencyScanTest, OnlyFoundFilesLeaveWithTheirLastIncluder) {
    write("main.c", "#include \"mine.h\"\n#include \"found.h\"\n");
    write("mine.h", "");
    write("found.h", "");
    addUserFile("main.c");
    addUserFile("mine.h");
    files().updateDependencies(false);
    ASSERT_EQ(entry("mine.h").getIncludeCount(), 1);
    ASSERT_EQ(entry("found.h").getIncludeCount(), 1);
    const auto scanned = std::filesystem::last_write_time(m_folder / "main.c");

    write("main.c", "int main(void) { return 0; }\n");
    setWriteTime("main.c", scanned + std::chrono::seconds(2));
    files().updateDependencies(false);
    EXPECT_TRUE(dependencies("main.c").empty());
    EXPECT_FALSE(files().contains(path("found.h")));
    ASSERT_TRUE(files().contains(path("mine.h")));
    EXPECT_EQ(entry("mine.h").getIncludeCount(), 0);
    EXPECT_FALSE(entry("mine.h").isExternal());
}

TEST_F(DependencyScanTest, UnchangedFilesAreReadOnlyWhenForced) {
    write("main.c", "#include \"a.h\"\n");
    write("a.h", "");
    write("b.h", "");
    addUserFile("main.c");
    files().updateDependencies(false);
    const auto scanned = std::filesystem::last_write_time(m_folder / "main.c");

    write("main.c", "#include \"b.h\"\n");
    setWriteTime("main.c", scanned);
    EXPECT_TRUE(entry("main.c").scan(false));
    files().updateDependencies(false);
    EXPECT_EQ(dependencies("main.c"), paths({"a.h"}));

    files().updateDependencies(true);
    EXPECT_EQ(dependencies("main.c"), paths({"b.h"}));
    EXPECT_FALSE(files().contains(path("a.h")));
}

TEST_F(DependencyScanTest, NamesResolveNextToTheFileThenAlongTheirFolders) {
    const std::string absolute = (m_root / "abs" / "w.h").string();
    write("src/main.c", "#include \"x.h\"\n#include \"y.h\"\n#include <z.h>\n"
                        "#include \"nowhere.h\"\n#include \"" +
                            absolute + "\"\n");
    write("src/x.h", "");
    write("user/x.h", "");
    write("user/y.h", "");
    write("sys/z.h", "");
    writeFile(absolute, "");
    write("start.asm", "\t.include \"regs.inc\"\n");
    write("asminc/regs.inc", "");
    write("image.hex", "#include \"src/x.h\"\n");
    for (const char* name : {"src/main.c", "start.asm", "image.hex"}) {
        addUserFile(name);
    }
    files().updateDependencies(true);

    std::set<std::string> expected = paths({"src/x.h", "user/y.h", "sys/z.h"});
    expected.insert(absolute);
    EXPECT_EQ(dependencies("src/main.c"), expected);
    EXPECT_EQ(dependencies("start.asm"), paths({"asminc/regs.inc"}));
    EXPECT_TRUE(dependencies("image.hex").empty());
    EXPECT_FALSE(files().contains(path("user/x.h")));
    EXPECT_EQ(files().size(), 8u);
}

TEST_F(DependencyScanTest, EntryOutsideAProjectIsNotScanned) {
    write("main.c", "#include \"a.h\"\n");
    FileList list(nullptr);
    FileEntryHandle main(path("main.c"));
    ASSERT_TRUE(list.addFile(main));
    EXPECT_FALSE(main.scan(true));
    EXPECT_TRUE(main.getDependencies().empty());
}

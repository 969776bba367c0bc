/*
 * Tests the dependency scan over a file list. updateDependencies reads each listed file's include
 * directives and resolves the names against an IncludeFolders value. It records a dependency set
 * on each entry and adds the headers it finds to the list as external entries with an include
 * count. The fixture makes a temporary project folder and a FileList rooted there. Its helpers
 * turn names relative to that folder into the absolute paths that entries and dependency sets
 * hold. Each test writes files, runs updateDependencies or scanDependencies with forced or
 * unforced reading, and then checks dependencies, include counts, list size, busy-state events or
 * the list's written document.
 */
#include "project/dependencies/DependencyScan.h"

#include "core/BusyState.h"
#include "project/model/FileList.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using projecttest::TempFolder;
using projecttest::writeFile;

namespace {

// Records the busy-state changes it is told of.
class BusyJournal : public IBusyStateListener {
public:
    // Stores each change as one "name on" or "name off" string, so a test can check the whole
    // order of changes with a single vector comparison.
    void onBusyStateChanged(const std::string& name, bool active) override {
        events.push_back(name + (active ? " on" : " off"));
    }
    std::vector<std::string> events;
};

} // namespace

// A file list of a project folder and the folders its scan is given, as a project with
// these include options gives them: "sys" for <...>, "user" for "..." and "asminc" for the
// assembler, relative to the project folder. No project.
class DependencyScanTest : public ::testing::Test {
protected:
    // The fourth folder is the project folder with a trailing "/", which the relative folders
    // "sys", "user" and "asminc" are counted from.
    void SetUp() override {
        m_root = m_temp.folder();
        m_folder = m_root / "project";
        m_files.setDirectory(m_folder.string());
        m_folders = IncludeFolders{"sys", "user", "asminc", m_folder.string() + "/"};
    }

    // Entries are looked up by absolute path and dependency sets hold absolute paths, so expected
    // values are built through this helper.
    std::string path(const std::string& name) const { return (m_folder / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        writeFile(m_folder / name, text);
    }
    FileList& files() { return m_files; }
    // Being a fatal assertion inside a helper, a failed add returns from this helper only; the
    // test goes on.
    void addUserFile(const std::string& name) {
        ASSERT_TRUE(files().addFile(FileEntryHandle(path(name))));
    }
    FileEntryHandle entry(const std::string& name) { return files().getFile(path(name)); }
    std::set<std::string> dependencies(const std::string& name) {
        return entry(name).getDependencies();
    }
    // Builds the expected dependency set from names relative to the project folder.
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

    TempFolder m_temp;
    std::filesystem::path m_root;
    std::filesystem::path m_folder;
    FileList m_files;
    IncludeFolders m_folders;
};

TEST_F(DependencyScanTest, IncludersAreCountedOnceAndCyclesEnd) {
    // main.c names a.h twice, and a.h and b.h include each other, so the scan must stop at the
    // cycle.
    write("main.c", "#include \"a.h\"\n#include \"a.h\"\n#include <s.h>\n");
    write("a.h", "#include \"b.h\"\n");
    write("b.h", "#include \"a.h\"\n");
    write("sys/s.h", "");
    addUserFile("main.c");

    BusyJournal journal;
    BusyStateRegistry* busy = BusyStateRegistry::instance();
    busy->addListener(&journal);
    // The whole update runs inside one "updating dependencies" busy state, so the journal sees
    // exactly one on and one off.
    updateDependencies(files(), m_folders, true);
    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"updating dependencies on", "updating dependencies off"}));
    EXPECT_FALSE(BusyStateRegistry::isActive(BusyStateName::UpdatingDependencies));

    EXPECT_EQ(dependencies("main.c"), paths({"a.h", "sys/s.h"}));
    EXPECT_EQ(dependencies("a.h"), paths({"b.h"}));
    EXPECT_EQ(dependencies("b.h"), paths({"a.h"}));
    // Round 0 checks the counts after the first update and round 1 after a second forced update,
    // so a rescan must recompute the counts rather than add to them.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(entry("a.h").getIncludeCount(), 2) << round; // main.c and b.h
        EXPECT_EQ(entry("b.h").getIncludeCount(), 1) << round;
        EXPECT_EQ(entry("sys/s.h").getIncludeCount(), 1) << round;
        EXPECT_TRUE(entry("a.h").isExternal());
        updateDependencies(files(), m_folders, true);
    }
    // main.c plus the three found headers a.h, b.h and sys/s.h.
    EXPECT_EQ(files().size(), 4u);

    // Found files are not part of the document.
    std::string written;
    ASSERT_TRUE(files().write(written));
    // Only the user-added file is written, as a path relative to the list's folder.
    EXPECT_EQ(written, "<files>\n<file filter-key=\"\">./main.c</file>\n</files>\n");
    busy->removeListener(&journal);
    BusyStateRegistry::release();
}

TEST_F(DependencyScanTest, DirectiveAcrossTheOldBlockSizeIsFound) {
    // "#include" starts four bytes before the 16384th byte.
    write("main.c", "//" + std::string(16377, 'x') + "\n#include \"late.h\"\n");
    write("late.h", "");
    addUserFile("main.c");
    updateDependencies(files(), m_folders, true);
    EXPECT_EQ(dependencies("main.c"), paths({"late.h"}));
}

TEST_F(DependencyScanTest, FileThatCannotBeReadKeepsItsDependencies) {
    write("main.c", "#include \"a.h\"\n");
    write("a.h", "");
    addUserFile("main.c");
    updateDependencies(files(), m_folders, true);
    ASSERT_EQ(entry("a.h").getIncludeCount(), 1);

    // With main.c gone, reading fails; the dependencies from the earlier scan and a.h's count of 1
    // must survive both the failed scan and the next update.
    std::filesystem::remove(m_folder / "main.c");
    FileEntryHandle main = entry("main.c");
    EXPECT_FALSE(scanDependencies(main, m_folders, true));
    updateDependencies(files(), m_folders, true);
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
    // Unforced updates read only files whose time differs from their last scan.
    updateDependencies(files(), m_folders, false);
    ASSERT_EQ(entry("mine.h").getIncludeCount(), 1);
    ASSERT_EQ(entry("found.h").getIncludeCount(), 1);
    const auto scanned = std::filesystem::last_write_time(m_folder / "main.c");

    // main.c now includes nothing. found.h loses its only includer and leaves the list, while
    // mine.h was added by the user, so it stays with a count of 0 and is no longer external.
    write("main.c", "int main(void) { return 0; }\n");
    // The rewrite may keep the same timestamp as the scan; moving it two seconds later makes the
    // change visible to the unforced update.
    setWriteTime("main.c", scanned + std::chrono::seconds(2));
    updateDependencies(files(), m_folders, false);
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
    updateDependencies(files(), m_folders, false);
    const auto scanned = std::filesystem::last_write_time(m_folder / "main.c");

    write("main.c", "#include \"b.h\"\n");
    // The new text keeps the old time, so an unforced scan treats main.c as unchanged: it returns
    // true but keeps the a.h dependency.
    setWriteTime("main.c", scanned);
    FileEntryHandle main = entry("main.c");
    EXPECT_TRUE(scanDependencies(main, m_folders, false));
    updateDependencies(files(), m_folders, false);
    EXPECT_EQ(dependencies("main.c"), paths({"a.h"}));

    // A forced update reads main.c anyway. a.h, a found file with no includer left, then leaves
    // the list.
    updateDependencies(files(), m_folders, true);
    EXPECT_EQ(dependencies("main.c"), paths({"b.h"}));
    EXPECT_FALSE(files().contains(path("a.h")));
}

TEST_F(DependencyScanTest, NamesResolveNextToTheFileThenAlongTheirFolders) {
    const std::string absolute = (m_root / "abs" / "w.h").string();
    // x.h exists both next to main.c and in "user", and the one in src wins. y.h is found through
    // "user", z.h through "sys", and the absolute name is used as given. nowhere.h resolves
    // nowhere and is not recorded.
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
    // image.hex holds a C directive but ends up with no dependencies.
    write("image.hex", "#include \"src/x.h\"\n");
    for (const char* name : {"src/main.c", "start.asm", "image.hex"}) {
        addUserFile(name);
    }
    updateDependencies(files(), m_folders, true);

    std::set<std::string> expected = paths({"src/x.h", "user/y.h", "sys/z.h"});
    expected.insert(absolute);
    EXPECT_EQ(dependencies("src/main.c"), expected);
    EXPECT_EQ(dependencies("start.asm"), paths({"asminc/regs.inc"}));
    EXPECT_TRUE(dependencies("image.hex").empty());
    EXPECT_FALSE(files().contains(path("user/x.h")));
    // 8 = the three added files plus src/x.h, user/y.h, sys/z.h, the absolute w.h and
    // asminc/regs.inc.
    EXPECT_EQ(files().size(), 8u);
}

TEST_F(DependencyScanTest, EntryOutsideAListIsNotScanned) {
    write("main.c", "#include \"a.h\"\n");
    write("a.h", "");
    // The handle is never added to a list, so scanDependencies reports false and records nothing.
    FileEntryHandle main(path("main.c"));
    EXPECT_FALSE(scanDependencies(main, m_folders, true));
    EXPECT_TRUE(main.getDependencies().empty());
}

TEST_F(DependencyScanTest, FoldersGivenWithoutAProjectAreSearchedInTheirOrder) {
    // A list of its own, whose folder is not the one the relative folders count from.
    const std::filesystem::path elsewhere = m_root / "elsewhere";
    writeFile(elsewhere / "main.c", "#include <a.h>\n#include \"b.h\"\n#include <c.h>\n");
    writeFile(elsewhere / "start.asm", "\t.include \"a.h\"\n\t.include \"c.inc\"\n");
    write("first/a.h", "");
    write("second/a.h", "");
    write("second/b.h", "");
    writeFile(m_root / "absolute" / "b.h", "");
    write("asm/c.inc", "");
    write("sys/c.h", "");
    FileList list;
    list.setDirectory(elsewhere.string());
    FileEntryHandle main((elsewhere / "main.c").string());
    FileEntryHandle start((elsewhere / "start.asm").string());
    ASSERT_TRUE(list.addFile(main));
    ASSERT_TRUE(list.addFile(start));

    // The kinds search different folders: system uses first then second (blanks around ';' are
    // dropped), user uses the absolute folder then second, and assembler uses asm then first.
    // <c.h> stays unresolved because "sys" is not among the system folders here.
    const IncludeFolders folders{"first ; second", (m_root / "absolute").string() + ";second",
                                 "asm;first", m_folder.string() + "/"};
    updateDependencies(list, folders, true);
    // The first folder that holds the name wins; each kind searches its own folders.
    EXPECT_EQ(main.getDependencies(),
              (std::set<std::string>{path("first/a.h"), (m_root / "absolute" / "b.h").string()}));
    EXPECT_EQ(start.getDependencies(), paths({"first/a.h", "asm/c.inc"}));
    // 5 = main.c, start.asm, first/a.h, absolute/b.h and asm/c.inc.
    EXPECT_EQ(list.size(), 5u);
    EXPECT_TRUE(list.getFile(path("first/a.h")).isExternal());
    // Counted twice because both main.c's <a.h> and start.asm's .include resolve to first/a.h.
    EXPECT_EQ(list.getFile(path("first/a.h")).getIncludeCount(), 2);
}

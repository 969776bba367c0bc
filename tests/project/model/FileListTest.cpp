/*
 * Tests FileList, a path-keyed list of file entries reached through FileEntryHandles. Paths keep
 * their case while lookups ignore it. Listeners are told of adds, removals and clears in order,
 * and handles go stale when their entry or list is gone. Source entries count the external entries
 * they include, and releasing those dependencies drops external entries no longer counted.
 */
#include "project/model/FileList.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

using projecttest::TempFolder;
using projecttest::writeFile;

namespace {

// Records each notification as a line. With leaveOnFirst it removes itself from m_list during its
// first fileAdded, so the list must cope with a listener leaving mid-notification; m_list must
// then be non-null.
class Recorder : public IFileListListener {
public:
    explicit Recorder(FileList* list = nullptr, bool leaveOnFirst = false)
        : m_list(list), m_leaveOnFirst(leaveOnFirst) {}
    void fileAdded(FileEntryHandle& file) override {
        events.push_back("added " + file.getPath());
        if (m_leaveOnFirst) {
            m_list->removeListener(this);
        }
    }
    void fileRemoving(FileEntryHandle& file) override {
        events.push_back("removing " + file.getPath());
    }
    void fileRemoved(const std::string& path) override { events.push_back("removed " + path); }
    void filesCleared() override { events.push_back("cleared"); }

    std::vector<std::string> events;

private:
    FileList* m_list;
    bool m_leaveOnFirst;
};

// External entries stand for files found by include scanning rather than added by the user.
FileEntryHandle external(const std::string& path) {
    FileEntryHandle file(path);
    file.setExternal(true);
    return file;
}

} // namespace

TEST(FileList, PathsKeepTheirCaseWhileKeysIgnoreIt) {
    TempFolder dir;
    FileList list;
    list.setDirectory(dir.folder());
    FileEntryHandle image(dir.file("Images/App.HEX"));
    image.setFilterKey("flash");
    ASSERT_TRUE(list.addFile(image));
    EXPECT_TRUE(list.contains(dir.file("images/app.hex")));
    // The same path in other case counts as a successful add but adds no second entry; the stored
    // path keeps its first spelling.
    EXPECT_TRUE(list.addFile(FileEntryHandle(dir.file("IMAGES/APP.hex"))));
    EXPECT_EQ(list.size(), 1u);
    std::vector<std::string> paths;
    list.getFiles(paths, "flash");
    EXPECT_EQ(paths, std::vector<std::string>{dir.file("Images/App.HEX")});
    EXPECT_EQ(list.getFile("App.HEX"), image);
    FileEntryHandle relative("Other/B.hex");
    // A relative path is taken in the list's folder, and the caller's handle is updated to the
    // full path.
    ASSERT_TRUE(list.addFile(relative));
    EXPECT_EQ(relative.getPath(), dir.file("Other/B.hex"));
    EXPECT_EQ(list.getFile("Images/app.hex"), image);
    // File kinds come from the extension, ignoring case.
    EXPECT_EQ(getFileKind("x.C"), FileKindCSource);
    EXPECT_EQ(getFileKind("notes.txt"), FileKindOther);
}

// Relative texts are taken in the list's folder whatever the current directory is.
TEST(FileList, DocumentRoundTripResolvesAgainstTheListFolder) {
    TempFolder dir;
    FileList list;
    list.setDirectory(dir.folder() + "proj");
    FileEntryHandle first(dir.file("proj/files/<a>&b.hex"));
    first.setFilterKey("fla\"sh");
    FileEntryHandle second(dir.file("proj/sub dir/file.hex"));
    second.setFilterKey("flash");
    list.addFile(first);
    list.addFile(second);
    list.addFile(external(dir.file("proj/inc/x.h")));
    std::string out;
    ASSERT_TRUE(list.write(out));
    // External entries are not written to the document.
    EXPECT_EQ(out.find("x.h"), std::string::npos);

    FileList back;
    // The trailing "/" differs from the writer's folder, yet the read paths resolve to the same
    // files.
    back.setDirectory(dir.folder() + "proj/");
    ASSERT_TRUE(back.read(out, "ctx")) << out;
    std::vector<std::string> paths;
    back.getFiles(paths, std::set<std::string>{"flash", "fla\"sh"});
    EXPECT_EQ(paths, (std::vector<std::string>{dir.file("proj/files/<a>&b.hex"),
                                               dir.file("proj/sub dir/file.hex")}));
    std::string again;
    back.write(again);
    EXPECT_EQ(again, out);
}

TEST(FileList, AUserEntryReplacesAnExternalOneAndNotifiesInOrder) {
    TempFolder dir;
    FileList list;
    Recorder recorder;
    list.addListener(&recorder);
    list.addFile(external(dir.file("a.h")));
    EXPECT_FALSE(list.isModified());
    // The user's entry replaces the external one with the same path ignoring case: the old one is
    // removed with both notices before the new add. Only this change marks the list modified.
    list.addFile(FileEntryHandle(dir.file("A.h")));
    EXPECT_TRUE(list.isModified());
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"added " + dir.file("a.h"), "removing " + dir.file("a.h"),
                                        "removed " + dir.file("a.h"), "added " + dir.file("A.h")}));
    EXPECT_FALSE(list.getFile(dir.file("a.h")).isExternal());
    list.removeListener(&recorder);
}

TEST(FileList, AListenerMayLeaveDuringANotification) {
    TempFolder dir;
    FileList list;
    Recorder leaving(&list, true);
    Recorder staying;
    list.addListener(&leaving);
    list.addListener(&staying);
    list.addFile(FileEntryHandle(dir.file("a.hex")));
    list.addFile(FileEntryHandle(dir.file("b.hex")));
    // The leaving recorder saw only the first add; the staying one saw both.
    EXPECT_EQ(leaving.events.size(), 1u);
    EXPECT_EQ(staying.events.size(), 2u);
    list.removeListener(&staying);
}

TEST(FileList, AHandleToARemovedFileIsStale) {
    TempFolder dir;
    FileList list;
    FileEntryHandle file(dir.file("a.hex"));
    list.addFile(file);
    // Removal by path ignores case and invalidates every handle to the entry, so getPath throws.
    list.removeFile(dir.file("A.HEX"));
    EXPECT_FALSE(file.isValid());
    EXPECT_THROW(file.getPath(), InvalidFileException);

    FileEntryHandle outlives(dir.file("b.hex"));
    {
        FileList shortLived;
        shortLived.addFile(outlives);
    }
    // Destroying the list also invalidates the handles to its entries.
    EXPECT_FALSE(outlives.isValid());
}

// Include counting drops only files that the scan found, never ones the user added.
TEST(FileList, IncludeCountingRemovesOnlyExternalEntries) {
    TempFolder dir;
    FileList list;
    FileEntryHandle main(dir.file("main.c"));
    list.addFile(main);
    list.addFile(external(dir.file("found.h")));
    list.addFile(FileEntryHandle(dir.file("mine.h")));
    EXPECT_TRUE(main.addDependency(dir.file("found.h")));
    // A repeated dependency is refused, so found.h's include count stays 1.
    EXPECT_FALSE(main.addDependency(dir.file("found.h")));
    main.addDependency(dir.file("mine.h"));
    EXPECT_EQ(list.getFile(dir.file("found.h")).getIncludeCount(), 1);

    main.releaseDependencies();
    // Releasing the dependencies drops found.h, whose count fell to zero, but keeps the user's
    // mine.h.
    EXPECT_FALSE(list.contains(dir.file("found.h")));
    EXPECT_TRUE(list.contains(dir.file("mine.h")));
}

// Entries that release each other while the list is cleared leave it empty and consistent.
TEST(FileList, ClearingWhileEntriesReleaseEachOther) {
    TempFolder dir;
    FileList list;
    Recorder recorder;
    list.addListener(&recorder);
    std::vector<std::string> names = {"a.c", "b.h", "c.h", "d.h"};
    for (const std::string& name : names) {
        list.addFile(name == "a.c" ? FileEntryHandle(dir.file(name)) : external(dir.file(name)));
    }
    // Builds the chain a.c -> b.h -> c.h -> d.h, so clearing one entry releases the next while the
    // clear is under way.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        list.getFile(dir.file(names[i])).addDependency(dir.file(names[i + 1]));
    }
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(recorder.events.back(), "cleared");
    // Afterwards the list is empty, "cleared" is the last notice, the list is modified and it can
    // still be used.
    EXPECT_TRUE(list.isModified());
    list.addFile(FileEntryHandle(dir.file("a.c")));
    EXPECT_EQ(list.size(), 1u);
    list.removeListener(&recorder);
}

TEST(FileList, ReorderPutsTheGivenFilesFirst) {
    TempFolder dir;
    FileList list;
    list.setDirectory(dir.folder());
    for (const char* name : {"a.hex", "b.hex", "c.hex"}) {
        list.addFile(FileEntryHandle(dir.file(name)));
    }
    // Names are taken in the list folder and matched ignoring case. missing.hex is skipped and the
    // repeat of c.hex has no effect, so c comes first and the rest keep their order.
    list.reorder({"c.hex", "missing.hex", dir.file("C.hex")});
    std::vector<std::string> paths;
    list.getFiles(paths, "");
    EXPECT_EQ(paths,
              (std::vector<std::string>{dir.file("c.hex"), dir.file("a.hex"), dir.file("b.hex")}));
}

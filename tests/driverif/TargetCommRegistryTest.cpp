/*
 * Tests TargetCommRegistry over a target folder prepared by the TargetInstallation fixture.
 * Journal turns each registry notification into one text line, so tests can compare whole
 * sequences of added, removed and default-changed events; LineCounter counts target texts to show
 * which listeners a target still holds. The cases cover listing and case-insensitive lookup,
 * rescans that keep held targets, reload into a new object, default target changes, deletion order
 * and listener cleanup, refused names, family matching, and what destroying the registry reports.
 */
#include "driverif/TargetCommRegistry.h"
#include "driverif/TargetComm.h"
#include "tests/driverif/TargetCommTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Lines = std::vector<std::string>;

// Records every notification as one line, in order.
struct Journal : ITargetCommRegistryListener {
    void defaultTargetChanged(const std::string& oldName, const std::string& newName) override {
        events.push_back("default " + oldName + " -> " + newName);
    }
    void targetAdded(const std::string& name) override { events.push_back("added " + name); }
    void targetRemoved(const std::string& name) override { events.push_back("removed " + name); }
    Lines events;
};

struct LineCounter : ITargetCommListener {
    void targetCommMessage(const std::string&) override { ++lines; }
    int lines = 0;
};

class TargetCommRegistryTest : public TargetInstallation {
protected:
    // The first target name in the order the file system lists the folder.
    std::string firstListedName() const {
        // Takes the first entry that is not a folder and does not start with a dot, in
        // directory_iterator order, which the standard leaves unspecified. The .xml ending is
        // stripped; a name without it comes back whole because rfind gives npos. An empty folder
        // gives "".
        for (const auto& entry : std::filesystem::directory_iterator(targetsDir())) {
            const std::string file = entry.path().filename().string();
            if (!entry.is_directory() && file[0] != '.') {
                return file.substr(0, file.rfind(".xml"));
            }
        }
        return std::string();
    }

    // Kept in the fixture so it outlives the registries created inside the tests, which can still
    // notify listeners while being destroyed.
    Journal m_journal;
};

} // namespace

// New names are appended after what the list already held, sorted ignoring case. notes.txt is
// listed, while the folder named folder.xml and the dot file are not. The default is whichever
// file the folder lists first, so it is compared with firstListedName rather than a fixed name.
TEST_F(TargetCommRegistryTest, ListsNamesIgnoringCaseAndPicksTheFirstFileAsDefault) {
    writeTarget("B", targetText("B"));
    writeTarget("a", targetText("a"));
    writeFile(targetsDir() / "notes.txt", "not a target");
    std::filesystem::create_directory(targetsDir() / "folder.xml");
    writeFile(targetsDir() / ".hidden.xml.Ab12Cd", "an unfinished save");

    TargetCommRegistry registry;
    Lines names{"kept"};
    EXPECT_TRUE(registry.targetNames(names));
    EXPECT_EQ(names, (Lines{"kept", "a", "B", "notes.txt"}));
    EXPECT_EQ(registry.defaultTargetName(), firstListedName());

    EXPECT_TRUE(registry.hasTarget("A"));
    EXPECT_TRUE(registry.hasTarget("b"));
    EXPECT_FALSE(registry.hasTarget("folder"));
    // notes.txt is a known name but does not load as a target, so getTarget gives nullptr while
    // hasTarget stays true.
    EXPECT_EQ(registry.getTarget("notes.txt"), nullptr);
    EXPECT_TRUE(registry.hasTarget("notes.txt"));

    // The file is found under the name the folder gave, whatever the caller's case.
    const std::shared_ptr<TargetComm> b = registry.getTarget("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name(), "B");
    EXPECT_EQ(registry.getTarget("B"), b);
}

// A failed scan returns false and keeps the names and default from the earlier scan.
TEST_F(TargetCommRegistryTest, FolderThatCannotBeListedChangesNothing) {
    writeTarget("One", targetText("One"));
    TargetCommRegistry registry;
    std::filesystem::remove_all(targetsDir());
    EXPECT_FALSE(registry.scanTargets());
    EXPECT_TRUE(registry.hasTarget("One"));
    EXPECT_EQ(registry.defaultTargetName(), "One");
}

TEST_F(TargetCommRegistryTest, RescanKeepsHeldTargetsWithTheirUnsavedSettings) {
    writeTarget("Kept", targetText("Kept", "<cpu>J4M16</cpu>\n"));
    writeTarget("Gone", targetText("Gone"));
    TargetCommRegistry registry;
    Journal& journal = m_journal; // outlives the registry
    registry.addListener(&journal);
    LineCounter counter;

    std::shared_ptr<TargetComm> kept = registry.getTarget("Kept");
    std::shared_ptr<TargetComm> gone = registry.getTarget("Gone");
    ASSERT_TRUE(kept && gone);
    ASSERT_TRUE(kept->setString("J4M64", "cpu"));
    kept->addListener(&counter);
    gone->addListener(&counter);

    // targetNames rescans the folder: Gone leaves the list and New joins it, while Kept stays the
    // same object with its unsaved cpu.
    std::filesystem::remove(targetPath("Gone"));
    writeTarget("New", targetText("New"));
    Lines names;
    registry.targetNames(names);
    EXPECT_EQ(names, (Lines{"Kept", "New"}));
    EXPECT_EQ(registry.getTarget("kept"), kept);
    std::string cpu;
    EXPECT_TRUE(kept->getString(cpu, "cpu"));
    EXPECT_EQ(cpu, "J4M64");
    EXPECT_TRUE(kept->isModified());

    // The dropped target lives on for its holder, without listeners.
    EXPECT_TRUE(gone->getString(cpu, "TargetName"));
    EXPECT_EQ(cpu, "Gone");
    gone->notifyListeners("late line");
    kept->notifyListeners("line");
    // Only kept's line is counted, since the dropped target lost its listeners. The rescan
    // reported Gone's removal and gave no event for New.
    EXPECT_EQ(counter.lines, 1);
    EXPECT_EQ(journal.events, (Lines{"removed Gone"}));
}

// getTarget with reload true builds a new object from the file, while the earlier object keeps its
// unsaved value.
TEST_F(TargetCommRegistryTest, ReloadReadsTheFileAgainInANewObject) {
    writeTarget("T", targetText("T", "<cpu>J4M16</cpu>\n"));
    TargetCommRegistry registry;
    std::shared_ptr<TargetComm> old = registry.getTarget("T");
    ASSERT_TRUE(old);
    old->setString("changed", "cpu");
    std::shared_ptr<TargetComm> fresh = registry.getTarget("T", true);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    std::string cpu;
    EXPECT_TRUE(fresh->getString(cpu, "cpu"));
    EXPECT_EQ(cpu, "J4M16");
    EXPECT_TRUE(old->getString(cpu, "cpu"));
    EXPECT_EQ(cpu, "changed");

    // A file that no longer loads leaves the name without a target.
    writeTarget("T", "garbage");
    EXPECT_EQ(registry.getTarget("T", true), nullptr);
    EXPECT_EQ(registry.getTarget("T"), nullptr);
    EXPECT_TRUE(registry.hasTarget("T"));
    // Asked with reload, a file that does not load is kept as an invalid target.
    writeTarget("U", "garbage");
    registry.addTargetName("U");
    std::shared_ptr<TargetComm> invalid = registry.getTarget("U", true);
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->isValid());
    EXPECT_EQ(registry.getTarget("U"), invalid);
}

// Setting the current name sends no event, an unknown name fails without one, and the empty name
// clears the default. The journal therefore holds three lines for four successful calls.
TEST_F(TargetCommRegistryTest, DefaultTargetChanges) {
    writeTarget("a", targetText("a"));
    writeTarget("b", targetText("b"));
    TargetCommRegistry registry;
    Journal& journal = m_journal; // outlives the registry
    registry.addListener(&journal);
    const std::string first = registry.defaultTargetName();
    const std::string other = first == "a" ? "b" : "a";

    EXPECT_TRUE(registry.setDefaultTarget(first));
    EXPECT_FALSE(registry.setDefaultTarget("unknown"));
    EXPECT_TRUE(registry.setDefaultTarget(other));
    EXPECT_EQ(registry.defaultTarget()->name(), other);
    EXPECT_TRUE(registry.setDefaultTarget(""));
    EXPECT_EQ(registry.defaultTarget(), nullptr);
    // With no current target, the first target fetched becomes the current one.
    EXPECT_TRUE(registry.getTarget("A"));
    EXPECT_EQ(registry.defaultTargetName(), "a");
    EXPECT_EQ(journal.events, (Lines{"default " + first + " -> " + other,
                                     "default " + other + " -> ", "default  -> a"}));
}

TEST_F(TargetCommRegistryTest, AddAndDeleteNotifyInOrder) {
    writeTarget("Beta", targetText("Beta"));
    writeTarget("Alpha", targetText("Alpha"));
    writeTarget("Gamma", targetText("Gamma"));
    TargetCommRegistry registry;
    Journal& journal = m_journal; // outlives the registry
    ASSERT_TRUE(registry.addListener(&journal));
    // A second add of the same listener still returns true, yet every event below appears once, so
    // the listener is held only once.
    EXPECT_TRUE(registry.addListener(&journal));
    EXPECT_FALSE(registry.addListener(nullptr));
    ASSERT_TRUE(registry.setDefaultTarget("Gamma"));
    journal.events.clear();

    EXPECT_TRUE(registry.addTargetName("Delta"));
    // Names are unique ignoring case, both against added names and against names read from files.
    EXPECT_FALSE(registry.addTargetName("delta"));
    EXPECT_FALSE(registry.addTargetName("ALPHA"));
    // Deleting the current target makes the alphabetically first remaining one current.
    EXPECT_TRUE(registry.deleteTarget("gamma"));
    EXPECT_FALSE(std::filesystem::exists(targetPath("Gamma")));
    EXPECT_FALSE(registry.hasTarget("Gamma"));
    EXPECT_TRUE(registry.deleteTarget("Beta"));
    // Each removal is reported before the default change it causes.
    EXPECT_EQ(journal.events,
              (Lines{"added Delta", "removed Gamma", "default Gamma -> Alpha", "removed Beta"}));
    EXPECT_EQ(registry.defaultTargetName(), "Alpha");

    journal.events.clear();
    // Once the listener is removed, nothing more reaches the journal, even for a new name.
    EXPECT_TRUE(registry.removeListener(&journal));
    EXPECT_FALSE(registry.removeListener(nullptr));
    registry.addTargetName("Epsilon");
    EXPECT_TRUE(journal.events.empty());
}

// Here too the removal comes first, then the default changes to the empty name; a second delete of
// the same name fails.
TEST_F(TargetCommRegistryTest, DeletingTheLastTargetClearsTheDefault) {
    writeTarget("Only", targetText("Only"));
    TargetCommRegistry registry;
    Journal& journal = m_journal; // outlives the registry
    registry.addListener(&journal);
    EXPECT_TRUE(registry.deleteTarget("Only"));
    EXPECT_EQ(registry.defaultTargetName(), "");
    EXPECT_EQ(journal.events, (Lines{"removed Only", "default Only -> "}));
    EXPECT_FALSE(registry.deleteTarget("Only"));
}

TEST_F(TargetCommRegistryTest, DeletingTheCurrentTargetLeavesNoDanglingListener) {
    writeTarget("Current", targetText("Current"));
    writeTarget("Next", targetText("Next"));
    TargetCommRegistry registry;
    ASSERT_TRUE(registry.setDefaultTarget("Current"));
    std::shared_ptr<TargetComm> held = registry.defaultTarget();
    ASSERT_TRUE(held);

    // A window that follows the current target: it detaches when told of the removal,
    // while the target can still be fetched.
    struct Window : ITargetCommRegistryListener, ITargetCommListener {
        TargetCommRegistry* registry = nullptr;
        bool detached = false;
        int lines = 0;
        // Attaches to the new current target when told of the change, which is how the window
        // moves to Next.
        void defaultTargetChanged(const std::string&, const std::string& newName) override {
            if (auto target = registry->getTarget(newName)) {
                target->addListener(this);
            }
        }
        void targetAdded(const std::string&) override {}
        void targetRemoved(const std::string& name) override {
            if (auto target = registry->getTarget(name)) {
                target->removeListener(this);
                detached = true;
            }
        }
        void targetCommMessage(const std::string&) override { ++lines; }
    };
    auto window = std::make_unique<Window>();
    window->registry = &registry;
    registry.addListener(window.get());
    held->addListener(window.get());
    // A listener that never detaches is dropped with the target all the same.
    auto careless = std::make_unique<LineCounter>();
    held->addListener(careless.get());

    // window detaches on removal and attaches to Next through the default change. careless is
    // destroyed while held still exists, and the late line reaches neither of them, which shows
    // the registry cleared held's listeners.
    EXPECT_TRUE(registry.deleteTarget("Current"));
    EXPECT_TRUE(window->detached);
    EXPECT_EQ(registry.defaultTargetName(), "Next");
    careless.reset();
    held->notifyListeners("from a driver thread, late");
    EXPECT_EQ(window->lines, 0);
    registry.defaultTarget()->notifyListeners("next target");
    EXPECT_EQ(window->lines, 1);
    registry.removeListener(window.get());
}

// A folder at the target file's path cannot be removed as a file. The delete returns false and
// writes "Error deleting file: " to stderr, yet the name leaves the registry while the path stays
// on disk.
TEST_F(TargetCommRegistryTest, FileThatCannotBeRemovedIsReported) {
    TargetCommRegistry registry;
    ASSERT_TRUE(registry.addTargetName("Stuck"));
    std::filesystem::create_directories(targetPath("Stuck") / "inside");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(registry.deleteTarget("Stuck"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error deleting file: ", 0), 0u) << err;
    EXPECT_FALSE(registry.hasTarget("Stuck"));
    EXPECT_TRUE(std::filesystem::exists(targetPath("Stuck")));
}

TEST_F(TargetCommRegistryTest, RefusesNamesThatAreNotFileNames) {
    TargetCommRegistry registry;
    Journal& journal = m_journal; // outlives the registry
    registry.addListener(&journal);
    // Every call refuses each of these names, blank ones included. The empty name is swapped for
    // "?" in setDefaultTarget, because there the empty name is accepted to clear the default.
    for (const std::string name : {"", " ", "\t", "../x", "..", "a/b", "a\\b", "x..y"}) {
        EXPECT_FALSE(registry.addTargetName(name)) << name;
        EXPECT_FALSE(registry.hasTarget(name)) << name;
        EXPECT_FALSE(registry.setDefaultTarget(name.empty() ? "?" : name)) << name;
        EXPECT_EQ(registry.getTarget(name), nullptr) << name;
    }
    EXPECT_TRUE(journal.events.empty());
    // Files whose names could not be target names are not listed.
    writeFile(targetsDir() / "a..b.xml", targetText("a..b"));
    writeFile(targetsDir() / "back\\slash.xml", targetText("x"));
    Lines names;
    registry.targetNames(names);
    EXPECT_TRUE(names.empty());
}

// Family and cpu compare ignoring case and must both match, and the CpuFamily key is found despite
// its case. An unknown name never matches.
TEST_F(TargetCommRegistryTest, TargetMatchesFamilyAndCpu) {
    writeTarget("T", targetText("T", "<CpuFamily>KJ4</CpuFamily>\n<cpu>J4M16</cpu>\n"));
    TargetCommRegistry registry;
    EXPECT_TRUE(registry.targetMatches("T", "kJ4", "j4m16"));
    EXPECT_FALSE(registry.targetMatches("T", "kJ4", "J4M64"));
    EXPECT_FALSE(registry.targetMatches("T", "kJ5", "J4M16"));
    EXPECT_FALSE(registry.targetMatches("Unknown", "kJ4", "J4M16"));
}

// Destroying the registry reports a removal only for targets that were loaded, and the shared_ptr
// keeps Loaded usable afterwards.
TEST_F(TargetCommRegistryTest, ClearTellsOfLoadedTargetsOnly) {
    writeTarget("Loaded", targetText("Loaded"));
    writeTarget("Unloaded", targetText("Unloaded"));
    auto registry = std::make_unique<TargetCommRegistry>();
    Journal& journal = m_journal; // outlives the registry
    registry->addListener(&journal);
    std::shared_ptr<TargetComm> loaded = registry->getTarget("Loaded");
    ASSERT_TRUE(loaded);
    registry.reset();
    EXPECT_EQ(journal.events, (Lines{"removed Loaded"}));
    std::string name;
    EXPECT_TRUE(loaded->getString(name, "TargetName"));
}

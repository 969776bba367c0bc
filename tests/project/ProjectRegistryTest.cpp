/*
 * Tests the registry that holds open projects: creating, loading, activating and closing them, and
 * the order in which its listeners hear of each change. It also covers how paths are normalised
 * and matched and how failures are reported. RecordingRegistryListener turns every callback into a
 * short line, so a whole sequence can be compared at once. The fixture supplies m_posted for
 * output lines, m_scripted for prompts and messages, and m_recorded for output by channel.
 * OldFormatPersister recognises .old files but never reads one, which drives the conversion
 * prompt.
 */
#include "tests/project/ProjectFixture.h"

#include "core/BusyState.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"

namespace {

// Records each registry callback as one line, with paths shortened below the fixture's root, so a
// test can compare the whole sequence of events in a single check.
class RecordingRegistryListener : public IProjectRegistryListener {
public:
    explicit RecordingRegistryListener(std::string base) : m_base(std::move(base)) {}

    void activeProjectChanged(const std::string& oldPath, const std::string& newPath) override {
        // An empty path stays empty, so a change from no active project reads as "active
        // ->projects/a.vexaproj".
        events.push_back("active " + shortName(oldPath) + "->" + shortName(newPath));
    }
    void projectCreated(const std::string& path) override {
        events.push_back("created " + shortName(path));
    }
    void projectLoaded(const std::string& path) override {
        events.push_back("loaded " + shortName(path));
    }
    void projectClosed(const std::string& path) override {
        events.push_back("closed " + shortName(path));
    }
    std::vector<std::string> events;

private:
    // Paths below the fixture's root, without it.
    std::string shortName(const std::string& path) const {
        // rfind from position 0 can only match at the start, so this is a prefix test. With a base
        // of "/r/", "/r/projects/a.vexaproj" becomes "projects/a.vexaproj", and a path outside the
        // base is returned whole.
        return path.rfind(m_base, 0) == 0 ? path.substr(m_base.size()) : path;
    }
    std::string m_base;
};

class ProjectRegistryTest : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        // The trailing slash keeps the separator out of the short names, which then begin with
        // "projects/".
        m_listener = std::make_unique<RecordingRegistryListener>(m_root.string() + "/");
    }
    std::unique_ptr<RecordingRegistryListener> m_listener;
};

TEST_F(ProjectRegistryTest, CreateLoadActivateAndCloseTellTheListenersInOrder) {
    {
        // Another registry writes the document that is loaded below.
        ProjectRegistry writer;
        // Leaving this scope destroys the writer, which closes b.kvrproj before the registry under
        // test loads it.
        ASSERT_NE(writer.createProject(projectPath("b.kvrproj"), kProjectTypeExecutable, "", false),
                  nullptr);
    }
    ProjectRegistry registry;
    ASSERT_TRUE(registry.addListener(m_listener.get()));
    // A null listener is refused.
    EXPECT_FALSE(registry.addListener(nullptr));

    Project* a = registry.createProject(projectPath("a"), kProjectTypeExecutable, "", false);
    ASSERT_NE(a, nullptr);
    // A path without an extension gets .vexaproj appended.
    EXPECT_EQ(a->getProjectFile(), projectPath("a.vexaproj"));
    Project* b = registry.loadProject(projectPath("b.kvrproj"), false);
    ASSERT_NE(b, nullptr);
    // Loading a project that is already open returns the same object and sends the listeners no
    // second "loaded".
    EXPECT_EQ(registry.loadProject(projectPath("b.kvrproj"), true), b);
    // The first project became active when it was created, and loading b did not change that.
    EXPECT_EQ(registry.getActiveProjectPath(), projectPath("a.vexaproj"));
    EXPECT_TRUE(registry.setActiveProject(projectPath("b.kvrproj")));
    // Activating the project that is already active still succeeds and sends an event from b to b.
    EXPECT_TRUE(registry.setActiveProject(projectPath("b.kvrproj")));
    EXPECT_FALSE(registry.setActiveProject(projectPath("c.kvrproj")));
    registry.closeProject(projectPath("b.kvrproj"));
    // Closing b a second time finds nothing and sends no event.
    registry.closeProject(projectPath("b.kvrproj"));
    registry.closeProject(projectPath("a.vexaproj"));

    // Each close of the active project makes the remaining one active, and closing the last one
    // leaves the active path empty.
    EXPECT_EQ(m_listener->events,
              (std::vector<std::string>{
                  "created projects/a.vexaproj", "active ->projects/a.vexaproj",
                  "loaded projects/b.kvrproj", "active projects/a.vexaproj->projects/b.kvrproj",
                  "active projects/b.kvrproj->projects/b.kvrproj", "closed projects/b.kvrproj",
                  "active projects/b.kvrproj->projects/a.vexaproj", "closed projects/a.vexaproj",
                  "active projects/a.vexaproj->"}));
    EXPECT_EQ(registry.projectCount(), 0u);
    // Creating and loading each post a start line and a done line.
    EXPECT_TRUE(
        posted(OutputInformation, "Creating project '" + projectPath("a.vexaproj") + "'..."));
    EXPECT_TRUE(posted(OutputInformation, "Project created."));
    EXPECT_TRUE(posted(OutputInformation, "Loading project '" + projectPath("b.kvrproj") + "'..."));
    EXPECT_TRUE(posted(OutputInformation, "Project loaded."));
}

TEST_F(ProjectRegistryTest, SameNamedProjectsInTwoFoldersAreTwoProjects) {
    ProjectRegistry registry;
    registry.addListener(m_listener.get());
    const std::string here = projectPath("demo.kvrproj");
    const std::string there = (m_root / "elsewhere" / "demo.kvrproj").string();
    Project* first = registry.createProject(here, kProjectTypeExecutable, "", true);
    // The second project, created with true, becomes active in place of the first.
    Project* second = registry.createProject(there, kProjectTypeExecutable, "", true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(registry.projectCount(), 2u);
    EXPECT_EQ(registry.findProject(here), first);
    // Paths with "\", "." and ".." name the same file.
    std::string odd = m_root.string() + "\\elsewhere\\..\\elsewhere\\.\\demo.kvrproj";
    EXPECT_EQ(registry.findProject(odd), second);
    EXPECT_EQ(registry.findProject(""), nullptr);
    // An empty path finds nothing, and a name that differs only in case is a different file.
    EXPECT_EQ(registry.findProject(projectPath("DEMO.kvrproj")), nullptr);

    // Closing the active project hands activation back to the one still open.
    registry.closeProject(there);
    EXPECT_EQ(registry.findProject(here), first);
    EXPECT_EQ(registry.getActiveProjectPath(), here);
    EXPECT_EQ(
        m_listener->events,
        (std::vector<std::string>{"created projects/demo.kvrproj", "active ->projects/demo.kvrproj",
                                  "created elsewhere/demo.kvrproj",
                                  "active projects/demo.kvrproj->elsewhere/demo.kvrproj",
                                  "closed elsewhere/demo.kvrproj",
                                  "active elsewhere/demo.kvrproj->projects/demo.kvrproj"}));
}

TEST_F(ProjectRegistryTest, ARenamedProjectClosesUnderItsNewPathAndTheRegistryClosesTheRest) {
    auto registry = std::make_unique<ProjectRegistry>();
    // "one" becomes one.vexaproj and is active; "two" is opened without taking activation.
    Project* moved = registry->createProject(projectPath("one"), kProjectTypeExecutable, "", true);
    ASSERT_NE(registry->createProject(projectPath("two"), kProjectTypeExecutable, "", false),
              nullptr);
    ASSERT_NE(moved, nullptr);
    registry->addListener(m_listener.get());
    // After the rename, the registry no longer finds the project under its old path but closes it
    // under the new one.
    moved->setProjectFile(projectPath("renamed.kvrproj"));
    EXPECT_EQ(registry->findProject(projectPath("one.vexaproj")), nullptr);
    registry->closeProject(projectPath("renamed.kvrproj"));
    EXPECT_EQ(registry->projectCount(), 1u);
    registry.reset();
    // The activation event still names one.vexaproj, the path under which the project was made
    // active. Destroying the registry closes two and then clears the active project.
    EXPECT_EQ(m_listener->events,
              (std::vector<std::string>{"closed projects/renamed.kvrproj",
                                        "active projects/one.vexaproj->projects/two.vexaproj",
                                        "closed projects/two.vexaproj",
                                        "active projects/two.vexaproj->"}));
}

TEST_F(ProjectRegistryTest, CreateNeverReplacesAnExistingFileNorReportsAnUnsavedProject) {
    ProjectRegistry registry;
    registry.addListener(m_listener.get());
    const std::string existing = projectPath("taken.kvrproj");
    writeFile(existing, "someone's file");
    // The file already on disk is refused and left untouched, with two error lines posted and one
    // message shown.
    EXPECT_EQ(registry.createProject(existing, kProjectTypeExecutable, "", true), nullptr);
    EXPECT_EQ(readFile(existing), "someone's file");
    EXPECT_TRUE(posted(OutputError,
                       "Project file '" + existing + "' already exists.  Project create aborted."));
    EXPECT_TRUE(posted(OutputError, "Unable to create the requested project."));
    EXPECT_EQ(m_scripted.messages,
              std::vector<std::string>{"2|Unable to create the requested project."});

    // The first save fails: the folder does not exist.
    const std::string nowhere = (m_root / "missing" / "new.kvrproj").string();
    // Creation includes a first save; when that save fails, the project is dropped with no
    // listener event and no active project.
    EXPECT_EQ(registry.createProject(nowhere, kProjectTypeExecutable, "", true), nullptr);
    EXPECT_TRUE(posted(OutputError, "Unable to open project file '" + nowhere + "' for writing."));
    EXPECT_EQ(registry.projectCount(), 0u);
    EXPECT_TRUE(m_listener->events.empty());
    EXPECT_TRUE(registry.getActiveProjectPath().empty());
}

TEST_F(ProjectRegistryTest, RelativePathsResolveAgainstTheCurrentDirectoryWithoutChangingIt) {
    ProjectRegistry registry;
    // The current directory is moved into projects, so "rel" resolves to projects/rel.vexaproj.
    std::filesystem::current_path(m_root / "projects");
    Project* project = registry.createProject("rel", kProjectTypeExecutable, "", true);
    Project* again = registry.loadProject("rel", true);
    const std::filesystem::path after = std::filesystem::current_path();
    // The directory is restored before any ASSERT, because a failing ASSERT returns from the test
    // and would leave the process in the test folder.
    std::filesystem::current_path(m_savedDirectory);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(after, m_root / "projects");
    EXPECT_EQ(project->getProjectFile(), projectPath("rel.vexaproj"));
    // Loading "rel" finds the project already open as rel.vexaproj, so the same object comes back.
    EXPECT_EQ(again, project);
    EXPECT_TRUE(std::filesystem::exists(projectPath("rel.vexaproj")));
}

TEST_F(ProjectRegistryTest, LoadFailuresAreReportedAndLeaveTheRegistryAsItWas) {
    ProjectRegistry registry;
    registry.addListener(m_listener.get());
    // A path that names no file, with or without the extension, fails before any parsing.
    EXPECT_EQ(registry.loadProject(projectPath("none"), true), nullptr);
    EXPECT_TRUE(posted(OutputError, "Project file does not exist.  Project load failed."));

    writeFile(projectPath("junk.kvrproj"), "<notes>nothing</notes>");
    // A readable file that is not a project document is refused as an unsupported format.
    EXPECT_EQ(registry.loadProject(projectPath("junk.kvrproj"), true), nullptr);
    EXPECT_TRUE(posted(OutputError, "Project file format is unsupported.  Load failed."));

    // Reads as a project, but names no configuration it holds.
    writeFile(projectPath("empty.kvrproj"),
              R"(<project type="Executable" configuration="" created-by="c" modified-by="m">)"
              "<cpu>CPU1</cpu></project>");
    // The configuration attribute is empty and the document holds no configuration, so the values
    // cannot be adjusted.
    EXPECT_EQ(registry.loadProject(projectPath("empty.kvrproj"), true), nullptr);
    EXPECT_TRUE(
        posted(OutputError, "Unable to adjust configuration values.  Project load failed."));
    EXPECT_TRUE(posted(OutputError, "Unable to load the requested project."));

    EXPECT_EQ(registry.projectCount(), 0u);
    EXPECT_TRUE(m_listener->events.empty());
    // Each failed load shows one message, three in all, and none of them registers a project or
    // tells a listener.
    EXPECT_EQ(m_scripted.messages.size(), 3u);
}

TEST_F(ProjectRegistryTest, ErrorsGoToTheCommandChannelWhileCommandsRun) {
    ProjectRegistry registry;
    // The program keeps the busy-state registry alive; so does this test.
    ki::SingletonHandle<BusyStateRegistry> states;
    {
        // While the busy state lives, an error also goes to the command channel and no message is
        // shown; once it is gone, an error is shown again.
        BusyState busy = BusyStateRegistry::makeBusyState(BusyStateName::CommandsRunning);
        registry.reportError("first");
    }
    registry.reportError("second");
    EXPECT_TRUE(m_recorded.saw(kOutputChannelCommand, OutputError, "first"));
    EXPECT_FALSE(m_recorded.saw(kOutputChannelCommand, OutputError, "second"));
    EXPECT_TRUE(posted(OutputError, "first"));
    EXPECT_TRUE(posted(OutputError, "second"));
    EXPECT_EQ(m_scripted.messages, std::vector<std::string>{"2|second"});
}

// Reads ".old" files as a document of an older format; it never loads anything.
class OldFormatPersister : public IProjectPersister {
public:
    std::string getExtension() const override { return ".old"; }
    bool canLoad(const std::string& path) const override {
        // The path needs more than the four suffix characters, so a bare ".old" is not accepted.
        return path.size() > 4 && path.substr(path.size() - 4) == ".old";
    }
    // Loading and saving always fail, so even a conversion the user accepts ends in a load error.
    bool load(Project&, const std::string&) override { return false; }
    bool save(Project&, const std::string&) override { return false; }
    std::string getDescription(const std::string&) const override { return std::string(); }
    // Returns a fresh instance, since the persister holds no state to copy.
    std::unique_ptr<IProjectPersister> clone() const override {
        return std::make_unique<OldFormatPersister>();
    }
};

TEST_F(ProjectRegistryTest, OlderFormatIsConvertedOnlyWithTheUsersConsent) {
    ProjectRegistry registry;
    registry.registerPersister(OldFormatPersister());
    writeFile(projectPath("legacy.old"), "old bytes");
    // The persister matches only a path ending in .old; the bare name matches none.
    EXPECT_NE(registry.findPersister(projectPath("legacy.old")), nullptr);
    EXPECT_EQ(registry.findPersister(projectPath("legacy")), nullptr);
    m_scripted.answer = PromptAnswerNo;
    // Loading the bare name finds legacy.old, so the registry asks whether to convert it;
    // answering No aborts with an information line.
    EXPECT_EQ(registry.loadProject(projectPath("legacy"), true), nullptr);
    ASSERT_EQ(m_scripted.questions.size(), 1u);
    EXPECT_EQ(m_scripted.questions[0],
              "1|" + projectPath("legacy.old") +
                  "\n\nThis project was created using a previous version of Vexa II.  It must be "
                  "converted to the new format.\nThe original project file will not be "
                  "overwritten or modified.\n\nDo you want to convert the project?");
    EXPECT_TRUE(posted(OutputInformation, "Project load aborted by user."));

    m_scripted.answer = PromptAnswerYes;
    // With Yes, the persister's load fails and an error is posted, while the old file keeps its
    // bytes.
    EXPECT_EQ(registry.loadProject(projectPath("legacy"), true), nullptr);
    EXPECT_TRUE(posted(OutputError, "Unable to load the requested project."));
    EXPECT_EQ(readFile(projectPath("legacy.old")), "old bytes");
}

} // namespace

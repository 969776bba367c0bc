/*
 * Exercises Project's bookkeeping: names taken from the file path, configuration names matched
 * ignoring case with listener notifications, the modified state gathered from members, target and
 * flash hook, saving, copying options between configurations, CPU lookup and project-name
 * validation. RecordingProjectListener turns each notification into one string so a test can
 * compare the whole sequence at once. FakeFlashState lets a test decide what the flash hook
 * reports and notes which configuration it was asked about. Several tests start from
 * makeSavedProject, which leaves a written, unmodified project with Debug active.
 */
#include "tests/project/ProjectFixture.h"

#include "project/Project.h"
#include "project/model/FileList.h"

namespace {

// Each callback appends one line to events in call order; only active-configuration changes keep
// the file argument, so the configuration test can check it.
class RecordingProjectListener : public IProjectListener {
public:
    void activeConfigurationChanged(const std::string& file, const std::string& oldName,
                                    const std::string& newName) override {
        events.push_back("active " + file + " " + oldName + "->" + newName);
    }
    void configurationAdded(const std::string&, const std::string& name) override {
        events.push_back("added " + name);
    }
    void configurationRemoved(const std::string&, const std::string& name) override {
        events.push_back("removed " + name);
    }
    void projectSaving(const std::string&) override { events.push_back("saving"); }
    void projectSaved(const std::string&) override { events.push_back("saved"); }
    std::vector<std::string> events;
};

// differsFrom answers with the differs field and records the configuration it was given in seen;
// isModified and setModified share the modified field, so a test can see whether a save cleared
// it.
class FakeFlashState : public IProjectFlashState {
public:
    bool differsFrom(const Project&, const Configuration& configuration) const override {
        seen = configuration.getName();
        return differs;
    }
    bool isModified(const Project&) const override { return modified; }
    void setModified(const Project&, bool value) override { modified = value; }

    bool differs = false;
    bool modified = false;
    // Mutable because differsFrom is const yet records its argument.
    mutable std::string seen;
};

class ProjectTest : public ProjectFixture {
protected:
    // A saved, unmodified project with the configurations Debug and Release.
    void makeSavedProject(Project& project) {
        project.setProjectFile(projectPath("demo.kvrproj"));
        project.setTarget("Bench");
        ASSERT_NE(project.addConfiguration("Debug"), nullptr);
        ASSERT_NE(project.addConfiguration("Release"), nullptr);
        ASSERT_TRUE(project.setActiveConfiguration("Debug"));
        // Forcing the flag makes the save below write the document; an unmodified project is not
        // written at all, as the save test shows.
        project.setModified(true);
        ASSERT_TRUE(project.save());
        ASSERT_FALSE(project.isModified());
    }
};

TEST_F(ProjectTest, FileNameAndFolderComeFromThePath) {
    Project project;
    EXPECT_EQ(project.getTarget(), "Simulator");
    project.setProjectFile("/work/My Projects/demo.kvrproj");
    EXPECT_EQ(project.getProjectName(), "demo");
    EXPECT_EQ(project.getProjectFolder(), "/work/My Projects/");
    EXPECT_EQ(project.getProjectFile(false), "/work/My Projects/demo.kvrproj");
    EXPECT_EQ(project.getFileList()->getDirectory(), "/work/My Projects/");
}

TEST_F(ProjectTest, ConfigurationsAreNamedIgnoringCaseAndTellTheListeners) {
    Project project;
    project.setProjectFile(projectPath("demo.kvrproj"));
    Tool tool("FlashProgrammer");
    tool.getOptionList()->add(Option("offset", OptionInteger, ChangeNone));
    project.getOptionDefaults().getToolList()->add(tool);
    RecordingProjectListener listener;
    ASSERT_TRUE(project.addListener(&listener));
    // Adding the same listener twice still succeeds, yet the expected events below hold each
    // notification once.
    ASSERT_TRUE(project.addListener(&listener));

    Configuration* debug = project.addConfiguration("Debug");
    ASSERT_NE(debug, nullptr);
    // The new configuration takes the tools of the option defaults, and the lookup ignores case in
    // both the tool and the option name.
    EXPECT_TRUE(debug->hasOption("flashprogrammer", "OFFSET"));
    // "DEBUG" clashes with "Debug": no configuration is made and no "added" event is sent.
    EXPECT_EQ(project.addConfiguration("DEBUG"), nullptr);
    ASSERT_NE(project.addConfiguration("Release"), nullptr);
    EXPECT_EQ(project.getConfigurationNames(), "Debug |Release |");

    EXPECT_TRUE(project.setActiveConfiguration("debug"));
    // The active name keeps the spelling passed in, while it resolves to the configuration stored
    // as Debug.
    EXPECT_EQ(project.getActiveConfigurationName(), "debug");
    EXPECT_EQ(project.getConfiguration(), debug);
    EXPECT_EQ(project.getActiveConfiguration(), debug);
    // An unknown name fails, keeps the active name and notifies nobody.
    EXPECT_FALSE(project.setActiveConfiguration("Profile"));
    EXPECT_EQ(project.getActiveConfigurationName(), "debug");

    EXPECT_TRUE(project.removeConfiguration("release"));
    const std::string file = projectPath("demo.kvrproj");
    // Removing a configuration reports the active name moving from "debug" to the stored "Debug"
    // before the removal itself, which uses the spelling passed in.
    EXPECT_EQ(listener.events, (std::vector<std::string>{
                                   "added Debug", "added Release", "active " + file + " ->debug",
                                   "active " + file + " debug->Debug", "removed release"}));
}

TEST_F(ProjectTest, ModifiedByItsMembersItsTargetAndTheFlashData) {
    Project project;
    makeSavedProject(project);

    project.setCpu(project.getCpuName());
    EXPECT_FALSE(project.isModified());
    project.setCpu("CPU2");
    EXPECT_TRUE(project.isModified());
    project.setModified(false);

    project.getFileList()->setModified(true);
    EXPECT_TRUE(project.isModified());
    project.setModified(false);
    // Clearing the project's flag clears the file list's flag as well.
    EXPECT_FALSE(project.getFileList()->isModified());

    // A target other than the registry's current one is a change; saving writes the
    // registry's target.
    project.setTarget("Elsewhere");
    project.setModified(false);
    // isModified reports the target mismatch even right after setModified(false).
    EXPECT_TRUE(project.isModified());
    EXPECT_TRUE(project.save());
    EXPECT_EQ(project.getTarget(), "Bench");
    EXPECT_NE(readFile(projectPath("demo.kvrproj")).find("<target>Bench</target>"),
              std::string::npos);

    FakeFlashState flash;
    setProjectFlashState(&flash);
    // With the hook installed but reporting nothing, the project is clean again after the save
    // above.
    EXPECT_FALSE(project.isModified());
    flash.differs = true;
    EXPECT_TRUE(project.isModified());
    // differsFrom is asked about the active configuration, Debug.
    EXPECT_EQ(flash.seen, "Debug");
    flash.differs = false;
    flash.modified = true;
    // The hook's own modified flag counts too, even when no configuration differs.
    EXPECT_TRUE(project.isModified());
}

TEST_F(ProjectTest, SaveClearsTheFlags_OnlyWhenTheDocumentWasWritten) {
    Project project;
    makeSavedProject(project);
    FakeFlashState flash;
    setProjectFlashState(&flash);
    RecordingProjectListener listener;
    project.addListener(&listener);

    // Nothing changed: nothing written, nobody told.
    EXPECT_TRUE(project.save());
    EXPECT_TRUE(listener.events.empty());

    flash.modified = true;
    // The flash flag makes the project modified so save tries to write; a folder under the
    // document's name makes that write fail.
    std::filesystem::remove(projectPath("demo.kvrproj"));
    std::filesystem::create_directory(projectPath("demo.kvrproj"));
    EXPECT_FALSE(project.save());
    EXPECT_TRUE(flash.modified);
    EXPECT_TRUE(project.isModified());
    // A failed write clears neither flag, and listeners hear "saving" without "saved".
    EXPECT_EQ(listener.events, std::vector<std::string>{"saving"});

    std::filesystem::remove(projectPath("demo.kvrproj"));
    EXPECT_TRUE(project.save());
    // Once the write succeeds both flags clear, and the listener gets "saved" after the second
    // "saving".
    EXPECT_FALSE(flash.modified);
    EXPECT_FALSE(project.isModified());
    EXPECT_EQ(listener.events, (std::vector<std::string>{"saving", "saving", "saved"}));
}

TEST_F(ProjectTest, CopiedOptionsReachEveryOtherConfiguration) {
    Project project;
    Tool tool("Linker");
    tool.getOptionList()->add(Option("of", OptionString, ChangeBuild));
    project.getOptionDefaults().getToolList()->add(tool);
    Configuration* debug = project.addConfiguration("Debug");
    project.addConfiguration("Release");
    project.addConfiguration("Plain");
    debug->setOptionValue("Linker", "of", "./demo");
    // Copies the listed (tool, option) pairs from Debug to each of the other configurations.
    project.copyOptionsToOtherConfigurations("Debug", {{"Linker", "of"}});
    for (const char* name : {"Release", "Plain"}) {
        std::string value;
        EXPECT_TRUE(project.getConfiguration(name)->getOptionValue("Linker", "of", value));
        EXPECT_EQ(value, "./demo") << name;
    }
}

TEST_F(ProjectTest, KnownCpusComeFromTheFamiliesOfTargetIni) {
    Project project;
    // Without an argument the project's own CPU is checked, and a new project's check fails; the
    // named lookup ignores case.
    EXPECT_FALSE(project.isKnownCpu());
    EXPECT_TRUE(project.isKnownCpu("cpu3"));
    EXPECT_FALSE(project.isKnownCpu("CPU9"));
    project.setCpu("CPU2");
    EXPECT_TRUE(project.isKnownCpu());
}

TEST(ProjectNameTest, NamesWithReservedCharactersOrNoNameAreInvalid) {
    // Names with "[", "]", a comma or "$" fail, as do a path ending in a separator, an empty name
    // and blanks; parentheses in folder names and backslash paths pass.
    const std::pair<const char*, bool> rows[] = {
        {"demo", true},          {"/work/(x)/demo", true}, {"my[1]", false}, {"a,b", false},
        {"x$y", false},          {"/work/", false},        {"", false},      {"  ", false},
        {"C:\\(x)\\demo", true},
    };
    for (const auto& [name, valid] : rows) {
        EXPECT_EQ(isValidProjectName(name), valid) << name;
    }
}

} // namespace

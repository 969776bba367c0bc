/*
 * Tests how ProjectConfigurator fills a new project from the installation's option files and
 * brings a loaded project in line with the current installation. It also covers the cpu define
 * update and the naming of new project files. Every test runs in ProjectFixture's temporary
 * installation, so the expected option values trace back to the fixture's ini texts. The create
 * helper initializes a fresh Project, and load runs adjustLoadedProject with an XML persister;
 * both return null when the configurator refuses.
 */
#include "tests/project/ProjectFixture.h"

#include "core/FileName.h"
#include "project/Project.h"
#include "project/ProjectConfigurator.h"
#include "project/ProjectRegistry.h"

namespace {

// Returns "<absent>" when either the configuration or the option is missing, so a row can expect
// absence as a value.
std::string optionValue(const Project& project, const std::string& configuration,
                        const std::string& tool, const std::string& option) {
    std::string value;
    const Configuration* held = project.getConfiguration(configuration);
    if (held == nullptr || !held->getOptionValue(tool, option, value)) {
        return "<absent>";
    }
    return value;
}

class ProjectConfiguratorTest : public ProjectFixture {
protected:
    // Returns null on refusal; the project's file goes under the fixture's projects folder.
    std::unique_ptr<Project> create(const std::string& name, const std::string& type,
                                    const std::string& cpu) {
        auto project = std::make_unique<Project>();
        if (!ProjectConfigurator().initializeNewProject(*project, projectPath(name), "kJ4", type,
                                                        cpu)) {
            return nullptr;
        }
        return project;
    }

    std::unique_ptr<Project> load(const std::string& file) {
        auto project = std::make_unique<Project>();
        XmlProjectPersister persister;
        if (!ProjectConfigurator().adjustLoadedProject(*project, file, &persister)) {
            return nullptr;
        }
        return project;
    }
};

// configs.ini lists Release, Debug and Plain in that order and names Debug as the default. The
// empty cpu falls back to CPU1 and the target to Bench from target.ini's [Defaults]. The file is
// written at once, and the project is not left marked modified.
TEST_F(ProjectConfiguratorTest, NewProjectGetsItsConfigurationsFromTheInstallation) {
    std::unique_ptr<Project> project = create("demo", kProjectTypeExecutable, "");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getProjectFile(), projectPath("demo.vexaproj"));
    EXPECT_EQ(project->getConfigurationNames(), "Release |Debug |Plain |");
    EXPECT_EQ(project->getActiveConfigurationName(), "Debug");
    EXPECT_EQ(project->getCpuName(), "CPU1");
    EXPECT_EQ(project->getTarget(), "Bench");
    EXPECT_EQ(project->getCreatedBy(), "{{build_number}}");
    EXPECT_EQ(project->getProjectType(), kProjectTypeExecutable);
    EXPECT_FALSE(project->isModified());
    EXPECT_TRUE(std::filesystem::exists(projectPath("demo.vexaproj")));

    struct Row {
        const char* configuration;
        const char* tool;
        const char* option;
        const char* value;
    };
    // Release reads release.ini then CPU1.options, giving optimize 3 and snaddress 65008. Debug
    // reads debug.ini, stops at missing.ini and never reaches CPU1.options, so snaddress stays 0.
    // Plain lists no file and keeps every default.
    const Row rows[] = {
        // Each configuration's own file; the file that is missing changes nothing.
        {"Release", "Compiler", "optimize", "3"},
        {"Debug", "Compiler", "optimize", "1"},
        {"Plain", "Compiler", "optimize", "0"},
        // The cpu's options file joins the listed files only; reading stops at a missing one.
        {"Release", "FlashProgrammer", "snaddress", "65008"},
        {"Debug", "FlashProgrammer", "snaddress", "0"},
        {"Plain", "FlashProgrammer", "snaddress", "0"},
        // A tool the default file lacks does not come into being.
        {"Debug", "Unlisted", "x", "<absent>"},
        // Memory defaults of the cpu for the options the Linker has.
        {"Plain", "Linker", "ROM", "0000-3FFF"},
        {"Debug", "Linker", "RAM", "<absent>"},
        // Cpu and family defines.
        {"Release", "Compiler", "define", "_X,_CPU1,_FAM"},
        {"Plain", "Assembler", "define", "_CPU1=1,_FAM=1"},
        // Set in the active configuration and copied to the others.
        {"Release", "General", "outputdir", "."},
        {"Plain", "Linker", "of", "./demo"},
        {"Debug", "Librarian", "outfile", ""},
        {"Release", "Compiler", "revaa", "false"},
        {"Debug", "Linker", "usecrun", "true"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(optionValue(*project, row.configuration, row.tool, row.option), row.value)
            << row.configuration << " " << row.tool << " " << row.option;
    }
    // RECC in the option files becomes ChangeCompile.
    const Option* optimize = project->getConfiguration("Debug")->findOption("Compiler", "optimize");
    ASSERT_NE(optimize, nullptr);
    EXPECT_EQ(optimize->getChangeAction(), ChangeCompile);
}

// "lib1.kvrproj" keeps its extension. An executable gets the linker output "./lib1" and the C
// runtime. A static library gets "./lib1.lib" as librarian output instead, with no linker output.
// CPU1's [revAA] default of 0 turns revision AA off. CPU2 has no such entry and gets true,
// although options.ini defaults to false.
TEST_F(ProjectConfiguratorTest, ProjectTypeAndCpuDecideTheOutputsAndTheRevision) {
    struct Row {
        const char* type;
        const char* cpu;
        const char* of;
        const char* outfile;
        const char* usecrun;
        const char* revaa;
    };
    const Row rows[] = {
        {kProjectTypeExecutable, "CPU1", "./lib1", "", "true", "false"},
        {kProjectTypeStaticLibrary, "CPU1", "", "./lib1.lib", "false", "false"},
        // No [revAA] default in the cpu's description.
        {kProjectTypeExecutable, "CPU2", "./lib1", "", "true", "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.cpu);
        // Each row starts with no project file left by the previous one.
        std::filesystem::remove(projectPath("lib1.kvrproj"));
        std::unique_ptr<Project> project = create("lib1.kvrproj", row.type, row.cpu);
        ASSERT_NE(project, nullptr);
        for (const char* configuration : {"Release", "Debug", "Plain"}) {
            EXPECT_EQ(optionValue(*project, configuration, "Linker", "of"), row.of);
            EXPECT_EQ(optionValue(*project, configuration, "Librarian", "outfile"), row.outfile);
            EXPECT_EQ(optionValue(*project, configuration, "Linker", "usecrun"), row.usecrun);
            EXPECT_EQ(optionValue(*project, configuration, "Compiler", "revaa"), row.revaa);
        }
    }
}

// Only the cpu and family items are touched. "_x,_cpu1" keeps "_x", respells "_cpu1" as "_CPU1"
// and adds "_FAM". "_FAM, _CPU1" already holds both, so nothing is added and the blank after the
// comma is dropped.
TEST_F(ProjectConfiguratorTest, CpuDefinesAreAddedOnceInTheirOwnSpelling) {
    const std::pair<const char*, const char*> rows[] = {
        {"_X,_CPU1", "_X,_CPU1,_FAM"},
        {"_x,_cpu1", "_x,_CPU1,_FAM"},
        {"", "_CPU1,_FAM"},
        {"_FAM, _CPU1", "_FAM,_CPU1"},
    };
    for (const auto& [before, after] : rows) {
        Configuration configuration("Debug");
        Tool compiler("Compiler");
        Option define("define", OptionString, ChangeCompile);
        define.setValue(before);
        compiler.getOptionList()->add(define);
        configuration.getToolList()->add(compiler);
        ProjectConfigurator().updateCpuDefines(configuration, "CPU1");
        std::string value;
        configuration.getOptionValue("Compiler", "define", value);
        EXPECT_EQ(value, after) << before;
    }
}

// A default name that matches no listed configuration, "Z" here, leaves the first listed one, "B",
// active. With no [Configurations] section, or with an empty project path, creation fails and
// posts the matching error.
TEST_F(ProjectConfiguratorTest, DefaultConfigurationNamingNoneMakesTheFirstActive) {
    writeConfig("configs.ini", "[Default Options List]\nfile=options.ini\n"
                               "[Configurations]\nB=\nA=\n[Default Configuration]\nname=Z\n");
    std::unique_ptr<Project> project = create("first", kProjectTypeExecutable, "CPU2");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getActiveConfigurationName(), "B");

    writeConfig("configs.ini", "[Default Options List]\nfile=options.ini\n");
    EXPECT_EQ(create("none", kProjectTypeExecutable, "CPU2"), nullptr);
    EXPECT_TRUE(posted(OutputError, "Unable to initialize default configuration information.  "
                                    "Project create aborted."));
    Project bare;
    const std::string missing = "Required parameters missing.  Project create aborted.";
    EXPECT_FALSE(ProjectConfigurator().initializeNewProject(bare, "", "kJ4", kProjectTypeExecutable,
                                                            "CPU2"));
    EXPECT_TRUE(posted(OutputError, missing));
    // Clearing the recorded lines makes the next check prove that the following call posted the
    // message again.
    m_recorded.lines.clear();
    // A folder names no project.
    EXPECT_EQ(create("", kProjectTypeExecutable, "CPU2"), nullptr);
    EXPECT_TRUE(posted(OutputError, missing));
}

// Setting Bench as the default target first shows that the unregistered "Gone" becomes empty
// without changing the default. Stored values and the creator are kept, but revaa follows CPU1 in
// both configurations. Change actions come from options.ini: RECC becomes ChangeCompile, RELINK
// becomes ChangeBuild and NONE becomes ChangeNone. The empty Release gains the default tools, so
// findOption finds its options.
TEST_F(ProjectConfiguratorTest, LoadedProjectIsBroughtUpToDate) {
    const std::string file = projectPath("old.kvrproj");
    // Written by an older installation: other change actions, a stale revision value, a
    // target that is not registered here, and no cpu.
    writeFile(
        file,
        R"(<project type="Executable" configuration="release" created-by="0.9" modified-by="0.9">)"
        "\r\n<target>Gone</target>\r\n<configurations>\r\n"
        "<configuration name=\"Debug\" >\r\n<tools>\r\n<tool name=\"Compiler\">\r\n"
        "<options>\r\n"
        "<option name=\"optimize\" type=\"integer\" change-action=\"none\">2</option>\r\n"
        "<option name=\"revaa\" type=\"boolean\" change-action=\"none\">true</option>\r\n"
        "</options>\r\n</tool>\r\n</tools>\r\n</configuration>\r\n"
        "<configuration name=\"Release\" >\r\n</configuration>\r\n"
        "</configurations>\r\n</project>");
    ASSERT_TRUE(m_targets->setDefaultTarget("Bench"));
    std::unique_ptr<Project> project = load(file);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->getCpuName(), "CPU1");
    EXPECT_EQ(project->getTarget(), "");
    EXPECT_EQ(m_targets->defaultTargetName(), "Bench");
    EXPECT_EQ(project->getCreatedBy(), "0.9");
    EXPECT_EQ(optionValue(*project, "Debug", "Compiler", "optimize"), "2");
    // The cpu decides the revision, for every configuration.
    EXPECT_EQ(optionValue(*project, "Debug", "Compiler", "revaa"), "false");
    EXPECT_EQ(optionValue(*project, "Release", "Compiler", "revaa"), "false");
    // Make actions are read as a new project reads them.
    for (const char* name : {"Debug", "Release"}) {
        const Configuration* configuration = project->getConfiguration(name);
        EXPECT_EQ(configuration->findOption("Compiler", "optimize")->getChangeAction(),
                  ChangeCompile);
        EXPECT_EQ(configuration->findOption("Linker", "of")->getChangeAction(), ChangeBuild);
        EXPECT_EQ(configuration->findOption("FlashProgrammer", "sn")->getChangeAction(),
                  ChangeNone);
    }
}

// The project is created with the full fixture. configs.ini then loses its [Default Options List],
// so loading the same file fails while resetting change actions. A null persister is refused with
// the missing-parameters message.
TEST_F(ProjectConfiguratorTest, LoadIsRefusedWithoutTheDefaultOptionFileOrAnActiveConfiguration) {
    std::unique_ptr<Project> created = create("demo", kProjectTypeExecutable, "");
    ASSERT_NE(created, nullptr);
    created.reset();

    writeConfig("configs.ini", "[Configurations]\nDebug=\n");
    EXPECT_EQ(load(projectPath("demo.vexaproj")), nullptr);
    EXPECT_TRUE(
        posted(OutputError, "Unable to reset default change actions.  Project load failed."));

    EXPECT_EQ(ProjectConfigurator().adjustLoadedProject(*std::make_unique<Project>(),
                                                        projectPath("demo.vexaproj"), nullptr),
              false);
    EXPECT_TRUE(posted(OutputError, "Required parameters missing.  Project load aborted."));
}

// sn "123" must survive a load and save while options.ini lacks [FlashProgrammer]. Once the
// section returns, the value is still there, and the other flash options carry their defaults,
// such as erasebeforeburn true in Release.
TEST_F(ProjectConfiguratorTest, FlashSettingsSurviveALoadAndSaveWithoutTheirDefaults) {
    ProjectRegistry registry;
    Project* project =
        registry.createProject(projectPath("flash"), kProjectTypeExecutable, "", true);
    ASSERT_NE(project, nullptr);
    ASSERT_TRUE(project->getActiveConfiguration()->setOptionValue("FlashProgrammer", "sn", "123"));
    project->setModified(true);
    ASSERT_TRUE(project->save());
    registry.closeAllProjects();

    // An installation whose default options no longer define the flash tool.
    std::string options = kFixtureOptionsIni;
    // find gives the section's offset, and erase drops everything from there to the end. Because
    // [FlashProgrammer] is the last section, this removes it and all its options.
    options.erase(options.find("[FlashProgrammer]"));
    writeConfig("options.ini", options);
    project = registry.loadProject(projectPath("flash"), true);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(optionValue(*project, "Debug", "FlashProgrammer", "sn"), "123");
    project->setModified(true);
    ASSERT_TRUE(project->save());
    registry.closeAllProjects();

    writeConfig("options.ini", kFixtureOptionsIni);
    project = registry.loadProject(projectPath("flash"), true);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(optionValue(*project, "Debug", "FlashProgrammer", "sn"), "123");
    EXPECT_EQ(optionValue(*project, "Release", "FlashProgrammer", "erasebeforeburn"), "true");
}

// A path without an extension gains ".vexaproj", and an existing ".kvrproj" is kept. The dot in
// the folder "p.d" is not taken for an extension. Backslashes become slashes, and a bare name is
// joined to the current directory, which is expected to end in a separator.
TEST(ProjectPathTest, NewProjectPathsAreAbsoluteAndCarryAnExtension) {
    const std::string here = getCurrentDirectory();
    const std::pair<std::string, std::string> rows[] = {
        {"/p/demo", "/p/demo.vexaproj"},     {"/p/demo.kvrproj", "/p/demo.kvrproj"},
        {"/p.d/demo", "/p.d/demo.vexaproj"}, {"\\p\\demo", "/p/demo.vexaproj"},
        {"demo", here + "demo.vexaproj"},
    };
    for (const auto& [given, expected] : rows) {
        EXPECT_EQ(newProjectFilePath(given), expected) << given;
    }
}

} // namespace

/*
 * Tests SimulatorDefineUpdater, which adds "_SIMULATE" to a configuration's Compiler defines and
 * "_SIMULATE=1" to its Assembler defines while the default target is a simulator, and takes them
 * out again otherwise, for projects whose CPU supports it. SetUp writes two simulator targets, one
 * USB target and a CPU1 file marked supported, then scans them and installs the services. TearDown
 * releases the updater until none exists, so no test inherits one. defines captures each
 * configuration's two define texts, and withSimulator turns such a list into what the updater
 * should produce.
 */
#include "tests/project/ProjectFixture.h"
#include "tests/project/library/LibraryFixture.h"

#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/SimulatorDefineUpdater.h"

namespace {

// A minimal target document in which only the name and CommType vary: Sim1 and Sim2 use Simulator,
// Board uses USB.
std::string targetFile(const std::string& name, const std::string& commType) {
    return "<TargetFile>\n<TargetName>" + name + "</TargetName>\n<cpu>CPU1</cpu>\n" +
           "      <Category name =\"TargetInterface\">\n   <CommType>" + commType +
           "</CommType>\n      </Category >\n</TargetFile>";
}

std::string optionText(const Configuration& configuration, const char* tool) {
    std::string text;
    // The result flag is ignored; the tests compare only the text.
    configuration.getOptionValue(tool, "define", text);
    return text;
}

} // namespace

// Two simulator targets and a cable target; CPU1 supports the peripheral library, CPU2
// does not. The registry's projects are created from the fixture's option files.
class SimulatorDefineUpdaterTest : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        // New projects name no target, so creating one leaves the current target alone.
        std::string targetIni = kFixtureTargetIni;
        // 12 is the length of "target=Bench", which becomes "target=".
        targetIni.replace(targetIni.find("target=Bench"), 12, "target=");
        writeConfig("target.ini", targetIni);
        // The [VKR] entry marks CPU1 as supported; CPU2 lacks it, which the unsupported-CPU test
        // relies on.
        writeConfig("CPU1.ini", std::string(kFixtureCpu1Ini) + "[VKR]\nsupported=1\n");
        writeFile(m_root / "targets" / "Sim1.xml", targetFile("Sim1", "Simulator"));
        writeFile(m_root / "targets" / "Sim2.xml", targetFile("Sim2", "Simulator"));
        writeFile(m_root / "targets" / "Board.xml", targetFile("Board", "USB"));
        // Scanning after writing lets the registry know Sim1, Sim2 and Board.
        m_targets->scanTargets();
        setProjectServices(ProjectServices{&m_output, &m_prompts, m_targets.get(), &m_registry});
    }

    void TearDown() override {
        // release is called until exists() turns false, so no updater survives into the next test,
        // whatever that test did.
        while (SimulatorDefineUpdater::exists()) {
            SimulatorDefineUpdater::release();
        }
        m_registry.closeAllProjects();
        ProjectFixture::TearDown();
    }

    Project* create(const std::string& name, const std::string& cpu) {
        // Created through the registry from the fixture's option files, which give three
        // configurations.
        return m_registry.createProject(projectPath(name), kProjectTypeExecutable, cpu, true);
    }

    // Every configuration's compiler and assembler defines, "|" between them.
    static std::vector<std::string> defines(const Project& project) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < project.getConfigurationList()->size(); ++i) {
            const Configuration& configuration = *project.getConfigurationList()->at(i);
            texts.push_back(optionText(configuration, "Compiler") + "|" +
                            optionText(configuration, "Assembler"));
        }
        return texts;
    }

    // Appends each entry with a comma only after existing text: "A|B" becomes
    // "A,_SIMULATE|B,_SIMULATE=1", and "|" becomes "_SIMULATE|_SIMULATE=1".
    static std::vector<std::string> withSimulator(std::vector<std::string> texts) {
        for (std::string& text : texts) {
            const std::size_t bar = text.find('|');
            const std::string compiler = text.substr(0, bar);
            const std::string assembler = text.substr(bar + 1);
            text = compiler + (compiler.empty() ? "" : ",") + "_SIMULATE|" + assembler +
                   (assembler.empty() ? "" : ",") + "_SIMULATE=1";
        }
        return texts;
    }

    ProjectRegistry m_registry;
};

TEST_F(SimulatorDefineUpdaterTest, EveryConfigurationFollowsTheDefaultTarget) {
    ASSERT_TRUE(m_targets->setDefaultTarget("Board"));
    Project* project = create("sim.kvrproj", "CPU1");
    ASSERT_NE(project, nullptr);
    const std::vector<std::string> plain = defines(*project);
    ASSERT_EQ(plain.size(), 3u);

    ASSERT_NE(SimulatorDefineUpdater::instance(), nullptr);
    project->setModified(false);
    ASSERT_TRUE(m_targets->setDefaultTarget("Sim1"));
    // Changing the default target alone rewrites the open project's defines.
    EXPECT_EQ(defines(*project), withSimulator(plain));
    project->updateTargetFromRegistry();
    // The project counts as modified after the switch to a simulator and the target update.
    EXPECT_TRUE(project->isModified());

    // Simulator to simulator: nothing is written.
    project->setModified(false);
    ASSERT_TRUE(m_targets->setDefaultTarget("Sim2"));
    project->updateTargetFromRegistry();
    // The defines already match, so nothing is marked modified.
    EXPECT_FALSE(project->isModified());
    EXPECT_EQ(defines(*project), withSimulator(plain));

    ASSERT_TRUE(m_targets->setDefaultTarget("Board"));
    // Back on the USB target the entries are removed, leaving the original texts.
    EXPECT_EQ(defines(*project), plain);

    // A new active project is brought in line at once.
    ASSERT_TRUE(m_targets->setDefaultTarget("Sim1"));
    Project* second = create("second.kvrproj", "CPU1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(defines(*second), withSimulator(plain));

    // Released for good: nothing listens any more.
    SimulatorDefineUpdater::release();
    EXPECT_FALSE(SimulatorDefineUpdater::exists());
    ASSERT_TRUE(m_targets->setDefaultTarget("Board"));
    // The released updater no longer reacts, so the simulator entries stay.
    EXPECT_EQ(defines(*second), withSimulator(plain));
}

TEST_F(SimulatorDefineUpdaterTest, ProjectOfAnUnsupportedCpuKeepsItsDefines) {
    Project* project = create("other.kvrproj", "CPU2");
    ASSERT_NE(project, nullptr);
    const std::vector<std::string> plain = defines(*project);
    SimulatorDefineUpdater::instance();
    // Going through Board first makes the switch to Sim1 a real change to a simulator.
    ASSERT_TRUE(m_targets->setDefaultTarget("Board"));
    ASSERT_TRUE(m_targets->setDefaultTarget("Sim1"));
    EXPECT_EQ(defines(*project), plain);
    SimulatorDefineUpdater::release();
}

TEST_F(SimulatorDefineUpdaterTest, ItemsAreComparedWholeAndEmptyItemsGo) {
    Project project(projectPath("bare.kvrproj"));
    addOption(project.getOptionDefaults(), "Compiler", "define", OptionString, "");
    addOption(project.getOptionDefaults(), "Assembler", "define", OptionString, "");
    ASSERT_NE(project.addConfiguration("One"), nullptr);
    Configuration* noCompiler = project.addConfiguration("Two");
    ASSERT_NE(noCompiler, nullptr);
    // "Two" has no Compiler options at all, so only its Assembler define can change.
    noCompiler->getToolList()->find("Compiler")->getOptionList()->clear();

    // Items are split on commas and compared whole: " _SIMULATE" with a leading blank is not the
    // entry, so it stays when off and a new entry is appended when on. Empty items are dropped,
    // matching ignores case so "_simulate" goes, and a list that already matches is left
    // unmodified.
    const struct {
        const char* compiler;
        const char* assembler;
        bool simulator;
        const char* compilerAfter;
        const char* assemblerAfter;
        bool modified;
    } cases[] = {
        {"A, _SIMULATE", "", false, "A, _SIMULATE", "", false},
        {"A, _SIMULATE", "", true, "A, _SIMULATE,_SIMULATE", "_SIMULATE=1", true},
        {"A,,B", "X", false, "A,B", "X", true},
        {"_simulate,A", "_SIMULATE=1,Y", false, "A", "Y", true},
        {"A,_SIMULATE", "_SIMULATE=1", true, "A,_SIMULATE", "_SIMULATE=1", false},
    };
    for (const auto& c : cases) {
        // Brings the target in line with the registry so the modified check below reflects only
        // the define update.
        project.updateTargetFromRegistry();
        Configuration& one = *project.getConfiguration("One");
        one.setOptionValue("Compiler", "define", c.compiler);
        one.setOptionValue("Assembler", "define", c.assembler);
        noCompiler->setOptionValue("Assembler", "define", c.assembler);
        project.setModified(false);

        // Called directly with the simulator flag, bypassing the target registry.
        SimulatorDefineUpdater::updateDefines(project, c.simulator);
        EXPECT_EQ(optionText(one, "Compiler"), c.compilerAfter) << c.compiler;
        EXPECT_EQ(optionText(one, "Assembler"), c.assemblerAfter) << c.compiler;
        EXPECT_EQ(optionText(*noCompiler, "Assembler"), c.assemblerAfter) << c.compiler;
        EXPECT_EQ(project.isModified(), c.modified) << c.compiler;
    }
}

/*
 * Provides a fixture for project tests: a temporary installation with bin, config, targets and
 * projects folders, and ini texts describing tools, configurations, cpus and a target. Project
 * services are wired to an output recorder, a scripted prompt handler and a target registry. SetUp
 * points the program path into the temporary bin folder and calls resetInstallDirForTesting, so
 * configuration lookups land on these files. TearDown undoes this and deletes the folder. Tests
 * may rewrite any config file with writeConfig before creating or loading projects, and check
 * posted errors with posted.
 */
#pragma once

#include "core/InstallDir.h"
#include "core/OutputBroker.h"
#include "core/PromptRouter.h"
#include "driverif/TargetCommRegistry.h"
#include "platform/ModulePath.h"
#include "project/model/BreakpointList.h"
#include "project/model/ProjectServices.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Option files of a small installation: the default file defines the tools; the debug file
// and the cpu's own file change definitions. Every make action follows a blank after its
// comma, as hand-written files have it.
inline const char* const kFixtureConfigsIni = "[Default Options List]\n"
                                              "file=options.ini\n"
                                              "[Configurations]\n"
                                              "Release=release.ini\n"
                                              "Debug=debug.ini, missing.ini\n"
                                              "Plain=\n"
                                              "[Default Configuration]\n"
                                              "name=Debug\n";

// Each line is name=kind, label, make action, default. The default may be left out, as for the
// Assembler define and the Linker strings, which then start empty. [FlashProgrammer] comes last,
// which a test relies on when it cuts the text at that section.
inline const char* const kFixtureOptionsIni =
    "[General]\n"
    "outputdir=StrOption, Output folder, RELINK, out\n"
    "[Compiler]\n"
    "define=StrOption, Defines, RECC, _X\n"
    "revaa=BoolOption, Revision AA, RECC, false\n"
    "optimize=IntOption, Optimisation, RECC, 0\n"
    "[Assembler]\n"
    "define=StrOption, Defines, REASM\n"
    "[Linker]\n"
    "of=StrOption, Output file, RELINK\n"
    "usecrun=BoolOption, C runtime, RELINK, true\n"
    "ROM=StrOption, Program memory, RELINK\n"
    "[Librarian]\n"
    "outfile=StrOption, Library file, RELINK\n"
    "[FlashProgrammer]\n"
    "erasebeforeburn=BoolOption, Erase first, NONE, true\n"
    "offset=IntOption, Image offset, NONE, 0\n"
    "sn=StrOption, Serial number, NONE, 000000000000000000000000\n"
    "snenable=BoolOption, Serial number on, NONE, false\n"
    "snaddress=IntOption, Serial number address, NONE, 0\n";

// [Unlisted] names a tool the default file lacks, and tests expect it to be ignored.
inline const char* const kFixtureDebugIni = "[Compiler]\n"
                                            "optimize=IntOption, Optimisation, RECC, 1\n"
                                            "[Unlisted]\n"
                                            "x=StrOption, Not a default tool, NONE, y\n";

inline const char* const kFixtureReleaseIni = "[Compiler]\n"
                                              "optimize=IntOption, Optimisation, RECC, 3\n";

// Named after CPU1, so only CPU1 projects read it, after the files listed for a configuration.
inline const char* const kFixtureCpuOptions = "[FlashProgrammer]\n"
                                              "snaddress=IntOption, Serial number address, NONE, "
                                              "65008\n";

// Memory spaces, cpu families and the cpu and target used when a project names none. CPU3 sits in
// a second family.
inline const char* const kFixtureTargetIni = "[Memory]\n"
                                             "SpaceNames=ROM, RAM\n"
                                             "[Memory_ROM]\n"
                                             "Prefix=C\n"
                                             "[Memory_RAM]\n"
                                             "Prefix=R\n"
                                             "Mask=2\n"
                                             "[MemoryModel]\n"
                                             "ModelTypes=Small\n"
                                             "[CPUS]\n"
                                             "families=FAM,Other\n"
                                             "[CPUS_FAM]\n"
                                             "cpu1=CPU1\n"
                                             "cpu2=CPU2\n"
                                             "[CPUS_Other]\n"
                                             "cpu1=CPU3\n"
                                             "[Defaults]\n"
                                             "cpu=CPU1\n"
                                             "target=Bench\n";

// CPU1 has memory defaults, its own options file and revision AA off; CPU2 has no revision
// entry and no options file.
inline const char* const kFixtureCpu1Ini = "[Memory Defaults]\n"
                                           "ROM=0000-3FFF\n"
                                           "RAM=20-FF\n"
                                           "[revAA]\n"
                                           "default=0\n";
inline const char* const kFixtureCpu2Ini = "[Memory Defaults]\n"
                                           "ROM=0000-FFFF\n";

// Records the lines posted to the output broker.
class RecordingOutput : public IOutputBrokerListener {
public:
    // Each message is stored as channel|level|text, with the text exactly as posted.
    void onMessage(const std::string& channel, const OutputMessage& message) override {
        lines.push_back(channel + "|" + std::to_string(message.level) + "|" + message.text);
    }
    // The searched line ends in a newline, so only posted text that ended in one can match;
    // callers pass the text without it.
    bool saw(const std::string& channel, int level, const std::string& text) const {
        const std::string line = channel + "|" + std::to_string(level) + "|" + text + "\n";
        for (const std::string& held : lines) {
            if (held == line) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

// Answers every question with a preset answer and records messages and questions.
class ScriptedPrompts : public IPromptRouterHandler {
public:
    bool showMessage(const std::string& text, int kind) override {
        messages.push_back(std::to_string(kind) + "|" + text);
        return true;
    }
    // Records the buttons and text, then answers with the preset value, which is yes unless a test
    // changes answer.
    bool askQuestion(const std::string& text, int buttons, int& value) override {
        questions.push_back(std::to_string(buttons) + "|" + text);
        value = answer;
        return true;
    }
    // All progress calls return false and record nothing.
    bool beginProgress(int, int, int, const std::string&, const std::string&, bool, bool) override {
        return false;
    }
    bool setProgressStep(int, int) override { return false; }
    bool stepProgress(int, const std::string&) override { return false; }
    bool setProgress(int, int, const std::string&) override { return false; }
    bool setProgressLabel(int, const std::string&) override { return false; }
    bool isProgressCancelled(int, bool&) override { return false; }
    bool endProgress(int) override { return false; }

    int answer = PromptAnswerYes;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
};

// A throw-away installation (config and targets folders) with the fixture files, the
// project services installed over it, and a folder for project documents.
class ProjectFixture : public ::testing::Test {
protected:
    // The program path is saved, then redirected to bin/VexaFlash inside the temporary root.
    // resetInstallDirForTesting runs after that, so the config and targets folders beside bin are
    // used. mkdtemp replaces the X's with a unique suffix, so concurrent runs get separate roots.
    // An empty Bench.xml gives the targets folder a file for the default target Bench.
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        char pattern[] = "/tmp/vexa-project-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* folder : {"bin", "config", "targets", "projects", "elsewhere"}) {
            std::filesystem::create_directories(m_root / folder);
        }
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
        writeConfig("configs.ini", kFixtureConfigsIni);
        writeConfig("options.ini", kFixtureOptionsIni);
        writeConfig("debug.ini", kFixtureDebugIni);
        writeConfig("release.ini", kFixtureReleaseIni);
        writeConfig("CPU1.options", kFixtureCpuOptions);
        writeConfig("target.ini", kFixtureTargetIni);
        writeConfig("CPU1.ini", kFixtureCpu1Ini);
        writeConfig("CPU2.ini", kFixtureCpu2Ini);
        writeFile(m_root / "targets" / "Bench.xml", "");

        m_targets = std::make_unique<TargetCommRegistry>();
        m_output.addListener(&m_recorded);
        m_prompts.addHandler(&m_scripted);
        setProjectServices(ProjectServices{&m_output, &m_prompts, m_targets.get()});
        // The working directory is recorded last, so TearDown can check that no test left it
        // changed.
        m_savedDirectory = std::filesystem::current_path();
    }

    // The working directory is put back first. Services are cleared before the target registry
    // they point to is destroyed, and the flash state is reset. TargetDescription::exists must be
    // false, so no test may leave a target description in place.
    void TearDown() override {
        EXPECT_EQ(std::filesystem::current_path(), m_savedDirectory);
        std::filesystem::current_path(m_savedDirectory);
        setProjectServices(ProjectServices{});
        setProjectFlashState(nullptr);
        m_prompts.removeHandler(&m_scripted);
        m_output.removeListener(&m_recorded);
        m_targets.reset();
        EXPECT_FALSE(TargetDescription::exists());
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        std::error_code ignored;
        // Owner permissions on projects are restored so remove_all can delete it even if a test
        // changed them. Error codes are ignored, so cleanup never throws.
        std::filesystem::permissions(m_root / "projects", std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(m_root, ignored);
    }

    void writeConfig(const std::string& name, const std::string& text) const {
        writeFile(m_root / "config" / name, text);
    }

    // Binary mode writes the bytes unchanged, with no newline conversion, and trunc replaces any
    // earlier content.
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string projectPath(const std::string& name) const {
        return (m_root / "projects" / name).string();
    }

    // Checks the messages channel only, for a line with this level and text.
    bool posted(int level, const std::string& text) const {
        return m_recorded.saw(kOutputChannelMessages, level, text);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_savedDirectory;
    OutputBroker m_output;
    PromptRouter m_prompts;
    RecordingOutput m_recorded;
    ScriptedPrompts m_scripted;
    // Held by pointer so TearDown can destroy it after the services stop referring to it.
    std::unique_ptr<TargetCommRegistry> m_targets;

private:
    // The program path from before SetUp, restored in TearDown.
    std::string m_savedProgram;
};

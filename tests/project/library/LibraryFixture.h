/*
 * Provides a gtest fixture that builds a throw-away installation under /tmp, with target.ini and
 * per-CPU ini files in its config folder. It points the program path at the installation's bin
 * folder, so getInstallDir resolves to it, and routes project services output to a broker whose
 * lines are recorded. SetUp changes the program path before resetting the install folder, and
 * TearDown undoes both in the same order before deleting the tree. Free helpers build a
 * Configuration carrying the four library options, and ScopedEnvironment sets an environment
 * variable for one scope.
 */
#pragma once

#include "core/InstallDir.h"
#include "core/OutputBroker.h"
#include "platform/ModulePath.h"
#include "project/model/Configuration.h"
#include "project/model/ProjectServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// The library data of a small installation: target.ini with the define templates, default
// tables and module folders, and CPU1 with tables and sources of its own. CPU2 has a file
// without library sections; CPU3 has none at all.
inline const char* const kLibraryTargetIni = "[VKR]\n"
                                             "supported=0\n"
                                             "define_devinit=_devinit\n"
                                             "define_port_used=_port_used\n"
                                             "define_uart_used=_uart_used\n"
                                             "source_files=common/init.c\n"
                                             "dummy_pathname=dummy/vkr.lib\n"
                                             "[VKR_Ports]\n"
                                             "PTA=_pta\n"
                                             "[VKR_Uarts]\n"
                                             "UT=_ut;PTA\n"
                                             "[VKR_gpio]\n"
                                             "include_subpaths=gpio/inc;shared\n"
                                             "lib_subpaths=vkr\n"
                                             "lib_basenames=gpio\n"
                                             "source_subpaths=gpio/src\n"
                                             "[VKR_uart]\n"
                                             "include_subpaths=uart/inc;shared\n"
                                             "lib_subpaths=vkr\n"
                                             "lib_basenames=uart\n"
                                             "source_subpaths=uart/src\n";

// Besides plain entries, CPU1's ports include two that share _porta and one with an empty value,
// and its uarts include entries with extra, empty or ';'-only values.
inline const char* const kLibraryCpu1Ini = "[VKR]\n"
                                           "supported=1\n"
                                           "source_files=\\cpu1\\start.asm\\;common/init.c\n"
                                           "[VKR_Ports]\n"
                                           "P1=_p1\n"
                                           "P2=_p2\n"
                                           "PORTA=_porta\n"
                                           "PORTA2=_porta\n"
                                           "Quiet=\n"
                                           "[VKR_Uarts]\n"
                                           "U1=_u1;P1\n"
                                           "U2=_u2;P1;ignored\n"
                                           "U3=_u3\n"
                                           "Empty=\n"
                                           "Semi=;\n"
                                           "[RTL]\n"
                                           "include_subpaths=.;std\n"
                                           "source_subpaths=rtl/src;/more/\n";

// CPU2 has an RTL section with an empty value and no library sections.
inline const char* const kLibraryCpu2Ini = "[RTL]\n"
                                           "include_subpaths=\n";

// Records the lines posted to the output broker.
class PostedLines : public IOutputBrokerListener {
public:
    // Stores each message as "channel|level|text" so a test can compare posted lines as plain
    // strings.
    void onMessage(const std::string& channel, const OutputMessage& message) override {
        lines.push_back(channel + "|" + std::to_string(message.level) + "|" + message.text);
    }
    std::vector<std::string> lines;
};

// A throw-away installation with the library data above; getInstallDir points at it and
// the project services post to a recorded output broker.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        // mkdtemp replaces the X's in place, so the array then names the new folder.
        char pattern[] = "/tmp/vexa-library-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* folder : {"bin", "config", "include", "lib", "src", "project"}) {
            std::filesystem::create_directories(m_root / folder);
        }
        // The program sits in bin, so the installation root the fixture uses is m_root, and
        // installFolder builds paths below it.
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "VexaFlash").string());
        // Called after the program path changes, so the install folder is taken from the new path.
        resetInstallDirForTesting();
        writeFile(m_root / "config" / "target.ini", kLibraryTargetIni);
        writeFile(m_root / "config" / "CPU1.ini", kLibraryCpu1Ini);
        writeFile(m_root / "config" / "CPU2.ini", kLibraryCpu2Ini);
        m_output.addListener(&m_posted);
        // Only the output broker is supplied; the other two services are null.
        setProjectServices(ProjectServices{&m_output, nullptr, nullptr});
    }

    void TearDown() override {
        setProjectServices(ProjectServices{});
        m_output.removeListener(&m_posted);
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        std::error_code ignored;
        // Owner permissions on the project folder are restored first so remove_all can enter it;
        // the error_code overloads keep failures from throwing during teardown.
        std::filesystem::permissions(m_root / "project", std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(m_root, ignored);
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Binary mode with truncation makes the file hold exactly the given bytes, replacing any
        // earlier content.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string.
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // An installation folder as getInstallDir gives it, ending with "/".
    std::string installFolder(const char* name) const { return m_root.string() + "/" + name + "/"; }

    // CPU1's library sources (target.ini's and its own) in the installation's src folder.
    void writeLibrarySources() const {
        writeFile(m_root / "src" / "common" / "init.c", "int library_init;\n");
        writeFile(m_root / "src" / "cpu1" / "start.asm", "; library start-up\n");
    }

    // The names in the project folder, sorted.
    std::vector<std::string> projectFolder() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(m_root / "project")) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path m_root;
    OutputBroker m_output;
    PostedLines m_posted;

private:
    std::string m_savedProgram;
};

// Adds the option to the configuration, with its tool when that is missing.
inline void addOption(Configuration& configuration, const std::string& tool,
                      const std::string& name, int32_t type, const std::string& value) {
    ToolList* tools = configuration.getToolList();
    // The tool is created only when missing, so a second option for the same tool joins the
    // existing entry.
    if (tools->find(tool) == nullptr) {
        tools->add(Tool(tool));
    }
    Option option(name, type, ChangeNone);
    option.setValue(value);
    // Looked up again so the option lands in the tool held by the list, whether it was just added
    // or already there.
    tools->find(tool)->getOptionList()->add(option);
}

// Adds the four library options.
inline void addLibraryOptions(Configuration& configuration, bool useCRun, bool useVkr,
                              const std::string& ports, const std::string& uarts) {
    // Booleans are written as "true" for on and as an empty value for off.
    addOption(configuration, "Linker", "usecrun", OptionBoolean, useCRun ? "true" : "");
    addOption(configuration, "Middleware", "usevkr", OptionBoolean, useVkr ? "true" : "");
    addOption(configuration, "Middleware", "vkrports", OptionString, ports);
    addOption(configuration, "Middleware", "vkruarts", OptionString, uarts);
}

inline Configuration libraryConfiguration(bool useCRun, bool useVkr, const std::string& ports,
                                          const std::string& uarts) {
    Configuration configuration("Debug");
    addLibraryOptions(configuration, useCRun, useVkr, ports, uarts);
    return configuration;
}

// Sets an environment variable for the lifetime of the object and restores it after.
class ScopedEnvironment {
public:
    // The old value is copied before setenv, since the pointer from getenv may not stay valid
    // after the environment changes; a null value unsets the variable.
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the saved value, or unsets the variable if it had none.
    ~ScopedEnvironment() {
        if (m_old) {
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    // Copying is deleted so the restore happens only once.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    // Empty when the variable was unset at construction.
    std::optional<std::string> m_old;
};

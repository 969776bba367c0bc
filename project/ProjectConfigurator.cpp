/*
 * Builds and repairs projects from the installation's config folder. initializeNewProject runs its
 * steps in order: option defaults, path and name checks, type, cpu and target from target.ini, the
 * configurations of configs.ini with their option files, the cpu's memory defaults and defines,
 * output names copied to every configuration, target sync, then a save. adjustLoadedProject fills
 * the project through a persister, then replaces the change actions, silicon revision and target
 * before rescanning dependencies and clearing the modified flag. A failed step posts an error to
 * the project output and ends the call with false.
 */
#include "project/ProjectConfigurator.h"

#include "core/FileName.h"
#include "core/InstallDir.h"
#include "core/OutputBroker.h"
#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "driverif/TargetCommRegistry.h"
#include "platform/FileLookup.h"
#include "project/Project.h"
#include "project/XmlProjectPersister.h"
#include "project/model/OptionSet.h"
#include "project/model/ProjectServices.h"
#include "target/TargetDescriptionQueries.h"

#include <sys/stat.h>

namespace {

// Fallback of getString: a value equal to it means the key was absent, so that configuration gets
// no option files applied.
const char* const kNotFound = "__nf";

void postError(const std::string& text) {
    postProjectMessage(text, OutputError);
}

// A file of the config folder; installation files are found ignoring case.
std::string configFile(const std::string& name) {
    // When no file matches in any case, the plain folder-plus-name path is returned, so callers
    // such as IniFile still get a path for a file that does not exist.
    const std::string folder = getInstallDir(Config);
    const std::string found = vexa::platform::findFileNoCase(folder, name);
    return found.empty() ? folder + name : found;
}

bool configFileExists(const std::string& name) {
    return !vexa::platform::findFileNoCase(getInstallDir(Config), name).empty();
}

bool somethingAt(const std::string& path) {
    // lstat rather than stat, so a dangling symbolic link also counts as something at the path.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool readTargetDefault(const char* key, std::string& out) {
    // Reads the key of [Defaults] in target.ini; out is cleared first, so a missing key or file
    // leaves it empty and the result false.
    const IniFile targetIni(configFile("target.ini"));
    out.clear();
    targetIni.getString("Defaults", key, "", out);
    return !out.empty();
}

} // namespace

std::string getDefaultOptionsFile() {
    // The name read from configs.ini is resolved in the config folder through configFile, so its
    // case may differ from the file on disk.
    const IniFile configs(configFile("configs.ini"));
    std::string file;
    configs.getString("Default Options List", "file", "", file);
    return file.empty() ? std::string() : configFile(file);
}

bool readDefaultCpu(std::string& cpu) {
    return readTargetDefault("cpu", cpu);
}

bool readDefaultTarget(std::string& target) {
    return readTargetDefault("target", target);
}

std::string newProjectFilePath(const std::string& path) {
    std::string file = path;
    toBackslashes(file);
    if (file.empty()) {
        return file;
    }
    // Only the file name part is checked, so a dot in a folder name does not count as an
    // extension; for example "proj" becomes "proj" followed by the persister's extension.
    if (fileExtension(FileName(file).getFilename()).empty()) {
        file += XmlProjectPersister::kExtension;
    }
    if (file.front() != '/') {
        // When makeAbsolutePath fails, the path stays relative.
        std::string absolute;
        if (makeAbsolutePath(absolute, file, getCurrentDirectory())) {
            file = absolute;
        }
    }
    return file;
}

void ensureListItem(std::string& list, const std::string& item) {
    // Example: list "_A, _x ,B,_X" with item "_X": " _x " trims to "_x" and matches, so it is
    // written as "_X"; the last "_X" is a second match and is dropped; "B" keeps its place; the
    // result is "_A,_X,B". Items that do not match keep their blanks. An empty list becomes the
    // item alone.
    std::vector<std::string> items;
    split(list, items, ",");
    bool found = false;
    list.clear();
    for (const std::string& held : items) {
        std::string trimmed = held;
        const bool equal = equalsNoCase(trim(trimmed, " \t"), item);
        // The item is kept once, at its first place.
        if (equal && found) {
            continue;
        }
        found = found || equal;
        if (!list.empty()) {
            list += ',';
        }
        list += equal ? item : held;
    }
    if (!found) {
        if (!list.empty()) {
            list += ',';
        }
        list += item;
    }
}

bool ProjectConfigurator::initializeNewProject(Project& project, const std::string& path,
                                               const std::string& family, const std::string& type,
                                               std::string cpu) {
    // family is only checked for being non-empty here.
    if (path.empty() || family.empty() || type.empty()) {
        postError("Required parameters missing.  Project create aborted.");
        return false;
    }
    if (!loadDefaultOptions(project, std::string())) {
        postError("Unable to load default configuration information.  Project create aborted.");
        return false;
    }
    project.setCreatedBy(kCreatedBy);

    // The path is completed again here, so a direct caller also gets an absolute path with an
    // extension.
    const std::string file = newProjectFilePath(path);
    // The project's name is the file's base name: a folder alone names no project.
    std::string name = FileName(file).getBaseName();
    // trim changes name in place; a name of blanks only counts as missing.
    if (trim(name, " \t").empty()) {
        postError("Required parameters missing.  Project create aborted.");
        return false;
    }
    // A new project never takes the place of an existing file.
    if (somethingAt(file)) {
        postError("Project file '" + file + "' already exists.  Project create aborted.");
        return false;
    }
    // Set before the configurations are made, so the file list's relative paths point at the new
    // project's folder.
    project.setProjectFile(file);
    project.setProjectType(type);

    // When target.ini names no cpu either, the cpu stays empty and the cpu option file and the
    // defines below are skipped.
    if (cpu.empty()) {
        readDefaultCpu(cpu);
    }
    std::string target;
    // Without a target.ini default the project keeps its own initial target.
    if (readDefaultTarget(target)) {
        project.setTarget(target);
    }

    // Creates the configurations, so the memory defaults and defines below have something to write
    // into.
    if (!loadToolOptionDefaults(project, cpu, type)) {
        postError("Unable to initialize default configuration information.  Project create "
                  "aborted.");
        return false;
    }
    project.setCpu(cpu);

    ConfigurationList* configurations = project.getConfigurationList();
    std::vector<std::string> memoryKeys;
    // Values pair with keys by index; when fewer values than keys come back, the remaining keys
    // are left unset. Each configuration gets them, not just the active one.
    if (readCpuMemoryKeys(cpu, memoryKeys, false)) {
        const std::vector<std::string> values = readCpuMemoryDefaults(cpu, memoryKeys);
        for (std::size_t c = 0; c < configurations->size(); ++c) {
            for (std::size_t k = 0; k < memoryKeys.size() && k < values.size(); ++k) {
                configurations->at(c)->setOptionValue("Linker", memoryKeys[k], values[k]);
            }
        }
    }
    if (!cpu.empty()) {
        for (std::size_t c = 0; c < configurations->size(); ++c) {
            updateCpuDefines(*configurations->at(c), cpu);
        }
    }

    // Output names and silicon revision are set on the active configuration only and then copied
    // through the changed pairs to the others. Example: an executable project named "motor" gets
    // Linker of "./motor"; a static library gets Librarian outfile "./motor.lib" and usecrun off.
    if (Configuration* active = project.getActiveConfiguration()) {
        OptionPairs changed;
        active->setOptionValue("General", "outputdir", ".");
        changed.emplace_back("General", "outputdir");
        if (type == kProjectTypeExecutable) {
            active->setOptionValue("Linker", "of", "./" + project.getProjectName());
            changed.emplace_back("Linker", "of");
        }
        if (type == kProjectTypeStaticLibrary) {
            active->setOptionValue("Librarian", "outfile",
                                   "./" + project.getProjectName() + ".lib");
            changed.emplace_back("Librarian", "outfile");
            active->setOptionBool("Linker", "usecrun", false);
            changed.emplace_back("Linker", "usecrun");
        }
        applySiliconRevision(*active, project.getCpuName(), changed);
        if (!changed.empty()) {
            project.copyOptionsToOtherConfigurations(project.getActiveConfigurationName(), changed);
        }
    }

    // The name is unchanged, so this marks nothing modified, but the cpu is selected in the target
    // description again now that the configurations exist.
    project.setCpu(project.getCpuName());
    syncTargetWithRegistry(project);
    // Forced, because save writes the document only for a modified project.
    project.setModified(true);
    // A project whose document could not be written does not exist.
    return project.save();
}

bool ProjectConfigurator::adjustLoadedProject(Project& project, const std::string& path,
                                              IProjectPersister* persister) {
    if (persister == nullptr) {
        postError("Required parameters missing.  Project load aborted.");
        return false;
    }
    // Set before the load, so the file list's relative paths point at the project's folder while
    // the persister fills it.
    project.setProjectFile(path);
    if (!loadDefaultOptions(project, persister->getDescription(path))) {
        postError("Unable to load default configuration information.  Project load aborted.");
        return false;
    }
    // A failing persister posts no message of its own here.
    if (!persister->load(project, path)) {
        return false;
    }
    std::string cpu;
    // A document without a cpu takes target.ini's default; when that is missing too, the project
    // keeps no cpu.
    if (project.getCpuName().empty() && readDefaultCpu(cpu)) {
        project.setCpu(cpu);
    }
    // Runs after the load, so the change actions the document brought are replaced by those of the
    // default option file.
    if (!resetDefaultChangeActions(project)) {
        postError("Unable to reset default change actions.  Project load failed.");
        return false;
    }
    if (!adjustConfigurationValues(project)) {
        postError("Unable to adjust configuration values.  Project load failed.");
        return false;
    }
    project.setCpu(project.getCpuName());
    syncTargetWithRegistry(project);
    project.updateDependencies(true);
    // Cleared last, because the steps above can set the flag; this also clears the file list's and
    // breakpoint list's flags, so a freshly loaded project counts as unchanged.
    project.setModified(false);
    return true;
}

bool ProjectConfigurator::loadDefaultOptions(Project& project, const std::string& /*description*/) {
    // Without a default option file the set is applied with no sources; the result is true in
    // either case.
    OptionSet options;
    const std::string file = getDefaultOptionsFile();
    if (!file.empty()) {
        options.addSource(file);
    }
    options.applyTo(project.getOptionDefaults());
    return true;
}

bool ProjectConfigurator::loadToolOptionDefaults(Project& project, const std::string& cpu,
                                                 const std::string& /*type*/) {
    // Each key of [Configurations] names a configuration; its comma list of option files is added
    // after the default option file, followed by "<cpu>.options" when the folder holds one.
    const IniFile configs(configFile("configs.ini"));
    std::vector<std::string> keys;
    // No keys at all: no configuration is made and the call fails.
    if (configs.getKeyNames("Configurations", keys) == 0) {
        return false;
    }
    const std::string defaultsFile = getDefaultOptionsFile();
    std::string first;
    for (const std::string& key : keys) {
        if (key.empty()) {
            continue;
        }
        if (first.empty()) {
            first = key;
        }
        Configuration* configuration = project.addConfiguration(key);
        // The configurations added before a failure stay in the project.
        if (configuration == nullptr) {
            return false;
        }
        std::string value;
        configs.getString("Configurations", key, kNotFound, value);
        if (value == kNotFound) {
            continue;
        }
        std::vector<std::string> items;
        split(value, items, ",");
        OptionSet options;
        if (!defaultsFile.empty()) {
            options.addSource(defaultsFile);
        }
        bool listed = false;
        for (std::string item : items) {
            if (trim(item, " \t").empty()) {
                continue;
            }
            options.addSource(configFile(item));
            listed = true;
        }
        // A value holding only blanks and commas applies nothing, not even the default option
        // file.
        if (!listed) {
            continue;
        }
        const std::string cpuOptions = cpu + ".options";
        if (!cpu.empty() && configFileExists(cpuOptions)) {
            options.addSource(configFile(cpuOptions));
        }
        options.applyTo(*configuration);
    }
    // first stays empty only when every key was empty.
    if (first.empty()) {
        return false;
    }
    std::string active;
    // Example: keys Debug and Release with [Default Configuration] name=Release activates Release;
    // a name that is not among the keys falls back to Debug, the first.
    configs.getString("Default Configuration", "name", first, active);
    if (!project.setActiveConfiguration(active)) {
        project.setActiveConfiguration(first);
    }
    return true;
}

bool ProjectConfigurator::applySiliconRevision(Configuration& configuration, const std::string& cpu,
                                               OptionPairs& changed) {
    // The pair is recorded only when the configuration has the option, so callers copy nothing
    // otherwise.
    if (configuration.hasOption("Compiler", "revaa")) {
        const int revision = readCpuIniInt("revAA", "default", cpu);
        configuration.setOptionBool("Compiler", "revaa", revision != 0);
        changed.emplace_back("Compiler", "revaa");
    }
    return true;
}

bool ProjectConfigurator::adjustConfigurationValues(Project& project) {
    // A loaded project without an active configuration fails the load.
    Configuration* active = project.getActiveConfiguration();
    if (active == nullptr) {
        return false;
    }
    OptionPairs changed;
    applySiliconRevision(*active, project.getCpuName(), changed);
    if (!changed.empty()) {
        project.copyOptionsToOtherConfigurations(project.getActiveConfigurationName(), changed);
    }
    return true;
}

bool ProjectConfigurator::resetDefaultChangeActions(Project& project) {
    const std::string file = getDefaultOptionsFile();
    // Without a default option file a load fails here.
    if (file.empty()) {
        return false;
    }
    const IniFile options(file);
    std::vector<std::string> sections;
    options.getSectionNames(sections);
    ConfigurationList* configurations = project.getConfigurationList();
    // Options that the file does not define keep their change action; file keys a configuration
    // lacks are skipped.
    for (std::size_t c = 0; configurations != nullptr && c < configurations->size(); ++c) {
        Configuration& configuration = *configurations->at(c);
        for (const std::string& section : sections) {
            std::vector<std::string> keys;
            options.getKeyNames(section, keys);
            for (const std::string& key : keys) {
                std::string value;
                options.getString(section, key, "", value);
                // Read as a new project reads it, so the make action is found alike.
                Option definition;
                if (value.empty() || !OptionSet::parseOptionDefinition(definition, key, value)) {
                    continue;
                }
                if (Option* option = configuration.findOption(section, key)) {
                    option->setChangeAction(definition.getChangeAction());
                }
            }
        }
    }
    return true;
}

void ProjectConfigurator::updateCpuDefines(Configuration& configuration, const std::string& cpu) {
    // Example: cpu "C1" of family "F" turns a compiler define "A" into "A,_C1,_F" and appends
    // "_C1=1,_F=1" to the assembler defines. A configuration without one of these options is left
    // alone for it.
    std::string family;
    familyOfCpu(cpu, family);
    std::string defines;
    // An empty name would add a bare "_".
    if (configuration.getOptionValue("Compiler", "define", defines)) {
        if (!cpu.empty()) {
            ensureListItem(defines, "_" + cpu);
        }
        if (!family.empty()) {
            ensureListItem(defines, "_" + family);
        }
        configuration.setOptionValue("Compiler", "define", defines);
    }
    if (configuration.getOptionValue("Assembler", "define", defines)) {
        if (!cpu.empty()) {
            ensureListItem(defines, "_" + cpu + "=1");
        }
        if (!family.empty()) {
            ensureListItem(defines, "_" + family + "=1");
        }
        configuration.setOptionValue("Assembler", "define", defines);
    }
}

void ProjectConfigurator::syncTargetWithRegistry(Project& project) {
    // A missing registry or an unregistered name clears the project's target. When
    // setDefaultTarget fails, the project's name is kept as it was.
    TargetCommRegistry* targets = projectServices().targets;
    std::string name = project.getTarget();
    if (!name.empty() && (targets == nullptr || !targets->hasTarget(name))) {
        name.clear();
    }
    if (!name.empty() && targets->setDefaultTarget(name)) {
        // The registry's own spelling, so the project does not count as changed by case.
        name = targets->defaultTargetName();
    }
    project.setTarget(name);
}

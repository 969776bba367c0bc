/*
 * Builds the semicolon-separated include and source folder lists that a Project hands to
 * dependency scanning. The system and assembler lists each start from one option of the active
 * configuration, add the installation's include folders for the project's cpu, add library module
 * folders when the configuration uses the library, and then drop repeats. The user list is the
 * compiler's "usrinc" option, trimmed piece by piece. getIncludeFolders gathers the three lists
 * with the project folder for updateDependencies.
 */
#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/dependencies/DependencyScan.h"
#include "project/library/LibraryIni.h"
#include "project/library/LibrarySettings.h"
#include "target/TargetDescriptionQueries.h"

#include <algorithm>
#include <cstdlib>

namespace {

const char* const kSectionRtl = "RTL";

// The value is cleared after a failed lookup, so a missing configuration or option always yields
// the empty string.
std::string optionOf(const Configuration* configuration, const char* tool, const char* option) {
    std::string value;
    if (configuration == nullptr || !configuration->getOptionValue(tool, option, value)) {
        value.clear();
    }
    return value;
}

// Adds a ';' only between pieces: "" then "a" gives "a", and then "b" gives "a;b".
void appendPath(std::string& list, const std::string& path) {
    if (!list.empty()) {
        list += ';';
    }
    list += path;
}

// The installation's standard include folders: the environment's when it names them,
// else the cpu's runtime-library sub-folders of the include folder.
std::string installedIncludePath(const std::string& cpu) {
    // The variable is kFamily followed by "_include"; when it is set, its value is used as it
    // stands, without the RTL sub-folders.
    const std::string variable = std::string(ProjectRegistry::kFamily) + "_include";
    if (const char* fromEnvironment = std::getenv(variable.c_str())) {
        return fromEnvironment;
    }
    std::string includeFolder = getInstallDir(Include);
    std::string subPaths;
    readCpuIniString(kSectionRtl, "include_subpaths", subPaths, cpu);
    std::string result;
    for (const std::string& piece : splitIniList(subPaths, ';')) {
        // A "." piece means the include folder itself. The strip runs on a copy because it works
        // in place, and includeFolder is joined again for later pieces.
        if (piece == ".") {
            std::string folder = includeFolder;
            appendPath(result, stripTrailingSeparators(folder));
        } else {
            appendPath(result, joinInstallPath(includeFolder, piece));
        }
    }
    // When the ini names no sub-folders, only the include folder is searched.
    if (result.empty()) {
        result = stripTrailingSeparators(includeFolder);
    }
    return result;
}

// Pieces trimmed of blanks and trailing separators, each kept at its first place
// (compared with case); empty pieces are dropped.
std::string withoutRepeats(const std::string& list) {
    // For example, " a/ ;b;a" gives "a;b": the blank and the slash come off the first piece, so
    // the third piece matches it.
    std::vector<std::string> pieces;
    split(list, pieces, ";");
    std::vector<std::string> kept;
    for (std::string& piece : pieces) {
        trim(piece, " ");
        stripTrailingSeparators(piece);
        if (!piece.empty() && std::find(kept.begin(), kept.end(), piece) == kept.end()) {
            kept.push_back(piece);
        }
    }
    std::string result;
    for (const std::string& piece : kept) {
        appendPath(result, piece);
    }
    return result;
}

} // namespace

std::string Project::getStandardIncludePath(const char* tool, const char* option) const {
    const Configuration* configuration = getActiveConfiguration();
    std::string result = optionOf(configuration, tool, option);
    appendPath(result, installedIncludePath(m_cpu));

    // Library folders are added only for cpus with supported modules, and only as the active
    // configuration's library settings decide.
    if (configuration != nullptr && getSupportedModules(m_cpu)) {
        LibrarySettings settings(m_cpu);
        settings.evaluateLibrarySettings(*configuration);
        if (settings.usesLibrary()) {
            std::vector<std::string> folders;
            settings.getModuleLibraryData(folders, m_cpu);
            for (std::string folder : folders) {
                trim(folder, " ");
                appendPath(result, stripTrailingSeparators(folder));
            }
        }
    }
    // If every piece proves empty, the unfiltered list is returned instead of nothing.
    const std::string unique = withoutRepeats(result);
    return unique.empty() ? result : unique;
}

std::string Project::getSystemIncludePath() const {
    return getStandardIncludePath("Compiler", "stdinc");
}

std::string Project::getAssemblerIncludePath() const {
    return getStandardIncludePath("Assembler", "include");
}

std::string Project::getUserIncludePath() const {
    const std::string value = optionOf(getActiveConfiguration(), "Compiler", "usrinc");
    std::vector<std::string> pieces;
    split(value, pieces, ";");
    std::string result;
    for (std::string& piece : pieces) {
        trim(piece, " ");
        // Only one trailing separator is removed, and never from a one-character piece, so "/"
        // stays the root; repeats are kept here.
        if (piece.size() > 1 && (piece.back() == '/' || piece.back() == '\\')) {
            piece.pop_back();
        }
        appendPath(result, piece);
    }
    // When the pieces join to nothing, the option text is returned unchanged.
    return result.empty() ? value : result;
}

IncludeFolders Project::getIncludeFolders() const {
    // The braces fill IncludeFolders in order: system, user, assembler, then the project folder.
    return IncludeFolders{getSystemIncludePath(), getUserIncludePath(), getAssemblerIncludePath(),
                          getProjectFolder(false)};
}

// Without a file list nothing is scanned; the leading "::" calls the free scanner rather than this
// member.
void Project::updateDependencies(bool force) {
    if (m_pFileList) {
        ::updateDependencies(*m_pFileList, getIncludeFolders(), force);
    }
}

// Each RTL "source_subpaths" piece becomes a folder under the installation's source folder, ending
// in "/". The cpu is passed empty here. The returned count is zero when the ini names none.
std::size_t Project::getRtlSourcePaths(std::vector<std::string>& paths) {
    paths.clear();
    std::string subPaths;
    readCpuIniString(kSectionRtl, "source_subpaths", subPaths, std::string());
    for (const std::string& piece : splitIniList(subPaths, ';')) {
        paths.push_back(joinInstallPath(getInstallDir(Src), piece) + "/");
    }
    return paths.size();
}

// Uses the same gate as the library part of getStandardIncludePath; paths stays empty and 0 is
// returned when that gate fails.
std::size_t Project::collectLibrarySourcePaths(std::vector<std::string>& paths) const {
    paths.clear();
    const Configuration* configuration = getActiveConfiguration();
    if (configuration != nullptr && getSupportedModules(m_cpu)) {
        LibrarySettings settings(m_cpu);
        settings.evaluateLibrarySettings(*configuration);
        if (settings.usesLibrary()) {
            settings.getLibrarySourcePaths(paths, m_cpu);
        }
    }
    return paths.size();
}

/*
 * Wraps an optional INI file of the installation's configuration folder, so that every getter
 * answers empty, the default or false when the path could not be formed. forSection and forKey
 * open the cpu's own file first and return it only when it holds what is asked for; otherwise they
 * return target.ini. Three free helpers shape the list and path text read from these files.
 */
#include "project/library/LibraryIni.h"

#include "core/FileName.h"
#include "core/shared/Strings.h"
#include "target/TargetDescriptionFiles.h"
#include "target/TargetDescriptionQueries.h"

namespace {

const char* const kTargetIniName = "target.ini";

} // namespace

LibraryIni::LibraryIni(const std::string& fileName) {
    // When this path is empty, m_file stays unset and every getter below takes its no-file branch.
    const std::string path = TargetFiles::configFilePath(fileName);
    // IniFile takes an empty path for a default file of its own, never meant here.
    if (!path.empty()) {
        m_file.emplace(path);
    }
}

LibraryIni LibraryIni::forSection(const std::string& cpu, const std::string& section) {
    if (!cpu.empty()) {
        LibraryIni own(cpuIniFileName(cpu));
        // The choice is made by section alone: a cpu file that exists but lacks the section yields
        // target.ini, even when target.ini lacks it too.
        if (own.hasSection(section)) {
            return own;
        }
    }
    return targetIni();
}

LibraryIni LibraryIni::forKey(const std::string& cpu, const std::string& section,
                              const std::string& key) {
    if (!cpu.empty()) {
        LibraryIni own(cpuIniFileName(cpu));
        // Here the section may exist in the cpu file, yet a missing key still falls back to
        // target.ini.
        if (own.hasKey(section, key)) {
            return own;
        }
    }
    return targetIni();
}

LibraryIni LibraryIni::targetIni() {
    return LibraryIni(kTargetIniName);
}

std::string LibraryIni::getString(const std::string& section, const std::string& key) const {
    std::string value;
    if (m_file) {
        // The default is empty, so a missing key and a key with an empty value give the same
        // result here.
        m_file->getString(section, key, "", value);
    }
    return value;
}

int LibraryIni::getInt(const std::string& section, const std::string& key, int def) const {
    return m_file ? m_file->getInt(section, key, def) : def;
}

std::vector<std::string> LibraryIni::keyNames(const std::string& section) const {
    std::vector<std::string> names;
    if (m_file) {
        m_file->getKeyNames(section, names);
    }
    return names;
}

bool LibraryIni::hasSection(const std::string& section) const {
    return m_file && m_file->hasSection(section);
}

bool LibraryIni::hasKey(const std::string& section, const std::string& key) const {
    return m_file && m_file->hasKey(section, key);
}

std::vector<std::string> splitIniList(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    // Each piece goes through toBackslashes, so its separators match those that joinInstallPath
    // produces.
    split(text, pieces, std::string(1, separator));
    for (std::string& piece : pieces) {
        toBackslashes(piece);
    }
    return pieces;
}

std::string joinInstallPath(const std::string& folder, std::string subPath) {
    toBackslashes(subPath);
    trim(subPath, "/");
    // An empty sub-path returns the folder unchanged, and getLibrarySourceFiles relies on this to
    // skip a piece.
    return folder + subPath;
}

std::string& stripTrailingSeparators(std::string& path) {
    // The size() > 1 test keeps a lone separator: "/" stays "/", while "a//" becomes "a".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

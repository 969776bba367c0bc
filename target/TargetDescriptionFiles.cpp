/*
 * Resolves description-file names to paths in the configuration folder and wraps IniFile so that a
 * refused name reads like a missing file. configFilePath checks the name before the lookup that
 * ignores case. ConfigIni opens an IniFile only when that path is non-empty. Each reader then
 * falls back to the caller's default or to an empty list.
 */
#include "target/TargetDescriptionFiles.h"

#include "core/InstallDir.h"
#include "platform/FileLookup.h"

namespace TargetFiles {

std::string configFilePath(const std::string& fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos ||
        fileName.find('\\') != std::string::npos || fileName.find("..") != std::string::npos) {
        return std::string();
    }
    const std::string folder = getInstallDir(Config);
    const std::string found = vexa::platform::findFileNoCase(folder, fileName);
    // When no file matches, the name is appended to the folder unchanged, so a missing file still
    // gets the path it would have.
    return found.empty() ? folder + fileName : found;
}

ConfigIni::ConfigIni(const std::string& fileName) : m_path(configFilePath(fileName)) {
    // IniFile takes an empty path for its own default file, which is never meant here.
    if (!m_path.empty()) {
        m_file.emplace(m_path);
    }
}

std::string ConfigIni::getString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    // IniFile fills value through an out parameter, and starting from def keeps the default when
    // no file was opened.
    std::string value = def;
    if (m_file) {
        m_file->getString(section, key, def, value);
    }
    return value;
}

int ConfigIni::getInt(const std::string& section, const std::string& key, int def) const {
    return m_file ? m_file->getInt(section, key, def) : def;
}

std::vector<std::string> ConfigIni::sectionNames() const {
    std::vector<std::string> names;
    if (m_file) {
        m_file->getSectionNames(names);
    }
    return names;
}

std::vector<std::string> ConfigIni::keyNames(const std::string& section) const {
    std::vector<std::string> names;
    if (m_file) {
        m_file->getKeyNames(section, names);
    }
    return names;
}

} // namespace TargetFiles

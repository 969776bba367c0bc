#pragma once

#include "core/shared/IniFile.h"

#include <optional>
#include <string>
#include <vector>

// A file of the installation's configuration folder that the library settings read. A name
// that cannot be a file of that folder reads like a missing file.
class LibraryIni {
public:
    explicit LibraryIni(const std::string& fileName);

    // The cpu's own file when the cpu is named and its file has the section, else
    // "target.ini".
    static LibraryIni forSection(const std::string& cpu, const std::string& section);
    // The same, deciding by one key of the section.
    static LibraryIni forKey(const std::string& cpu, const std::string& section,
                             const std::string& key);
    static LibraryIni targetIni();

    std::string getString(const std::string& section, const std::string& key) const;
    int getInt(const std::string& section, const std::string& key, int def) const;
    std::vector<std::string> keyNames(const std::string& section) const;
    bool hasSection(const std::string& section) const;
    bool hasKey(const std::string& section, const std::string& key) const;

private:
    std::optional<IniFile> m_file;
};

// The pieces of an INI list between separators, "\" read as "/"; empty pieces never occur.
std::vector<std::string> splitIniList(const std::string& text, char separator);
// Joins a folder of the installation (ending with "/") and a sub-path below it; the
// sub-path loses the separators at both of its ends, as it names something inside the
// folder.
std::string joinInstallPath(const std::string& folder, std::string subPath);
// Drops trailing separators; a lone "/" stays the root.
std::string& stripTrailingSeparators(std::string& path);

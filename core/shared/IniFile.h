#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Accessor of one INI file. Reads go through the process's cache of parsed files, which
// checks the file on disk at every read, so a change on disk is seen at the next read. Sections and
// keys compare ignoring case, values are trimmed and lose one pair of surrounding quotes; the first
// of two equal sections or keys wins. A missing file reads as a file without sections.
class IniFile {
public:
    // Values and name lists are cut to what a 5120-byte buffer holds.
    static constexpr std::size_t kBufferSize = 5120;

    IniFile(const std::string& folder, const std::string& fileName);
    explicit IniFile(const std::string& fullPath);
    IniFile(const char* folder, const char* fileName);

    const std::string& path() const { return m_path; }

    bool getString(const std::string& section, const std::string& key, const std::string& def,
                   std::string& out) const;
    int getInt(const std::string& section, const std::string& key, int def) const;
    // False when section or key is empty or the file could not be written.
    bool setString(const std::string& section, const std::string& key, const std::string& value);
    bool setInt(const std::string& section, const std::string& key, int value);
    std::size_t getSectionNames(std::vector<std::string>& names) const;
    uint16_t getKeyNames(const std::string& section, std::vector<std::string>& names) const;
    bool hasSection(const std::string& section) const;
    bool hasKey(const std::string& section, const std::string& key) const;

    // The folder and file name ("<program>.ini") used in place of empty arguments.
    static std::string defaultFolder();
    static std::string defaultFileName();

private:
    static std::string join(const std::string& folder, const std::string& fileName);

    std::string m_path;
};

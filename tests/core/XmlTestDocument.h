/*
 * Test-side document shapes and file helpers. Each subclass constructor calls load with a root tag
 * followed by one tag per level, so the number of level tags fixes how deep elements can go. The
 * helpers read and write files byte for byte and keep each test's files in a private temp folder.
 */
#pragma once

#include "core/XmlDocument.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace xmltest {

// The target file's shape: root "TargetFile", then "Category" and "Option".
class TwoLevelDocument : public XmlDocument {
public:
    explicit TwoLevelDocument(const std::string& path) {
        // The load result is not checked here; callers ask isValid.
        load(path.c_str(), "TargetFile", "Category", "Option");
    }
    ~TwoLevelDocument() override = default;
};

// The default target configurations' shape: five levels, tags repeating below level 2.
class FiveLevelDocument : public XmlDocument {
public:
    explicit FiveLevelDocument(const std::string& path) {
        // Five level tags follow the root, and Category and Option repeat below level 2.
        load(path.c_str(), "DefaultTargetFile", "CpuFamily", "Category", "Option", "Category",
             "Option");
    }
    ~FiveLevelDocument() override = default;
};

class FlatDocument : public XmlDocument {
public:
    // Only a root tag is given, so no element can be created under it.
    explicit FlatDocument(const std::string& path) { load(path.c_str(), "Flat"); }
    ~FlatDocument() override = default;
};

inline std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps \r\n intact for the byte-for-byte comparisons.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    // Truncation replaces any earlier content, so a test can reuse one file name across cases.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-xml-XXXXXX").string();
        // mkdtemp replaces XXXXXX in the writable buffer and creates a uniquely named folder.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(m_path, ec);
    }
    // Copying is deleted so that only one owner ever removes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace xmltest

/*
 * Shared helpers for the project model tests. TempFolder makes a unique temporary directory and
 * deletes it with all its contents when destroyed. writeFile writes text to a path, creating its
 * parent folders. kAwkwardValues feeds the round-trip tests.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

namespace projecttest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexa-project-XXXXXX").string();
        // mkdtemp fills in the "XXXXXX" in place, which is why the pattern's own buffer is passed.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    // Not copyable, so only one object deletes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder with a trailing "/".
    std::string folder() const { return m_path.string() + "/"; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps "\n" unchanged. The temporary stream flushes and closes at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << text;
}

// Values that the element format itself cannot carry without escaping.
inline const char* const kAwkwardValues[] = {
    "/home/u/files/image.hex",
    "a<b",
    "p->q",
    "x&1",
    "say \"hi\"",
    "</option>",
    "/option",
    "<!-- c -->",
    "&amp;",
    " padded ",
    "two\nlines",
};

} // namespace projecttest

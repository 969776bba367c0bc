#pragma once

#include <cstdint>
#include <string>

// The name of a file or folder: the path (folders, ending with "/") and the file name
// (empty for a folder). A value type: nothing throws, and the file system is consulted
// only by the queries that say so.
//
// Paths use "/" and have no drive. A "\" in a path given to us (paths persisted by older
// installations) is read as "/". There are no separate 8.3 names on this platform: the
// short form of a name is the name itself, so the short-form getters and the overloads
// that take a "short form" flag all hand out the one form a name has. Names compare with
// their case, as the file system does.
class FileName {
public:
    FileName() = default;
    // A full name; a name that is not absolute lies in the current directory.
    explicit FileName(const std::string& fullName);
    FileName(const std::string& path, const std::string& filename);

    void setFullName(const std::string& fullName);
    void setPathAndFilename(const std::string& path, const std::string& filename);
    void setPath(const std::string& path);
    void setFilename(const std::string& filename);

    bool operator==(const FileName& other) const;
    bool operator!=(const FileName& other) const { return !(*this == other); }

    const std::string& getPath() const { return m_path; }
    const std::string& getPath(bool /*shortForm*/) const { return m_path; }
    const std::string& getFilename() const { return m_filename; }
    const std::string& getFilename(bool /*shortForm*/) const { return m_filename; }
    std::string getFullName() const { return m_path + m_filename; }
    std::string getFullName(bool /*shortPath*/, bool /*shortFilename*/) const {
        return getFullName();
    }
    // The file name without its extension.
    std::string getBaseName() const;
    std::string getBaseName(bool /*shortForm*/) const { return getBaseName(); }
    // The folder part of the full name, with its leading and trailing "/".
    std::string getDirectory() const;
    std::string getDirectory(bool /*shortForm*/) const { return getDirectory(); }
    const std::string& getShortPath() const { return m_path; }
    const std::string& getShortFilename() const { return m_filename; }
    // Needs nothing on disk: the short form is the full name itself.
    std::string getShortFullName() const { return getFullName(); }
    // Always empty: paths have no drive.
    std::string getDrive() const { return std::string(); }
    std::string getDriveLetter() const { return std::string(); }

    void getParts(std::string& path, std::string& filename) const;
    void splitParts(std::string& drive, std::string& folder, std::string& baseName,
                    std::string& extension) const;

    bool isEmpty() const { return m_path.empty() && m_filename.empty(); }
    bool isSamePath(const FileName& other) const;
    bool isSameFile(const FileName& other) const;
    // The text names a file (with folder and extension) or else a folder; true when
    // that folder is this name's folder.
    bool isSameDirectory(const std::string& folder) const;

    // The full name is a file that can be opened for reading (a folder is not).
    bool exists() const;
    // The path is a folder; a path whose attributes may not be read counts as one.
    bool isDirectory() const;

    std::string getRelativeName(const std::string& base) const;
    std::string getRelativeName(const std::string& base, bool /*shortForm*/) const {
        return getRelativeName(base);
    }
    // The full name lies below the base folder.
    bool isInside(const std::string& base) const;

    // Creates every missing folder of the path. False when one cannot be created.
    bool createPath() const;

    std::string toDebugString() const;

private:
    void refresh();

    std::string m_filename;
    std::string m_path;
};

// The name relative to the base folder ("./x", "../x", ...), or the name unchanged when
// the two have no first folder in common. A base not ending with "/" is a file name.
std::string makeRelativePath(const std::string& name, const std::string& base);
// Resolves the name against the base folder. False (and an empty out) for empty input
// and for ".." above the top of the base.
bool makeAbsolutePath(std::string& out, const std::string& name, const std::string& base);
// The name has a folder and a base name, and an extension and an absolute folder
// ("/" first) when asked for.
bool isValidPathName(const std::string& name, bool extensionNeeded, bool rootNeeded);
// The long form of an existing name, which is the name itself with "\" read as "/".
// Copied into buffer (terminator included) when shorter than size, and its length
// returned; when it does not fit, nothing is copied and length + 1 is returned. 0 when
// the name does not exist, and 0 with errno EINVAL for a null name or buffer.
uint32_t getLongPathName(const char* shortName, char* buffer, uint32_t size);
// Reads persisted separators: every "\" becomes "/", in place.
std::string& toBackslashes(std::string& text);
// The current directory ending with "/"; empty when it cannot be read.
std::string getCurrentDirectory();
// From the last "." to the end, the dot included; empty when there is no dot.
std::string fileExtension(const std::string& name);
// a and b with one "/" between them.
std::string joinPath(const std::string& a, const std::string& b);
// Folder (with its leading and trailing separators), base name and extension (with its
// dot). The drive is always empty: paths here have none. "/" and "\" both separate.
void splitPath(const std::string& name, std::string& drive, std::string& folder,
               std::string& baseName, std::string& extension);

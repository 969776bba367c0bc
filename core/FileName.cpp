/*
 * Implements FileName as a pair of strings, path and file name, kept in one normal form, together
 * with the free path helpers that FileName is built on. Every setter stores its text and then
 * calls refresh. refresh turns "\" into "/", ends a non-empty path with "/" and drops one leading
 * separator from the file name, so equality is plain string comparison of the two parts. Derived
 * parts (base name, folder, relative name) are got by joining the full name and splitting it again
 * with splitPath. The file system is read only by exists, isDirectory, createPath, getLongPathName
 * and getCurrentDirectory, the last also through setFullName for a relative name.
 */
#include "core/FileName.h"

#include "core/shared/Strings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSeparators = "/\\";

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// The folder names of a path, split at either separator; used to compare two paths folder by
// folder and to create a path one folder at a time.
std::vector<std::string> components(const std::string& folder) {
    std::vector<std::string> parts;
    split(folder, parts, kSeparators);
    return parts;
}

} // namespace

FileName::FileName(const std::string& fullName) {
    setFullName(fullName);
}

FileName::FileName(const std::string& path, const std::string& filename)
    : m_filename(filename), m_path(path) {
    refresh();
}

void FileName::setFullName(const std::string& fullName) {
    std::string drive;
    std::string folder;
    std::string baseName;
    std::string extension;
    // For "docs/a.txt" splitPath gives folder "docs/", base "a" and extension ".txt". With current
    // directory "/w/" the path becomes "/w/docs/" and the file name "a.txt". A bare "a.txt" has an
    // empty folder and lands in the current directory; the drive is never used.
    splitPath(fullName, drive, folder, baseName, extension);
    // A relative folder lies below the current directory; keeping it (rather than
    // dropping it) keeps the name pointing at the same file.
    m_path = (!folder.empty() && isSeparator(folder[0])) ? folder : getCurrentDirectory() + folder;
    m_filename = baseName + extension;
    refresh();
}

void FileName::setPathAndFilename(const std::string& path, const std::string& filename) {
    m_path = path;
    m_filename = filename;
    refresh();
}

void FileName::setPath(const std::string& path) {
    m_path = path;
    refresh();
}

void FileName::setFilename(const std::string& filename) {
    m_filename = filename;
    refresh();
}

// Keeps the invariant the comparisons rely on. An empty path stays empty rather than becoming "/",
// so its full name is the file name alone.
void FileName::refresh() {
    toBackslashes(m_path);
    if (!m_path.empty() && m_path.back() != '/') {
        m_path += '/';
    }
    if (!m_filename.empty() && isSeparator(m_filename.front())) {
        m_filename.erase(0, 1);
    }
}

bool FileName::operator==(const FileName& other) const {
    return m_path == other.m_path && m_filename == other.m_filename;
}

std::string FileName::getBaseName() const {
    std::string drive;
    std::string folder;
    std::string baseName;
    std::string extension;
    splitPath(getFullName(), drive, folder, baseName, extension);
    return baseName;
}

std::string FileName::getDirectory() const {
    std::string drive;
    std::string folder;
    std::string baseName;
    std::string extension;
    splitPath(getFullName(), drive, folder, baseName, extension);
    return folder;
}

void FileName::getParts(std::string& path, std::string& filename) const {
    path = m_path;
    filename = m_filename;
}

void FileName::splitParts(std::string& drive, std::string& folder, std::string& baseName,
                          std::string& extension) const {
    splitPath(getFullName(), drive, folder, baseName, extension);
}

bool FileName::isSamePath(const FileName& other) const {
    return m_path == other.m_path;
}

bool FileName::isSameFile(const FileName& other) const {
    return isSamePath(other) && m_filename == other.m_filename;
}

bool FileName::isSameDirectory(const std::string& folder) const {
    FileName other;
    // Only a text with folder, base name, extension and a leading "/" is split as a file name. For
    // example "/src/main.c" compares "/src/", while "/src" is taken whole as the folder "/src/".
    if (isValidPathName(folder, true, true)) {
        other.setFullName(folder);
    } else {
        other.setPath(folder);
    }
    return isSamePath(other);
}

bool FileName::exists() const {
    const std::string name = getFullName();
    if (name.empty()) {
        return false;
    }
    // Opening for reading means a file that exists but may not be read reports false. A folder can
    // be opened this way, so fstat is what rules it out.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

bool FileName::isDirectory() const {
    struct stat st {};
    // Looks only at the path; the file name plays no part. Any failure other than EACCES, such as
    // a missing path, gives false.
    if (::stat(m_path.c_str(), &st) != 0) {
        return errno == EACCES;
    }
    return S_ISDIR(st.st_mode);
}

std::string FileName::getRelativeName(const std::string& base) const {
    return makeRelativePath(getFullName(), base);
}

bool FileName::isInside(const std::string& base) const {
    const std::string relative = getRelativeName(base);
    // Rules out, in turn: a name returned unchanged because no first folder is shared, a name
    // above the base (".."), an empty name, and the base itself ("."). For example "./x.h" passes.
    return relative != getFullName() && relative.rfind("..", 0) != 0 && !relative.empty() &&
           relative != ".";
}

// Made with mkdir, one folder at a time; the current directory is never changed, since
// other threads rely on it.
bool FileName::createPath() const {
    // An absolute path is rebuilt from "/", so each prefix handed to mkdir stays absolute; a
    // relative one is created below the current directory.
    std::string built = (!m_path.empty() && m_path.front() == '/') ? "/" : "";
    for (const std::string& part : components(m_path)) {
        built += part;
        built += '/';
        struct stat st {};
        if (::stat(built.c_str(), &st) != 0) {
            // EEXIST is tolerated for a folder made by someone else between the stat and the
            // mkdir; the second stat then fetches its mode.
            if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
            if (::stat(built.c_str(), &st) != 0) {
                return false;
            }
        }
        // An existing entry on the way that is not a folder, a plain file say, stops the creation.
        if (!S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return true;
}

std::string FileName::toDebugString() const {
    return "Dir{path[" + m_path + "] filename[" + m_filename + "] shortPath[" + getShortPath() +
           "] shortFilename[" + getShortFilename() + "] }";
}

// Worked case: for name "/a/b/c/x.h" and base "/a/b/d/", the shared folders a and b are skipped.
// One "../" climbs out of d, then "c/" and "x.h" follow, giving "../c/x.h".
std::string makeRelativePath(const std::string& name, const std::string& base) {
    if (name.empty()) {
        return std::string();
    }
    const FileName target(name);
    const FileName baseFile(base);
    if (target.isSameFile(baseFile)) {
        return ".";
    }
    std::string drive;
    std::string folder;
    std::string stem;
    std::string extension;
    splitPath(name, drive, folder, stem, extension);
    const std::string& baseFolder = baseFile.getPath();
    if (folder.empty()) {
        // A bare file name is taken as lying in the base folder.
        return baseFolder + name;
    }
    // Same folder as the base: only the file name is kept, behind "./".
    if (target.isSamePath(baseFile) && !stem.empty()) {
        return "./" + stem + extension;
    }
    // Compare the resolved folders, so a relative name is not mistaken for one below
    // a base that merely starts with the same folder name.
    const std::vector<std::string> nameParts = components(target.getPath());
    const std::vector<std::string> baseParts = components(baseFolder);
    std::size_t common = 0;
    while (common < nameParts.size() && common < baseParts.size() &&
           nameParts[common] == baseParts[common]) {
        ++common;
    }
    if (common == 0) {
        return name;
    }
    std::string result;
    for (std::size_t i = common; i < baseParts.size(); ++i) {
        result += "../";
    }
    for (std::size_t i = common; i < nameParts.size(); ++i) {
        result += nameParts[i];
        result += '/';
    }
    return result + stem + extension;
}

// Worked case: name "../inc/x.h" with base "/p/src/" starts from "/p/src". ".." cuts it to "/p",
// "inc" makes it "/p/inc", and the last part gives "/p/inc/x.h".
bool makeAbsolutePath(std::string& out, const std::string& name, const std::string& base) {
    // Copied first: callers may resolve a text in place (out and name the same string).
    std::string relative = name;
    std::string folder = base;
    out.clear();
    if (relative.empty() || folder.empty()) {
        return false;
    }
    toBackslashes(relative);
    toBackslashes(folder);
    if (relative == ".") {
        out = folder;
        return true;
    }
    if (relative.front() == '/') {
        out = relative;
        return true;
    }
    out = folder;
    if (out.back() == '/') {
        out.pop_back();
    }
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         start = slash + 1, slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        if (part == "..") {
            const std::size_t last = out.rfind('/');
            // With base "/p/" and name "../../x" the first ".." leaves "", and the second finds no
            // "/" to cut, so the call fails.
            if (last == std::string::npos) {
                out.clear();
                return false;
            }
            out.erase(last);
        } else if (part != "." && !part.empty()) {
            // An empty part (two slashes in a row) names the same folder, as "." does.
            out += '/';
            out += part;
        }
    }
    // The text after the last "/" is added as it is. A name ending in "/" adds nothing here and
    // the result ends with "/".
    if (start < relative.size()) {
        out += '/';
        out += relative.substr(start);
    } else if (out.empty() || out.back() != '/') {
        out += '/';
    }
    return true;
}

bool isValidPathName(const std::string& name, bool extensionNeeded, bool rootNeeded) {
    std::string drive;
    std::string folder;
    std::string baseName;
    std::string extension;
    splitPath(name, drive, folder, baseName, extension);
    if (baseName.empty() || (extensionNeeded && extension.empty())) {
        return false;
    }
    if (rootNeeded && (folder.empty() || !isSeparator(folder.front()))) {
        return false;
    }
    // A bare name has no folder and fails here even when no root is needed.
    return !folder.empty();
}

uint32_t getLongPathName(const char* shortName, char* buffer, uint32_t size) {
    if (shortName == nullptr || buffer == nullptr) {
        errno = EINVAL;
        return 0;
    }
    std::string name = shortName;
    toBackslashes(name);
    // The entry itself counts, as a directory listing would show it: a link that leads
    // nowhere still has its name.
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(name.size());
    if (length >= size) {
        return length + 1;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return length;
}

std::string& toBackslashes(std::string& text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

std::string getCurrentDirectory() {
    char buffer[PATH_MAX];
    // Failure, for example when the directory was removed, gives an empty text, so setFullName
    // then keeps a relative folder as given.
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return std::string();
    }
    std::string folder = buffer;
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string fileExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string joinPath(const std::string& a, const std::string& b) {
    const bool separated =
        (!a.empty() && isSeparator(a.back())) || (!b.empty() && isSeparator(b.front()));
    return separated ? a + b : a + "/" + b;
}

void splitPath(const std::string& name, std::string& drive, std::string& folder,
               std::string& baseName, std::string& extension) {
    drive.clear();
    // Either separator ends the folder, and the folder keeps it: "/a/b.tar.gz" gives folder "/a/",
    // base "b.tar" and extension ".gz".
    const std::size_t separator = name.find_last_of(kSeparators);
    const std::size_t fileStart = separator == std::string::npos ? 0 : separator + 1;
    folder = name.substr(0, fileStart);
    const std::string file = name.substr(fileStart);
    // Only the last dot splits. A name like ".cfg" has an empty base name, which isValidPathName
    // rejects.
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        baseName = file;
        extension.clear();
    } else {
        baseName = file.substr(0, dot);
        extension = file.substr(dot);
    }
}

/*
 * Looks up a file inside one folder, first by its exact name and then by scanning the folder's
 * entries with a case-insensitive comparison, returning the first matching regular file.
 */
#include "platform/FileLookup.h"

#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace vexa::platform {

namespace {

// Compares byte by byte after tolower and is equal only when both strings end together, so "ABC"
// matches "abc" but "AB" does not.
bool sameNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string findFileNoCase(const std::string& folder, const std::string& name) {
    // Refusing separators, "." and ".." means only entries directly inside the folder can ever
    // match.
    if (name.empty() || name == "." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
        return std::string();
    }
    // An empty folder means the current directory, and the trailing "/" lets the name be appended
    // directly.
    std::string dir = folder.empty() ? std::string("./") : folder;
    if (dir.back() != '/') {
        dir += '/';
    }
    if (isRegularFile(dir + name)) {
        return dir + name;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return std::string();
    }
    std::string found;
    while (const dirent* entry = ::readdir(d)) {
        // readdir order is unspecified, so when entries differ only in case, whichever is listed
        // first wins. "." and ".." fail the regular-file check.
        if (sameNoCase(name, entry->d_name) && isRegularFile(dir + entry->d_name)) {
            found = dir + entry->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace vexa::platform

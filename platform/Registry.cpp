/*
 * Stores registry-style keys and typed values on disk. Each key is a folder under a per-hive root,
 * each subkey is a child folder with an encoded name, and a key's values are lines of the form
 * type:name=data in one file. Key paths are split at backslashes and resolved one name at a time,
 * ignoring ASCII case. Each value change locks the key folder, reads the whole file, edits the
 * list and writes it to a temporary file that is renamed over the old one. Deleting a subkey first
 * renames its folder to a dot name, then empties it.
 */
#include "platform/Registry.h"

#include "platform/HexDigit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::platform {

namespace {

// Names in a key's folder that begin with "." belong to the store itself: the value file,
// new value files not yet renamed, and keys on their way out. Subkey folders never begin
// with "." because their names are encoded.
const char* const kValueFile = ".values";
const char* const kHeader = "# VexaFlash settings store, one value per line";

// A negative value switches the test hook off. A non-negative value cuts short only the next
// write, because writeAll swaps it back to -1.
std::atomic<long> g_crashAfterBytes{-1};
// Combined with the process id, this counter keeps temporary and deleted-folder names distinct
// within and across processes.
std::atomic<unsigned> g_tempCounter{0};

char lowerAscii(char c) {
    // Only A to Z are folded, so bytes outside ASCII letters must match exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCaseAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool lessNoCaseAscii(const std::string& a, const std::string& b) {
    // Compares as unsigned bytes, so bytes above 0x7F sort after all ASCII.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(lowerAscii(x)) <
               static_cast<unsigned char>(lowerAscii(y));
    });
}

void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    // High nibble first, then the low one, which upperHexDigit masks itself. For example, "/"
    // becomes "%2F".
    out += upperHexDigit(c >> 4u);
    out += upperHexDigit(c);
}

// A key name as a folder name: letters, digits and a few harmless marks stay, the rest
// (separators, "." at the start, control characters) becomes %XX.
std::string encodeKeyName(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr(" -_+,()", c) != nullptr ||
                           (c == '.' && i > 0);
        // strchr also finds the terminating NUL, so a zero byte would pass the list test; this
        // check escapes it instead.
        if (plain && c != '\0') {
            out += static_cast<char>(c);
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

// Text for one field of the value file: no line breaks, no "%", and no "=" in names.
std::string escapeField(const std::string& text, bool isName) {
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // "=" is escaped only in names, because parseLine ends the name at the first "=" after the
        // colon, while data may contain "=".
        if (c < 0x20 || c == 0x7F || c == '%' || (isName && c == '=')) {
            appendEscaped(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two more characters after it, so "ab%4" fails to decode.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int hi = hexDigit(text[i + 1]);
        const int lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos+1 skips the leading "/" of an absolute path. Each prefix ("/a", then
        // "/a/b") is created in turn, and EEXIST is ignored. When find returns npos, the whole
        // path is the last prefix and the loop ends.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is also reported for an existing file, so the result is confirmed to be a directory.
    return isDirectory(path);
}

std::vector<std::string> splitKeyPath(const std::string& path) {
    std::vector<std::string> names;
    std::string current;
    for (const char c : path) {
        // Leading, trailing or doubled backslashes produce no empty names.
        if (c == '\\') {
            if (!current.empty()) {
                names.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        names.push_back(current);
    }
    return names;
}

// Calls visit(entryName, decodedKeyName) for every subkey folder of a key's folder.
template <class Visit> bool forEachSubkey(const std::string& folder, Visit visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // Skips ".", "..", the value file, temporary value files and folders renamed for deletion.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string decoded;
        // Entries that fail to decode, decode to nothing, or are not folders are not subkeys.
        if (!unescape(entry->d_name, decoded) || decoded.empty() ||
            !isDirectory(folder + "/" + entry->d_name)) {
            continue;
        }
        if (!visit(std::string(entry->d_name), decoded)) {
            break;
        }
    }
    ::closedir(dir);
    return true;
}

// The folder of a direct subkey, found ignoring case; empty when there is none.
std::string findSubkey(const std::string& folder, const std::string& name) {
    // Trying the encoded name first avoids a scan in the common case. Otherwise the first listed
    // entry whose decoded name matches ignoring case wins.
    const std::string exact = folder + "/" + encodeKeyName(name);
    if (isDirectory(exact)) {
        return exact;
    }
    std::string found;
    forEachSubkey(folder, [&](const std::string& entry, const std::string& decoded) {
        if (equalsNoCaseAscii(decoded, name)) {
            found = folder + "/" + entry;
            return false;
        }
        return true;
    });
    return found;
}

std::string hiveFolder(RegistryHive hive) {
    const std::string root = registryRootFolder();
    if (root.empty()) {
        return std::string();
    }
    switch (hive) {
    case RegistryHive::CurrentUser:
        return root + "/user";
    case RegistryHive::LocalMachine:
        return root + "/machine";
    }
    return std::string();
}

std::string typeToken(RegistryType type) {
    switch (type) {
    case RegistryType::String:
        return "string";
    case RegistryType::Dword:
        return "dword";
    case RegistryType::Binary:
        return "binary";
    }
    return std::string();
}

// A line is token:name=data, where the name runs from the first colon to the next "=". For
// example, "dword:Count=42" gives the name Count and the four little-endian bytes 2A 00 00 00.
bool parseLine(const std::string& line, RegistryValue& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t equals = line.find('=', colon + 1);
    if (equals == std::string::npos) {
        return false;
    }
    const std::string token = line.substr(0, colon);
    const std::string data = line.substr(equals + 1);
    if (!unescape(line.substr(colon + 1, equals - colon - 1), value.name)) {
        return false;
    }
    if (token == "string") {
        value.type = RegistryType::String;
        return unescape(data, value.data);
    }
    if (token == "dword") {
        // Allowing at most ten unsigned digits keeps strtoull from overflowing, and the range
        // check then rejects values above 4294967295.
        if (data.empty() || data.size() > 10 ||
            data.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long long n = std::strtoull(data.c_str(), nullptr, 10);
        if (n > 0xFFFFFFFFull) {
            return false;
        }
        value.type = RegistryType::Dword;
        value.data.clear();
        for (int i = 0; i < 4; ++i) {
            value.data += static_cast<char>((n >> (8 * i)) & 0xFF);
        }
        return true;
    }
    if (token == "binary") {
        // Hex data must have an even length; digits of either case are accepted.
        if (data.size() % 2 != 0) {
            return false;
        }
        value.type = RegistryType::Binary;
        value.data.clear();
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const int hi = hexDigit(data[i]);
            const int lo = hexDigit(data[i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            value.data += static_cast<char>(hi * 16 + lo);
        }
        return true;
    }
    return false;
}

// A Dword value must hold exactly four bytes, which are read little-endian here. Binary data is
// written as lowercase hex.
std::string formatValue(const RegistryValue& value) {
    std::string line = typeToken(value.type) + ":" + escapeField(value.name, true) + "=";
    switch (value.type) {
    case RegistryType::String:
        line += escapeField(value.data, false);
        break;
    case RegistryType::Dword: {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) {
            n = (n << 8) | static_cast<unsigned char>(value.data[i]);
        }
        line += std::to_string(n);
        break;
    }
    case RegistryType::Binary: {
        static const char kHex[] = "0123456789abcdef";
        for (const char ch : value.data) {
            const unsigned char c = static_cast<unsigned char>(ch);
            line += kHex[c >> 4];
            line += kHex[c & 0xF];
        }
        break;
    }
    }
    return line + "\n";
}

// Reads a key's values. Lines that do not parse are passed over; a missing file is a key
// without values.
bool readValues(const std::string& folder, std::vector<RegistryValue>& values) {
    values.clear();
    // A missing key folder is a failure, while a missing value file is a success with no values.
    if (!isDirectory(folder)) {
        return false;
    }
    const std::string path = folder + "/" + kValueFile;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return errno == ENOENT;
    }
    std::string content;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, got);
    }
    // ferror tells a read error apart from the normal end of file.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        RegistryValue value;
        if (line.empty() || line[0] == '#' || !parseLine(line, value)) {
            continue;
        }
        // Among names that differ only in case, the first line in the file is kept.
        const bool duplicate =
            std::any_of(values.begin(), values.end(), [&](const RegistryValue& v) {
                return equalsNoCaseAscii(v.name, value.name);
            });
        if (!duplicate) {
            values.push_back(std::move(value));
        }
    }
    return true;
}

bool writeAll(int fd, const std::string& content, bool& crashed) {
    // The hook is consumed here, so only this write is cut short, and crashed makes the result
    // false.
    const long crashAfter = g_crashAfterBytes.exchange(-1);
    std::size_t length = content.size();
    if (crashAfter >= 0 && static_cast<std::size_t>(crashAfter) < length) {
        length = static_cast<std::size_t>(crashAfter);
        crashed = true;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, content.data() + done, length - done);
        if (n < 0) {
            // Interrupted writes are retried, and short writes continue from where they stopped.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return !crashed;
}

// Replaces a key's value file whole: the new file is written and flushed beside the old
// one, then renamed over it.
bool writeValues(const std::string& folder, const std::vector<RegistryValue>& values) {
    std::string content = std::string(kHeader) + "\n";
    for (const RegistryValue& value : values) {
        content += formatValue(value);
    }
    // The temporary name starts with the value file's name, so it is a dot file that subkey scans
    // skip.
    const std::string temp = folder + "/" + kValueFile + ".tmp-" + std::to_string(::getpid()) +
                             "-" + std::to_string(g_tempCounter++);
    // O_EXCL ensures an existing file is never written into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool crashed = false;
    bool ok = writeAll(fd, content, crashed);
    // After a simulated crash, the cut-short temporary file is left in place and the old value
    // file is untouched.
    if (crashed) {
        ::close(fd);
        return false;
    }
    // Flushed before the rename so the file put in place already holds all its bytes. close runs
    // even when an earlier step failed.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // rename replaces the old file in one step, so readers see either the old file or the new one,
    // whole.
    ok = ok && std::rename(temp.c_str(), (folder + "/" + kValueFile).c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

// Holds the exclusive lock of one key's folder, so that read-modify-write of its values
// from several threads or processes does not lose updates. valid() is false when the
// folder cannot be locked or was removed or replaced meanwhile.
class KeyLock {
public:
    explicit KeyLock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd < 0) {
            return;
        }
        int rc = 0;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat locked {};
        struct stat current {};
        // Compares the device and inode of the locked folder with what the path names now. A
        // folder that was renamed away, as deleteSubkey does, or replaced between open and lock
        // therefore gives an invalid lock.
        m_valid = rc == 0 && ::fstat(m_fd, &locked) == 0 && ::stat(folder.c_str(), &current) == 0 &&
                  locked.st_dev == current.st_dev && locked.st_ino == current.st_ino;
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    ~KeyLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool valid() const { return m_valid; }

private:
    int m_fd;
    bool m_valid = false;
};

// Read-modify-write of one value of a key under the key's lock: `change` gets the values and
// the named one (or end) and says whether to write them back.
template <class Change>
bool changeValue(const std::string& folder, const std::string& name, Change change) {
    // The lock is held across read, change and write, and released on return. Readers that skip
    // the lock still see one whole file, because writes replace the file by rename.
    KeyLock lock(folder);
    std::vector<RegistryValue> values;
    if (!lock.valid() || !readValues(folder, values)) {
        return false;
    }
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegistryValue& v) { return equalsNoCaseAscii(v.name, name); });
    // When change returns false, nothing is written and the result is false.
    return change(values, it) && writeValues(folder, values);
}

std::string resolve(RegistryHive hive, const std::string& path, bool create) {
    std::string folder = hiveFolder(hive);
    // Only a create brings the store's folders into being.
    if (folder.empty() || !(create ? makeFolders(folder) : isDirectory(folder))) {
        return std::string();
    }
    for (const std::string& name : splitKeyPath(path)) {
        std::string next = findSubkey(folder, name);
        if (next.empty()) {
            if (!create) {
                return std::string();
            }
            // A new subkey folder takes the name exactly as given, with its case kept.
            next = folder + "/" + encodeKeyName(name);
            // EEXIST is accepted when a directory appeared in the meantime, for example from
            // another creator.
            if (::mkdir(next.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(next))) {
                return std::string();
            }
        }
        folder = next;
    }
    return folder;
}

// Only unlinks entries; folders inside are not removed.
void removeFolderContents(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            ::unlink((folder + "/" + name).c_str());
        }
    }
    ::closedir(dir);
}

} // namespace

std::string registryRootFolder() {
    // The store's own environment variable comes first, then an absolute XDG_CONFIG_HOME, then the
    // home folder.
    if (const char* dir = std::getenv("VEXA_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    // Relative XDG paths are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/vexaflash";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        // With HOME unset or empty, the home folder comes from the password entry for the user.
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        // No home folder gives an empty root, which makes every open and create fail.
        return std::string();
    }
    return std::string(home) + "/.config/vexaflash";
}

std::unique_ptr<RegistryStoreKey> RegistryStoreKey::open(RegistryHive hive,
                                                         const std::string& path) {
    std::string folder = resolve(hive, path, false);
    if (folder.empty()) {
        return nullptr;
    }
    return std::unique_ptr<RegistryStoreKey>(new RegistryStoreKey(std::move(folder)));
}

std::unique_ptr<RegistryStoreKey> RegistryStoreKey::create(RegistryHive hive,
                                                           const std::string& path) {
    std::string folder = resolve(hive, path, true);
    if (folder.empty()) {
        return nullptr;
    }
    return std::unique_ptr<RegistryStoreKey>(new RegistryStoreKey(std::move(folder)));
}

bool RegistryStoreKey::getValue(const std::string& name, RegistryValue& out) const {
    std::vector<RegistryValue> values;
    if (!readValues(m_folder, values)) {
        return false;
    }
    for (RegistryValue& value : values) {
        if (equalsNoCaseAscii(value.name, name)) {
            // Returns the first value whose name matches ignoring case.
            out = std::move(value);
            return true;
        }
    }
    return false;
}

bool RegistryStoreKey::setValue(const std::string& name, RegistryType type,
                                const std::string& data) {
    // Unknown types are refused, and a Dword must be exactly four bytes because formatValue reads
    // four.
    if (typeToken(type).empty() || (type == RegistryType::Dword && data.size() != 4)) {
        return false;
    }
    return changeValue(m_folder, name, [&](std::vector<RegistryValue>& values, auto it) {
        if (it == values.end()) {
            // A new value keeps the caller's spelling, while an existing value keeps its stored
            // name and only its type and data change.
            values.push_back(RegistryValue{name, type, data});
        } else {
            it->type = type;
            it->data = data;
        }
        return true;
    });
}

bool RegistryStoreKey::setString(const std::string& name, const std::string& text) {
    return setValue(name, RegistryType::String, text);
}

bool RegistryStoreKey::setDword(const std::string& name, uint32_t value) {
    std::string data;
    // Little-endian, matching parseLine. For example, 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        data += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return setValue(name, RegistryType::Dword, data);
}

bool RegistryStoreKey::deleteValue(const std::string& name) {
    // An absent value returns false and leaves the file untouched.
    return changeValue(m_folder, name, [](std::vector<RegistryValue>& values, auto it) {
        if (it == values.end()) {
            return false;
        }
        values.erase(it);
        return true;
    });
}

bool RegistryStoreKey::listValues(std::vector<RegistryValue>& out) const {
    return readValues(m_folder, out);
}

bool RegistryStoreKey::listSubkeys(std::vector<std::string>& out) const {
    std::vector<std::string> names;
    if (!forEachSubkey(m_folder, [&](const std::string&, const std::string& decoded) {
            names.push_back(decoded);
            return true;
        })) {
        return false;
    }
    // Sorted ignoring case and appended to out, not put in place of what it held, unlike
    // listValues.
    std::sort(names.begin(), names.end(), lessNoCaseAscii);
    out.insert(out.end(), names.begin(), names.end());
    return true;
}

bool RegistryStoreKey::deleteSubkey(const std::string& name) {
    // Only a direct child can be deleted, so a name containing a backslash is refused.
    if (name.empty() || name.find('\\') != std::string::npos) {
        return false;
    }
    const std::string child = findSubkey(m_folder, name);
    if (child.empty()) {
        return false;
    }
    // Locking the child makes any change already running in it finish first, and later changes see
    // an invalid lock after the rename.
    KeyLock lock(child);
    if (!lock.valid()) {
        return false;
    }
    bool hasSubkeys = false;
    // Deletion is refused while any subkey folder remains; dot entries do not count.
    forEachSubkey(child, [&](const std::string&, const std::string&) {
        hasSubkeys = true;
        return false;
    });
    if (hasSubkeys) {
        return false;
    }
    // Out of sight first, so the key is gone at once even if the clean-up is cut short.
    const std::string doomed = m_folder + "/.deleted-" + std::to_string(::getpid()) + "-" +
                               std::to_string(g_tempCounter++);
    // The dot name is skipped by subkey scans, so the key disappears from lookups as soon as the
    // rename succeeds.
    if (std::rename(child.c_str(), doomed.c_str()) != 0) {
        return false;
    }
    removeFolderContents(doomed);
    ::rmdir(doomed.c_str());
    return true;
}

void setRegistryCrashAfterBytesForTesting(long bytes) {
    // A test sets how many bytes the next value-file write may put out before it is cut short.
    g_crashAfterBytes = bytes;
}

} // namespace vexa::platform

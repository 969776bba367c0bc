/*
 * Tracks project files and the include links between them. A FileEntry holds a file's path, kind,
 * filter key, times and the set of paths it includes; FileEntryHandle is a counted reference to an
 * entry, deleting it when the last handle lets go. Each entry also counts how many other entries
 * include it, and an external entry, one brought in only through includes, is removed from its
 * list once that count drops below one. A scan runs through IncludeUpdate, which moves the old
 * includes aside, counts new ones as found reports them and drops those not reported again in
 * finish. File kinds come from a lazily built, mutex-guarded extension table.
 */
#include "project/model/FileEntry.h"

#include "core/FileName.h"
#include "core/shared/Strings.h"
#include "project/model/FileList.h"
#include "project/model/XmlElementText.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace {

const char* const kFileTag = "file";

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

// Map from file kind to its lower-case extensions, dot included; function-local so it is built on
// first use.
std::map<int32_t, std::set<std::string>>& extensionTable() {
    static std::map<int32_t, std::set<std::string>> table;
    return table;
}

// Assembly sources accept both ".asm" and ".s", object files both ".obj" and ".o".
void fillTable(std::map<int32_t, std::set<std::string>>& table) {
    table[FileKindCSource] = {".c"};
    table[FileKindCppSource] = {".cpp"};
    table[FileKindCHeader] = {".h"};
    table[FileKindAsmSource] = {".asm", ".s"};
    table[FileKindAsmInclude] = {".inc"};
    table[FileKindLibrary] = {".lib"};
    table[FileKindObject] = {".obj", ".o"};
    table[FileKindHexImage] = {".hex"};
}

// Only the file-name part of the path decides the kind.
int32_t kindOfPath(const std::string& path) {
    return getFileKind(FileName(path).getFilename());
}

} // namespace

// Fills the table once; later calls find it non-empty and do nothing.
void buildExtensionTable() {
    std::lock_guard<std::mutex> lock(tableMutex());
    if (extensionTable().empty()) {
        fillTable(extensionTable());
    }
}

// Empties and refills the table under one lock, so readers never see it half built.
void rebuildExtensionTable() {
    std::lock_guard<std::mutex> lock(tableMutex());
    extensionTable().clear();
    fillTable(extensionTable());
}

// Returns a copy of the kind's set, taken under the lock; a kind with no entry gives an empty set.
std::set<std::string> getExtensions(int32_t kind) {
    std::lock_guard<std::mutex> lock(tableMutex());
    return extensionTable()[kind];
}

// The text from the last dot on is the extension, lower-cased, so "Main.CPP" gives ".cpp" and the
// C++ source kind. A dot before the last slash belongs to a folder, so "dir.v/file" gives
// FileKindOther, as does a name without a dot. Kinds are tried in numeric order from
// FileKindCSource to FileKindHexImage and the first whose set holds the extension wins.
int32_t getFileKind(const std::string& fileName) {
    buildExtensionTable();
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return FileKindOther;
    }
    std::string extension = fileName.substr(dot);
    toLower(extension);
    // buildExtensionTable ran before this lock is taken, since both take the same std::mutex,
    // which cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(tableMutex());
    for (int32_t kind = FileKindCSource; kind <= FileKindHexImage; ++kind) {
        const auto it = extensionTable().find(kind);
        if (it != extensionTable().end() && it->second.count(extension) != 0) {
            return kind;
        }
    }
    return FileKindOther;
}

// The extension is matched with its dot, ignoring case, against every kind's set: ".S" is known,
// "s" is not.
bool isKnownExtension(const std::string& extension) {
    buildExtensionTable();
    std::string lower = extension;
    toLower(lower);
    std::lock_guard<std::mutex> lock(tableMutex());
    for (const auto& [kind, extensions] : extensionTable()) {
        if (extensions.count(lower) != 0) {
            return true;
        }
    }
    return false;
}

// False for an empty path or a failing stat, leaving out untouched. The result is in nanoseconds:
// 5 seconds and 7 nanoseconds give 5000000007.
bool fileLastWriteTime(const std::string& path, int64_t& out) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return false;
    }
    out = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

InvalidFileException::InvalidFileException()
    : ki::SimpleException(-101, 2, "Invlide file object") {}

// FileEntry

FileList* FileEntry::owner() const {
    // Reads the list pointer from the anchor that setOwner stored; a missing anchor and an anchor
    // holding null both mean no owner.
    return m_pOwner ? m_pOwner->list.load() : nullptr;
}

// The files that only this entry included go with it; files a user added stay.
FileEntry::~FileEntry() {
    // Nothing is dropped when there is no owner or the owner is being torn down, so the entry does
    // not reach into a list that is going away.
    FileList* list = owner();
    if (list == nullptr || list->isDestroying()) {
        return;
    }
    for (const std::string& path : m_dependencies) {
        dropInclude(*list, path);
    }
}

// A self-include and a path not in the list are skipped. Example: an external header included by
// two files has a count of 2; the first drop leaves 1, the second leaves 0 and removes it from the
// list.
void FileEntry::dropInclude(FileList& list, const std::string& path) {
    FileEntryHandle included = list.getFile(path);
    FileEntry* entry = included.getEntry();
    if (entry == nullptr || entry == this) {
        return;
    }
    if (--entry->m_includeCount < 1 && entry->m_external) {
        // The path is copied and the local handle released before removal, so neither depends on
        // the entry after removeFile may have deleted it.
        const std::string ownPath = entry->m_path;
        included.release();
        list.removeFile(ownPath);
    }
}

// External entries are skipped and still report success. The path is written relative to the
// owner's folder when there is an owner, else as stored.
bool FileEntry::write(std::string& out) const {
    if (m_external) {
        return true;
    }
    const FileList* list = owner();
    const std::string path =
        list != nullptr ? FileName(m_path).getRelativeName(list->getDirectory()) : m_path;
    out += "<";
    out += kFileTag;
    out += " filter-key=\"" + xmlEncodeAttribute(m_filterKey) + "\">" +
           xmlEncodeText(path, kFileTag) + "</";
    out += kFileTag;
    out += ">\n";
    return true;
}

// Relative paths in the element resolve against the owner's folder, or the current folder when
// there is no owner or its folder is empty.
bool FileEntry::read(const std::string& elementText, const std::string& /*context*/) {
    const FileList* list = owner();
    const std::string base = (list != nullptr && !list->getDirectory().empty())
                                 ? list->getDirectory()
                                 : getCurrentDirectory();
    return readRelativeTo(elementText, base);
}

// Fails only when the element itself is missing; absent attributes keep their previous values. The
// last text child sets the path, and one that cannot be made absolute leaves the path empty.
bool FileEntry::readRelativeTo(const std::string& elementText, const std::string& baseFolder) {
    XmlAttributes attributes;
    XmlChildren children;
    if (!xmlOpenElement(elementText, kFileTag, &attributes, &children)) {
        return false;
    }
    const auto external = attributes.find("external");
    if (external != attributes.end()) {
        m_external = equalsNoCase(external->second, "true");
    }
    const auto key = attributes.find("filter-key");
    if (key != attributes.end()) {
        m_filterKey = key->second;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kXmlTextName)) {
            continue;
        }
        std::string resolved;
        if (!makeAbsolutePath(resolved, xmlTextOf(elementText, child.span), baseFolder)) {
            resolved.clear();
        }
        m_path = resolved;
    }
    // Reading describes the file afresh, so the kind is derived again from the new path and the
    // scan times and dependency set start empty.
    m_kind = kindOfPath(m_path);
    m_scanGuard = 0;
    m_scanTime = 0;
    m_dependencies.clear();
    if (m_path.empty()) {
        m_fileTime = 0;
    } else {
        fileLastWriteTime(m_path, m_fileTime);
    }
    return true;
}

// FileEntryHandle

// A relative path stays relative here; the list that takes the entry resolves it
// against its own folder.
FileEntryHandle::FileEntryHandle(const std::string& path) {
    std::string given = path;
    makeEntry(toBackslashes(given));
}

FileEntryHandle::FileEntryHandle(const std::string& folder, const std::string& fileName) {
    const FileName name(folder, fileName);
    // An empty FileName gives an entry with an empty path.
    makeEntry(name.isEmpty() ? std::string() : name.getFullName());
}

// The new entry starts with one reference, held by this handle, and a file time of 0 when stat
// fails.
void FileEntryHandle::makeEntry(const std::string& fullPath) {
    m_pEntry = new FileEntry();
    m_pEntry->m_path = fullPath;
    m_pEntry->m_kind = kindOfPath(fullPath);
    if (!fileLastWriteTime(fullPath, m_pEntry->m_fileTime)) {
        m_pEntry->m_fileTime = 0;
    }
    m_pEntry->m_refCount = 1;
}

// Shares the entry and adds one reference to it.
FileEntryHandle::FileEntryHandle(const FileEntryHandle& other)
    : ProjectElement(other), m_pEntry(other.m_pEntry) {
    if (m_pEntry != nullptr) {
        ++m_pEntry->m_refCount;
    }
}

// The new entry gains its reference before the old one is released; a handle already on the same
// entry returns at once.
FileEntryHandle& FileEntryHandle::operator=(const FileEntryHandle& other) {
    if (other.m_pEntry == m_pEntry) {
        return *this;
    }
    FileEntry* entry = other.m_pEntry;
    if (entry != nullptr) {
        ++entry->m_refCount;
    }
    release();
    m_pEntry = entry;
    return *this;
}

FileEntryHandle::~FileEntryHandle() {
    release();
}

// The member is cleared before the delete, so the handle never holds a freed entry; the last
// release deletes it.
void FileEntryHandle::release() {
    FileEntry* entry = m_pEntry;
    m_pEntry = nullptr;
    if (entry != nullptr && --entry->m_refCount < 1) {
        delete entry;
    }
}

// A handle without an entry always throws. An entry never given an owner is accepted; an owned
// entry must still be found in its list, otherwise this handle lets go of it, becomes empty and
// throws, so later calls on it throw too.
void FileEntryHandle::validate() {
    if (m_pEntry == nullptr) {
        throw InvalidFileException();
    }
    if (!m_pEntry->m_pOwner) {
        return;
    }
    FileList* list = m_pEntry->owner();
    if (list != nullptr && list->containsEntry(m_pEntry)) {
        return;
    }
    release();
    throw InvalidFileException();
}

// Turns validate's exception into false; an owned entry that has left its list is released by this
// call.
bool FileEntryHandle::isValid() {
    try {
        validate();
        return true;
    } catch (const InvalidFileException&) {
        return false;
    }
}

const std::string& FileEntryHandle::getPath() {
    validate();
    return m_pEntry->m_path;
}

const std::string& FileEntryHandle::getFilterKey() {
    validate();
    return m_pEntry->m_filterKey;
}

void FileEntryHandle::setFilterKey(const std::string& key) {
    validate();
    m_pEntry->m_filterKey = key;
}

bool FileEntryHandle::isExternal() {
    validate();
    return m_pEntry->m_external;
}

void FileEntryHandle::setExternal(bool external) {
    validate();
    m_pEntry->m_external = external;
}

// An invalid handle reports FileKindOther instead of throwing.
int32_t FileEntryHandle::getKind() {
    return isValid() ? m_pEntry->m_kind : FileKindOther;
}

// A different path gives this handle a brand-new entry; other handles keep the old one, and its
// filter key, owner and dependencies are not carried over.
void FileEntryHandle::setPath(const std::string& path) {
    if (m_pEntry != nullptr && m_pEntry->m_path == path) {
        return;
    }
    release();
    std::string given = path;
    makeEntry(toBackslashes(given));
}

// False for an invalid handle, for an empty path (the time is set to 0) or for a failing stat.
bool FileEntryHandle::refreshFileTime() {
    if (!isValid()) {
        return false;
    }
    if (m_pEntry->m_path.empty()) {
        m_pEntry->m_fileTime = 0;
        return false;
    }
    return fileLastWriteTime(m_pEntry->m_path, m_pEntry->m_fileTime);
}

// An invalid handle counts as changed and an unreadable file as unchanged. The stored file time is
// not updated here, so a changed file keeps reporting true until refreshFileTime runs.
bool FileEntryHandle::hasChanged() {
    if (!isValid()) {
        return true;
    }
    // Looked at once per dependency update.
    const FileList* list = m_pEntry->owner();
    // With an update time of 0 the file is statted on every call.
    if (list != nullptr && list->getUpdateTime() != 0 &&
        m_pEntry->m_lastCheck >= list->getUpdateTime()) {
        return false;
    }
    int64_t now = 0;
    const bool known = fileLastWriteTime(m_pEntry->m_path, now);
    m_pEntry->m_lastCheck = std::time(nullptr);
    return known && now > m_pEntry->m_fileTime;
}

// Compares against the last scan time rather than the stored file time; an invalid handle or a
// file that cannot be statted is out of date.
bool FileEntryHandle::isOutOfDate() {
    if (!isValid()) {
        return true;
    }
    int64_t now = 0;
    return !fileLastWriteTime(m_pEntry->m_path, now) || now > m_pEntry->m_scanTime;
}

FileList* FileEntryHandle::getOwner() const {
    return m_pEntry != nullptr ? m_pEntry->owner() : nullptr;
}

// A null list or an empty handle leaves the owner as it was.
void FileEntryHandle::setOwner(FileList* list) {
    if (list != nullptr && m_pEntry != nullptr) {
        m_pEntry->m_pOwner = list->anchor();
    }
}

int32_t FileEntryHandle::getIncludeCount() const {
    return m_pEntry != nullptr ? m_pEntry->m_includeCount.load() : 0;
}

// Throws for an invalid handle. A path already recorded returns false and counts nothing; a new
// one raises the include count of that file's entry when it is in the owner's list and is not this
// entry.
bool FileEntryHandle::addDependency(const std::string& path) {
    validate();
    if (!m_pEntry->m_dependencies.insert(path).second) {
        return false;
    }
    if (FileList* list = m_pEntry->owner()) {
        FileEntryHandle included = list->getFile(path);
        if (included.getEntry() != nullptr && included.getEntry() != m_pEntry) {
            ++included.getEntry()->m_includeCount;
        }
    }
    return true;
}

const std::set<std::string>& FileEntryHandle::getDependencies() {
    validate();
    return m_pEntry->m_dependencies;
}

void FileEntryHandle::collectDependencies(std::set<std::string>& paths) {
    validate();
    FileList* list = m_pEntry->owner();
    for (const std::string& path : m_pEntry->m_dependencies) {
        if (!paths.insert(path).second) {
            continue;
        }
        if (list != nullptr) {
            FileEntryHandle included = list->getFile(path);
            if (included.getEntry() != nullptr) {
                included.collectDependencies(paths);
            }
        }
    }
}

// Lowers the include count of each dependency, which can remove external files from the list, but
// keeps the recorded paths; does nothing without an owner.
void FileEntryHandle::releaseDependencies() {
    validate();
    FileList* list = m_pEntry->owner();
    if (list == nullptr) {
        return;
    }
    const std::set<std::string> dependencies = m_pEntry->m_dependencies;
    for (const std::string& path : dependencies) {
        m_pEntry->dropInclude(*list, path);
    }
}

// True while at least one IncludeUpdate on this entry is alive.
bool FileEntryHandle::isBeingScanned() const {
    return m_pEntry != nullptr && m_pEntry->m_scanGuard > 0;
}

// Raises the scan guard and moves the current dependencies into m_previous, leaving the entry's
// set empty for found to refill. The stored handle copy keeps the entry alive for the update's
// lifetime.
FileEntryHandle::IncludeUpdate::IncludeUpdate(const FileEntryHandle& file)
    : m_file(file), m_pList(file.getOwner()) {
    ++m_file.m_pEntry->m_scanGuard;
    m_previous.swap(m_file.m_pEntry->m_dependencies);
}

// Only lowers the guard; without finish, includes that vanished keep their counts and the scan
// time stays as it was.
FileEntryHandle::IncludeUpdate::~IncludeUpdate() {
    --m_file.m_pEntry->m_scanGuard;
}

void FileEntryHandle::IncludeUpdate::found(const std::string& path,
                                           const FileEntryHandle& included) {
    FileEntry* entry = m_file.m_pEntry;
    const bool firstTime = entry->m_dependencies.insert(path).second;
    if (firstTime && m_previous.count(path) == 0 && included.getEntry() != entry) {
        ++included.getEntry()->m_includeCount;
    }
    m_previous.erase(path);
}

// Drops the include count of every previous path not found again, then stamps the scan time from
// the file, or 0 for an empty path, and sets the last check time.
void FileEntryHandle::IncludeUpdate::finish() {
    FileEntry* entry = m_file.m_pEntry;
    if (m_pList != nullptr) {
        for (const std::string& path : m_previous) {
            entry->dropInclude(*m_pList, path);
        }
    }
    m_previous.clear();
    if (entry->m_path.empty()) {
        entry->m_scanTime = 0;
    } else {
        fileLastWriteTime(entry->m_path, entry->m_scanTime);
    }
    entry->m_lastCheck = std::time(nullptr);
}

// An empty handle throws rather than writing nothing.
bool FileEntryHandle::write(std::string& out) const {
    if (m_pEntry == nullptr) {
        throw InvalidFileException();
    }
    return m_pEntry->write(out);
}

// An empty handle gets a fresh entry read from the element and is pointed at it only on success,
// otherwise it stays empty. A handle with an entry reads into that shared entry, so every handle
// on it sees the change.
bool FileEntryHandle::read(const std::string& elementText, const std::string& context) {
    if (m_pEntry == nullptr) {
        FileEntryHandle blank;
        blank.makeEntry(std::string());
        if (!blank.m_pEntry->read(elementText, context)) {
            return false;
        }
        *this = blank;
        return true;
    }
    return m_pEntry->read(elementText, context);
}

// Always reads into a new entry and switches to it on success, leaving the old entry to its other
// handles; on failure the handle is unchanged.
bool FileEntryHandle::readRelativeTo(const std::string& elementText,
                                     const std::string& baseFolder) {
    FileEntryHandle blank;
    blank.makeEntry(std::string());
    if (!blank.m_pEntry->readRelativeTo(elementText, baseFolder)) {
        return false;
    }
    *this = blank;
    return true;
}

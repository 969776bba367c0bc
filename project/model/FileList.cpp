/*
 * Keeps a project's files in a map keyed by a lower-cased absolute path, with a vector of the same
 * keys that fixes their order; every change updates both under the list's re-entrant mutex.
 * addFile resolves the entry's path against the list's folder, points the entry at the list's
 * anchor and tells the listeners. removeFile and clear take handles out of the map before
 * releasing them. The destructor clears the anchor only after clear, and a set destroying flag
 * turns later addFile and removeFile calls into no-ops. A DependencyUpdate holds the lock for a
 * whole scan and walks a snapshot of the keys, and its finish resets the dirty flag that addFile
 * sets.
 */
#include "project/model/FileList.h"

#include "core/BusyState.h"
#include "core/FileName.h"
#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

#include <algorithm>

namespace {

const char* const kFilesTag = "files";
const char* const kFileTag = "file";

} // namespace

IFileListListener::~IFileListListener() = default;

FileList::FileList()
    : m_directory(getCurrentDirectory()), m_pMutex(std::make_unique<Mutex>()),
      m_anchor(std::make_shared<FileListAnchor>()) {
    // Entries given this anchor read it to find their owner; the destructor sets it to null once
    // the entries are released.
    m_anchor->list = this;
    buildExtensionTable();
}

FileList::~FileList() {
    // Set before clear, so that addFile and removeFile, when called back from releases, return at
    // once instead of touching the map.
    m_destroying = true;
    clear();
    m_anchor->list = nullptr;
}

void FileList::setDirectory(const std::string& folder) {
    // A trailing slash is added so relative paths join to the folder, e.g. "/proj" becomes
    // "/proj/"; an empty folder stays empty.
    m_directory = folder;
    if (!m_directory.empty() && m_directory.back() != '/') {
        m_directory += '/';
    }
}

// The key of a path: its absolute form (relative texts taken in the list's folder),
// lower-cased. Only keys ignore case; entries keep the path as given.
std::string FileList::normalised(const std::string& path) const {
    std::string full;
    // A text starting with a slash or backslash is only brought into full form; any other text is
    // joined with the folder, and if that fails the text itself is the key, e.g. "Src/Main.c" in
    // "/proj/" gives "/proj/src/main.c".
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
        full = FileName(path).getFullName();
    } else if (!makeAbsolutePath(full, path, m_directory)) {
        full = path;
    }
    return toLower(full);
}

std::vector<IFileListListener*> FileList::listeners() const {
    // A copy, so a listener may add or remove listeners during a notification without disturbing
    // the loop over them.
    return m_listeners;
}

bool FileList::addFile(const FileEntryHandle& file) {
    FileEntry* entry = file.getEntry();
    if (m_destroying || entry == nullptr || entry->m_path.empty()) {
        return false;
    }
    ScopedLock lock(*m_pMutex);
    // An entry belongs to one list at a time.
    FileList* other = entry->owner();
    // An entry whose former list no longer holds it may be taken over.
    if (other != nullptr && other != this && other->containsEntry(entry)) {
        return false;
    }
    // Only a leading '/' counts as absolute here; any other path is resolved and stored back into
    // the entry, and one that cannot be resolved is refused.
    if (entry->m_path.front() != '/') {
        std::string resolved;
        if (!makeAbsolutePath(resolved, entry->m_path, m_directory)) {
            return false;
        }
        entry->m_path = resolved;
    }
    const std::string key = normalised(entry->m_path);
    const auto held = m_files.find(key);
    if (held != m_files.end()) {
        FileEntry* heldEntry = held->second.getEntry();
        // Held already (the same entry, a user's entry of the file, or a second external one):
        // true without change. Otherwise the held external entry makes way for the user's.
        if (heldEntry == entry || !heldEntry->m_external || entry->m_external) {
            return true;
        }
        // Copied because removeFile may release the held entry, and its path with it, while still
        // using the path.
        const std::string heldPath = heldEntry->m_path;
        removeFile(heldPath);
        m_dirty = true;
        m_modified = true;
    }
    m_files.emplace(key, file);
    m_order.push_back(key);
    entry->m_pOwner = m_anchor;
    m_dirty = true;
    // An external entry alone marks the list dirty for a dependency update but not modified.
    if (!entry->m_external) {
        m_modified = true;
    }
    // Listeners take a non-const handle, so they get a copy rather than the caller's.
    FileEntryHandle added = file;
    for (IFileListListener* listener : listeners()) {
        listener->fileAdded(added);
    }
    return true;
}

void FileList::removeFile(const std::string& path) {
    if (m_destroying) {
        return;
    }
    ScopedLock lock(*m_pMutex);
    const std::string key = normalised(path);
    const auto it = m_files.find(key);
    if (it == m_files.end()) {
        return;
    }
    {
        // Told while the entry is still held; this copy is gone before the release below, so the
        // map's handle may be the last.
        FileEntryHandle leaving = it->second;
        for (IFileListListener* listener : listeners()) {
            listener->fileRemoving(leaving);
        }
    }
    // Taken out of the map before it is released: releasing the last reference may
    // remove further entries of this list.
    auto node = m_files.extract(key);
    const auto ordered = std::find(m_order.begin(), m_order.end(), key);
    if (ordered != m_order.end()) {
        m_order.erase(ordered);
    }
    m_modified = true;
    node.mapped().release();
    for (IFileListListener* listener : listeners()) {
        // Listeners get the path as the caller gave it, not the entry's own.
        listener->fileRemoved(path);
    }
}

void FileList::clear() {
    ScopedLock lock(*m_pMutex);
    // Emptied first and released afterwards: entries that release each other find
    // nothing left to remove, and no iterator of the list is in use meanwhile.
    std::map<std::string, FileEntryHandle> files;
    files.swap(m_files);
    m_order.clear();
    m_modified = true;
    while (!files.empty()) {
        auto node = files.extract(files.begin());
        node.mapped().release();
    }
    for (IFileListListener* listener : listeners()) {
        listener->filesCleared();
    }
}

// Three tries in turn: the path as an absolute name, the path resolved against the folder, and
// finally a bare file name compared exactly with each entry's file name, the first in key order;
// an empty handle when none matches.
FileEntryHandle FileList::getFile(const std::string& path) {
    ScopedLock lock(*m_pMutex);
    if (isValidPathName(path, false, true)) {
        std::string full = FileName(path).getFullName();
        const auto it = m_files.find(toLower(full));
        if (it != m_files.end()) {
            return it->second;
        }
    }
    std::string resolved;
    if (makeAbsolutePath(resolved, path, m_directory) && isValidPathName(resolved, false, true)) {
        const auto it = m_files.find(toLower(resolved));
        if (it != m_files.end()) {
            return it->second;
        }
    }
    for (const auto& [key, handle] : m_files) {
        // E.g. "main.c" finds "/proj/src/main.c" when no "/proj/main.c" is held.
        if (FileName(handle.getEntry()->m_path).getFilename() == path) {
            return handle;
        }
    }
    return FileEntryHandle();
}

FileEntryHandle FileList::getHandle(const FileEntry* entry) {
    ScopedLock lock(*m_pMutex);
    for (const auto& [key, handle] : m_files) {
        if (handle.getEntry() == entry) {
            return handle;
        }
    }
    return FileEntryHandle();
}

bool FileList::contains(const std::string& path) {
    ScopedLock lock(*m_pMutex);
    const std::string key = normalised(path);
    // The keys are lower-case already; the comparison ignores case on both sides anyway.
    return std::any_of(m_order.begin(), m_order.end(),
                       [&key](const std::string& held) { return equalsNoCase(held, key); });
}

bool FileList::containsHandle(FileEntryHandle& file) {
    return file.getEntry() != nullptr && contains(file.getEntry()->m_path);
}

bool FileList::containsEntry(const FileEntry* entry) {
    ScopedLock lock(*m_pMutex);
    return std::any_of(m_files.begin(), m_files.end(),
                       [entry](const auto& item) { return item.second.getEntry() == entry; });
}

void FileList::getFiles(std::vector<std::string>& paths, const std::string& key) {
    getFiles(paths, std::set<std::string>{key});
}

void FileList::getFiles(std::vector<std::string>& paths, const std::set<std::string>& keys) {
    paths.clear();
    ScopedLock lock(*m_pMutex);
    for (const std::string& held : m_order) {
        const auto it = m_files.find(held);
        // Filter keys must match exactly, with case; keys in the order vector that have no map
        // entry are skipped.
        if (it != m_files.end() && keys.count(it->second.getEntry()->m_filterKey) != 0) {
            paths.push_back(it->second.getEntry()->m_path);
        }
    }
}

void FileList::getEntries(std::set<FileEntry*>& entries) {
    entries.clear();
    ScopedLock lock(*m_pMutex);
    for (const std::string& held : m_order) {
        const auto it = m_files.find(held);
        if (it != m_files.end()) {
            // The set is ordered by address, so list order is lost, and the pointers hold no
            // reference.
            entries.insert(it->second.getEntry());
        }
    }
}

// Named files move to the front in the given order, through getFile, so bare names work; unknown
// and repeated names are skipped; the rest follow in their old order, e.g. [a,b,c] with paths
// [c,x] gives [c,a,b].
void FileList::reorder(const std::vector<std::string>& paths) {
    ScopedLock lock(*m_pMutex);
    std::vector<std::string> order;
    for (const std::string& path : paths) {
        FileEntryHandle file = getFile(path);
        if (file.getEntry() == nullptr) {
            continue;
        }
        const std::string key = normalised(file.getEntry()->m_path);
        if (std::find(order.begin(), order.end(), key) == order.end()) {
            order.push_back(key);
        }
    }
    for (const std::string& key : m_order) {
        if (std::find(order.begin(), order.end(), key) == order.end()) {
            order.push_back(key);
        }
    }
    m_order = std::move(order);
    m_modified = true;
}

// The scans add and remove entries: the update walks the keys as they were, and skips
// those that are gone by the time they come up.
FileList::DependencyUpdate::DependencyUpdate(FileList& list)
    : m_list(list), m_lock(*list.m_pMutex),
      m_busy(BusyStateRegistry::makeBusyState(BusyStateName::UpdatingDependencies)) {
    // The destructor resets this to 0.
    m_list.m_updateTime = std::time(nullptr);
    m_keys.reserve(m_list.m_files.size());
    for (const auto& [key, file] : m_list.m_files) {
        m_keys.push_back(key);
    }
}

FileList::DependencyUpdate::~DependencyUpdate() {
    m_list.m_updateTime = 0;
}

FileEntryHandle FileList::DependencyUpdate::next() {
    while (m_next < m_keys.size()) {
        // The index advances even past keys that are gone, so each key is tried once.
        const auto found = m_list.m_files.find(m_keys[m_next++]);
        if (found != m_list.m_files.end()) {
            return found->second;
        }
    }
    return FileEntryHandle();
}

void FileList::DependencyUpdate::finish() {
    // Without finish, e.g. after an aborted scan, the list stays dirty and needsUpdate keeps
    // answering true.
    m_list.m_dirty = false;
}

bool FileList::needsUpdate() {
    // A dirty list needs an update without looking at any file.
    if (m_dirty) {
        return true;
    }
    ScopedLock lock(*m_pMutex);
    for (auto& [key, handle] : m_files) {
        FileEntryHandle file = handle;
        if (file.hasChanged()) {
            return true;
        }
    }
    return false;
}

bool FileList::isNewerThan(int64_t fileTime) {
    if (m_dirty) {
        return true;
    }
    ScopedLock lock(*m_pMutex);
    for (const auto& [key, handle] : m_files) {
        int64_t time = 0;
        // Times are last-write times in nanoseconds; files whose time cannot be read are passed
        // over.
        if (fileLastWriteTime(handle.getEntry()->m_path, time) && time > fileTime) {
            return true;
        }
    }
    return false;
}

std::size_t FileList::size() {
    ScopedLock lock(*m_pMutex);
    return m_order.size();
}

bool FileList::addListener(IFileListListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // Adding a listener twice keeps one registration and still returns true.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return true;
}

bool FileList::removeListener(IFileListListener* listener) {
    if (listener == nullptr) {
        return false;
    }
    // Every occurrence is removed; true even when it was not registered.
    std::erase(m_listeners, listener);
    return true;
}

bool FileList::write(std::string& out) const {
    ScopedLock lock(*m_pMutex);
    out += "<";
    out += kFilesTag;
    out += ">\n";
    for (const std::string& key : m_order) {
        const auto it = m_files.find(key);
        // On the first entry that fails, false is returned with a partial element already appended
        // to out.
        if (it != m_files.end() && !it->second.write(out)) {
            return false;
        }
    }
    out += "</";
    out += kFilesTag;
    out += ">\n";
    return true;
}

bool FileList::read(const std::string& elementText, const std::string& /*context*/) {
    // Cleared first, so a read that fails keeps the files added before the failing child.
    clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, kFilesTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kFileTag)) {
            continue;
        }
        // Read against this list's folder, never the process's current directory.
        FileEntryHandle file;
        if (!file.readRelativeTo(xmlSlice(elementText, child.span), m_directory)) {
            return false;
        }
        // The result is ignored: a file held already, or refused, is passed over.
        addFile(file);
    }
    return true;
}

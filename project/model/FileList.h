#pragma once

#include "project/model/FileEntry.h"
#include "project/model/ProjectElement.h"

#include "core/BusyState.h"
#include "core/shared/Mutex.h"

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Told of additions and removals of a file list; the list does not own its listeners.
class IFileListListener {
public:
    virtual ~IFileListListener() = 0;
    virtual void fileAdded(FileEntryHandle& /*file*/) {}
    virtual void fileRemoving(FileEntryHandle& /*file*/) {}
    virtual void fileRemoved(const std::string& /*path*/) {}
    virtual void filesCleared() {}
    virtual void filesUpdated() {}
};

// The files of a project, by path (compared ignoring case) and in insertion order. Paths
// keep their case: what is handed on and written is each entry's own path. Relative
// texts resolve against the list's folder. Guarded by one re-entrant mutex; listeners are
// told while it is held, each over a copy of the listener list.
class FileList : public ProjectElement {
public:
    FileList();
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;
    ~FileList() override;

    const std::string& getDirectory() const { return m_directory; }
    void setDirectory(const std::string& folder);
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

    // A user's entry replaces an external one of the same file; adding a file that is held
    // already is a successful no-op.
    bool addFile(const FileEntryHandle& file);
    void removeFile(const std::string& path);
    void clear();
    FileEntryHandle getFile(const std::string& path);
    FileEntryHandle getHandle(const FileEntry* entry);
    bool contains(const std::string& path);
    bool containsHandle(FileEntryHandle& file);
    bool containsEntry(const FileEntry* entry);
    // Paths (as the entries hold them) whose filter key equals key exactly, in order.
    void getFiles(std::vector<std::string>& paths, const std::string& key);
    void getFiles(std::vector<std::string>& paths, const std::set<std::string>& keys);
    void getEntries(std::set<FileEntry*>& entries);
    void reorder(const std::vector<std::string>& paths);
    // An update of the entries' include dependencies (below).
    class DependencyUpdate;
    // When the running dependency update began; 0 outside an update.
    std::time_t getUpdateTime() const { return m_updateTime; }
    bool needsUpdate();
    bool isNewerThan(int64_t fileTime);
    std::size_t size();

    bool addListener(IFileListListener* listener);
    bool removeListener(IFileListListener* listener);

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

    const std::shared_ptr<FileListAnchor>& anchor() const { return m_anchor; }
    bool isDestroying() const { return m_destroying; }

private:
    std::string normalised(const std::string& path) const;
    std::vector<IFileListListener*> listeners() const;

    std::map<std::string, FileEntryHandle> m_files;
    std::vector<std::string> m_order;
    std::vector<IFileListListener*> m_listeners;
    std::string m_directory;
    std::unique_ptr<Mutex> m_pMutex;
    std::time_t m_updateTime = 0;
    bool m_dirty = true;
    bool m_modified = false;
    bool m_destroying = false;
    std::shared_ptr<FileListAnchor> m_anchor;
};

// One update of the include dependencies of a list's entries; the dependency scan
// (dependencies/) scans each entry it hands out. While it lives the list is locked, the
// busy state "updating dependencies" is active and the list's getUpdateTime tells when it
// began. next hands out the entries the list held when the update began, one at a time,
// skipping those that have left the list meanwhile, and an empty handle after the last;
// finish: the list needs no update until it changes again.
class FileList::DependencyUpdate {
public:
    explicit DependencyUpdate(FileList& list);
    ~DependencyUpdate();
    DependencyUpdate(const DependencyUpdate&) = delete;
    DependencyUpdate& operator=(const DependencyUpdate&) = delete;

    FileEntryHandle next();
    void finish();

private:
    FileList& m_list;
    ScopedLock m_lock;
    BusyState m_busy;
    std::vector<std::string> m_keys;
    std::size_t m_next = 0;
};

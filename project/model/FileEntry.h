#pragma once

#include "project/model/ProjectElement.h"

#include "core/shared/NyException.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>

class FileList;

// File kinds by extension.
enum FileKind : int32_t {
    FileKindCSource = 0,
    FileKindCppSource = 1,
    FileKindCHeader = 2,
    FileKindAsmSource = 3,
    FileKindAsmInclude = 4,
    FileKindLibrary = 5,
    FileKindObject = 6,
    FileKindHexImage = 7,
    FileKindOther = 1001,
};

void buildExtensionTable();
void rebuildExtensionTable();
std::set<std::string> getExtensions(int32_t kind);
int32_t getFileKind(const std::string& fileName);
bool isKnownExtension(const std::string& extension);

// Thrown by a handle whose entry is gone or has left its list.
class InvalidFileException : public ki::SimpleException {
public:
    InvalidFileException();
};

// Tells entries whether the list that owns them still exists.
struct FileListAnchor {
    std::atomic<FileList*> list{nullptr};
};

// One file of a project's file list, shared by handles and counted by them.
class FileEntry : public ProjectElement {
public:
    FileEntry() = default;
    FileEntry(const FileEntry&) = delete;
    FileEntry& operator=(const FileEntry&) = delete;
    ~FileEntry() override;

    bool write(std::string& out) const override;
    // Relative paths resolve against the owning list's folder (the current directory for
    // an entry of no list).
    bool read(const std::string& elementText, const std::string& context) override;
    bool readRelativeTo(const std::string& elementText, const std::string& baseFolder);

    FileList* owner() const;

private:
    friend class FileEntryHandle;
    friend class FileList;

    // This entry includes the file at path no longer: the list's entry of it counts one
    // includer less, and an external one leaves the list with its last includer.
    void dropInclude(FileList& list, const std::string& path);

    std::atomic<int32_t> m_scanGuard{0};
    std::string m_path;
    int32_t m_kind = FileKindOther;
    bool m_external = false;
    std::string m_filterKey;
    int64_t m_fileTime = 0;
    int64_t m_scanTime = 0;
    std::set<std::string> m_dependencies;
    std::shared_ptr<FileListAnchor> m_pOwner;
    std::atomic<int32_t> m_refCount{0};
    std::time_t m_lastCheck = 0;
    std::atomic<int32_t> m_includeCount{0};
};

// A counted reference to a shared FileEntry. Operations that need a live entry validate
// first and throw InvalidFileException for an empty handle or an entry that left its list.
class FileEntryHandle : public ProjectElement {
public:
    FileEntryHandle() = default;
    explicit FileEntryHandle(const std::string& path);
    FileEntryHandle(const std::string& folder, const std::string& fileName);
    FileEntryHandle(const FileEntryHandle& other);
    FileEntryHandle& operator=(const FileEntryHandle& other);
    ~FileEntryHandle() override;

    void release();
    void validate();
    bool isValid();
    FileEntry* getEntry() const { return m_pEntry; }

    const std::string& getPath();
    const std::string& getFilterKey();
    void setFilterKey(const std::string& key);
    bool isExternal();
    void setExternal(bool external);
    int32_t getKind();
    void setPath(const std::string& path);
    bool refreshFileTime();
    bool hasChanged();
    bool isOutOfDate();
    FileList* getOwner() const;
    void setOwner(FileList* list);
    int32_t getIncludeCount() const;
    // While a scan of the file's includes runs (see IncludeUpdate).
    bool isBeingScanned() const;

    // Records that this file includes the file at path; the included entry of the same
    // list counts one more includer the first time. False when it was recorded already.
    bool addDependency(const std::string& path);
    const std::set<std::string>& getDependencies();
    void collectDependencies(std::set<std::string>& paths);
    void releaseDependencies();

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;
    bool readRelativeTo(const std::string& elementText, const std::string& baseFolder);

    bool operator==(const FileEntryHandle& other) const { return m_pEntry == other.m_pEntry; }
    bool operator!=(const FileEntryHandle& other) const { return m_pEntry != other.m_pEntry; }
    bool operator<(const FileEntryHandle& other) const { return m_pEntry < other.m_pEntry; }

    class IncludeUpdate;

private:
    void makeEntry(const std::string& path);

    FileEntry* m_pEntry = nullptr;
};

// The entry's side of one scan of the file's includes; the dependency scan
// (dependencies/) reads the file and finds the includes. While it lives the file is
// being scanned, so that a scan that comes back to it through its includes stops there.
// It sets the includes recorded so far aside; found records an include found again or
// anew, whose entry counts one includer more when it is new; finish drops the includes
// no longer found, whose entries count one includer less (external ones leave the list
// with their last includer), and records the time of the scan. It works on the entry
// even when the entry leaves its list meanwhile.
class FileEntryHandle::IncludeUpdate {
public:
    // The file must not be empty.
    explicit IncludeUpdate(const FileEntryHandle& file);
    ~IncludeUpdate();
    IncludeUpdate(const IncludeUpdate&) = delete;
    IncludeUpdate& operator=(const IncludeUpdate&) = delete;

    void found(const std::string& path, const FileEntryHandle& included);
    void finish();

private:
    FileEntryHandle m_file;
    FileList* m_pList;
    std::set<std::string> m_previous;
};

// Last-write time of a file in nanoseconds; false when it cannot be read.
bool fileLastWriteTime(const std::string& path, int64_t& out);

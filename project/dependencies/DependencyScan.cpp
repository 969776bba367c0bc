#include "core/FileName.h"
#include "project/FileEntry.h"
#include "project/FileList.h"
#include "project/Project.h"
#include "project/dependencies/IncludeScanner.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The whole file: a directive is never cut in two by a block boundary.
bool readWholeFile(const std::string& path, std::vector<char>& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::unique_ptr<IncludeScanner> scannerFor(int32_t kind, const Project& project) {
    std::unique_ptr<IncludeScanner> scanner;
    switch (kind) {
    case FileKindCSource:
    case FileKindCppSource:
    case FileKindCHeader:
        scanner = std::make_unique<CIncludeScanner>();
        scanner->setIncludeFolders(IncludeKindSystem, project.getSystemIncludePath(), ';');
        scanner->setIncludeFolders(IncludeKindLocal, project.getUserIncludePath(), ';');
        break;
    case FileKindAsmSource:
    case FileKindAsmInclude:
        scanner = std::make_unique<AsmIncludeScanner>();
        scanner->setIncludeFolders(IncludeKindAssembler, project.getAssemblerIncludePath(), ';');
        break;
    default:
        break;
    }
    return scanner;
}

// Keeps an entry's scan guard raised for one scan.
class ScanGuard {
public:
    explicit ScanGuard(std::atomic<int32_t>& guard) : m_guard(guard) { ++m_guard; }
    ~ScanGuard() { --m_guard; }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

private:
    std::atomic<int32_t>& m_guard;
};

} // namespace

bool FileEntryHandle::scan(bool force) {
    validate();
    // Held for the whole scan: the entry may leave its list while files it includes are
    // scanned.
    const FileEntryHandle self = *this;
    FileEntry* entry = m_pEntry;
    if (entry->m_scanGuard > 0) {
        return true;
    }
    FileList* list = entry->owner();
    if (list == nullptr || list->getProject() == nullptr) {
        return false;
    }
    const Project& project = *list->getProject();
    if (!force) {
        int64_t written = 0;
        if (fileLastWriteTime(entry->m_path, written) && written <= entry->m_scanTime) {
            return true;
        }
    }
    const ScanGuard guard(entry->m_scanGuard);
    std::unique_ptr<IncludeScanner> scanner = scannerFor(entry->m_kind, project);
    if (!scanner) {
        return true;
    }
    std::vector<char> text;
    if (!readWholeFile(entry->m_path, text)) {
        // The file's last known includes stay, and so do the counts that go with them.
        return false;
    }

    std::set<std::string> old;
    old.swap(entry->m_dependencies);
    const std::string ownFolder = FileName(entry->m_path).getPath();
    std::string name;
    int kind = 0;
    std::size_t position = 0;
    while (scanner->scan(name, kind, text, position)) {
        std::string candidate = name;
        if (!isValidPathName(name, false, true) && !makeAbsolutePath(candidate, name, ownFolder)) {
            candidate = name;
        }
        std::string resolved;
        if (FileName(candidate).exists()) {
            resolved = FileName(candidate).getFullName();
        } else {
            resolved = name;
            if (!scanner->resolveInclude(resolved, kind, project.getProjectFolder(false))) {
                continue;
            }
        }

        bool newFile = false;
        if (!list->contains(resolved)) {
            if (!isValidPathName(resolved, true, true)) {
                resolved = list->getDirectory() + resolved;
            }
            FileEntryHandle added(resolved);
            added.setExternal(true);
            list->addFile(added);
            newFile = true;
        }
        FileEntryHandle included = list->getFile(resolved);
        if (!included.isValid()) {
            continue;
        }
        if (newFile || included.hasChanged()) {
            included.scan(false);
        }
        const bool firstTime = entry->m_dependencies.insert(resolved).second;
        if (firstTime && old.count(resolved) == 0 && included.getEntry() != entry) {
            ++included.getEntry()->m_includeCount;
        }
        old.erase(resolved);
    }

    // Files no longer included count one includer less; those the scan brought in leave
    // with their last includer, while a user's own entries stay.
    for (const std::string& path : old) {
        FileEntryHandle dropped = list->getFile(path);
        FileEntry* droppedEntry = dropped.getEntry();
        if (droppedEntry == nullptr || droppedEntry == entry) {
            continue;
        }
        if (--droppedEntry->m_includeCount < 1 && droppedEntry->m_external) {
            const std::string droppedPath = droppedEntry->m_path;
            dropped.release();
            list->removeFile(droppedPath);
        }
    }

    if (entry->m_path.empty()) {
        entry->m_scanTime = 0;
    } else {
        fileLastWriteTime(entry->m_path, entry->m_scanTime);
    }
    entry->m_lastCheck = std::time(nullptr);
    return true;
}

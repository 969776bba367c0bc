#include "project/dependencies/DependencyScan.h"

#include "core/FileName.h"
#include "project/dependencies/IncludeScanner.h"
#include "project/model/FileEntry.h"
#include "project/model/FileList.h"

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

std::unique_ptr<IncludeScanner> scannerFor(int32_t kind, const IncludeFolders& folders) {
    std::unique_ptr<IncludeScanner> scanner;
    switch (kind) {
    case FileKindCSource:
    case FileKindCppSource:
    case FileKindCHeader:
        scanner = std::make_unique<CIncludeScanner>();
        scanner->setIncludeFolders(IncludeKindSystem, folders.system, ';');
        scanner->setIncludeFolders(IncludeKindLocal, folders.user, ';');
        break;
    case FileKindAsmSource:
    case FileKindAsmInclude:
        scanner = std::make_unique<AsmIncludeScanner>();
        scanner->setIncludeFolders(IncludeKindAssembler, folders.assembler, ';');
        break;
    default:
        break;
    }
    return scanner;
}

} // namespace

bool scanDependencies(FileEntryHandle& file, const IncludeFolders& folders, bool force) {
    file.validate();
    // Held for the whole scan: the entry may leave its list while files it includes are
    // scanned.
    FileEntryHandle self = file;
    if (self.isBeingScanned()) {
        return true;
    }
    FileList* list = self.getOwner();
    if (list == nullptr) {
        return false;
    }
    if (!force && !self.isOutOfDate()) {
        return true;
    }
    std::unique_ptr<IncludeScanner> scanner = scannerFor(self.getKind(), folders);
    if (!scanner) {
        return true;
    }
    const std::string path = self.getPath();
    std::vector<char> text;
    if (!readWholeFile(path, text)) {
        // The file's last known includes stay, and so do the counts that go with them.
        return false;
    }

    FileEntryHandle::IncludeUpdate update(self);
    const std::string ownFolder = FileName(path).getPath();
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
            if (!scanner->resolveInclude(resolved, kind, folders.base)) {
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
            scanDependencies(included, folders, false);
        }
        update.found(resolved, included);
    }
    // Files no longer included count one includer less; those the scan brought in leave
    // with their last includer, while a user's own entries stay.
    update.finish();
    return true;
}

void updateDependencies(FileList& files, const IncludeFolders& folders, bool force) {
    FileList::DependencyUpdate update(files);
    for (;;) {
        // One handle per turn, let go before the next is looked up: letting go of the last
        // handle of an entry that left the list drops the files it included, which may be
        // the next ones.
        FileEntryHandle file = update.next();
        if (file.getEntry() == nullptr) {
            break;
        }
        scanDependencies(file, folders, force);
    }
    update.finish();
}

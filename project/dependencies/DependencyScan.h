#pragma once

#include <string>

class FileEntryHandle;
class FileList;

// The folders an include dependency scan searches, each a list of folders separated by
// ";" and tried in order; relative folders count from base. The project computes them
// (Project::getIncludeFolders).
struct IncludeFolders {
    // "#include <...>" of C and C++ files.
    std::string system;
    // "#include "..."" of C and C++ files.
    std::string user;
    // The includes of assembler sources and include files.
    std::string assembler;
    // Where relative folders count from (the current directory when empty).
    std::string base;
};

// Rescans the files this one includes (an unchanged file only when forced). A name is
// looked for next to the including file first, then along the folders of its kind. Files
// found that the list does not hold join it as external entries and are scanned in turn;
// files no longer included count one includer less, and external ones leave the list with
// their last includer. False when the file was not scanned: it belongs to no list, or it
// cannot be read (its last known includes stay).
bool scanDependencies(FileEntryHandle& file, const IncludeFolders& folders, bool force);

// Rescans the include dependencies of every entry of the list so, unchanged files only
// when forced, while the busy state "updating dependencies" is active.
void updateDependencies(FileList& files, const IncludeFolders& folders, bool force);

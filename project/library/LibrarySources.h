#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FileList;

// A library source that could not be copied into the project folder.
struct LibraryCopyFailure {
    std::string sourcePath;
    int32_t errorCode = 0;
};

// The filter key of the file entries that copyLibrarySources adds; removeLibrarySources
// takes out only entries that carry it, so a user's own file of the same name stays.
inline constexpr char kLibrarySourceFilterKey[] = "library";

// Full paths of the cpu's library sources: key "source_files" of section "VKR" of the
// cpu's own file when it has the key, else of "target.ini"; each below the installation's
// src folder.
void getLibrarySourceFiles(std::vector<std::string>& out, const std::string& cpu);

// The cpu's library sources in the project folder (with its "/"; empty: not known, and
// nothing is done) and in the project's file list. Copying never overwrites a file of the
// project folder, and adds the copies to the list; failed copies are reported together on
// "Messages". Removing takes the copies out of the list and leaves the files.
void copyLibrarySources(FileList& files, const std::string& projectFolder, const std::string& cpu);
void removeLibrarySources(FileList& files, const std::string& projectFolder,
                          const std::string& cpu);

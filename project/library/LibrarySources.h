#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Configuration;
class Project;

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

// Both run when the configuration is given or the project has an active one. Copying
// never overwrites a file of the project folder; failed copies are reported together on
// "Messages".
void copyLibrarySources(Project& project, const Configuration* configuration);
void removeLibrarySources(Project& project, const Configuration* configuration);

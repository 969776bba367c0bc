#include "project/ProjectLibrarySources.h"

#include "project/Project.h"
#include "project/library/LibrarySettings.h"
#include "project/library/LibrarySources.h"
#include "project/model/FileList.h"

namespace {

bool runsFor(const Project& project, const Configuration* configuration) {
    return configuration != nullptr || project.getActiveConfiguration() != nullptr;
}

// The project folder with its "/"; empty for a project that has no file yet, whose folder
// is not known.
std::string projectFolder(const Project& project) {
    if (project.getProjectFile(true).empty()) {
        return std::string();
    }
    std::string folder = project.getProjectFolder(true);
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

void copyLibrarySources(Project& project, const Configuration* configuration) {
    FileList* files = project.getFileList();
    if (runsFor(project, configuration) && files != nullptr) {
        copyLibrarySources(*files, projectFolder(project), project.getCpuName());
    }
}

void removeLibrarySources(Project& project, const Configuration* configuration) {
    FileList* files = project.getFileList();
    if (runsFor(project, configuration) && files != nullptr) {
        removeLibrarySources(*files, projectFolder(project), project.getCpuName());
    }
}

// What a project does with the library sources when the configuration becomes active.
void Project::applyLibrarySources(const Configuration& configuration) {
    // The project's cpu, so that a cpu with tables of its own is checked against them.
    LibrarySettings settings(getCpuName());
    settings.evaluateLibrarySettings(configuration);
    if (settings.usesLibrary()) {
        copyLibrarySources(*this, &configuration);
    } else {
        removeLibrarySources(*this, &configuration);
    }
}

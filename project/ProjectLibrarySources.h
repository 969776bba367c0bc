#pragma once

class Configuration;
class Project;

// A project's library sources (library/LibrarySources.h) in its folder and its file list.
// Both run when the configuration is given or the project has an active one, and do
// nothing for a project that has no file yet, whose folder is not known. Copying never
// overwrites a file of the project folder; failed copies are reported together on
// "Messages".
void copyLibrarySources(Project& project, const Configuration* configuration);
void removeLibrarySources(Project& project, const Configuration* configuration);

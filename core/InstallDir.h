#pragma once

#include <string>

// Folders of the installation. The root is the folder above the program's own folder
// (the program lies in "bin"); every result ends with "/".
enum InstallDirKind {
    Root = 0,
    Bin = 1,
    Config = 2,
    Include = 3,
    Lib = 4,
    Src = 5,
    Targets = 6,
    BinConvert = 7,
    Logs = 8,
};

std::string getInstallDir(int kind);

// Test seam: forget the cached root so the next call reads the program path again
// (set it with vexa::platform::setProgramPathForTesting).
void resetInstallDirForTesting();

#include "core/InstallDir.h"

#include "core/FileName.h"
#include "platform/ModulePath.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_root;
bool g_known = false;

std::string root() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_known) {
        std::string path = vexa::platform::programPath();
        // Cut the program's file name, then its own folder; the "/" before that folder
        // stays, so a program in "/bin" has the root "/".
        path = path.substr(0, path.rfind('/'));
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        FileName folder;
        folder.setPath(path);
        g_root = folder.getPath();
        g_known = true;
    }
    return g_root;
}

} // namespace

std::string getInstallDir(int kind) {
    static const char* const kSubfolders[] = {
        "", "bin/", "config/", "include/", "lib/", "src/", "targets/", "bin/convert/", "logs/"};
    if (kind < Root || kind > Logs) {
        return std::string();
    }
    return root() + kSubfolders[kind];
}

void resetInstallDirForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_known = false;
    g_root.clear();
}

/*
 * Finds the file paths of the running program and of loaded modules, and derives folder names from
 * them. The program path is read once, cached under a mutex, and can be replaced for tests.
 * modulePathOf falls back to that path when the loader gives no path.
 */
#include "platform/ModulePath.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace vexa::platform {

namespace {

std::mutex g_mutex;
std::string g_programPath;
bool g_known = false;

} // namespace

std::string programPath() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_known) {
        char buffer[PATH_MAX];
        // readlink does not terminate the buffer, so only the returned length is used. A failure
        // caches an empty string, which is not retried.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        g_programPath = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
        g_known = true;
    }
    return g_programPath;
}

void setProgramPathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_programPath = path;
    g_known = true;
}

std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string name = info.dli_fname;
    if (name.empty() || name.find('/') == std::string::npos) {
        // The main program is reported by its bare name or an empty one.
        return programPath();
    }
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts; if it fails, the name is returned as the loader
    // reported it.
    if (::realpath(name.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return name;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The slash is kept, so "/a/b" gives "/a/" and a bare "b" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderBeside(const std::string& path, const std::string& name) {
    std::string folder = folderOf(path);
    if (folder.empty()) {
        return std::string();
    }
    // Dropping the trailing "/" makes the next folderOf return the parent folder. A path at the
    // root, such as "/x.so", ends with an empty parent and returns just `name`.
    folder.pop_back();
    return folderOf(folder) + name;
}

} // namespace vexa::platform

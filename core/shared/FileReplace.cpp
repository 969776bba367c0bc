#include "core/shared/FileReplace.h"

#include "core/shared/IniCache.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool replaceFileContents(const std::string& path, const std::string& bytes, struct stat* written) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return false;
    }
    std::string temp = (folder == "/" ? std::string() : folder) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    struct stat old {};
    const mode_t mode =
        (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // A second descriptor of the new file outlives the checked close: the rename changes the
    // file's change time, so its identity is taken after the rename, from the file itself
    // (the name may already belong to another writer's file).
    const int kept = ok && written != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    ok = ok && (written == nullptr || kept >= 0);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (kept >= 0) {
            ::close(kept);
        }
        ::unlink(temp.c_str());
        return false;
    }
    vexa::ini::forget(path);
    if (kept >= 0) {
        const bool known = ::fstat(kept, written) == 0;
        ::close(kept);
        if (!known) {
            // The file is in place; only what it is known as is missing, so nothing is held.
            *written = {};
        }
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

/*
 * Copies a cpu's peripheral-library sources from the installation's src folder into a project
 * folder, and adds them to or removes them from the project's file list. The source list comes
 * from one INI key. librarySources pairs each source with a destination of the same file name in
 * the project folder, and both copying and removing walk these pairs. copyNew copies with POSIX
 * calls and creates each destination exclusively; failures are collected and posted in one error
 * message.
 */
#include "project/library/LibrarySources.h"

#include "core/FileName.h"
#include "core/InstallDir.h"
#include "core/OutputBroker.h"
#include "core/shared/Strings.h"
#include "project/library/LibraryIni.h"
#include "project/model/FileList.h"
#include "project/model/ProjectServices.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Loops because write may accept fewer bytes than asked. EINTR is retried, and a zero or negative
// count fails with errno left for the caller.
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies the file to a destination that must not exist yet. A copy that fails half-way
// leaves no destination behind, so a later activation tries again. 0 or the errno.
int copyNew(const std::string& source, const std::string& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    struct stat info {};
    // Directories are refused with EISDIR because opening one read-only can succeed, while reading
    // it would fail.
    if (::fstat(in, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(in);
        return error;
    }
    const int out =
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || (got > 0 && !writeAll(out, buffer, got))) {
            // errno may be 0 after a zero-byte write inside writeAll, so EIO is returned then and
            // a failure never reports 0.
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0) {
            break;
        }
    }
    // A failing close of the output counts as an error, but an earlier error takes precedence.
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    ::close(in);
    if (error != 0) {
        ::unlink(destination.c_str());
    }
    return error;
}

void reportFailures(const std::vector<LibraryCopyFailure>& failures) {
    if (failures.empty()) {
        return;
    }
    std::string text = "Unable to copy the following to the project directory:\n";
    for (const LibraryCopyFailure& failure : failures) {
        // Each failed source gets its own line with its path and the error code from copyNew.
        text += format("   %s [code: %d]\n", failure.sourcePath.c_str(), failure.errorCode);
    }
    // Nothing is posted when no output broker is set.
    if (OutputBroker* output = projectServices().output) {
        output->addMessage(kOutputChannelMessages, text, OutputError);
    }
}

// One library source and the file it becomes in the project folder.
struct LibrarySource {
    std::string source;
    std::string destination;
};

// The cpu's library sources with their places in the project folder; none when the
// folder is not known.
std::vector<LibrarySource> librarySources(const std::string& projectFolder,
                                          const std::string& cpu) {
    std::vector<LibrarySource> out;
    if (projectFolder.empty()) {
        return out;
    }
    std::vector<std::string> sources;
    getLibrarySourceFiles(sources, cpu);
    for (const std::string& source : sources) {
        // Only the file name is kept, so two sources with the same name share one destination, and
        // the second is never copied over the first.
        out.push_back(LibrarySource{source, projectFolder + FileName(source).getFilename()});
    }
    return out;
}

} // namespace

void getLibrarySourceFiles(std::vector<std::string>& out, const std::string& cpu) {
    out.clear();
    const LibraryIni file = LibraryIni::forKey(cpu, "VKR", "source_files");
    const std::string folder = getInstallDir(Src);
    for (const std::string& piece : splitIniList(file.getString("VKR", "source_files"), ';')) {
        const std::string path = joinInstallPath(folder, piece);
        // A piece that adds nothing to the folder is skipped.
        if (path != folder) {
            out.push_back(path);
        }
    }
}

void copyLibrarySources(FileList& files, const std::string& projectFolder, const std::string& cpu) {
    std::vector<LibraryCopyFailure> failures;
    for (const auto& [source, destination] : librarySources(projectFolder, cpu)) {
        // A destination that already exists is left alone without an error, as copyNew would fail
        // on it with EEXIST.
        if (!FileName(destination).exists()) {
            const int error = copyNew(source, destination);
            if (error != 0) {
                failures.push_back(LibraryCopyFailure{source, error});
            }
        }
        // This check runs again after copying, so an existing file that is not yet listed is added
        // with the library filter key, while a failed copy is not listed.
        if (FileName(destination).exists() && !files.contains(destination)) {
            FileEntryHandle entry(destination);
            entry.setFilterKey(kLibrarySourceFilterKey);
            files.addFile(entry);
        }
    }
    reportFailures(failures);
}

void removeLibrarySources(FileList& files, const std::string& projectFolder,
                          const std::string& cpu) {
    for (const auto& [source, destination] : librarySources(projectFolder, cpu)) {
        if (!files.contains(destination)) {
            continue;
        }
        FileEntryHandle entry = files.getFile(destination);
        // An entry of the same name without the library filter key stays in the list.
        if (entry.isValid() && entry.getFilterKey() == kLibrarySourceFilterKey) {
            files.removeFile(destination);
        }
    }
}

/*
 * Shows the program's file choosers through a replaceable FileChooser. runChooser builds a request
 * from the filter flags, the shared start folder, and the caller's parent, name and caption. It
 * hands the request to whichever chooser fileChooser() returns: the one installed by
 * setFileChooser, or else a Qt dialog. getFileName and getFileNames turn the answer into the
 * caller's output and record the folder of the first chosen file in g_lastDirectory, where every
 * later chooser starts. Unlike the chooser pointer, that folder string is plain state without any
 * atomic or lock.
 */
#include "gui/widgets/FileDialog.h"

#include "core/FileName.h"
#include "core/InstallDir.h"

#include <QFileDialog>

#include <atomic>

namespace {

class QtFileChooser : public FileChooser {
public:
    // Maps each mode onto Qt's accept and file modes: Save accepts any name, while the two open
    // modes accept only existing files. A dialog that was not accepted gives the empty list that
    // callers treat as cancelled.
    QStringList choose(const Request& request) override {
        QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
        dialog.setObjectName(request.objectName);
        switch (request.mode) {
        case Mode::Open:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case Mode::Save:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            break;
        case Mode::OpenSeveral:
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFiles);
            break;
        }
        if (dialog.exec() != QDialog::Accepted) {
            return {};
        }
        return dialog.selectedFiles();
    }
};

// Atomic so a chooser can be installed or removed while other threads look it up; null means the
// built-in Qt chooser.
std::atomic<FileChooser*> g_chooser{nullptr};
// Empty until a file is chosen or startDirectory first fills it from the installation root.
std::string g_lastDirectory;

const std::string& startDirectory() {
    if (g_lastDirectory.empty()) {
        g_lastDirectory = getInstallDir(Root);
    }
    return g_lastDirectory;
}

QStringList runChooser(FileChooser::Mode mode, unsigned flags, QWidget* parent,
                       const std::string& name, const std::string& caption) {
    std::string filter;
    // Because addAny is true here, the chooser always offers "Any file (*)", whatever the flags
    // say.
    FileDialog::buildFilter(filter, flags, true);
    FileChooser::Request request;
    request.mode = mode;
    request.parent = parent;
    request.objectName = QString::fromStdString(name);
    request.caption = QString::fromStdString(caption);
    request.directory = QString::fromStdString(startDirectory());
    request.filter = QString::fromStdString(filter);
    return fileChooser().choose(request);
}

} // namespace

FileChooser& fileChooser() {
    // An installed chooser wins; the Qt one is a function-local static, made on first need and
    // shared from then on.
    if (FileChooser* chooser = g_chooser.load()) {
        return *chooser;
    }
    static QtFileChooser qtChooser;
    return qtChooser;
}

void setFileChooser(FileChooser* chooser) {
    g_chooser.store(chooser);
}

// Appends one ';;'-terminated group per set flag in a fixed order, whatever order the flags were
// combined in. For example, FILTER_HEX | FILTER_TEXT gives "Text files (*.txt);;Hex Files
// (*.hex);;", and addAny then adds "Any file (*)" as the last entry. Clearing first means the
// result never carries text from an earlier call.
void FileDialog::buildFilter(std::string& filter, unsigned flags, bool addAny) {
    filter.clear();
    if (flags & FILTER_TEXT) {
        filter += tr("Text files (*.txt);;").toStdString();
    }
    if (flags & FILTER_FLASH_PROJECT) {
        filter += tr("Flash Project Files (*").toStdString() + kFlashProjectExtension + ");;";
    }
    if (flags & FILTER_HEX) {
        filter += tr("Hex Files (*.hex);;").toStdString();
    }
    if (flags & FILTER_BIN) {
        filter += tr("Binary Files (*.bin);;").toStdString();
    }
    if (flags & FILTER_SOURCE) {
        filter +=
            tr("Source Files (*.c *.asm *.s *.src);;Include Files (*.h *.inc);;").toStdString();
    }
    if (flags & FILTER_LIBRARIES) {
        filter += tr("Libraries (*.lib);;Object Files (*.obj;*.o);;Object and Library Files "
                     "(*.obj;*.o;*lib);;")
                      .toStdString();
    }
    if (flags & FILTER_OBJECTS) {
        filter += tr("Object Files (*.obj;*.o);;").toStdString();
    }
    if (flags & FILTER_LINK) {
        filter += tr("Link Control Files (*.lnk);;").toStdString();
    }
    if (flags & FILTER_MAKE) {
        filter += tr("Make Files (*.mak);;").toStdString();
    }
    if (flags & FILTER_EXPORTED) {
        filter += tr("Exported Projects (.prx);;").toStdString();
    }
    if ((flags & FILTER_ANY) || addAny) {
        filter += tr("Any file (*)").toStdString();
    }
}

bool FileDialog::getFileName(std::string& fileName, unsigned flags, bool open, QWidget* parent,
                             const std::string& name, const std::string& caption) {
    const QStringList chosen = runChooser(open ? FileChooser::Mode::Open : FileChooser::Mode::Save,
                                          flags, parent, name, caption);
    // A list whose first entry is empty also counts as cancelled; fileName is left as it was.
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return false;
    }
    const FileName file(chosen.first().toStdString());
    // Only the first selection is used, and the start folder follows it.
    fileName = file.getFullName(false, false);
    g_lastDirectory = file.getPath(false);
    return true;
}

bool FileDialog::getFileNames(QStringList& fileNames, unsigned flags, QWidget* parent,
                              const std::string& name, const std::string& caption) {
    const QStringList chosen =
        runChooser(FileChooser::Mode::OpenSeveral, flags, parent, name, caption);
    if (chosen.isEmpty()) {
        return false;
    }
    fileNames = chosen;
    // The start folder follows the first entry of the list, whichever folders the other entries
    // are in.
    g_lastDirectory = FileName(chosen.first().toStdString()).getPath(false);
    return true;
}

const std::string& FileDialog::lastDirectory() {
    return g_lastDirectory;
}

// After this, the next chooser refills the folder from the installation root.
void FileDialog::resetLastDirectoryForTesting() {
    g_lastDirectory.clear();
}

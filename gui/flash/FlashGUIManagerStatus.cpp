// The status writer and the log file of the flash controller.
#include "gui/flash/FlashGUIManager.h"

#include "core/FileName.h"
#include "core/InstallDir.h"
#include "gui/widgets/MessagePresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QTextStream>
#include <QThread>

#include <iostream>

namespace {

const char kTerminating[] = "Terminating Target...\r\n";
const char kFolderProblem[] =
    "Could not create the log file directory.  Directory permissions may be set incorrectly";
const char kOpenProblem[] = "Could not create the log file for this session.";

// Blanks and control bytes; every byte of a UTF-8 sequence is above them.
bool isTrimmed(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

QString qPath(const std::string& path) {
    return QString::fromStdString(path);
}

} // namespace

// Returns the text as one status line ending in CR LF, or an empty string when nothing should be
// written: empty input, or input that normalizes to the terminating line. Text of only blanks
// still yields a bare CR LF, which is written. Example: "abc \r\n" keeps its pair, the trim then
// drops LF, CR and the blank, and "abc\r\n" comes back.
std::string FlashGUIManager::statusLine(const std::string& text) {
    if (text.empty()) {
        return std::string();
    }
    // Either order of a CR LF pair becomes CR LF; a lone CR or LF stays.
    std::string line;
    line.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool pair = i + 1 < text.size() && ((c == '\r' && text[i + 1] == '\n') ||
                                                  (c == '\n' && text[i + 1] == '\r'));
        if (pair) {
            line += "\r\n";
            // Skips the pair's second byte so it is not paired again with the byte after it;
            // "\r\n\r\n" gives two breaks.
            ++i;
        } else {
            line += c;
        }
    }
    // At most one line break and the blanks and control bytes after the last text go; a
    // second line break stays, so an empty line before the end survives.
    bool seenLineFeed = false;
    while (!line.empty()) {
        const unsigned char c = static_cast<unsigned char>(line.back());
        if (c == '\n') {
            // A second LF stops the trim. For "abc\r\n\n" the lone LF goes, the CR LF before it
            // stays, and the CR LF added below leaves an empty line before the end.
            if (seenLineFeed) {
                break;
            }
            seenLineFeed = true;
        } else if (!isTrimmed(c)) {
            break;
        }
        line.pop_back();
    }
    // Each nonempty result ends in exactly this one CR LF.
    line += "\r\n";
    // Compared after normalization, so "Terminating Target...\n" or the same text with trailing
    // blanks is dropped too.
    if (line == kTerminating) {
        return std::string();
    }
    return line;
}

// On the controller's thread the line is written at once. Any queued lines are drained first, so
// lines queued earlier still come out ahead of this one. From any other thread the text only goes
// into the queue.
void FlashGUIManager::appendStatus(const std::string& text) {
    if (text.empty()) {
        return;
    }
    if (QThread::currentThread() != thread()) {
        queueStatus(text);
        return;
    }
    drainStatus();
    writeStatusLine(statusLine(text));
    // Let the window repaint while an operation runs; user input waits.
    if (QCoreApplication::instance() != nullptr) {
        // Skipped when no application object exists.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
    }
}

// The raw text is stored and normalized only when drained. On the controller's thread the queue is
// drained at once. Otherwise a queued call runs drainStatus later on the controller's thread,
// which requires drainStatus to be known to Qt's meta-object system.
void FlashGUIManager::queueStatus(const std::string& text) {
    if (text.empty()) {
        return;
    }
    {
        // The mutex guards only the deque; no writing happens under it.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingLines.push_back(text);
    }
    if (QThread::currentThread() == thread()) {
        drainStatus();
    } else {
        // One drain takes every pending line, so later queued calls may find the deque empty and
        // return at once.
        QMetaObject::invokeMethod(this, "drainStatus", Qt::QueuedConnection);
    }
}

// Takes one line at a time under the lock and writes it with the lock released. A sender on
// another thread never waits on the log write or on slots of newStatus. Lines queued during the
// drain are written by the same loop.
void FlashGUIManager::drainStatus() {
    for (;;) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            if (m_pendingLines.empty()) {
                return;
            }
            text = std::move(m_pendingLines.front());
            m_pendingLines.pop_front();
        }
        writeStatusLine(statusLine(text));
    }
}

// Empty lines, as statusLine returns for dropped text, are neither logged nor emitted. The signal
// goes out even when no log is open.
void FlashGUIManager::writeStatusLine(const std::string& line) {
    if (line.empty()) {
        return;
    }
    if (m_pLogStream) {
        *m_pLogStream << QString::fromStdString(line);
        // The file is opened unbuffered, so flushing the stream puts each line into the file at
        // once.
        m_pLogStream->flush();
    }
    emit newStatus(line);
}

// Silent reports go to standard error and are appended to the startup message. Otherwise the user
// sees an error message.
void FlashGUIManager::reportLogProblem(const std::string& text, bool silent) {
    if (silent) {
        std::cerr << text << std::endl;
        startupMessage() += "\r\n" + text;
    } else {
        showMessage(text, Error);
    }
}

bool FlashGUIManager::openLogFile(bool silent) {
    bool result = true;
    if (m_pLogFile) {
        closeLogFile();
    }
    const std::string root = getInstallDir(Root);
    std::string folder;
    std::string name;
    // A name that passes isValidPathName supplies its own folder and file name; any other name
    // goes into LogFiles under the install root.
    if (isValidPathName(m_logName, false, false)) {
        const FileName given(m_logName);
        folder = given.getPath();
        name = given.getFilename();
        if (!QDir().mkpath(qPath(folder))) {
            folder = root;
            reportLogProblem(kFolderProblem, silent);
            result = false;
        }
    } else {
        folder = root + "LogFiles/";
        name = m_logName;
        if (!QDir().mkpath(qPath(folder))) {
            folder = root;
            reportLogProblem(kFolderProblem, silent);
            result = false;
        }
    }
    // The base has no extension. For a base ".../LogFiles/flash" the files are flash.txt,
    // flash.bak1 and flash.bak2.
    const std::string base = FileName(folder, name).getFullName();
    const QString current = QFileInfo(qPath(base + ".txt")).absoluteFilePath();
    const QString bak1 = QFileInfo(qPath(base + ".bak1")).absoluteFilePath();
    const QString bak2 = QFileInfo(qPath(base + ".bak2")).absoluteFilePath();

    // A file is removed only once it has been moved aside; when the current log cannot be
    // moved, the new run is appended to it rather than written over it.
    bool rotated = true;
    if (QFileInfo::exists(current)) {
        if (QFileInfo::exists(bak1)) {
            // Only a regular file at bak2 is removed. If bak2 is still there, the rename below
            // fails because QFile::rename does not overwrite. bak1 then stays, and the new run
            // appends.
            if (QFileInfo(bak2).isFile()) {
                QFile::remove(bak2);
            }
            QFile::rename(bak1, bak2);
        }
        // True only when bak1 is free and the current log really moved there. With no current log,
        // rotated stays true and a new file is created.
        rotated = !QFileInfo::exists(bak1) && QFile::rename(current, bak1);
    }

    m_pLogFile = std::make_unique<QFile>(current);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= rotated ? QIODevice::Truncate : QIODevice::Append;
    if (m_pLogFile->open(mode)) {
        m_pLogStream = std::make_unique<QTextStream>(m_pLogFile.get());
        m_pLogStream->setEncoding(QStringConverter::Utf8);
        // Set only after a successful open; closeLogFile clears it.
        m_logBaseName = base;
    } else {
        m_pLogFile.reset();
        reportLogProblem(kOpenProblem, silent);
        result = false;
    }
    return result;
}

// Flushes before closing so buffered text reaches the old file before it is renamed to bak1.
// Errors are shown to the user, not kept silent.
void FlashGUIManager::resetLogFile() {
    flushLogFile();
    closeLogFile();
    openLogFile(false);
}

// False when no log is open; otherwise the result of the file's flush.
bool FlashGUIManager::flushLogFile() {
    if (!m_pLogFile) {
        return false;
    }
    if (m_pLogStream) {
        m_pLogStream->flush();
    }
    return m_pLogFile->flush();
}

bool FlashGUIManager::closeLogFile() {
    // The stream goes before the file. Its destructor flushes into the device, which must still
    // exist at that point.
    m_pLogStream.reset();
    if (m_pLogFile) {
        m_pLogFile->close();
    }
    m_pLogFile.reset();
    m_logBaseName.clear();
    return true;
}

// Does nothing unless mayStart allows it. The busy scope and the lock cover both the question and
// the reset. The status window is cleared only after the user agrees.
void FlashGUIManager::resetLogRequest() {
    if (!mayStart()) {
        return;
    }
    BusyScope busy(*this);
    ScopedLock lock(m_mutex);
    if (!askYesNo(tr("Are you sure you want to delete the current log file contents?"))) {
        return;
    }
    resetLogFile();
    emit clearStatus();
}

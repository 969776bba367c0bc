#include "tests/gui/support/GuiTestSupport.h"

#include "core/InstallDir.h"
#include "gui/widgets/EditionSwitch.h"
#include "platform/ModulePath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>

#include <cstdlib>

namespace {

// Copies every file below from into to under the same relative path, creating folders first;
// QFile::copy does not overwrite an existing file, and its result is ignored.
void copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

} // namespace

TestInstallation::TestInstallation() {
    // Through Qt's own lock: QtTest's watchdog thread reads the environment while a test
    // function starts, and a bare setenv can move the table under it.
    qputenv("VEXA_REGISTRY_DIR", m_registry.path().toLocal8Bit());
    const QString root = m_root.path();
    copyTree(QStringLiteral(VEXA_TEST_SOURCE_DIR "/install"), root);
    // These folders exist even when install/ has none of them, for example LogFiles, where a test
    // reads the flash log.
    for (const char* folder : {"bin", "config", "targets", "logs", "LogFiles"}) {
        QDir(root).mkpath(QString::fromLatin1(folder));
    }
    // The program path is set before the two resets, so whatever they clear is found again with
    // the new path in place.
    vexa::platform::setProgramPathForTesting(root.toStdString() + "/bin/VexaFlash");
    resetInstallDirForTesting();
    FileDialog::resetLastDirectoryForTesting();
}

// Only the environment variable is undone here; the QTemporaryDir members remove their folders
// when they are destroyed.
TestInstallation::~TestInstallation() {
    qunsetenv("VEXA_REGISTRY_DIR");
}

std::string TestInstallation::root() const {
    return m_root.path().toStdString() + "/";
}

std::string TestInstallation::scratch() const {
    return m_scratch.path().toStdString() + "/";
}

ArgumentVector::ArgumentVector(const QString& program, const QStringList& arguments) {
    m_storage.push_back(program.toLocal8Bit());
    for (const QString& argument : arguments) {
        m_storage.push_back(argument.toLocal8Bit());
    }
    // Pointers are taken only once m_storage is complete, so no later push_back can reallocate it
    // under them; for program "p" with arguments {"-a"}, argc is 2 and argv is {p, -a, null}, the
    // null matching argv[argc].
    for (QByteArray& bytes : m_storage) {
        m_pointers.push_back(bytes.data());
    }
    m_pointers.push_back(nullptr);
}

void ScriptedMessagePresenter::showBox(Icon icon, const QString& caption, const QString& text) {
    boxes.push_back({icon, caption, text});
    // The callback gets the entry just stored, while it still counts as shown.
    if (onBox) {
        onBox(boxes.back());
    }
}

MessagePresenter::Button ScriptedMessagePresenter::ask(const QString& caption, const QString& text,
                                                       const std::vector<Button>& buttons,
                                                       Button defaultButton, Button escapeButton) {
    questions.push_back({caption, text, buttons, defaultButton, escapeButton});
    // With no scripted answer left, the escape button comes back, as a dismissed box would; the
    // question is recorded either way.
    if (m_answers.empty()) {
        return escapeButton;
    }
    const Button answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

QStringList FileChooserStub::choose(const Request& request) {
    requests.push_back(request);
    // No scripted answer gives an empty list, the same as a cancelled chooser.
    if (m_answers.empty()) {
        return {};
    }
    QStringList answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

bool RecordingHelpViewer::showFile(const QString& path) {
    requested << path;
    // Every path goes into requested, but only regular files go into shown and return true.
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    shown << path;
    return true;
}

void RecordingMessageLog::appendStatus(const std::string& line) {
    lines.push_back(line);
}

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the sanitizer, so ThreadSanitizer cannot see the locks inside Qt that
// order the work of Qt's own threads (its thread pool, the D-Bus thread, the test watchdog).
// Accesses that Qt's code makes through the intercepted functions are therefore skipped;
// every access of our code is still checked. TSAN_OPTIONS adds to this.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

bool saveScreenshot(const QString& folder, const QString& name, QString& problem) {
    // Pending events run first so that queued paints reach the screen before the grab;
    // grabWindow(0) takes the whole screen.
    QCoreApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        problem = QStringLiteral("no screen");
        return false;
    }
    const QImage image = screen->grabWindow(0).toImage();
    if (image.isNull()) {
        problem = QStringLiteral("the screen could not be grabbed");
        return false;
    }
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(folder) || !image.save(file)) {
        problem = file + QStringLiteral(" could not be saved");
        return false;
    }
    QSet<QRgb> colours;
    // Every fourth pixel in both directions is sampled, stopping at 16 distinct colours; fewer
    // than three means blank, so a single-colour background with one text colour still fails.
    for (int y = 0; y < image.height() && colours.size() < 16; y += 4) {
        for (int x = 0; x < image.width() && colours.size() < 16; x += 4) {
            colours.insert(image.pixel(x, y));
        }
    }
    if (colours.size() < 3) {
        problem = file + QStringLiteral(" is blank");
        return false;
    }
    return true;
}

EditionSwitchOverride::EditionSwitchOverride(bool marlo) {
    // The override lasts exactly as long as the object, because the destructor resets it.
    overrideMarloEditionForTest(marlo);
}

EditionSwitchOverride::~EditionSwitchOverride() {
    resetMarloEditionForTest();
}

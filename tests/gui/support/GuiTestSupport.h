#pragma once

#include "gui/widgets/FileDialog.h"
#include "gui/widgets/HelpBrowser.h"
#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/Messages.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A temporary installation (the source tree's install/ files below a fresh root, with the
// program path pointing into its bin folder) and a registry of its own. Every GUI test
// object holds one for its whole run.
class TestInstallation {
public:
    TestInstallation();
    ~TestInstallation();

    // The installation root, ending with "/".
    std::string root() const;
    std::string bin() const { return root() + "bin/"; }
    // An empty folder outside the installation.
    std::string scratch() const;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_registry;
    QTemporaryDir m_scratch;
};

// Makes the edition switch answer the given value while it lives; the other family's panes
// are built only with false.
class EditionSwitchOverride {
public:
    explicit EditionSwitchOverride(bool marlo);
    ~EditionSwitchOverride();
    EditionSwitchOverride(const EditionSwitchOverride&) = delete;
    EditionSwitchOverride& operator=(const EditionSwitchOverride&) = delete;
};

// An argument vector as main receives it: the program's path, then the arguments.
class ArgumentVector {
public:
    ArgumentVector(const QString& program, const QStringList& arguments);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char*> m_pointers;
};

// Answers every box and question from a script and records what was shown.
class ScriptedMessagePresenter : public MessagePresenter {
public:
    struct Box {
        Icon icon;
        QString caption;
        QString text;
    };
    struct Question {
        QString caption;
        QString text;
        std::vector<Button> buttons;
        Button defaultButton;
        Button escapeButton;
    };

    ScriptedMessagePresenter() { setMessagePresenter(this); }
    ~ScriptedMessagePresenter() override { setMessagePresenter(nullptr); }

    void showBox(Icon icon, const QString& caption, const QString& text) override;
    // The next scripted answer; with none left, the escape button.
    Button ask(const QString& caption, const QString& text, const std::vector<Button>& buttons,
               Button defaultButton, Button escapeButton) override;

    void answerNext(Button button) { m_answers.push_back(button); }

    std::vector<Box> boxes;
    // Runs once a box is recorded, while it would be on the screen.
    std::function<void(const Box&)> onBox;
    std::vector<Question> questions;

private:
    std::deque<Button> m_answers;
};

// Chooses files from a script and records every request.
class FileChooserStub : public FileChooser {
public:
    FileChooserStub() { setFileChooser(this); }
    ~FileChooserStub() override { setFileChooser(nullptr); }

    QStringList choose(const Request& request) override;
    // The next answer; an empty list is a cancelled chooser.
    void chooseNext(const QStringList& files) { m_answers.push_back(files); }

    std::vector<Request> requests;

private:
    std::deque<QStringList> m_answers;
};

// Records the pages the help would show; a page shows when it is a file.
class RecordingHelpViewer : public HelpViewer {
public:
    RecordingHelpViewer() { setHelpViewer(this); }
    ~RecordingHelpViewer() override { setHelpViewer(nullptr); }

    bool showFile(const QString& path) override;
    void closeAll() override { ++closed; }

    QStringList requested;
    QStringList shown;
    int closed = 0;
};

// The status window and log file stand-in: records every line.
class RecordingMessageLog : public IMessageLog {
public:
    RecordingMessageLog() { setMessageLog(this); }
    ~RecordingMessageLog() { setMessageLog(nullptr); }

    void appendStatus(const std::string& line) override;
    bool isQuitting() const override { return quitting; }

    std::vector<std::string> lines;
    bool quitting = false;
};

// Saves the whole screen as <folder>/<name>.png and checks that something is drawn (at
// least three colours). False with the reason in problem otherwise.
bool saveScreenshot(const QString& folder, const QString& name, QString& problem);

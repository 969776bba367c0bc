/*
 * Test scaffolding for the flash controller. RecordingPane is a registry listener that logs each
 * notification in order and can run hooks in the middle of a call. ControllerFixture builds every
 * replaced seam as a member before start() takes the manager singleton and a handle on the flash
 * data. Members are constructed in declaration order, so all the fakes exist before a test calls
 * start(), and status lines the manager emits collect in status for statusHas to search. stop()
 * drops the data handle before releasing the manager, and the destructor calls it so a test that
 * never stops still cleans up.
 */
#pragma once

#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashGUIRegistry.h"
#include "tests/gui/flash/FakeControllerSeams.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A pane: answers collections from its fields and records what it was told. Hooks run
// inside a collection, where a real pane would store its entries.
class RecordingPane : public IFlashGUIRegistryListener {
public:
    // Reports the window refresh as a broadcast and runs onBroadcast from inside the call, so a
    // test can act while the registry is still notifying panes.
    bool updateWindow(FlashData*) override {
        calls.push_back("window");
        if (onBroadcast) {
            onBroadcast();
        }
        return true;
    }
    // onCollect runs before the answer, in the middle of the collection; returning dataValid lets
    // a test make one pane refuse it.
    bool updateData(FlashData*) override {
        calls.push_back("data");
        if (onCollect) {
            onCollect();
        }
        return dataValid;
    }
    bool updateFileData(FlashData*) override {
        calls.push_back("files");
        return true;
    }
    bool updateTargetData() override {
        calls.push_back("target data");
        return true;
    }
    void updateFileChanges(FlashData*) override { calls.push_back("file changes"); }
    void updateSettingsChanges(FlashData*) override { calls.push_back("settings changes"); }
    void updateSerialChanges(FlashData*) override { calls.push_back("serial changes"); }
    // The name is recorded with the call, e.g. updateTarget("J4") logs "target J4", and
    // onBroadcast then runs as it does for updateWindow.
    void updateTarget(const std::string& name) override {
        calls.push_back("target " + name);
        if (onBroadcast) {
            onBroadcast();
        }
    }

    // Set false to make updateData fail, as a pane holding invalid entries would.
    bool dataValid = true;
    std::function<void()> onCollect;
    // Runs inside a broadcast to the panes.
    std::function<void()> onBroadcast;
    std::vector<std::string> calls;
};

// Every seam of the controller replaced, in a temporary installation; the controller itself
// is made by start() and goes with the fixture.
struct ControllerFixture {
    ControllerFixture() = default;
    ~ControllerFixture() { stop(); }

    // The newStatus lambda captures this, so the manager must be released before the fixture dies,
    // which the destructor ensures through stop().
    FlashGUIManager& start() {
        manager = FlashGUIManager::instance();
        dataHandle = std::make_unique<ki::SingletonHandle<FlashData>>();
        QObject::connect(manager, &FlashGUIManager::newStatus,
                         [this](const std::string& line) { status.push_back(line); });
        return *manager;
    }
    // Guarded on manager, so a second call, or the destructor after an explicit stop, does
    // nothing; the data handle is always dropped before FlashGUIManager::release().
    void stop() {
        if (manager != nullptr) {
            dataHandle.reset();
            manager = nullptr;
            FlashGUIManager::release();
        }
    }
    // Usable only between start() and stop(), while dataHandle is set.
    FlashData& data() { return **dataHandle; }

    // Matches a substring of any recorded line, so statusHas("Erase") finds "Erase done".
    bool statusHas(const std::string& text) const {
        for (const std::string& line : status) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // No separator is added after root(), so name J4M16 gives root() + "targets/J4M16.xml".
    std::string targetFile(const std::string& name) const {
        return install.root() + "targets/" + name + ".xml";
    }
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    static QByteArray readFile(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Truncates an existing file; a failed open writes nothing and reports nothing.
    static void writeFile(const std::string& path, const QByteArray& content) {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(content);
        }
    }

    // The project backend, dialogs and engines below register themselves on construction and
    // unregister on destruction.
    TestInstallation install;
    ScriptedMessagePresenter presenter;
    FileChooserStub chooser;
    FakeProjectBackend projects;
    ScriptedControllerDialogs dialogs;
    FakeFlashEngines engines;
    FlashGUIManager* manager = nullptr;
    std::unique_ptr<ki::SingletonHandle<FlashData>> dataHandle;
    std::vector<std::string> status;
};

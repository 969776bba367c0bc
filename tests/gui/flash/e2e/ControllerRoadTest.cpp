// Program/Verify of a project's images through the flash controller, with the real engine,
// driver and transport, against the simulated chip: the status lines, the log file and the
// chip's flash afterwards.

#include "appcore/Core.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/FileEntry.h"
#include "project/model/FileList.h"
#include "tests/engine/e2e/FlashChainFixture.h"
#include "tests/gui/flash/FakeControllerSeams.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vexa::e2e::Cable;
using vexa::e2e::FlashChain;
using Bytes = std::vector<uint8_t>;

std::string hexText(uint16_t start, const Bytes& bytes) {
    return vexa::e2e::hexText({{start, bytes}});
}

Bytes pattern(std::size_t n, uint8_t seed) {
    return vexa::e2e::patternBytes(n, seed, 11);
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "controller_e2e_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

class ControllerRoadTest : public FlashChain {
protected:
    ControllerRoadTest() : FlashChain(Cable::Tcp) {}
    explicit ControllerRoadTest(Cable cable) : FlashChain(cable) {}

    void SetUp() override {
        application();
        FlashChain::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_data = std::make_unique<ki::SingletonHandle<FlashData>>();
        (*m_data)->attachRegistryListener();
    }

    void TearDown() override {
        if (m_manager != nullptr) {
            m_manager->closeLogFile();
            m_manager = nullptr;
            FlashGUIManager::release();
        }
        if (m_data) {
            (*m_data)->clearMessages();
            (*m_data)->detachListeners();
            m_data.reset();
        }
        FlashChain::TearDown();
    }

    // A stored project on the chip's CPU with the images as its flash entries.
    std::string writeProject(const std::vector<std::string>& images) {
        const std::string path = (root() / "images.kvrproj").string();
        ProjectRegistry other;
        Project* project = other.createProject(path, kProjectTypeExecutable, "J4M16", true);
        EXPECT_NE(project, nullptr);
        for (const std::string& image : images) {
            FileEntryHandle entry(image);
            entry.setFilterKey(FlashData::kFilterKey);
            project->getFileList()->addFile(entry);
        }
        project->setModified(true);
        EXPECT_TRUE(project->save());
        return path;
    }

    FlashGUIManager& start() {
        m_manager = FlashGUIManager::instance();
        QObject::connect(m_manager, &FlashGUIManager::newStatus,
                         [this](const std::string& line) { status.push_back(line); });
        return *m_manager;
    }

    bool statusHas(const std::string& text) const {
        return std::any_of(status.begin(), status.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ScriptedMessagePresenter presenter;
    ScriptedControllerDialogs dialogs;
    std::vector<std::string> status;

private:
    std::unique_ptr<ki::SingletonHandle<FlashData>> m_data;
    FlashGUIManager* m_manager = nullptr;
};

TEST_F(ControllerRoadTest, ProgramVerifyOfTheProjectsImagesReachesTheChipStatusAndLog) {
    const Bytes first = pattern(0x240, 3);  // 0100-033F, across a page boundary
    const Bytes second = pattern(0x100, 5); // 2000-20FF, behind a gap
    const std::string a = (root() / "a.hex").string();
    const std::string b = (root() / "b.hex").string();
    std::ofstream(a, std::ios::binary) << hexText(0x0100, first);
    std::ofstream(b, std::ios::binary) << hexText(0x2000, second);
    chip.setProgramMemory(0x3000, pattern(0x20, 9)); // erased by the run
    const std::string project = writeProject({a, b});

    FlashGUIManager& manager = start();
    ASSERT_TRUE(manager.openLogFile(true));
    ASSERT_TRUE(manager.openProjectRequest(project));
    manager.flashBurnVerifyRequest();
    QCoreApplication::processEvents();
    ASSERT_TRUE(manager.closeLogFile());

    Bytes expected(0x4000, 0xFF);
    std::copy(first.begin(), first.end(), expected.begin() + 0x0100);
    std::copy(second.begin(), second.end(), expected.begin() + 0x2000);
    EXPECT_EQ(chip.programMemory(0, 0x4000), expected);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);

    std::string all;
    for (const std::string& line : status) {
        all += line + "|";
    }
    for (const char* line : {"File Flashed with Verification: a.hex",
                             "File Flashed with Verification: b.hex", "Successful Flashing..."}) {
        EXPECT_TRUE(statusHas(line)) << line << " in " << all;
    }
    EXPECT_FALSE(statusHas("Error")) << all;
    EXPECT_TRUE(presenter.boxes.empty());

    const std::string log = readFile(root() / "LogFiles" / "VexaFlashLog.txt");
    EXPECT_NE(log.find("File Flashed with Verification: a.hex\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Successful Flashing...\r\n"), std::string::npos) << log;
}

// Ends the test program when the test does not come back in time: a thread that waits for
// the window's thread can never be seen by a test that waits too.
class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_released; })) {
                  std::fprintf(stderr, "The program hung: nothing came back within %d s\n",
                               static_cast<int>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_released = false;
    std::thread m_thread;
};

// The user at the screen: reads every message box that opens and answers it with OK only
// `answerAfter` later. Notes whether the program was inside the run when a box came up.
class SlowUser {
public:
    struct Box {
        std::string caption;
        std::string text;
        bool duringRun = false;
    };

    explicit SlowUser(std::chrono::milliseconds answerAfter) : m_answerAfter(answerAfter) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(20);
    }

    // Called on the window's thread when a box is first seen.
    std::function<void()> onBoxShown;
    bool runOn = false;
    std::vector<Box> boxes;
    int answered = 0;

private:
    void look() {
        const auto now = std::chrono::steady_clock::now();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            auto seen = std::find_if(m_open.begin(), m_open.end(),
                                     [box](const auto& entry) { return entry.first == box; });
            if (seen == m_open.end()) {
                boxes.push_back(
                    {box->windowTitle().toStdString(), box->text().toStdString(), runOn});
                m_open.emplace_back(box, now);
                if (onBoxShown) {
                    onBoxShown();
                }
            } else if (now - seen->second >= m_answerAfter) {
                m_open.erase(seen);
                ++answered;
                box->done(QMessageBox::Ok);
            }
        }
    }

    std::chrono::milliseconds m_answerAfter;
    std::vector<std::pair<QPointer<QMessageBox>, std::chrono::steady_clock::time_point>> m_open;
    QTimer m_timer;
};

// How long another thread takes to load a library while the window shows a box.
class LibraryLoadProbe {
public:
    void start(const std::string& path) {
        m_thread = std::thread([this, path] {
            const auto started = std::chrono::steady_clock::now();
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            m_tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
            m_loaded = handle != nullptr;
            if (handle != nullptr) {
                ::dlclose(handle);
            }
            m_done = true;
        });
    }
    ~LibraryLoadProbe() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool started() const { return m_thread.joinable(); }
    bool done() const { return m_done; }
    bool loaded() const { return m_loaded; }
    long long tookMs() const { return m_tookMs; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_loaded{false};
    std::atomic<long long> m_tookMs{0};
    std::thread m_thread;
};

// The cables that report events: their link's reader (and the USB watchdog) hands them to
// the driver on its own thread.
class ControllerCableEventTest : public ControllerRoadTest {
protected:
    ControllerCableEventTest() : ControllerRoadTest(GetParam()) {}

    // One wait of a TCP/IP command for its answer; the USB wait is longer.
    static constexpr std::chrono::seconds kCommandWait{5};
};

// A cable event reaches the driver on the link's reader thread while the window's thread
// runs the programming and waits for the command in flight. The power loss ends that
// command at once and the run fails with the loss as its reason, whatever the user does
// with the box: the run neither shows the box nor waits for it. The box follows on the
// window's own event loop once the run has returned, and while it waits for the user no
// library lock is held, so another thread loads a library at once.
TEST_P(ControllerCableEventTest, APowerLossDuringAProgramRunEndsItAndItsBoxFollowsOnTheWindow) {
    const std::string a = (root() / "a.hex").string();
    std::ofstream(a, std::ios::binary) << hexText(0x0100, pattern(0x2000, 3));
    const std::string project = writeProject({a});
    // The boxes are real ones on the screen.
    setMessagePresenter(nullptr);
    // Longer than one command's wait: a run that waited for the user would outlast it.
    SlowUser user(kCommandWait + std::chrono::seconds(1));
    const std::string library = (root() / "bin" / "libTapdrvSP.so").string();
    LibraryLoadProbe probe;
    user.onBoxShown = [&] {
        if (!probe.started()) {
            probe.start(library);
        }
    };
    // The power goes once the first block was written; every later step looks for a box.
    bool armed = false;
    std::chrono::steady_clock::time_point lost;
    int boxesInRun = 0;
    progress.onStep([&](int) {
        if (!armed) {
            armed = true;
            lost = std::chrono::steady_clock::now();
            chip.faults().powerLost = true;
        }
        if (QThread::currentThread() == qApp->thread()) {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) {
                    ++boxesInRun;
                }
            }
            if (QApplication::activeModalWidget() != nullptr) {
                ++boxesInRun;
            }
        }
    });

    FlashGUIManager& manager = start();
    ASSERT_TRUE(manager.openProjectRequest(project));
    {
        HangWatchdog watchdog(std::chrono::seconds(60));
        user.runOn = true;
        manager.flashBurnVerifyRequest();
        user.runOn = false;
        ASSERT_TRUE(armed);
        // From the loss on, however long the connection and erase before it took.
        const auto took = std::chrono::steady_clock::now() - lost;
        EXPECT_LT(took, kCommandWait)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(boxesInRun, 0);

        // The window takes input again: a queued call runs, the window's own event loop
        // shows the box, and the user answers it in time.
        bool served = false;
        QTimer::singleShot(0, [&] { served = true; });
        const auto deadline = std::chrono::steady_clock::now() + 3 * kCommandWait;
        while ((!served || user.answered == 0 || !probe.done()) &&
               std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_TRUE(served);
        // A second box would follow at once; give the user a few looks for it.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < settle) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    progress.onStep(nullptr);

    std::string all;
    for (const std::string& line : status) {
        all += line + "|";
    }
    EXPECT_TRUE(statusHas("Target power was lost.")) << all;
    EXPECT_FALSE(statusHas("Successful Flashing")) << all;
    EXPECT_FALSE(statusHas("File Flashed")) << all;
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_FALSE(user.boxes[0].duringRun);
    EXPECT_EQ(user.boxes[0].caption, "Target Power Monintor");
    EXPECT_EQ(user.boxes[0].text, "Target Power Loss Detected. Debugger will be terminated.\n"
                                  "Please restart the debugging session.");
    EXPECT_EQ(user.answered, 1);
    ASSERT_TRUE(probe.done());
    EXPECT_TRUE(probe.loaded()) << library;
    // Far below the time the box stayed up.
    EXPECT_LT(probe.tookMs(), 1000);
    EXPECT_NE(target->connectionState(), TargetComm::Connected);
}

INSTANTIATE_TEST_SUITE_P(Cables, ControllerCableEventTest,
                         ::testing::Values(Cable::Tcp, Cable::Usb),
                         [](const ::testing::TestParamInfo<Cable>& info) {
                             return std::string(vexa::e2e::cableName(info.param));
                         });

} // namespace

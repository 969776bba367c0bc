// Program/Verify of a project's images through the flash controller, with the real engine,
// driver and transport, against the simulated chip: the status lines, the log file and the
// chip's flash afterwards.

#include "appcore/Core.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "project/FileEntry.h"
#include "project/FileList.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectServices.h"
#include "tests/engine/e2e/FlashChain.h"
#include "tests/gui/support/FakeControllerSeams.h"
#include "tests/gui/support/GuiTestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        ProjectServices services = projectServices();
        services.projects = core().getProjectRegistry();
        setProjectServices(services);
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

// The user at the screen: every message box that opens is read and closed with OK a
// moment later.
class BoxCloser {
public:
    struct Box {
        std::string caption;
        std::string text;
    };

    BoxCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible()) {
                    boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start(20);
    }

    std::vector<Box> boxes;

private:
    QTimer m_timer;
};

// The cables that report events: their link's reader (and the USB watchdog) hands them to
// the driver on its own thread.
class ControllerCableEventTest : public ControllerRoadTest {
protected:
    ControllerCableEventTest() : ControllerRoadTest(GetParam()) {}
};

// A cable event reaches the driver on the link's reader thread while the window's thread
// runs the programming and waits for the command in flight. The power loss ends that
// command at once, the run fails with the loss as its reason, and the box follows on the
// window's thread when the run has left it.
TEST_P(ControllerCableEventTest, APowerLossDuringAProgramRunEndsItAndItsBoxFollowsOnTheWindow) {
    const std::string a = (root() / "a.hex").string();
    std::ofstream(a, std::ios::binary) << hexText(0x0100, pattern(0x2000, 3));
    const std::string project = writeProject({a});
    BoxCloser user;
    // The power goes once the first block was written.
    bool armed = false;
    progress.onStep([&](int) {
        if (!armed) {
            armed = true;
            chip.faults().powerLost = true;
        }
    });

    FlashGUIManager& manager = start();
    ASSERT_TRUE(manager.openProjectRequest(project));
    {
        HangWatchdog watchdog(std::chrono::seconds(60));
        const auto started = std::chrono::steady_clock::now();
        manager.flashBurnVerifyRequest();
        // Less than one wait for an answer: nothing waited out a time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_TRUE(armed);

        // The window takes input again: a queued call runs, and the box shows and closes.
        bool served = false;
        QTimer::singleShot(0, [&] { served = true; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!served || user.boxes.empty()) && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_TRUE(served);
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
    EXPECT_EQ(user.boxes[0].caption, "Target Power Monintor");
    EXPECT_EQ(user.boxes[0].text, "Target Power Loss Detected. Debugger will be terminated.\n"
                                  "Please restart the debugging session.");
    EXPECT_NE(target->connectionState(), TargetComm::Connected);
}

INSTANTIATE_TEST_SUITE_P(Cables, ControllerCableEventTest,
                         ::testing::Values(Cable::Tcp, Cable::Usb),
                         [](const ::testing::TestParamInfo<Cable>& info) {
                             return std::string(vexa::e2e::cableName(info.param));
                         });

} // namespace

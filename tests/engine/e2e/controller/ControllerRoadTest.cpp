// Program/Verify of a project's images through the flash controller, with the real engine,
// driver and transport, against the simulated chip: the status lines, the log file and the
// chip's flash afterwards.

#include "appcore/Core.h"
#include "core/shared/Strings.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "project/FileEntry.h"
#include "project/FileList.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectServices.h"
#include "support/FakeControllerSeams.h"
#include "support/GuiTestSupport.h"
#include "target/TargetComm.h"
#include "target/TargetCommRegistry.h"
#include "tests/engine/e2e/FlashChain.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using vexa::e2e::Cable;
using vexa::e2e::FlashChain;
using Bytes = std::vector<uint8_t>;

// Wraps one block starting at start into the list-of-blocks form that the chain's hex writer
// takes.
std::string hexText(uint16_t start, const Bytes& bytes) {
    return vexa::e2e::hexText({{start, bytes}});
}

// The third argument to the chain's pattern helper is the same for every image in this file, so
// only the length and the seed differ between images.
Bytes pattern(std::size_t n, uint8_t seed) {
    return vexa::e2e::patternBytes(n, seed, 11);
}

// QApplication keeps a reference to argc, so argc and argv are static and outlive the application.
// The offscreen platform is set before construction because Qt picks its platform when the
// application is built.
QApplication& application() {
    static int argc = 1;
    static char name[] = "controller_e2e_tests";
    static char* argv[] = {name, nullptr};
    // An instance created earlier in the process is reused; a second QApplication is never built.
    if (QApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

class ControllerRoadTest : public FlashChain {
protected:
    ControllerRoadTest() : FlashChain(Cable::Tcp) {}

    // The chain is set up only after the application exists. The project services then get core's
    // registry, so FlashData and the manager follow the same projects.
    void SetUp() override {
        application();
        FlashChain::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ProjectServices services = projectServices();
        services.projects = core().getProjectRegistry();
        setProjectServices(services);
        // The FlashData handle lives for the whole test. Attaching its registry listener makes the
        // later openProjectRequest fill the image list from the project's flash entries.
        m_data = std::make_unique<ki::SingletonHandle<FlashData>>();
        (*m_data)->attachRegistryListener();
    }

    // Teardown runs in reverse order: the log is closed and the manager released, then FlashData
    // is cleared and detached, and the chain is torn down last.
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
        // A separate registry writes the project without opening it in core's registry, so the
        // manager opens it itself.
        ProjectRegistry other;
        Project* project = other.createProject(path, kProjectTypeExecutable, "J4M16", true);
        EXPECT_NE(project, nullptr);
        for (const std::string& image : images) {
            FileEntryHandle entry(image);
            // The filter key marks the entry as an image, and FlashData takes it into its file
            // list.
            entry.setFilterKey(FlashData::kFilterKey);
            project->getFileList()->addFile(entry);
        }
        project->setModified(true);
        EXPECT_TRUE(project->save());
        return path;
    }

    // Status lines are connected before any request, so every line of the run is recorded.
    // m_manager is stored so that TearDown closes the log and releases the manager.
    FlashGUIManager& start() {
        m_manager = FlashGUIManager::instance();
        QObject::connect(m_manager, &FlashGUIManager::newStatus,
                         [this](const std::string& line) { status.push_back(line); });
        return *m_manager;
    }

    // Matches substrings, so a line counts if the text appears anywhere in it.
    bool statusHas(const std::string& text) const {
        return std::any_of(status.begin(), status.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // Reads in binary mode so the "\r\n" line ends in the log stay as written.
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
    // 0x3000 lies outside both images. The expected flash below has 0xFF there, so the run must
    // erase these bytes.
    chip.setProgramMemory(0x3000, pattern(0x20, 9)); // erased by the run
    const std::string project = writeProject({a, b});

    FlashGUIManager& manager = start();
    ASSERT_TRUE(manager.openLogFile(true));
    ASSERT_TRUE(manager.openProjectRequest(project));
    manager.flashBurnVerifyRequest();
    // Lets queued events run before the log is closed and the results are checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(manager.closeLogFile());

    // Erased flash reads 0xFF. The images sit at 0x0100-0x033F and 0x2000-0x20FF, and every other
    // byte of 0000-3FFF, including the old bytes at 0x3000, must read 0xFF.
    Bytes expected(0x4000, 0xFF);
    std::copy(first.begin(), first.end(), expected.begin() + 0x0100);
    std::copy(second.begin(), second.end(), expected.begin() + 0x2000);
    EXPECT_EQ(chip.programMemory(0, 0x4000), expected);
    // The run ends with the target disconnected again.
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);

    // The status lines are joined with "|" only so that failure messages show them all.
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

    // The manager writes its log under the root's LogFiles folder.
    const std::string log = readFile(root() / "LogFiles" / "VexaFlashLog.txt");
    EXPECT_NE(log.find("File Flashed with Verification: a.hex\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Successful Flashing...\r\n"), std::string::npos) << log;
}

} // namespace

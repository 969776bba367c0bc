/*
 * Builds a throw-away installation in a temporary folder for end-to-end flash tests and connects
 * Core to the simulated chip through it. open() copies the staged libraries and config, points the
 * registry variable and program path at the copy, and writes a target file for the cable; it then
 * creates Core and puts Core's registries and prompt router into the project services. connect()
 * needs a successful open(). close(), also run by the destructor, undoes in reverse each step that
 * was done. ScriptedProgress and TargetLines record what the engine and driver report, each under
 * its own mutex.
 */
#include "tests/sim/FlashChainRig.h"

#include "core/shared/Strings.h"

#include "appcore/Core.h"
#include "core/InstallDir.h"
#include "driverif/DriverSignal.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "platform/ModulePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace vexa::e2e {

namespace fs = std::filesystem;

// ---- ScriptedProgress ------------------------------------------------------------------

void ScriptedProgress::cancelAfter(int steps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelAfter = steps;
}

std::vector<ProgressCall> ScriptedProgress::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller can look at it while further calls are recorded.
    return m_calls;
}

int ScriptedProgress::count(ProgressCall::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const ProgressCall& call : m_calls) {
        n += call.kind == kind ? 1 : 0;
    }
    return n;
}

std::vector<std::string> ScriptedProgress::labels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    // Begin titles are left out; only the three kinds that carry a label go in, in the order they
    // came.
    for (const ProgressCall& call : m_calls) {
        if (call.kind == ProgressCall::Step || call.kind == ProgressCall::Progress ||
            call.kind == ProgressCall::Label) {
            out.push_back(call.text);
        }
    }
    return out;
}

int ScriptedProgress::cancelQuestions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelQuestions;
}

void ScriptedProgress::onStep(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onStep = std::move(hook);
}

void ScriptedProgress::record(ProgressCall call) {
    // Only Step and Progress count as steps. The hook is copied under the lock and called after
    // the lock is released, so a hook that calls back into this object (calls(), cancelAfter())
    // does not deadlock on the non-recursive mutex. steps is the count right after this call, e.g.
    // 1 for the first step.
    std::function<void(int)> hook;
    int steps = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool step = call.kind == ProgressCall::Step || call.kind == ProgressCall::Progress;
        if (step) {
            ++m_steps;
            hook = m_onStep;
            steps = m_steps;
        }
        m_calls.push_back(std::move(call));
    }
    if (hook) {
        hook(steps);
    }
}

namespace {

ProgressCall call(ProgressCall::Kind kind, int id, int value, const std::string& text) {
    ProgressCall c;
    c.kind = kind;
    c.id = id;
    c.value = value;
    c.text = text;
    return c;
}

} // namespace

bool ScriptedProgress::showMessage(const std::string&, int) {
    return false;
}

bool ScriptedProgress::askQuestion(const std::string&, int, int&) {
    return false;
}

bool ScriptedProgress::beginProgress(int id, int minimum, int maximum, const std::string& title,
                                     const std::string& caption, bool cancellable, bool) {
    ProgressCall call;
    call.kind = ProgressCall::Begin;
    call.id = id;
    call.value = maximum;
    call.text = title;
    call.minimum = minimum;
    call.caption = caption;
    call.cancellable = cancellable;
    record(std::move(call));
    return true;
}

bool ScriptedProgress::setProgressStep(int id, int step) {
    record(call(ProgressCall::SetStep, id, step, std::string()));
    return true;
}

bool ScriptedProgress::stepProgress(int id, const std::string& label) {
    record(call(ProgressCall::Step, id, 0, label));
    return true;
}

bool ScriptedProgress::setProgress(int id, int value, const std::string& label) {
    record(call(ProgressCall::Progress, id, value, label));
    return true;
}

bool ScriptedProgress::setProgressLabel(int id, const std::string& label) {
    record(call(ProgressCall::Label, id, 0, label));
    return true;
}

// Each question is counted, whatever it answers. With cancelAfter(3), questions before the third
// step answer false and every one from then on answers true; cancelAfter(0) cancels from the first
// question, and the default -1 never does.
bool ScriptedProgress::isProgressCancelled(int, bool& cancelled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cancelQuestions;
    cancelled = m_cancelAfter >= 0 && m_steps >= m_cancelAfter;
    return true;
}

bool ScriptedProgress::endProgress(int id) {
    record(call(ProgressCall::End, id, 0, std::string()));
    return true;
}

// ---- SimFlashClock and TargetLines -----------------------------------------------------

void SimFlashClock::sleepMs(uint32_t ms) const {
    // Returns at once: the wait becomes a jump of the chip's simulated time.
    m_clock.advanceMs(ms);
}

void TargetLines::targetCommMessage(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> TargetLines::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

// Each line is followed by |, the last one too, so {"a", "b"} gives "a|b|". lines() copies under
// the lock, so the lock is not held while joining.
std::string TargetLines::joined() const {
    std::string all;
    for (const std::string& line : lines()) {
        all += line + "|";
    }
    return all;
}

// ---- FlashChainRig ---------------------------------------------------------------------

namespace {

// The environment variable wins over the compile-time stage folder.
fs::path stageDir() {
    const char* stage = std::getenv("VEXA_STAGE_DIR");
    return stage != nullptr ? fs::path(stage) : fs::path(VEXA_TEST_STAGE_DIR);
}

} // namespace

// chip is bound to m_rig.chip; this relies on m_rig being declared before chip, so that it is
// built first.
FlashChainRig::FlashChainRig(Cable cable, vexasim::ChipModel model, uint32_t baud)
    : m_rig(cable, std::move(model)), m_baud(baud), chip(m_rig.chip) {}

// close() checks each part before undoing it, so this also works after an explicit close() or a
// failed open().
FlashChainRig::~FlashChainRig() {
    close();
}

std::string FlashChainRig::targetFileText() const {
    // The cable decides three parts below that must agree: CommType and ICE, the connection keys,
    // and the drvComArg entries that name those keys.
    const bool tcp = cable() == Cable::Tcp;
    const bool usb = cable() == Cable::Usb;
    std::ostringstream xml;
    xml << "<TargetFile>\n"
        << "<TargetName>" << kTargetName << "</TargetName>\n"
        << "<version>1</version>\n"
        << "<cpuFamily>kJ4</cpuFamily>\n"
        << "<cpu>" << chip.model().name << "</cpu>\n"
        << "<AddressSize>FFFF</AddressSize>\n"
        << "      <Category name =\"TargetInterface\">\n"
        << "   <CommType>"
        << (tcp   ? "TCPIP"
            : usb ? "USB"
                  : "Serial")
        << "</CommType>\n"
        << "   <driverName>kJ4EID</driverName>\n"
        << "   <ICE>" << (tcp || usb ? "Ruzivurozu" : "SerialPod") << "</ICE>\n"
        << "   <BSC>kj4dtl.ini</BSC>\n"
        << "   <HasTrace>0</HasTrace>\n";
    // Tcp goes to the simulator on the loopback port it listens on; the serial cables name COM
    // port kComPort at the rig's baud rate.
    if (tcp) {
        xml << "   <IpAddress>127.0.0.1</IpAddress>\n"
            << "   <TcpPort>" << m_rig.tcp->port() << "</TcpPort>\n";
    } else if (usb) {
        // The one cable on the bus is taken without its serial number.
    } else {
        xml << "   <port>" << kComPort << "</port>\n"
            << "   <baud>" << m_baud << "</baud>\n";
    }
    xml << "   <DriverLog>0</DriverLog>\n"
        << "   <drvComArg>ICE</drvComArg>\n"
        << "   <drvComArg>BSC</drvComArg>\n"
        << "   <drvComArg>CommType</drvComArg>\n"
        << "   <drvComArg>HasTrace</drvComArg>\n";
    if (tcp) {
        xml << "   <drvComArg>IpAddress</drvComArg>\n"
            << "   <drvComArg>TcpPort</drvComArg>\n";
    } else if (usb) {
    } else {
        xml << "   <drvComArg>port</drvComArg>\n"
            << "   <drvComArg>baud</drvComArg>\n";
    }
    // The std::hex set at NVDS stays on for the rest of the stream, so RomSize and frequency are
    // written in decimal while NVDS and Upper are hex: a flashSize of 16384 gives RomSize 16384
    // and Upper 3fff.
    xml << "   <drvComArg>DriverLog</drvComArg>\n"
        << "      </Category >\n"
        << "      <Category name =\"ControlReg\">\n"
        << "   <Model>S</Model>\n"
        << "   <Debug>1</Debug>\n"
        << "   <RomSize>" << chip.model().flashSize << "</RomSize>\n"
        << "   <HasTargetConfig>0</HasTargetConfig>\n"
        << "   <HasProgramOptionBits>0</HasProgramOptionBits>\n"
        << "   <checkSiRev>0</checkSiRev>\n"
        << "      </Category >\n"
        << "      <Category name =\"TargetClock\">\n"
        << "   <frequency>" << chip.model().systemClockHz << "</frequency>\n"
        << "   <clockSource>internal</clockSource>\n"
        << "      </Category >\n"
        << "      <Category name =\"Memory\">\n"
        << "   <NVDS>" << std::hex << chip.model().nvdsSize << "</NVDS>\n"
        << "      <Option name = \"CODE\">\n"
        << "         <Prefix>C</Prefix>\n"
        << "         <Lower>0</Lower>\n"
        << "         <Upper>" << chip.model().flashSize - 1 << "</Upper>\n"
        << "         <Mausize>8</Mausize>\n"
        << "      </Option >\n"
        << "      </Category >\n"
        << "</TargetFile>\n";
    return xml.str();
}

bool FlashChainRig::setUpInstallation(std::string& error) {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created folder.
    char pattern[] = "/tmp/vexa-flash-chain-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        error = std::string("no temporary folder: ") + std::strerror(errno);
        return false;
    }
    // Set before anything else can fail, so restoreInstallation removes the folder after a later
    // failure.
    m_root = pattern;
    for (const char* folder : {"bin", "config", "targets", "logs", "LogFiles", "registry"}) {
        fs::create_directories(m_root / folder);
    }
    const fs::path stage = stageDir();
    // Copies, not links: the driver library finds the installation beside its own file.
    for (const char* library :
         {"libkJ4EID.so", "libTapdrvSock.so", "libTapdrvSP.so", "libTapdrvUsb.so"}) {
        std::error_code copyError;
        // The error_code overload turns a missing staged library into a false return, with the
        // library's name in error.
        fs::copy_file(stage / "bin" / library, m_root / "bin" / library, copyError);
        if (copyError) {
            error = std::string(library) + ": " + copyError.message();
            return false;
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(stage / "config")) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), m_root / "config" / entry.path().filename());
        }
    }

    // The earlier value, or its absence, is kept, so restoreInstallation can put it back or unset
    // it.
    const char* registry = std::getenv("VEXA_REGISTRY_DIR");
    if (registry != nullptr) {
        m_savedRegistryDir = registry;
    }
    ::setenv("VEXA_REGISTRY_DIR", (m_root / "registry").c_str(), 1);
    m_savedProgramPath = vexa::platform::programPath();
    vexa::platform::setProgramPathForTesting((m_root / "bin" / "VexaFlash").string());
    resetInstallDirForTesting();
    // Set only once every step has passed; restoreInstallation undoes the environment and program
    // path only when it is set.
    m_installationSet = true;
    return true;
}

void FlashChainRig::restoreInstallation() {
    if (m_installationSet) {
        vexa::platform::setProgramPathForTesting(m_savedProgramPath);
        resetInstallDirForTesting();
        if (m_savedRegistryDir) {
            ::setenv("VEXA_REGISTRY_DIR", m_savedRegistryDir->c_str(), 1);
        } else {
            ::unsetenv("VEXA_REGISTRY_DIR");
        }
        m_installationSet = false;
    }
    // The folder is removed even when the installation was only partly set up; removal errors are
    // ignored.
    if (!m_root.empty()) {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        m_root.clear();
    }
}

bool FlashChainRig::open(std::string& error) {
    // Order matters here. The installation, with its driver.ini, must exist before the rig starts.
    // The USB library must get the simulated bus before the target is used. The target file must
    // be on disk before Core scans the targets.
    if (!setUpInstallation(error)) {
        return false;
    }
    if (!m_rig.start((m_root / "config" / "driver.ini").string(), error)) {
        return false;
    }
    if (m_rig.usb) {
        // The simulated bus in libusb's place, in the USB library that the driver loads
        // from the installation.
        if (!m_usbLibrary.open("TapdrvUsb", (m_root / "bin").string())) {
            error = "TapdrvUsb: " + m_usbLibrary.errorText();
            return false;
        }
        auto useBackend =
            m_usbLibrary.function<void (*)(tapdrv::UsbBackend*)>("TapdrvTestOnlyUseUsbBackend");
        if (useBackend == nullptr) {
            error = "TapdrvUsb has no TapdrvTestOnlyUseUsbBackend";
            return false;
        }
        // The function is looked up by this exact exported name; close() hands it null before the
        // library is unloaded.
        useBackend(&m_rig.usb->bus());
    }
    {
        // The block closes the file, so its text is on disk before scanTargets reads the targets
        // folder.
        std::ofstream file(m_root / "targets" / (std::string(kTargetName) + ".xml"),
                           std::ios::binary);
        file << targetFileText();
        if (!file.good()) {
            error = "the target file could not be written";
            return false;
        }
    }

    m_core = std::make_unique<ki::SingletonHandle<Core>>();
    TargetCommRegistry* registry = core().getTargetCommRegistry();
    if (!registry->scanTargets() || !registry->setDefaultTarget(kTargetName)) {
        error = std::string("the target ") + kTargetName + " is not among the installation's";
        return false;
    }
    target = registry->defaultTarget();
    if (target == nullptr || !target->isValid()) {
        error = std::string("the target ") + kTargetName + " is not valid";
        return false;
    }
    target->addListener(&lines);

    // The previous services are kept whole and put back in close(); only three of their members
    // are replaced.
    m_savedServices = projectServices();
    ProjectServices services = *m_savedServices;
    services.targets = registry;
    services.prompts = core().getPromptRouter();
    services.projects = core().getProjectRegistry();
    setProjectServices(services);
    if (!core().getPromptRouter()->addHandler(&progress)) {
        error = "the prompt router took no progress handler";
        return false;
    }
    m_progressAdded = true;

    m_clock = std::make_unique<SimFlashClock>(chip.clock());
    setFlashClock(m_clock.get());
    return true;
}

void FlashChainRig::close() {
    // The target goes first, while the transports and USB library it uses are still there.
    if (target) {
        // Ends the session and unloads the driver library with its transport.
        target->command(DISCONNECT_SIG);
        target->removeListener(&lines);
        target.reset();
    }
    if (m_clock) {
        setFlashClock(nullptr);
        m_clock.reset();
    }
    if (m_core) {
        if (m_progressAdded) {
            core().getPromptRouter()->removeHandler(&progress);
            m_progressAdded = false;
        }
        if (m_savedServices) {
            setProjectServices(*m_savedServices);
            m_savedServices.reset();
        }
        m_core.reset();
    }
    // The simulated bus is taken back from the library before the library is unloaded.
    if (m_usbLibrary.isOpen()) {
        if (auto useBackend = m_usbLibrary.function<void (*)(tapdrv::UsbBackend*)>(
                "TapdrvTestOnlyUseUsbBackend")) {
            useBackend(nullptr);
        }
        m_usbLibrary.close();
    }
    // Resetting a null pointer does nothing, so the cables that were not used need no check.
    m_rig.tcp.reset();
    m_rig.pty.reset();
    m_rig.usb.reset();
    restoreInstallation();
}

bool FlashChainRig::connect() {
    target->command(CONNECT_SIG);
    return target->connectionState() == TargetComm::Connected;
}

// ---- Images -----------------------------------------------------------------------------

std::string hexText(const ImageBlocks& image) {
    // Each block is split into records of at most 16 bytes: a 20-byte block at 0x0100 gives
    // records at 0x0100 (16 bytes) and 0x0110 (4 bytes). An empty image gives only the end record.
    std::string text;
    for (const auto& [start, bytes] : image) {
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
            const uint32_t address = start + static_cast<uint32_t>(at);
            // The checksum sums the count, both address bytes and the data (the type 00 adds
            // nothing) and takes the two's complement of the low byte: 2 bytes 01 02 at 0x0100 sum
            // to 6, giving FA.
            unsigned sum = static_cast<unsigned>(n) + ((address >> 8) & 0xFF) + (address & 0xFF);
            text += format(":%02X%04X00", static_cast<unsigned>(n), address & 0xFFFF);
            for (std::size_t i = 0; i < n; ++i) {
                text += format("%02X", bytes[at + i]);
                sum += bytes[at + i];
            }
            text += format("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        }
    }
    return text + ":00000001FF\n";
}

std::vector<uint8_t> patternBytes(std::size_t n, uint8_t seed, uint8_t step) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps modulo 256: seed 1 and step 7 give 1, 8, 15, and so on, and at i = 37 the value 1
        // + 259 = 260 becomes 4.
        bytes[i] = static_cast<uint8_t>(seed + i * step);
    }
    return bytes;
}

} // namespace vexa::e2e

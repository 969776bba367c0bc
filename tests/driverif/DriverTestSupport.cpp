/*
 * Supplies the in-memory settings tree, the recording target and the scripted driver host that the
 * driver interface tests run against. SettingsElement keeps key/value pairs in insertion order
 * plus child elements, all matched without regard to case. FakeTarget answers settings queries by
 * walking at most two levels below its root, and keeps every listener line under a mutex.
 * FakeDriverHost is one process-wide instance that the loaded driver library reaches through the
 * extern "C" entry points; it records each command and then writes the scripted answers.
 * DriverFixture resets the host, points the installation at the test folder, fills the sample
 * target and starts a DriverHsm over it, and connect() clears records and lines so a test sees
 * only its own traffic.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "platform/DynamicLibrary.h"
#include "platform/ModulePath.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

// Returns the first child whose name matches ignoring case, or appends an empty child with that
// name. The reference points into the children vector, so a later child() call on the same parent
// that appends can move the element it refers to.
SettingsElement& SettingsElement::child(const std::string& childName) {
    for (SettingsElement& c : children) {
        if (equalsNoCase(c.name, childName)) {
            return c;
        }
    }
    children.push_back(SettingsElement{childName, {}, {}});
    return children.back();
}

// Uses the same case-insensitive lookup as child() but never creates anything: a missing name
// gives nullptr.
const SettingsElement* SettingsElement::find(const std::string& childName) const {
    for (const SettingsElement& c : children) {
        if (equalsNoCase(c.name, childName)) {
            return &c;
        }
    }
    return nullptr;
}

// Later entries with the same key keep their values. With no match, the pair goes to the end,
// after every existing entry.
void setValue(SettingsElement& element, const std::string& key, const std::string& value) {
    for (auto& entry : element.values) {
        if (equalsNoCase(entry.first, key)) {
            entry.second = value;
            return;
        }
    }
    element.values.emplace_back(key, value);
}

// Erase-remove drops all matching entries in one pass and keeps the relative order of the rest.
void removeValue(SettingsElement& element, const std::string& key) {
    auto& v = element.values;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const auto& entry) { return equalsNoCase(entry.first, key); }),
            v.end());
}

// An empty section means the root itself, and then the subsection is ignored. The subsection is
// looked up only under a found section. Example: ("Memory", "Code") reaches root → Memory → Code,
// ("", "Code") returns the root, and an unknown section gives nullptr.
const SettingsElement* FakeTarget::element(const std::string& section,
                                           const std::string& subsection) const {
    const SettingsElement* e = &root;
    if (!section.empty()) {
        e = e->find(section);
        if (e != nullptr && !subsection.empty()) {
            e = e->find(subsection);
        }
    }
    return e;
}

// Uses only the first entry with the key. An entry that exists but is empty still copies "" into
// out and returns false, the same result as a missing key; with the sample target, baud under
// TargetInterface behaves this way.
bool FakeTarget::getString(std::string& out, const std::string& key, const std::string& section,
                           const std::string& subsection) {
    if (const SettingsElement* e = element(section, subsection)) {
        for (const auto& [k, v] : e->values) {
            if (equalsNoCase(k, key)) {
                out = v;
                return !v.empty();
            }
        }
    }
    return false;
}

// Collects every value of the key in stored order, so the sample target's drvComArg gives
// CommType, SerialNumber, ice, baud. out is cleared first, so a failed lookup leaves it empty.
bool FakeTarget::getList(std::vector<std::string>& out, const std::string& key,
                         const std::string& section, const std::string& subsection) {
    out.clear();
    if (const SettingsElement* e = element(section, subsection)) {
        for (const auto& [k, v] : e->values) {
            if (equalsNoCase(k, key)) {
                out.push_back(v);
            }
        }
    }
    return !out.empty();
}

std::vector<std::pair<std::string, std::string>>
FakeTarget::getEntries(const std::string& section, const std::string& subsection) {
    const SettingsElement* e = element(section, subsection);
    // Returns a copy of the entries, duplicates and order included; an unknown section gives an
    // empty list.
    return e != nullptr ? e->values : std::vector<std::pair<std::string, std::string>>();
}

// Lists only direct children, in insertion order; an empty section lists the root's children.
std::vector<std::string> FakeTarget::getSubsectionNames(const std::string& section) {
    std::vector<std::string> names;
    if (const SettingsElement* e = element(section, std::string())) {
        for (const SettingsElement& c : e->children) {
            names.push_back(c.name);
        }
    }
    return names;
}

// Listeners may be notified from driver threads, so lines are appended under the mutex and lines()
// hands out a copy.
void FakeTarget::notifyListeners(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> FakeTarget::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void FakeTarget::clearLines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// A function-local static, so the library's entry points and every test share one host for the
// life of the process; reset() is what keeps tests apart.
FakeDriverHost& FakeDriverHost::instance() {
    static FakeDriverHost host;
    return host;
}

// Both events are reset as well, so a release or run entry signalled in an earlier test cannot let
// the next test's run pass early.
void FakeDriverHost::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
    initStatus = 1;
    refuseRun = 0;
    blockRuns = true;
    exeStatus = "RUN";
    failCodes.clear();
    onCommand = nullptr;
    usbResult = 1;
    usbSerials.clear();
    usbMessage.clear();
    initArguments.clear();
    m_runRelease->reset();
    runEntered.reset();
}

std::vector<ReceivedRecord> FakeDriverHost::records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

// Works from the snapshot records() returns, so it reflects the commands received up to that
// moment.
std::vector<uint32_t> FakeDriverHost::codes() const {
    std::vector<uint32_t> result;
    for (const ReceivedRecord& r : records()) {
        result.push_back(r.code);
    }
    return result;
}

// Records first, then answers. A code in failCodes gets error set and returns before any scripted
// answer or onCommand runs. Otherwise the argument cursor is rewound so the per-code answers read
// from the first argument, and rewound again afterwards so onCommand starts from the first
// argument too.
void FakeDriverHost::command(CommandMessage* m, bool onDriverThread) {
    {
        ReceivedRecord r;
        r.code = m->code;
        r.onDriverThread = onDriverThread;
        // True only when all three handshake events are present in the record.
        r.hadEvents = m->requestEvent != 0 && m->doneEvent != 0 && m->exitEvent != 0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(m);
        // Copies m->size bytes from the record's start, so the copy holds the header and every
        // argument slot up to the record's stated end.
        r.bytes.assign(bytes, bytes + m->size);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(std::move(r));
    }
    if (failCodes.count(m->code) != 0) {
        m->error = 1;
        return;
    }
    resetCommandCursor(m);
    switch (m->code) {
    // Skips the first five word arguments. The next slot is a status pointer that receives
    // initStatus, and the one after is the argument text, stored verbatim or as "(null)".
    case 0: {
        for (int i = 0; i < 5; ++i) {
            getWordArg(m);
        }
        auto* status = getPointerArg<uint16_t>(m);
        const char* arguments = getPointerArg<const char>(m);
        if (status != nullptr) {
            *status = initStatus;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        initArguments.push_back(arguments != nullptr ? arguments : "(null)");
        break;
    }
    // Signals m_runRelease so a run waiting on the driver thread below can return.
    case 148:
        m_runRelease->set();
        break;
    case 150: {
        // Copies at most 31 characters of exeStatus into the caller's buffer.
        char* buffer = getPointerArg<char>(m);
        std::strncpy(buffer, exeStatus.c_str(), 31);
        break;
    }
    case 12:
    case 13:
    case 14:
    case 15:
    case 98:
        // runEntered is set only for runs on the driver thread, so a test can wait until the run
        // has really started there. With blockRuns set, the thread then waits up to kTestWaitMs
        // (20000 ms) for releaseRun() or code 148.
        if (onDriverThread) {
            runEntered.set();
        }
        if (onDriverThread && blockRuns) {
            m_runRelease->wait(kTestWaitMs);
        }
        break;
    default:
        break;
    }
    resetCommandCursor(m);
    // Runs after the built-in answers, so a test's hook can overwrite anything they wrote.
    if (onCommand) {
        onCommand(m);
    }
}

// C linkage and default visibility let the driver library find this by name with dlsym anywhere in
// the process. The int flag becomes a bool here.
extern "C" __attribute__((visibility("default"))) void FakeDriverHost_command(CommandMessage* m,
                                                                              int onDriverThread) {
    FakeDriverHost::instance().command(m, onDriverThread != 0);
}

extern "C" __attribute__((visibility("default"))) int FakeDriverHost_refuseRun() {
    return FakeDriverHost::instance().refuseRun.load();
}

// Copies at most 255 characters of each scripted string into the library's buffers, and returns
// usbResult as the library's result.
extern "C" __attribute__((visibility("default"))) int
FakeDriverHost_usbSerialNumbers(char* serials, char* message) {
    FakeDriverHost& host = FakeDriverHost::instance();
    std::strncpy(serials, host.usbSerials.c_str(), 255);
    std::strncpy(message, host.usbMessage.c_str(), 255);
    return host.usbResult;
}

BusyWatcher::BusyWatcher() {
    m_registry->addListener(this);
}

BusyWatcher::~BusyWatcher() {
    m_registry->removeListener(this);
}

// Counts and signals only TargetRunning changes: active sets entered and inactive sets left.
void BusyWatcher::onBusyStateChanged(const std::string& name, bool active) {
    if (name != BusyStateName::TargetRunning) {
        return;
    }
    ++changes;
    (active ? entered : left).set();
}

// Makes the program path look like FAKE_INSTALL_ROOT/bin/driverif_tests, then resets the
// install-folder state so later getInstallDir calls start from that path.
void useFakeInstallation() {
    vexa::platform::setProgramPathForTesting(std::string(FAKE_INSTALL_ROOT) +
                                             "/bin/driverif_tests");
    resetInstallDirForTesting();
}

std::string fakeBinFolder() {
    return getInstallDir(Bin);
}

// RTLD_NOLOAD makes dlopen succeed only when the library is already mapped, without loading it.
// The handle returned then holds a reference, so it is closed again at once.
bool fakeDriverLoaded() {
    const std::string path = std::string(FAKE_INSTALL_ROOT) + "/bin/" +
                             vexa::platform::DynamicLibrary::fileNameFor("FakeDriver");
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Builds root → TargetInterface, ControlReg, TargetClock, PLL, ExternalMemoryIO (CS0, CS1) and
// Memory (Code, Data), with driverName naming FakeDriver. The empty baud and the empty CS1 BusMode
// are values that getString reports as absent.
void fillSampleTarget(FakeTarget& target) {
    SettingsElement& root = target.root;
    root.name = "TargetFile";
    root.add("TargetName", "Demo")
        .add("version", "2")
        .add("cpuFamily", "J4M")
        .add("cpu", "J4M100")
        .add("ENDIAN", "little")
        .add("AddressSize", "ffff");
    root.child("TargetInterface")
        .add("CommType", "USB")
        .add("driverName", "FakeDriver")
        .add("drvComArg", "CommType")
        .add("drvComArg", "SerialNumber")
        .add("drvComArg", "ice")
        .add("drvComArg", "baud")
        .add("SerialNumber", "000123")
        .add("ice", "Ruzivurozu")
        .add("baud", "")
        .add("port", "1");
    root.child("ControlReg").add("checkSiRev", "1");
    root.child("TargetClock").add("frequency", "20000000").add("clockSource", "internal");
    root.child("PLL").add("oscFreqency", "8");
    // io is used up before the next root.child() call, because appending to root's children can
    // move the element it refers to.
    SettingsElement& io = root.child("ExternalMemoryIO");
    io.child("CS0")
        .add("Lower", "1")
        .add("Upper", "2")
        .add("ControlRegister", "8")
        .add("BusMode", "mux");
    io.child("CS1")
        .add("Lower", "2")
        .add("Upper", "4")
        .add("ControlRegister", "0")
        .add("BusMode", "");
    SettingsElement& memory = root.child("Memory");
    memory.add("NVDS", "1");
    memory.child("Code").add("Prefix", "C").add("Lower", "0").add("Upper", "FFFF");
    memory.child("Data").add("Lower", "0").add("Upper", "FF");
}

// The host is reset and the installation redirected before the machine is created and started, so
// anything the machine does on start meets a clean host and the test installation.
void DriverFixture::SetUp() {
    host.reset();
    useFakeInstallation();
    fillSampleTarget(target);
    machine = std::make_unique<DriverHsm>(&target);
    machine->start();
}

// The machine is destroyed before the host is reset, so commands sent while it shuts down are
// still recorded and answered under this test's script and then dropped.
void DriverFixture::TearDown() {
    machine.reset();
    host.reset();
}

// On failure the target's collected lines are printed. On success the host records and target
// lines are cleared, so the calling test sees only what follows the connection.
void DriverFixture::connect() {
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    ASSERT_EQ(target.connectionState(), DriverTarget::Connected)
        << ::testing::PrintToString(target.lines());
    host.reset();
    target.clearLines();
}

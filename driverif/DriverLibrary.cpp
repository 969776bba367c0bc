/*
 * Loads the driver library, turns the target's settings into its init argument text, and hands
 * command records to its entry points, either at once through `send` or on a driver thread that a
 * monitor thread watches. `runThreaded` starts a driver thread on "DriverThreadEntry" and a
 * monitor thread that owns the message. The monitor signals the request, waits for "done" or the
 * driver thread's end, marks the shared `DriverRun` finished, tears down the events and reports
 * through `commandDone`. `m_run` and `m_monitor` hold at most one threaded command. `joinRun`
 * detaches that run and wakes the machine's waiters before joining, and `unload` joins any run
 * before it closes the module.
 */
#include "driverif/DriverLibrary.h"

#include "core/BusyState.h"
#include "core/InstallDir.h"
#include "core/Singleton.h"
#include "core/shared/CommandMessage.h"
#include "core/shared/Strings.h"
#include "driverif/DriverHsm.h"
#include "driverif/DriverMessage.h"
#include "driverif/DriverSignal.h"
#include "driverif/DriverTarget.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

using vexa::platform::Event;

namespace {

// Whitespace and "=" are the separators of the init argument text, so a key or value holding any
// of them is refused.
bool isUnsafeArgumentChar(char c) {
    return c == ' ' || c == '=' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// An item of the argument text may not bring its own separators: a blank or "=" inside a
// key or value would end the item early or make the driver find a key inside a value.
bool isSafeArgument(const std::string& text) {
    for (char c : text) {
        if (isUnsafeArgumentChar(c)) {
            return false;
        }
    }
    return true;
}

// Chip-select pieces are joined into lists with "&" and ":" as well.
bool isSafeListPiece(const std::string& text) {
    return isSafeArgument(text) && text.find_first_of("&:") == std::string::npos;
}

// `strtoul` stops at the first character that is not hex, so an empty or non-hex text reads as 0
// and "1" reads as 1.
unsigned long hexValue(const std::string& text) {
    return std::strtoul(text.c_str(), nullptr, 16);
}

void removeTrailing(std::string& s, char c) {
    while (!s.empty() && s.back() == c) {
        s.pop_back();
    }
}

// The copy, with its terminating zero, lives in the message's kept storage, so the pointer stays
// valid as long as the message; an empty text gives a one-byte "".
char* copyText(DriverMessage& message, const std::string& text) {
    char* copy = reinterpret_cast<char*>(message.keep(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

DriverLibrary::DriverLibrary(DriverTarget* target, DriverHsm* machine)
    : m_target(target), m_machine(machine) {}

DriverLibrary::~DriverLibrary() {
    shutdown();
}

// Keeps the last report in `m_message` and passes it to listeners only when there is a target.
void DriverLibrary::report(const std::string& text) {
    m_message = text;
    if (m_target != nullptr) {
        m_target->notifyListeners(text);
    }
}

// Appends "KEY=VALUE " items in a fixed order: root entries except version and TargetName,
// TargetInterface entries with a value whose key is in the drvComArg list, ControlReg,
// TargetClock, PLL, the chip-select lists, Memory, then the memory space ranges. Refused names are
// reported only after the whole text is built. It returns false only without a target.
bool DriverLibrary::buildInitArguments(std::string& out) {
    if (m_target == nullptr) {
        return false;
    }
    std::vector<std::string> refused;
    // An empty key is refused as well and is reported under its empty name.
    auto item = [&](const std::string& key, const std::string& value) {
        if (key.empty() || !isSafeArgument(key) || !isSafeArgument(value)) {
            refused.push_back(key);
            return;
        }
        out += key;
        out += "=";
        out += value;
        out += " ";
    };
    auto section = [&](const char* name) {
        for (const auto& [key, value] : m_target->getEntries(name)) {
            item(key, value);
        }
    };

    for (const auto& [key, value] : m_target->getEntries(std::string())) {
        if (!equalsNoCase(key, "version") && !equalsNoCase(key, "TargetName")) {
            item(key, value);
        }
    }

    std::vector<std::string> passed;
    // When the list cannot be read, no TargetInterface entry is passed, but the other sections
    // still are.
    if (!m_target->getList(passed, "drvComArg", "TargetInterface")) {
        report("Failed to read driver arguement list.");
        passed.clear();
    }
    for (const auto& [key, value] : m_target->getEntries("TargetInterface")) {
        if (value.empty()) {
            continue;
        }
        for (const std::string& name : passed) {
            if (equalsNoCase(key, name)) {
                item(key, value);
                break;
            }
        }
    }

    section("ControlReg");
    section("TargetClock");
    section("PLL");

    const std::vector<std::string> chipSelects = m_target->getSubsectionNames("ExternalMemoryIO");
    if (!chipSelects.empty()) {
        std::string names, ranges, registers, busModes;
        for (const std::string& cs : chipSelects) {
            std::string lower, upper, control, busMode;
            m_target->getString(lower, "Lower", "ExternalMemoryIO", cs);
            m_target->getString(upper, "Upper", "ExternalMemoryIO", cs);
            m_target->getString(control, "ControlRegister", "ExternalMemoryIO", cs);
            m_target->getString(busMode, "BusMode", "ExternalMemoryIO", cs);
            // A chip-select with any unsafe piece is left out entirely, so the four lists stay
            // aligned position by position. For example, A (0, FF, 1, 8) and B (100, 1FF, 2, 16)
            // give names "A&B" and ranges "0:FF&100:1FF".
            if (!isSafeListPiece(cs) || !isSafeListPiece(lower) || !isSafeListPiece(upper) ||
                !isSafeListPiece(control) || !isSafeListPiece(busMode)) {
                refused.push_back(cs);
                continue;
            }
            names += cs + "&";
            ranges += lower + ":" + upper + "&";
            registers += control + "&";
            busModes += busMode + "&";
        }
        // Each piece was followed by "&", so the last one is dropped: "A&B&" becomes "A&B".
        removeTrailing(names, '&');
        removeTrailing(ranges, '&');
        removeTrailing(registers, '&');
        removeTrailing(busModes, '&');
        // The blank after the last list keeps the items that follow apart from it.
        out += "DRVR_CS_NAMES=" + names + " DRVR_CS_RANGES=" + ranges +
               " DRVR_CS_REGS=" + registers + " DRVR_CS_BUSMODES=" + busModes + " ";
    }

    section("Memory");

    for (const std::string& space : m_target->getSubsectionNames("Memory")) {
        std::string lower, upper;
        m_target->getString(lower, "Lower", "Memory", space);
        m_target->getString(upper, "Upper", "Memory", space);
        if (!isSafeListPiece(space) || !isSafeArgument(lower) || !isSafeArgument(upper)) {
            refused.push_back(space);
            continue;
        }
        // Here the blank comes before each item. The item before already ends with a blank, and
        // the text ends without one.
        out += " " + space + "=" + lower + ":" + upper;
    }

    // The whole text is uppercased, keys and values alike, after the checks; uppercasing adds no
    // separator.
    toUpper(out);

    for (const std::string& name : refused) {
        report("Driver argument \"" + name +
               "\" left out: a blank or \"=\" in a setting may not reach the driver.");
    }
    return true;
}

// Answers 0 when connected, else 1. The target counts as connected only when the INIT_TARGET
// record was sent and its status variable came back non-zero. Any other outcome unloads the
// library, which also joins a leftover run.
int DriverLibrary::connect() {
    std::string name;
    m_target->getString(name, "driverName", "TargetInterface");
    m_driverName = name;
    if (name.empty()) {
        report("Failed to read DriverName");
        return 1;
    }

    std::string arguments;
    buildInitArguments(arguments);

    const std::string folder = getInstallDir(Bin);
    const std::string path = folder + vexa::platform::DynamicLibrary::fileNameFor(name);
    // A module that is already open is used as it is; the path is built only for the error text.
    if (!m_module.isOpen() && !m_module.open(name, folder)) {
        report("Failed to load driver \"" + path + "\" : " + m_module.errorText());
        return 1;
    }

    DriverMessage message(m_target);
    message.setCode(INIT_TARGET);
    for (int i = 0; i < 5; ++i) {
        message.putWordArg(0);
    }
    auto* status = reinterpret_cast<uint16_t*>(message.keep(sizeof(uint16_t)));
    message.putPointerArg(status);
    message.putPointerArg(copyText(message, arguments));
    send(message);

    if (!message.failed() && *status != 0) {
        m_target->setConnectionState(DriverTarget::Connected);
        return 0;
    }
    unload();
    return 1;
}

// Fails the message when the module is closed, DoCommand is missing or the message has already
// failed. Otherwise the caller reads the results from the message's kept storage after `entry`
// returns.
void DriverLibrary::send(DriverMessage& message) {
    if (!m_module.isOpen()) {
        message.fail();
        return;
    }
    // Looked up at every call: nothing of an unloaded library may be kept.
    auto entry = m_module.function<DoCommandFn>("DoCommand");
    if (entry == nullptr || message.failed()) {
        message.fail();
        return;
    }
    entry(message.record());
}

// A run counts as executing from its start until the monitor sets its finished event.
bool DriverLibrary::runExecuting() const {
    return m_run != nullptr && !m_run->finished.isSet();
}

// True when the joined run's end was never reported through the machine. Setting `detached` before
// `wakeWaiters` lets a monitor blocked in `commandDone` see that the run was dropped, instead of
// waiting for the lock while this thread waits in `join`.
bool DriverLibrary::joinRun() {
    if (!m_monitor.joinable()) {
        m_run.reset();
        return false;
    }
    m_run->detached = true;
    if (m_machine != nullptr) {
        m_machine->wakeWaiters();
    }
    m_monitor.join();
    const bool pending = !m_run->reported;
    m_run.reset();
    return pending;
}

// Every outcome other than RunStarted fails the message. RunBusy means the earlier command had
// still not finished after `kPreviousRunWaitMs`.
DriverLibrary::RunResult DriverLibrary::runThreaded(std::unique_ptr<DriverMessage> message) {
    if (!m_module.isOpen()) {
        message->fail();
        return RunFailed;
    }
    if (m_monitor.joinable()) {
        // The machine left `running` before the earlier command ended; its end is not
        // reported any more. A command that keeps executing keeps the driver busy, and a
        // second one would only be refused by the driver.
        if (!m_run->finished.wait(kPreviousRunWaitMs)) {
            message->fail();
            return RunBusy;
        }
        joinRun();
    }

    // The thread procedure answers -1 for a record without events, else 0; nobody reads it.
    using DriverThreadProc = int (*)(CommandMessage*);
    auto entry = m_module.function<DriverThreadProc>("DriverThreadEntry");
    if (entry == nullptr) {
        message->fail();
        return RunFailed;
    }

    DriverMessage& m = *message;
    m.m_machine = m_machine;
    // Each run gets a fresh `DriverRun` and fresh events, so nothing from the previous run is
    // shared. The driver-ended event is set by the driver thread itself once the entry returns.
    m.m_run = std::make_shared<DriverRun>();
    m.m_requestEvent = std::make_unique<Event>(false, false);
    m.m_doneEvent = std::make_unique<Event>(false, false);
    m.m_exitEvent = std::make_unique<Event>(false, false);
    m.m_driverEnded = std::make_unique<Event>(true, false);
    // Handles that cross to the driver library are the addresses of the events.
    CommandMessage* record = m.record();
    record->requestEvent = reinterpret_cast<uintptr_t>(m.m_requestEvent.get());
    record->doneEvent = reinterpret_cast<uintptr_t>(m.m_doneEvent.get());
    record->exitEvent = reinterpret_cast<uintptr_t>(m.m_exitEvent.get());

    try {
        Event* ended = m.m_driverEnded.get();
        // The lambda captures raw pointers into the message. They stay valid because the monitor
        // joins this thread before the message is destroyed.
        m.m_driverThread = std::thread([entry, record, ended] {
            entry(record);
            ended->set();
        });
    } catch (const std::system_error&) {
        m.fail();
        return RunFailed;
    }

    std::shared_ptr<DriverRun> run = m.m_run;
    // From here the monitor thread owns the message. `m_run` is set only after both threads
    // started, so a failed start leaves no run behind.
    DriverMessage* owned = message.release();
    try {
        m_monitor = std::thread(driverMonitorThread, owned);
    } catch (const std::system_error&) {
        owned->fail();
        delete owned; // releases and joins the driver thread
        return RunFailed;
    }
    m_run = run;
    return RunStarted;
}

// A second stop goes out only when the target still reads Running after the first. The state is
// then set to Connected before the terminate is sent.
void DriverLibrary::stopAndTerminate() {
    DriverMessage stop(m_target);
    stop.setCode(STOP_TARGET);
    stop.putWordArg(0);
    send(stop);
    if (m_target->connectionState() == DriverTarget::Running) {
        send(stop);
    }
    m_target->setConnectionState(DriverTarget::Connected);

    DriverMessage terminate(m_target);
    terminate.setCode(TERMINATE_TARGET);
    send(terminate);
}

// Sends nothing in any of three cases: SetQmvFreqOnDebugStart is missing or reads hex 1, the
// connection is the simulator, or the Clock section has no PhaseLockedLoop. The word is 1 when
// qmvHintUpper reads a non-zero hex value.
void DriverLibrary::setDebugClock() {
    std::string text;
    if (!m_target->getString(text, "SetQmvFreqOnDebugStart") || hexValue(text) == 1) {
        return;
    }
    std::string connection;
    m_target->getString(connection, "connectionType", "Connection");
    if (equalsNoCase(connection, "Simulator")) {
        return;
    }
    std::string pll;
    if (!m_target->getString(pll, "PhaseLockedLoop", "Clock")) {
        return;
    }
    std::string frequency, hint;
    m_target->getString(frequency, "Frequency", "Clock");
    m_target->getString(hint, "qmvHintUpper");

    DriverMessage message(m_target);
    message.setCode(SET_QMV_CLOCK);
    message.putPointerArg(copyText(message, frequency));
    message.putWordArg(hexValue(hint) != 0 ? 1 : 0);
    send(message);
}

// Joins any run first, so the module is closed only after its driver and monitor threads have
// returned.
bool DriverLibrary::unload() {
    const bool pending = joinRun();
    m_module.close();
    return pending;
}

void DriverLibrary::shutdown() {
    // The machine is going: the end of a running command is no longer reported.
    if (m_run != nullptr) {
        m_run->detached = true;
        if (m_machine != nullptr) {
            m_machine->wakeWaiters();
        }
    }
    // A stop is sent only while the run has not finished; without it the join in `unload` could
    // wait for the command to end.
    if (runExecuting()) {
        // The driver thread returns only when its command ends.
        DriverMessage stop(m_target);
        stop.setCode(STOP_TARGET);
        stop.putWordArg(0);
        send(stop);
    }
    unload();
}

// The monitor owns the message from its first line. A message without a run or without its events
// is failed, and the run is marked finished so a waiter in `runThreaded` does not wait forever.
// The busy state TargetRunning is held from the request until after the report.
int driverMonitorThread(DriverMessage* message) {
    std::fputs("Internal Print Entry\n", stdout);
    if (message == nullptr) {
        return -1;
    }
    std::unique_ptr<DriverMessage> owned(message);
    CommandMessage* record = message->record();
    const std::shared_ptr<DriverRun> run = message->m_run;
    if (!run || !message->m_requestEvent || !message->m_doneEvent || !message->m_exitEvent) {
        message->fail();
        if (run) {
            run->finished.set();
        }
        return 0;
    }

    ki::SingletonHandle<BusyStateRegistry> registry;
    registry->enter(BusyStateName::TargetRunning);

    // The request event tells the driver side that the record is ready.
    message->m_requestEvent->set();
    // A driver thread that ends without signalling "done" (it refused the command) ends
    // the wait as well.
    const int woken = Event::waitAny({message->m_doneEvent.get(), message->m_driverEnded.get()},
                                     Event::kInfinite);
    // Any index but 0, among them 1 for a driver thread that ended first, marks the message
    // failed.
    if (woken != 0) {
        std::fputs("Internal print Exit with error\n", stdout);
        message->fail();
    }
    // The run is marked finished before teardown, so `runExecuting` and the wait in `runThreaded`
    // see its end as early as possible.
    run->finished.set();

    // Exit and request are set so that the driver thread can leave and be joined. The record's
    // handles are zeroed before the events are destroyed, so the record never holds the address of
    // a freed event.
    message->m_exitEvent->set();
    message->m_requestEvent->set();
    message->m_driverThread.join();
    record->requestEvent = 0;
    record->doneEvent = 0;
    record->exitEvent = 0;
    message->m_requestEvent.reset();
    message->m_doneEvent.reset();
    message->m_exitEvent.reset();

    // The report comes after teardown; `commandDone` ignores a run that the machine has already
    // detached.
    if (DriverHsm* machine = message->m_machine) {
        machine->commandDone(*run);
    }

    // The message is destroyed before the busy state is left.
    owned.reset();
    std::fputs("Internal print Exit Correctly\n", stdout);
    std::fflush(stdout);
    registry->leave(BusyStateName::TargetRunning);
    return 0;
}

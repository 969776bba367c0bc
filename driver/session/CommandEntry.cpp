/*
 * do_command is the entry for each command record. It refuses every record after a terminate until
 * INIT_TARGET, rewinds the argument cursor, logs the start, passes the gate, dispatches the code
 * through the command table and logs the end. The table holds installed handlers, which
 * set_command_handler swaps atomically, and consume-only rows that just read their arguments. When
 * the target is not running, the gate serialises commands on a mutex; while it runs, the gate
 * refuses some codes and never locks. report_failure is the shared failure path and, during an
 * upload, only records the code. driver_thread_entry runs commands on request/done/exit events and
 * holds the execution state at RUN during each one.
 */
#include "driver/session/CommandEntry.h"

#include "core/shared/Mutex.h"
#include "driver/session/CommandNames.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"
#include "platform/Event.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <string>

using vexa::platform::Event;

namespace {

// Rows whose action is nothing: the arguments are read ("w" and "d" in order) and no
// further action is taken.
struct ConsumeOnly {
    uint32_t code;
    const char* arguments;
};

constexpr ConsumeOnly kConsumeOnly[] = {
    {3, ""},      {4, "ddd"},  {5, ""},     {11, "d"}, {16, "d"},      {18, "dd"}, {25, ""},
    {26, "d"},    {30, ""},    {31, "w"},   {32, "w"}, {34, "d"},      {35, "d"},  {36, "d"},
    {37, "dwdw"}, {38, "d"},   {39, "d"},   {40, "d"}, {41, "dwdwww"}, {42, "d"},  {43, "d"},
    {44, "d"},    {58, ""},    {67, "d"},   {68, "d"}, {78, ""},       {82, "d"},  {83, "wddw"},
    {84, "dd"},   {350, "dd"}, {351, "dd"},
};

// A 'w' reads a word and any other letter reads a dword. For example, "dwdw" reads dword, word,
// dword, word, and "" reads nothing.
void readArguments(CommandMessage* m, const char* arguments) {
    for (const char* a = arguments; *a != '\0'; ++a) {
        if (*a == 'w') {
            get_word_arg(m);
        } else {
            get_dword_arg(m);
        }
    }
}

void transparentMode(CommandMessage*) {
    scrndrvr(SCREEN_ERROR_TEXT, "Monitor mode not supported");
}

// Reads a dword, a word, then the interrupt number. A number above 5 only prints a message, and no
// value is used further.
void defineInterrupt(CommandMessage* m) {
    get_dword_arg(m);
    get_word_arg(m);
    if (get_word_arg(m) > 5) {
        scrndrvr(SCREEN_ERROR_TEXT, "Interrupt must be in [0..5].");
    }
}

void getExeStatus(CommandMessage* m) {
    get_exe_status(get_pointer_arg_as<char>(m));
}

// dispatch tries the handler before consumeOnly, so a handler installed later on a consume-only
// code replaces it. The handler is atomic because set_command_handler may change it while another
// thread dispatches.
struct CommandRow {
    std::atomic<CommandHandler> handler{nullptr};
    const char* consumeOnly = nullptr;
};

std::array<CommandRow, kCommandCodeLimit>& commandTable() {
    static std::array<CommandRow, kCommandCodeLimit> rows;
    // Static initialisation fills the rows once, on the first call from any thread; consume-only
    // rows come first, then the three fixed handlers.
    static const bool filled = [] {
        for (const ConsumeOnly& row : kConsumeOnly) {
            rows[row.code].consumeOnly = row.arguments;
        }
        rows[2].handler = transparentMode;
        rows[33].handler = defineInterrupt;
        rows[GET_EXE_STATUS].handler = getExeStatus;
        return true;
    }();
    (void)filled;
    return rows;
}

// Codes refused while the target runs: upload, download, disassembly and every memory,
// register and program-counter access of the range.
bool refusedWhileRunning(uint32_t code) {
    // For example, 10 (UPLOAD_TARGET) and 51 (GET_CHAR_TARGET) are refused, while 65 and 150 pass.
    return code == 10 || code == 11 || code == 17 || (code >= 50 && code <= 64) ||
           (code >= 70 && code <= 82) || code == 90 || code == 91;
}

Mutex& commandMutex() {
    static Mutex mutex;
    return mutex;
}

// Set after a handled terminate; from then on do_command refuses every code except INIT_TARGET.
std::atomic<bool> g_sessionTerminated{false};
std::atomic<bool> g_uploadActive{false};
std::atomic<uint32_t> g_recordedCode{0};

// Logs only when logging is on, the code has a name and a transport is bound. Codes 352 and 353
// therefore never log. The end entry gets the "End of " prefix.
void writeLog(uint32_t code, bool end) {
    if (!is_driver_log_enabled() || code >= kCommandNameCount || !is_transport_bound()) {
        return;
    }
    const std::string text = (end ? std::string("End of ") : std::string()) + command_name(code);
    try {
        if (ice_command(ICE_LOG_TEXT, reinterpret_cast<intptr_t>(text.c_str())) != 0) {
            scrndrvr(SCREEN_ERROR_TEXT, "Unable to write log. Log file can not be opened.");
        }
    } catch (const KORVANE__::KErrorHandling&) {
        // The transport keeps no log file open: the command goes on without one.
    }
}

// True when the code had a row; unsupported codes answer with a message.
bool dispatch(CommandMessage* m, uint32_t code) {
    // Codes at or above the limit, and rows with neither a handler nor arguments, print the
    // unsupported message and return false.
    if (code < kCommandCodeLimit) {
        CommandRow& row = commandTable()[code];
        if (CommandHandler handler = row.handler.load()) {
            handler(m);
            return true;
        }
        if (row.consumeOnly != nullptr) {
            readArguments(m, row.consumeOnly);
            return true;
        }
    }
    scrndrvr(SCREEN_ERROR_TEXT, "Unsupported VUR command (%d)", static_cast<int>(code));
    return false;
}

} // namespace

// Setting the error flag makes every later argument read of this record yield 0.
void check_message_overflow(CommandMessage* m, std::size_t bytesPastEnd) {
    std::printf("Internal Error -- Message Buffer Overflow:  %lx bytes\n",
                static_cast<unsigned long>(bytesPastEnd));
    std::fflush(stdout);
    m->error = 1;
}

uint16_t get_word_arg(CommandMessage* m) {
    if (m->error != 0) {
        return 0;
    }
    if (const std::size_t past = commandOverflowBy(m, kWordArgSize)) {
        check_message_overflow(m, past);
        return 0;
    }
    return getWordArg(m);
}

uintptr_t get_dword_arg(CommandMessage* m) {
    if (m->error != 0) {
        return 0;
    }
    if (const std::size_t past = commandOverflowBy(m, kDwordArgSize)) {
        check_message_overflow(m, past);
        return 0;
    }
    return getDwordArg(m);
}

uintptr_t get_pointer_arg(CommandMessage* m) {
    return get_dword_arg(m);
}

CommandHandler set_command_handler(uint32_t code, CommandHandler handler) {
    if (code >= kCommandCodeLimit) {
        return nullptr;
    }
    return commandTable()[code].handler.exchange(handler);
}

// In RUN no lock is taken, so a code that is not refused runs unlocked.
GateResult lock_command(uint32_t code) {
    // A terminate is never blocked behind another command.
    if (code == TERMINATE_TARGET) {
        return GateResult::Passed;
    }
    if (get_exe_state() != RUN) {
        commandMutex().lock();
        return GateResult::PassedLocked;
    }
    return refusedWhileRunning(code) ? GateResult::Refused : GateResult::Passed;
}

// Unlocks only what lock_command locked, so the caller must hand back the GateResult it got.
void unlock_command(uint32_t, GateResult gate) {
    if (gate == GateResult::PassedLocked) {
        commandMutex().unlock();
    }
}

void report_failure(int severity, uint32_t code, const char* text) {
    std::string transportText;
    try {
        // The transport text is fetched only for severity 1 with a nonzero code outside an upload.
        // An exception while fetching leaves it empty.
        if (code != 0 && severity == 1 && !g_uploadActive.load()) {
            transportText = transport_error_text(code);
        }
    } catch (...) {
    }
    report_failure_with_text(severity, code, transportText, text);
}

void report_failure_with_text(int severity, uint32_t code, const std::string& transportText,
                              const char* text) {
    try {
        // During an upload the code is stored for any severity, and the last report wins, a code
        // of 0 included.
        if (g_uploadActive.load()) {
            g_recordedCode.store(code);
            return;
        }
        if (severity != 1) {
            return;
        }
        // Severity 1 with code 0 skips the message and the session close but still sends the
        // terminate notice.
        if (code != 0) {
            std::string message = transportText;
            set_session_state(0);
            if (!message.empty()) {
                message += "\r";
            }
            if (text != nullptr) {
                message += text;
            }
            scrndrvr(SCREEN_ERROR_TEXT, "%s", message.c_str());
        }
        send_terminate_notice();
    } catch (...) {
        // The failure path itself must not fail the caller.
    }
}

void set_upload_active(bool active) {
    g_uploadActive.store(active);
}

bool is_upload_active() {
    return g_uploadActive.load();
}

uint32_t recorded_failure_code() {
    return g_recordedCode.load();
}

void set_recorded_failure_code(uint32_t code) {
    g_recordedCode.store(code);
}

bool is_session_terminated() {
    return g_sessionTerminated.load();
}

void do_command(CommandMessage* m) {
    if (m == nullptr) {
        return;
    }
    const uint32_t code = m->code;
    // An INIT_TARGET runs even after a terminate, and the store below clears the flag.
    if (g_sessionTerminated.load() && code != INIT_TARGET) {
        m->error = 1;
        return;
    }
    g_sessionTerminated.store(false);
    // The cursor is rewound before the gate and dispatch, so handlers start at the first argument.
    resetCommandCursor(m);

    writeLog(code, false);
    const GateResult gate = lock_command(code);
    if (gate == GateResult::Refused) {
        // The command did not run: a caller that waits for its outcome (a register write
        // with a status) must not take it as made.
        m->error = 1;
        return;
    }
    try {
        const bool handled = dispatch(m, code);
        if (code == TERMINATE_TARGET && handled) {
            g_sessionTerminated.store(true);
        }
    } catch (const KORVANE__::KErrorHandling& e) {
        // Handlers catch their own transport failures; one that slipped through takes the
        // same path.
        report_failure(1, e.errorCode(), (std::string(command_name(code)) + " failed.\r").c_str());
    } catch (...) {
        // No exception leaves the library.
    }
    // The end entry and the unlock also follow an exception caught above.
    writeLog(code, true);
    unlock_command(code, gate);
}

int driver_thread_entry(CommandMessage* m) {
    // All three events are required, and the thread returns -1 without them.
    if (m == nullptr || m->requestEvent == 0 || m->doneEvent == 0 || m->exitEvent == 0) {
        return -1;
    }
    auto* request = reinterpret_cast<Event*>(m->requestEvent);
    auto* done = reinterpret_cast<Event*>(m->doneEvent);
    auto* exit = reinterpret_cast<Event*>(m->exitEvent);
    std::atomic<int>& state = target_session().executionState;
    for (;;) {
        // A failed wait sets the error flag and ends the thread.
        if (!request->wait(Event::kInfinite)) {
            m->error = 1;
            return 0;
        }
        // Exit is checked after each request, so stopping the thread needs exit set and then a
        // request.
        if (exit->wait(0)) {
            return 0;
        }
        int current = state.load();
        bool started = false;
        // Claims RUN only if the state is not already RUN. compare_exchange_weak may fail
        // spuriously and reloads current, so the loop retries; it ends with started false once
        // another thread holds RUN.
        while (current != RUN && !(started = state.compare_exchange_weak(current, RUN))) {
        }
        if (!started) {
            scrndrvr(SCREEN_ERROR_TEXT, "Processor is already executing");
            m->error = 1;
            // The program waits for the done event of every run it starts.
            done->set();
            return 0;
        }
        do_command(m);
        int running = RUN;
        // If the state is still RUN it becomes STOP. If something changed it during the command,
        // exit is set as well, and the thread ends at the next request.
        if (state.compare_exchange_strong(running, STOP)) {
            done->set();
        } else {
            exit->set();
            done->set();
        }
    }
}

// Touching the statics here builds the mutex and table at load rather than on the first command.
void prepare_command_entry() {
    g_sessionTerminated.store(false);
    commandMutex();
    commandTable();
}

#include "driver/session/CommandEntry.h"

#include "core/shared/Mutex.h"
#include "driver/commands/DriverCommands.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/loaders/Disassembly.h"
#include "driver/loaders/Ieee695.h"
#include "driver/session/TargetEvents.h"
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

struct NamedCode {
    uint32_t code;
    const char* name;
};

constexpr NamedCode kNamedCodes[] = {
    {0, "INIT_TARGET"},
    {1, "RESET_TARGET"},
    {2, "TRANSPARENT_MODE"},
    {3, "RESET_PORT"},
    {4, "CALL_TARGET"},
    {5, "HANGUP_TARGET"},
    {6, "TERMINATE_TARGET"},
    {7, "MONITOR_STATUS_TARGET"},
    {10, "UPLOAD_TARGET"},
    {11, "DOWNLOAD_TARGET"},
    {12, "STEPOVER_TARGET"},
    {13, "STEPINTO_TARGET"},
    {14, "RESUME_TARGET"},
    {15, "RESUME_AT_TARGET"},
    {16, "GET_CALLS_TARGET"},
    {17, "DISASSEMBLE_TARGET"},
    {18, "ASSEMBLE_TARGET"},
    {19, "SET_BP_TARGET"},
    {20, "CANCEL_BP_TARGET"},
    {21, "ADDR_TO_STR_TARGET"},
    {22, "STR_TO_ADDR_TARGET"},
    {23, "ADD_ADDR_TARGET"},
    {24, "SUB_ADDR_TARGET"},
    {25, "START_PROFILE_TARGET"},
    {26, "STOP_PROFILE_TARGET"},
    {27, "INTERRUPT_FILE_TARGET"},
    {28, "INPUT_FILE_TARGET"},
    {29, "OUTPUT_FILE_TARGET"},
    {30, "INIT_PROFILE_TARGET"},
    {31, "DISABLE_HISTORY_TARGET"},
    {32, "ENABLE_HISTORY_TARGET"},
    {33, "DEFINE_INTERRUPT_TARGET"},
    {34, "ENABLE_INTERRUPT_TARGET"},
    {35, "DISABLE_INTERRUPT_TARGET"},
    {36, "DELETE_INTERRUPT_TARGET"},
    {37, "DEFINE_INPUT_TARGET"},
    {38, "ENABLE_INPUT_TARGET"},
    {39, "DISABLE_INPUT_TARGET"},
    {40, "DELETE_INPUT_TARGET"},
    {41, "DEFINE_OUTPUT_TARGET"},
    {42, "ENABLE_OUTPUT_TARGET"},
    {43, "DISABLE_OUTPUT_TARGET"},
    {44, "DELETE_OUTPUT_TARGET"},
    {45, "DELETE_HISTORY_TARGET"},
    {50, "GET_TARGET_PC"},
    {51, "GET_CHAR_TARGET"},
    {52, "GET_SHORT_TARGET"},
    {53, "GET_INT_TARGET"},
    {54, "GET_LONG_TARGET"},
    {55, "GET_FLOAT_TARGET"},
    {56, "GET_DOUBLE_TARGET"},
    {57, "GET_POINTER_TARGET"},
    {58, "GET_BLOCK_TARGET"},
    {59, "GET_REGISTER_TARGET"},
    {60, "GET_REGFILE_TARGET"},
    {61, "GET_TARGET_FP"},
    {62, "GET_NEARPOINTER_TARGET"},
    {63, "GET_FARPOINTER_TARGET"},
    {64, "GET_CYCLES_TARGET"},
    {65, "GET_FIRST_HISTORY_TARGET"},
    {66, "GET_NEXT_HISTORY_TARGET"},
    {67, "GET_FIRST_PROFILE_TARGET"},
    {68, "GET_NEXT_PROFILE_TARGET"},
    {69, "GET_BIT_TARGET"},
    {70, "SET_TARGET_PC"},
    {71, "SET_CHAR_TARGET"},
    {72, "SET_SHORT_TARGET"},
    {73, "SET_INT_TARGET"},
    {74, "SET_LONG_TARGET"},
    {75, "SET_FLOAT_TARGET"},
    {76, "SET_DOUBLE_TARGET"},
    {77, "SET_POINTER_TARGET"},
    {78, "SET_BLOCK_TARGET"},
    {79, "SET_REGISTER_TARGET"},
    {80, "SET_NEARPOINTER_TARGET"},
    {81, "SET_FARPOINTER_TARGET"},
    {82, "SET_CYCLES_TARGET"},
    {83, "SET_HISTORY_TARGET"},
    {84, "SET_REGION_TARGET"},
    {85, "PASS_THRU"},
    {86, "SET_BIT_TARGET"},
    {90, "GET_CONSTPOINTER_TARGET"},
    {91, "SET_CONSTPOINTER_TARGET"},
    {92, "DEFINE_INTERRUPT_KEY_TARGET"},
    {93, "DELETE_INTERRUPT_KEY_TARGET"},
    {94, "DEFINE_INPUT_KEY_TARGET"},
    {95, "DELETE_INPUT_KEY_TARGET"},
    {96, "CANCEL_BP_WHEN_TARGET"},
    {97, "SET_BP_WHEN_TARGET"},
    {98, "STEPOUT_TARGET"},
    {101, "DEFINE_SAB_TARGET"},
    {102, "DEFINE_BANK_TARGET"},
    {103, "DEFINE_PAGE_TARGET"},
    {104, "DEFINE_OVERLAY"},
    {105, "INIT_OVERLAY"},
    {106, "CLEAR_OVERLAY"},
    {107, "LIST_OVERLAY"},
    {108, "SEARCH_HIST_MARK"},
    {109, "SEARCH_HIST_FIELD"},
    {110, "DEFINE_EVENT_TRIGGER"},
    {111, "RESET_HIST"},
    {112, "RESET_POD"},
    {113, "RESET_TARGET_BOARD"},
    {114, "REBOOT_EMULATOR"},
    {115, "DIAG_RAM1"},
    {116, "DIAG_RAM2"},
    {117, "DIAG_READ"},
    {118, "DIAG_WRITE"},
    {119, "DIAG_WRITE_ALT"},
    {120, "DIAG_WRITE_PAT"},
    {121, "DIAG_WRITE_READ"},
    {122, "DIAG_READ_RANGE"},
    {123, "DIAG_WRITE_INC"},
    {133, "DIAG_RESET"},
    {134, "DIAG_ABORT"},
    {135, "DIAG_CONTINUE"},
    {136, "CLEAR_BANKING"},
    {137, "CLEAR_BANK"},
    {138, "CLEAR_OVERLAYS"},
    {139, "LIST_BUS"},
    {140, "XLATE_ADDR"},
    {141, "COPY_MEMORY"},
    {142, "FILL_MEMORY"},
    {143, "COMPARE_MEMORY"},
    {144, "SEARCH_MEMORY"},
    {145, "DIAG_STATUS"},
    {146, "LIST_BANKS_TARGET"},
    {147, "GET_HWCONFIG"},
    {148, "STOP_TARGET"},
    {149, "ATTENTION_TARGET"},
    {150, "GET_EXE_STATUS"},
    {151, "CLEAR_EVENT_TRIGGER"},
    {152, "CLEAR_EVENT_TRIGGERS"},
    {153, "ENABLE_EVENT_TRIGGERS"},
    {154, "DISABLE_EVENT_TRIGGERS"},
    {157, "SEARCH_HISTORY_TARGET"},
    {158, "GET_TRACE_STATUS"},
    {159, "SEND_BANK_INFO_TARGET"},
    {160, "CREATE_IMAGE_TARGET"},
    {161, "VERIFY_IMAGE_TARGET"},
    {162, "LOAD_CONFIG_TARGET"},
    {163, "SAVE_CONFIG_TARGET"},
    {164, "SHOW_CONFIG_TARGET"},
    {165, "SET_CONFIG_TARGET"},
    {166, "GET_HUGEPOINTER_TARGET"},
    {167, "SET_HUGEPOINTER_TARGET"},
    {168, "DEFINE_OPCODE_TARGET"},
    {169, "GET_MAU_TARGET"},
    {170, "SET_MAU_TARGET"},
    {171, "OTP_SETDEVICE_TARGET"},
    {172, "OTP_GETDEVICECONFIG_TARGET"},
    {173, "OTP_GETCONFIG_TARGET"},
    {174, "OTP_SETCONFIG_TARGET"},
    {175, "OTP_CHECKSUM_TARGET"},
    {176, "OTP_BLANKCHECK_TARGET"},
    {177, "OTP_COPY_TARGET"},
    {178, "OTP_VERIFY_TARGET"},
    {179, "OTP_PROGRAM_TARGET"},
    {180, "OTP_SETSERIALNUMBER_TARGET"},
    {181, "OTP_TOGGLEROMPROTECT_TARGET"},
    {182, "OTP_TOGGLEHIGHLOW_TARGET"},
    {183, "OTP_END_TARGET"},
    {190, "QMVGET_TARGET"},
    {191, "QMVPUT_TARGET"},
    {200, "SET_EVENT_TARGET"},
    {201, "GET_TRACESTATUS_TARGET"},
    {202, "CONFIGURE_TRACE_TARGET"},
    {203, "RESET_TRACEBUFFER_TARGET"},
    {204, "GET_TRACEWRITEPTR_TARGET"},
    {205, "GET_TRACEFRAMES_TARGET"},
    {206, "ENABLE_TRACE_TARGET"},
    {207, "DISABLE_TRACE_TARGET"},
    {208, "RESET_TRACESYSTEM_TARGET"},
    {300, "SET_FLASH_INT_TARGET"},
    {301, "SET_FLASH_EXT_TARGET"},
    {303, "SET_FLASH_INT_ERASE_TARGET"},
    {350, "GET_TARGET_VERSION"},
    {351, "GET_EMULATOR_VERSION"},
};

// Indexed by code, so the log finds a name without searching.
const std::array<const char*, kCommandNameCount>& commandNames() {
    static const std::array<const char*, kCommandNameCount> names = [] {
        std::array<const char*, kCommandNameCount> table;
        table.fill("");
        for (const NamedCode& entry : kNamedCodes) {
            table[entry.code] = entry.name;
        }
        return table;
    }();
    return names;
}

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

struct CommandRow {
    std::atomic<CommandHandler> handler{nullptr};
    const char* consumeOnly = nullptr;
};

std::array<CommandRow, kCommandCodeLimit>& commandTable() {
    static std::array<CommandRow, kCommandCodeLimit> rows;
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
    return code == 10 || code == 11 || code == 17 || (code >= 50 && code <= 64) ||
           (code >= 70 && code <= 82) || code == 90 || code == 91;
}

Mutex& commandMutex() {
    static Mutex mutex;
    return mutex;
}

std::atomic<bool> g_sessionTerminated{false};
std::atomic<bool> g_uploadActive{false};
std::atomic<uint32_t> g_recordedCode{0};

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

const char* command_name(uint32_t code) {
    return code < kCommandNameCount ? commandNames()[code] : "";
}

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

void unlock_command(uint32_t, GateResult gate) {
    if (gate == GateResult::PassedLocked) {
        commandMutex().unlock();
    }
}

void report_failure(int severity, uint32_t code, const char* text) {
    std::string transportText;
    try {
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
        if (g_uploadActive.load()) {
            g_recordedCode.store(code);
            return;
        }
        if (severity != 1) {
            return;
        }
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
    if (g_sessionTerminated.load() && code != INIT_TARGET) {
        m->error = 1;
        return;
    }
    g_sessionTerminated.store(false);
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
    writeLog(code, true);
    unlock_command(code, gate);
}

int driver_thread_entry(CommandMessage* m) {
    if (m == nullptr || m->requestEvent == 0 || m->doneEvent == 0 || m->exitEvent == 0) {
        return -1;
    }
    auto* request = reinterpret_cast<Event*>(m->requestEvent);
    auto* done = reinterpret_cast<Event*>(m->doneEvent);
    auto* exit = reinterpret_cast<Event*>(m->exitEvent);
    std::atomic<int>& state = target_session().executionState;
    for (;;) {
        if (!request->wait(Event::kInfinite)) {
            m->error = 1;
            return 0;
        }
        if (exit->wait(0)) {
            return 0;
        }
        int current = state.load();
        bool started = false;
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
        if (state.compare_exchange_strong(running, STOP)) {
            done->set();
        } else {
            exit->set();
            done->set();
        }
    }
}

void driver_library_attach() {
    g_sessionTerminated.store(false);
    commandMutex();
    commandTable();
    commandNames();
    target_session();
    install_driver_commands();
}

void driver_library_detach() {
    // Nothing the library started may outlive it.
    wait_worker_job();
    finish_worker_job();
    free_omf695_symbols();
    unload_disassembler();
    unload_transport_library();
    close_session_events();
    // Runs no modal loop: the system's library lock is held here, and any thread that loads
    // or unloads a library would wait for the user.
    hand_over_event_boxes(detach_qt_dialogs());
}

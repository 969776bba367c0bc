/*
 * Connects to the debug target and opens the session, then builds the texts that describe the
 * target and its link. init_target runs the whole start: it parses the arguments, loads the
 * register table and the transport, and runs the worker job in a loop that can be retried. It then
 * handles a read-protected flash and prints the banner and the target line. The job's attempts and
 * init_target talk through target_session(): sessionState is 0 when the connect failed, 1 when
 * connected, and -1 when connected but initialisation failed, with the code in initResult. Each
 * failed start after the transport load ends through terminate_session, which undoes the loads in
 * order.
 */
#include "driver/entry/TargetInit.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/commands/Breakpoints.h"
#include "driver/commands/Memory.h"
#include "driver/commands/Registers.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/loaders/Disassembly.h"
#include "driver/loaders/Ieee695.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetArguments.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The comma-separated properties of an on-chip-debugger revision in driver.ini; empty
// when the revision has no entry.
std::vector<std::string> revisionItems(uint16_t revision) {
    char key[8];
    // The key is the revision as four lower-case hex digits, so revision 0x1A2 is looked up as
    // "01a2".
    std::snprintf(key, sizeof key, "%04x", revision);
    const std::string value = read_driver_ini(kSectionRevision, key);
    std::vector<std::string> items;
    if (!value.empty()) {
        split_trimmed(value, ',', items);
    }
    return items;
}

std::string sprintfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string sprintfText(const char* format, ...) {
    // Longer results are cut at 1023 characters; vsnprintf always ends the text inside the buffer.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The transport fills both buffers and need not terminate them, so the last byte is forced to NUL
// before anything reads them as strings, including on failure.
void terminateTexts(TargetSession& s) {
    s.firmwareVersion[sizeof s.firmwareVersion - 1] = '\0';
    s.cableVersion[sizeof s.cableVersion - 1] = '\0';
}

} // namespace

int halt_break_supported(uint16_t revision) {
    const std::vector<std::string> items = revisionItems(revision);
    // The flag is the third property, read as a decimal number: "x,y,1" gives 1, while "x,y" or
    // "x,y,0" gives 0.
    if (items.size() < 3) {
        return 0;
    }
    return std::strtol(items[2].c_str(), nullptr, 10) != 0 ? 1 : 0;
}

std::string cpu_identity_text(uint16_t revision) {
    const std::vector<std::string> items = revisionItems(revision);
    // A revision with no driver.ini entry gives an empty identity, even though the CPU name is
    // known.
    if (items.empty()) {
        return std::string();
    }
    const TargetSession& s = target_session();
    std::string text = s.cpuName;
    // The revision suffix is the entry's first property, and it is added only when the session has
    // no trace.
    if (s.hasTrace == 0) {
        text += " Rev " + items[0];
    }
    return text;
}

std::string link_text_plain() {
    const TargetSession& s = target_session();
    std::string text;
    if (s.cableVersion[0] != '\0') {
        text = s.iceName + ", " + s.cableVersion;
    }
    if (s.firmwareVersion[0] != '\0') {
        // When there is no cable version the text starts with "\r"; target_line trims that away.
        text += sprintfText("\rFirmware %s", s.firmwareVersion);
    }
    return text;
}

std::string link_text_cable() {
    const TargetSession& s = target_session();
    // Every branch below puts a "\r" in front of this base text; target_line strips the leading
    // one and turns the rest into ", ".
    std::string text =
        "Target=" + s.iceName + sprintfText("\rOn Chip Debugger(OCD) Revision 0x%X", s.ocdRevision);
    const uint8_t kind = s.connection.kind();
    if (kind == ConnectionRecord::Serial) {
        char linkName[kIceLinkNameSize] = "";
        ice_command(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(linkName));
        // The transport may fill the whole buffer, so the last byte is forced to NUL. An empty
        // name keeps the base text without a leading "\r".
        linkName[kIceLinkNameSize - 1] = '\0';
        if (linkName[0] != '\0') {
            text = sprintfText("\r%s, Ruzivurozu Version %s", text.c_str(), linkName);
        }
    } else if (kind == ConnectionRecord::Usb) {
        text = sprintfText("\r%s, USB Ruzivurozu Ver. %s, Firmware Ver. %s", text.c_str(),
                           s.cableVersion, s.firmwareVersion);
    }
    return text;
}

std::string target_line() {
    const TargetSession& s = target_session();
    const uint8_t kind = s.connection.kind();
    std::string link = (kind == ConnectionRecord::Serial || kind == ConnectionRecord::Usb)
                           ? link_text_cable()
                           : link_text_plain();
    if (kind == ConnectionRecord::Usb) {
        link = sprintfText("%s, SN# %s", link.c_str(), s.connection.text().c_str());
    }
    // For example, "\rTarget=A\rOn Chip…\r, USB …" becomes "Target=A, On Chip…, , USB …".
    trimLeft(link, "\r");
    replaceAll(link, "\r", ", ");

    double oscillator = 0.0;
    // An oscillator value of 0 leaves its text out of the line; the clock text is left out the
    // same way when systemClock is 0.
    ice_command(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&oscillator));
    const std::string oscillatorText =
        oscillator != 0.0 ? sprintfText("Internal Oscillator =  %.0f Hz, ", oscillator) : "";
    const std::string clockText = s.parameters.systemClock != 0
                                      ? sprintfText("Project>Debugger>Setup>Clock = %d Hz",
                                                    static_cast<int>(s.parameters.systemClock))
                                      : "";
    std::string portText;
    switch (kind) {
    case ConnectionRecord::Serial:
        portText = sprintfText(
            "Port=COM%d, Baudrate=%ld", s.connection.bytes[ConnectionRecord::kComOffset],
            static_cast<long>(s.connection.word32(ConnectionRecord::kBaudOffset)));
        break;
    case ConnectionRecord::Parallel:
        portText = sprintfText("Port=LPT%d", s.connection.bytes[ConnectionRecord::kLptOffset]);
        break;
    case ConnectionRecord::Tcpip:
        portText =
            sprintfText("IP Address =%s, TCP Port=%i", s.connection.text().c_str(),
                        static_cast<int>(s.connection.word32(ConnectionRecord::kTcpPortOffset)));
        break;
    case ConnectionRecord::Usb:
        // A USB link already carries its serial number in the link text, so the port line stays
        // blank.
        portText = " \r";
        break;
    default:
        break;
    }
    // The result has three lines separated by '\r': the CPU and link, then the oscillator and
    // clock, then the port.
    return "CPU " + cpu_identity_text(s.ocdRevision) + ", " + link + "\r" + oscillatorText +
           clockText + "\r" + portText;
}

uint32_t identify_target() {
    TargetSession& s = target_session();
    // The ini value is passed straight to ICE_INIT_TARGET as its last argument; it is 0 when the
    // key is absent.
    const int hideOptBitsError = read_driver_ini_int(kSectionVur, kKeyHideOptBitsError, 0);
    try {
        // The revision is both input and output. The session's current value goes in, and the
        // value the transport reports replaces it only on success.
        uint16_t revision = s.ocdRevision;
        ice_command(ICE_INIT_TARGET, reinterpret_cast<intptr_t>(&s.parameters),
                    reinterpret_cast<intptr_t>(&revision),
                    reinterpret_cast<intptr_t>(s.firmwareVersion),
                    reinterpret_cast<intptr_t>(s.cableVersion), hideOptBitsError);
        s.ocdRevision = revision;
        terminateTexts(s);
        // The flag comes from the new revision's driver.ini entry, so a revision without an entry
        // never supports halt-break.
        s.haltBreakSupported = halt_break_supported(s.ocdRevision);
        return 0;
    } catch (const KORVANE__::KErrorHandling& e) {
        terminateTexts(s);
        return e.errorCode();
    } catch (...) {
        terminateTexts(s);
        // 0xFFFFFFFF stands for a failure that carries no error code, so it can be told apart from
        // 0 (success) and from a transport code.
        return 0xFFFFFFFFu;
    }
}

namespace {

// One attempt: ICE_CONNECT, then the target's initialisation.
void connectAndIdentify(WorkerJob& job) {
    TargetSession& s = target_session();
    // The state starts at 0 so that a throw or a nonzero result from ICE_CONNECT leaves the
    // session marked as not connected.
    s.sessionState = 0;
    try {
        s.initResult = static_cast<uint32_t>(
            ice_command(ICE_CONNECT, reinterpret_cast<intptr_t>(s.connection.bytes),
                        reinterpret_cast<intptr_t>(s.firmwareFile.c_str())));
    } catch (const KORVANE__::KErrorHandling& e) {
        s.initResult = e.errorCode();
        s.sessionState = 0;
        return;
    }
    if (s.initResult != 0) {
        return;
    }
    s.sessionState = 1;
    if (job.dialog != nullptr) {
        job.dialog->setText("Process Target Initialization...");
    }
    s.initResult = identify_target();
    if (s.initResult != 0) {
        // -1 means the link is up but the target did not initialise; init_target ends the session
        // with a report instead of offering a retry.
        s.sessionState = -1;
    }
}

} // namespace

void init_target_job(WorkerJob& job) {
    // Every connection starts by bringing the chip's debug interface back to a known state
    // (the transport resynchronises the link as it connects). A chip that a failed command
    // left in the middle of one is reached by the second attempt; only then does the
    // connection count as failed.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        connectAndIdentify(job);
        // After the last failed attempt, initResult and sessionState keep the values that attempt
        // set, and init_target decides from those.
        if (target_session().initResult == 0 ||
            (job.dialog != nullptr && job.dialog->isCancelled())) {
            return;
        }
    }
}

bool handle_read_protection() {
    TargetSession& s = target_session();
    try {
        // A parallel-port link mass-erases without asking and always continues the session.
        if (s.connection.kind() == ConnectionRecord::Parallel) {
            ice_command(ICE_MASS_ERASE_AND_RESET);
            return true;
        }
        BoxRequest question;
        question.text = "On-chip Debugger is disabled because Flash Read Protect is enabled.\nTo "
                        "enable on-chip debugger, the flash should be mass-erased\n";
        // Revision 0 also needs a power cycle after the erase, so the question warns of it here
        // and the session ends below.
        if (s.ocdRevision == 0) {
            question.text += "and the target power must be recycled.\n";
        }
        question.text += "Do you still want to mass-erase the flash?";
        question.caption = read_banner();
        question.buttons = BoxButtons::OkCancel;
        question.taskModal = true;
        if (dialog_backend().showBox(question) != BoxAnswer::Ok) {
            show_message_box(read_banner(),
                             "Debugger will be terminated because Flash Read Protect is enabled.");
            return false;
        }
        ice_command(ICE_MASS_ERASE_AND_RESET);
        // The code image is refilled after the erase so that it matches the now-empty flash.
        fill_code_image();
        if (s.ocdRevision == 0) {
            show_message_box(read_banner(),
                             "The flash is completely erased. Debugger will be terminated. Please "
                             "make sure\n to recycle the target power before restarting the "
                             "debugger");
            return false;
        }
        return true;
    } catch (...) {
        // Any failure during the erase or the dialogs ends the session, just as a refusal does.
        return false;
    }
}

void terminate_session() {
    // Abort is signalled before the disconnect and the unloads, so waiters on session events are
    // released first.
    set_session_event(SessionEvent::Abort);
    // ICE_DISCONNECT needs a bound transport; termination also runs when loading the transport
    // failed.
    if (is_transport_bound()) {
        try {
            ice_command(ICE_DISCONNECT);
        } catch (const KORVANE__::KErrorHandling&) {
            // The cable may already be gone; the session ends all the same.
        }
    }
    scrndrvr(SCREEN_STATUS_TEXT, "Terminating Target...\r");
    set_session_state(0);
    // The symbols and the disassembler go before the transport, in the same order as the library's
    // detach.
    free_omf695_symbols();
    unload_disassembler();
    unload_transport_library();
    close_session_events();
}

void reset_session_state() {
    reset_session();
    set_register_image_stale(false);
    clear_breakpoint_table();
}

void init_target(uint16_t* status, char* arguments) {
    reset_session_state();
    // The status is cleared first, so every early return and every caught exception reports "not
    // connected".
    if (status != nullptr) {
        *status = 0;
    }
    TargetSession& s = target_session();
    try {
        NotifyDlg dialog("Initializing Driver...", read_banner());
        dialog.setText("Processing Target Arguments");
        // A parse failure or a cancel returns before the transport loads, so there is nothing to
        // terminate yet.
        if (parse_target_arguments(arguments) == 0 || dialog.isCancelled()) {
            return;
        }
        if (load_register_table(s.cpuName) == 0) {
            scrndrvr(SCREEN_ERROR_TEXT, "Failed to initialize register table.");
            return;
        }
        if (!load_transport_library(s.transportLibrary)) {
            return;
        }
        if (s.driverLog != 0) {
            try {
                ice_command(ICE_SET_LOGGING, 1);
                ice_command(ICE_LOG_TEXT, reinterpret_cast<intptr_t>("INIT_TARGET"));
            } catch (const KORVANE__::KErrorHandling&) {
                // A log that cannot be written (no writable logs folder) costs the log only.
            }
        }
        for (;;) {
            // A true result from the worker run ends the session at once, without a report.
            if (run_worker_job(JOB_INIT_TARGET, dialog)) {
                terminate_session();
                return;
            }
            if (s.sessionState == -1) {
                const uint32_t code = s.initResult;
                // The text of the code comes from the transport, which the termination unloads.
                const std::string reason = transport_error_text(code);
                terminate_session();
                report_failure_with_text(
                    1, code, reason,
                    (std::string("init_target failed.\r") + kPowerCycleHint + "\r").c_str());
                return;
            }
            if (s.initResult == 0) {
                break;
            }
            // Only a failed connect, with sessionState 0, reaches this point; a retry runs the
            // whole job again, with kConnectAttempts more attempts.
            const std::string question =
                std::string("Connection Failed.\n\nCheck power and Communication connections\n") +
                kPowerCycleHint;
            if (!confirm_retry(question.c_str(), nullptr, read_banner())) {
                terminate_session();
                return;
            }
        }
        uint32_t protectedFlag = 0;
        ice_command(ICE_IS_READ_PROTECTED, reinterpret_cast<intptr_t>(&protectedFlag));
        s.readProtected = protectedFlag != 0 ? 1 : 0;
        // On a refused or failed unlock the session is not terminated here; send_terminate_notice
        // is sent instead and the status stays 0.
        if (s.readProtected != 0) {
            if (!handle_read_protection()) {
                send_terminate_notice();
                return;
            }
            s.readProtected = 0;
        }
        // Flash mode is turned on and old breakpoints are cleared before the code image is filled,
        // so the first image comes from the target as it is now.
        ice_command(ICE_SET_FLASH_MODE, 1);
        ice_command(ICE_CLEAR_ALL_BREAKPOINTS);
        fill_code_image();
        // The progress dialog is closed before the status texts are written.
        dialog.close();

        const std::string banner = read_banner();
        const std::string line = target_line();
        scrndrvr(SCREEN_STATUS_TEXT, "%s, Version %s\r", banner.c_str(), read_version().c_str());
        scrndrvr(SCREEN_STATUS_TEXT, "Copyright (c) %d. All rights reserved.\r", read_year());
        scrndrvr(SCREEN_STATUS_TEXT, "%s", line.c_str());
        // The session events are created only on full success, and terminate_session closes them.
        create_session_events();
        // Only a session that is open in every respect is reported as connected.
        if (status != nullptr) {
            *status = 1;
        }
    } catch (const KORVANE__::KErrorHandling& e) {
        // A driver error that escapes the steps above is reported as an init failure, while any
        // other exception is swallowed; in both cases the status stays 0.
        report_failure(1, e.errorCode(), "init_target failed.\r");
    } catch (...) {
    }
}

#pragma once

#include "core/shared/TargetRecords.h"
#include "platform/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class NotifyDlg;

enum ExecutionState : int { STOP = 0, RUN = 1, STEP = 2 };

// Everything the library knows about the one target between INIT_TARGET and
// TERMINATE_TARGET. Commands are serialised by the command gate; the words that other
// threads read (a run on the command thread, the worker, the transport's event callbacks)
// are atomic.
struct TargetSession {
    ConnectionRecord connection;
    std::string firmwareFile;
    std::string iceName;
    std::string cpuName;
    std::string transportLibrary;
    std::string commType;
    std::string transportKey; // kept beside the record, not reset with it
    int largeModel;
    int hasTrace;
    TargetParameters parameters;
    int debugMode;
    int haltBreakSupported;
    int hideOptionBitsWarning;

    // Written by ICE_INIT_TARGET and kept across sessions.
    uint16_t ocdRevision;
    char firmwareVersion[256];
    char cableVersion[512];

    std::atomic<int> sessionState; // 0 closed, 1 open, -1 target initialisation failed
    std::atomic<uint32_t> initResult;
    int readProtected;
    std::atomic<int> driverLog;
    std::atomic<int> executionState;
    std::atomic<uint8_t> suspended;
    std::atomic<uint32_t> lastBreak;
};

TargetSession& target_session();

// Forgets the previous target's record. The register image and the breakpoint table belong
// to the commands and are not touched here: reset_session_state (entry/TargetInit.h), the
// reset that opens a session, clears them right after this.
void reset_session();

int get_session_state();
void set_session_state(int state);
bool is_driver_log_enabled();
bool is_large_model();
int get_debug_mode();
int get_hide_option_bits_warning();
bool is_read_protected();

ExecutionState get_exe_state();
void set_exe_state(ExecutionState state);
const char* exe_state_text(int state);
void get_exe_status(char* buffer);
// With `report`, a running target also sends "Processor is running".
bool is_running(bool report);
bool is_not_running();
void sleep_ms(uint32_t milliseconds);

// The three manual-reset events that end a wait for the running target. They exist from
// the end of a successful initialisation to termination; callers hold a reference, so a
// waiting run keeps its event even while termination closes them.
enum class SessionEvent { Abort, Suspend, Stop };
void create_session_events();
void close_session_events();
std::shared_ptr<vexa::platform::Event> session_event(SessionEvent which);
// Does nothing when the event does not exist.
void set_session_event(SessionEvent which);

// Jobs that run on the worker thread while the caller keeps the progress dialog alive.
enum WorkerJobKind : int {
    JOB_INIT_TARGET = 0,
    JOB_LOAD_IEEE695 = 1,
    JOB_LOAD_SRECORD = 2,
    JOB_LOAD_INTEL_HEX = 3,
};

struct WorkerJob {
    int kind;
    NotifyDlg* dialog;
    // Set when the job ended because memory ran out.
    bool outOfMemory = false;
};

// The routine of one job kind; null runs nothing.
using WorkerJobFn = void (*)(WorkerJob& job);
void set_worker_job(WorkerJobKind kind, WorkerJobFn fn);

void start_worker_job(WorkerJob* job);
void worker_thread(WorkerJob* job);
void wait_worker_job();
void finish_worker_job();

// The pattern of every job: start it, keep the dialog alive until it ends or the user
// cancels, send ICE_ABORT after a Cancel (its own failure ignored), then wait for the
// worker and finish it. True when the user cancelled.
bool run_worker_job(WorkerJobKind kind, NotifyDlg& dialog, bool* outOfMemory = nullptr);

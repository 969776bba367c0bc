/*
 * Holds the single target session record and the process-wide state around it: getters and setters
 * over its words, three shared event slots under one mutex, and one worker thread with a routine
 * table indexed by job kind. A job runs through run_worker_job. start_worker_job joins any earlier
 * thread, makes a fresh done event and spawns worker_thread, which runs the routine for the kind,
 * marks the dialog done and sets done. The caller waits on the dialog, may send ICE_ABORT, then
 * waits on done and joins. Events are handed out as shared pointers, so a holder keeps its event
 * after close_session_events empties the slots.
 */
#include "driver/session/TargetSession.h"

#include "core/shared/KErrorHandling.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

using vexa::platform::Event;

namespace {

// The mutex guards only the three pointers; setting or waiting happens on a copy taken under it.
struct SessionEvents {
    std::mutex mutex;
    std::shared_ptr<Event> abort;
    std::shared_ptr<Event> suspend;
    std::shared_ptr<Event> stop;

    // Any value other than Abort or Suspend lands in the stop slot.
    std::shared_ptr<Event>& slot(SessionEvent which) {
        switch (which) {
        case SessionEvent::Abort:
            return abort;
        case SessionEvent::Suspend:
            return suspend;
        case SessionEvent::Stop:
        default:
            return stop;
        }
    }
};

SessionEvents& sessionEvents() {
    static SessionEvents events;
    return events;
}

// The routines are atomic so set_worker_job can store one while a worker loads it; the mutex
// guards the thread and the done event.
struct Worker {
    std::mutex mutex;
    std::thread thread;
    std::shared_ptr<Event> done;
    std::array<std::atomic<WorkerJobFn>, 4> jobs{};
};

Worker& worker() {
    static Worker w;
    return w;
}

} // namespace

TargetSession& target_session() {
    // Value-initialised, so every plain field reads zero before the first reset.
    static TargetSession session{};
    return session;
}

// Leaves transportKey, executionState, initResult, ocdRevision and both version texts as they
// were.
void reset_session() {
    TargetSession& s = target_session();
    s.suspended = 0;
    s.lastBreak = 0;
    s.sessionState = 0;
    s.driverLog = 0;
    s.readProtected = 0;
    std::memset(&s.connection, 0, sizeof s.connection);
    s.firmwareFile.clear();
    s.iceName.clear();
    s.cpuName.clear();
    s.transportLibrary.clear();
    s.commType.clear();
    s.largeModel = 0;
    s.hasTrace = 0;
    std::memset(&s.parameters, 0, sizeof s.parameters);
    s.debugMode = 0;
    s.haltBreakSupported = 0;
    s.hideOptionBitsWarning = 0;
}

int get_session_state() {
    return target_session().sessionState.load();
}

void set_session_state(int state) {
    target_session().sessionState.store(state);
}

bool is_driver_log_enabled() {
    return target_session().driverLog.load() != 0;
}

bool is_large_model() {
    return target_session().largeModel != 0;
}

int get_debug_mode() {
    return target_session().debugMode;
}

int get_hide_option_bits_warning() {
    return target_session().hideOptionBitsWarning;
}

bool is_read_protected() {
    return target_session().readProtected != 0;
}

ExecutionState get_exe_state() {
    return static_cast<ExecutionState>(target_session().executionState.load());
}

void set_exe_state(ExecutionState state) {
    std::atomic<int>& current = target_session().executionState;
    // Writes only when the value differs.
    if (current.load() != state) {
        current.store(state);
    }
}

const char* exe_state_text(int state) {
    switch (state) {
    case STOP:
        return "STOP";
    case RUN:
        return "RUN";
    case STEP:
        return "STEP";
    default:
        return "????";
    }
}

void get_exe_status(char* buffer) {
    if (buffer != nullptr) {
        // The buffer needs at least five bytes: each text is four characters plus the terminator.
        std::strcpy(buffer, exe_state_text(get_exe_state()));
    }
}

bool is_running(bool report) {
    if (get_exe_state() != RUN) {
        return false;
    }
    if (report) {
        scrndrvr(SCREEN_ERROR_TEXT, "Processor is running");
    }
    return true;
}

bool is_not_running() {
    return get_exe_state() != RUN;
}

void sleep_ms(uint32_t milliseconds) {
    // Zero is raised to one millisecond, so every call sleeps at least 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds == 0 ? 1 : milliseconds));
}

void create_session_events() {
    SessionEvents& e = sessionEvents();
    std::lock_guard<std::mutex> lock(e.mutex);
    // Replacing a pointer leaves the previous event alive for anyone still holding it.
    e.abort = std::make_shared<Event>(true, false);
    e.suspend = std::make_shared<Event>(true, false);
    e.stop = std::make_shared<Event>(true, false);
}

void close_session_events() {
    SessionEvents& e = sessionEvents();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.abort.reset();
    e.suspend.reset();
    e.stop.reset();
}

std::shared_ptr<Event> session_event(SessionEvent which) {
    SessionEvents& e = sessionEvents();
    std::lock_guard<std::mutex> lock(e.mutex);
    return e.slot(which);
}

void set_session_event(SessionEvent which) {
    if (std::shared_ptr<Event> event = session_event(which)) {
        event->set();
    }
}

void set_worker_job(WorkerJobKind kind, WorkerJobFn fn) {
    // Kinds outside 0 to 3 are ignored.
    if (kind >= 0 && kind < 4) {
        worker().jobs[kind].store(fn);
    }
}

void start_worker_job(WorkerJob* job) {
    // Joins any earlier worker first; assigning to a std::thread that is still joinable would call
    // std::terminate.
    finish_worker_job();
    Worker& w = worker();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.done = std::make_shared<Event>(true, false);
    // Cleared before the thread starts, so wait_worker_job blocks until this job's worker sets it.
    w.done->reset();
    w.thread = std::thread(worker_thread, job);
}

void worker_thread(WorkerJob* job) {
    // One step above normal; an unprivileged process may not raise it, which only costs
    // responsiveness.
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    // getpriority may legitimately return -1, so errno rather than the value tells a failure.
    if (errno == 0) {
        (void)::setpriority(PRIO_PROCESS, self, nice - 1);
    }

    Worker& w = worker();
    // An unknown kind or a null routine skips straight to the completion steps, so the dialog and
    // any waiter are still released.
    if (job->kind >= 0 && job->kind < 4) {
        if (WorkerJobFn fn = w.jobs[job->kind].load()) {
            try {
                fn(*job);
            } catch (const std::bad_alloc&) {
                job->outOfMemory = true;
            } catch (...) {
                // Each job reports its own failures; nothing may end the thread abnormally.
            }
        }
    }
    if (job->dialog != nullptr) {
        job->dialog->markDone();
    }
    // Copied under the mutex because finish_worker_job may clear the pointer meanwhile; a cleared
    // pointer means no one waits.
    std::shared_ptr<Event> done;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        done = w.done;
    }
    if (done) {
        done->set();
    }
}

void wait_worker_job() {
    Worker& w = worker();
    std::shared_ptr<Event> done;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        done = w.done;
    }
    if (done) {
        // With no job started or the last one finished, returns at once.
        done->wait();
    }
}

void finish_worker_job() {
    Worker& w = worker();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Moved out under the lock and joined outside it, so the worker can still take the mutex
        // to read done.
        thread = std::move(w.thread);
        w.done.reset();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

bool run_worker_job(WorkerJobKind kind, NotifyDlg& dialog, bool* outOfMemory) {
    // The job lives in this frame and the worker reads it through a pointer, so the worker is
    // joined before returning.
    WorkerJob job{kind, &dialog};
    start_worker_job(&job);
    dialog.waitUntilDone();
    const bool cancelled = dialog.isCancelled();
    if (cancelled) {
        try {
            // ICE_ABORT bypasses the command gate, so it reaches the command the worker is waiting
            // in.
            ice_command(ICE_ABORT);
        } catch (const KORVANE__::KErrorHandling&) {
            // The abort's own failure changes nothing: the worker is waited for below.
        }
    }
    wait_worker_job();
    finish_worker_job();
    if (outOfMemory != nullptr) {
        *outOfMemory = job.outOfMemory;
    }
    return cancelled;
}

#pragma once

#include "platform/Event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class NotifyDlg;

enum ExecutionState : int { STOP = 0, RUN = 1, STEP = 2 };

// The connection record handed to ICE_CONNECT: 260 bytes whose offsets the transport
// reads, all unused bytes 0.
struct ConnectionRecord {
    static constexpr std::size_t kSize = 260;
    static constexpr std::size_t kKindOffset = 0;
    static constexpr std::size_t kTextOffset = 4; // IP address or cable serial number
    static constexpr std::size_t kLptOffset = 4;
    static constexpr std::size_t kComOffset = 5;
    static constexpr std::size_t kBaudOffset = 8;
    static constexpr std::size_t kTcpPortOffset = 52;
    static constexpr std::size_t kMaxIpText = 47;
    static constexpr std::size_t kMaxSerialText = 255;

    enum Kind : uint8_t { Tcpip = 0, Serial = 1, Parallel = 2, Usb = 3, None = 0xFF };

    uint8_t bytes[kSize];

    uint8_t kind() const { return bytes[kKindOffset]; }
    void setKind(uint8_t kind) { bytes[kKindOffset] = kind; }
    // The text is cut to `maxLength` characters and always terminated.
    void setText(const std::string& text, std::size_t maxLength);
    std::string text() const;
    void setByte(std::size_t offset, uint8_t value) { bytes[offset] = value; }
    void setWord32(std::size_t offset, uint32_t value);
    uint32_t word32(std::size_t offset) const;
};
static_assert(sizeof(ConnectionRecord) == 260);

// The target parameters handed whole to ICE_INIT_TARGET (680 bytes, little-endian).
struct TargetParameters {
    uint8_t optionBitAddress[128];
    uint32_t optionBitValue[128];
    uint32_t optionBitCount;
    uint32_t clockHz;
    uint32_t reserved;
    uint32_t dac;
    uint32_t pinout;
    uint32_t hasTargetConfig;
    uint32_t hasProgramOptionBits;
    uint32_t internalClock;
    uint32_t romSize;
    uint32_t targetBaud;
};
static_assert(sizeof(TargetParameters) == 680);
static_assert(offsetof(TargetParameters, optionBitValue) == 128);
static_assert(offsetof(TargetParameters, optionBitCount) == 640);
static_assert(offsetof(TargetParameters, clockHz) == 644);
static_assert(offsetof(TargetParameters, reserved) == 648);
static_assert(offsetof(TargetParameters, dac) == 652);
static_assert(offsetof(TargetParameters, pinout) == 656);
static_assert(offsetof(TargetParameters, hasTargetConfig) == 660);
static_assert(offsetof(TargetParameters, hasProgramOptionBits) == 664);
static_assert(offsetof(TargetParameters, internalClock) == 668);
static_assert(offsetof(TargetParameters, romSize) == 672);
static_assert(offsetof(TargetParameters, targetBaud) == 676);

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
bool run_worker_job(WorkerJobKind kind, NotifyDlg& dialog);

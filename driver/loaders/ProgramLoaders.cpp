/*
 * Runs the upload command. upload_target checks the session and its arguments, stores the file
 * name in the shared UploadState and runs the job for the chosen format on the worker while a
 * progress dialog stays open. The job calls a loader, which reads the whole file into a
 * ProgramImage; write_program_image then writes it block by block, sets the PC from the start
 * address and calls the reset routine. The loaded flag and result text come back through
 * UploadState. While the upload is active, report_failure only records a failure code, which
 * upload_target inspects afterwards. install_program_load_commands must run before the command or
 * its jobs exist.
 */
#include "driver/loaders/ProgramLoaders.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Memory.h"
#include "driver/commands/Registers.h"
#include "driver/commands/RunWaits.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/loaders/Ieee695.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// statusText takes the full file name; shortText takes a folder part and a file name, and
// upload_dialog_text passes "" for the folder.
struct UploadFormat {
    WorkerJobKind job;
    const char* statusText;
    const char* shortText;
};

// Indexed by UploadKind, so the rows must stay in order: 0 S-record, 1 Intel HEX, 2 IEEE-695.
constexpr UploadFormat kFormats[] = {
    {JOB_LOAD_SRECORD, "Loading S-Record file \"%s\"\r", "Loading S-Record file \"%s/.../%s\" \r"},
    {JOB_LOAD_INTEL_HEX, "Loading Intel Hex-Record file \"%s\"\r",
     "Loading Intel Hex-Record file \"%s/.../%s\" \r"},
    {JOB_LOAD_IEEE695, "Loading IEEE-695 Absolute file \"%s\"\r",
     "Loading IEEE-695 Absolute file \"%s/.../%s\" \r"},
};

// What the command hands to the job and the job hands back; each side touches it only
// while the other waits (before the worker starts, after it has been joined).
struct UploadState {
    std::string fileName;
    std::string resultText;
    bool loaded = false;
};

// A function-local static shared by upload_target and the worker job, so it holds one upload at a
// time.
UploadState& uploadState() {
    static UploadState state;
    return state;
}

// Without a session (state 0) it answers false, and so does a KErrorHandling from reset_processor;
// in both cases write_program_image reads the PC back instead.
bool plainReset() {
    if (get_session_state() == 0) {
        return false;
    }
    return run_guarded("reset_target failed.\r", [] { reset_processor(); });
}

// Atomic, so set_loader_reset_routine can swap it while a load on the worker calls it.
std::atomic<TargetResetFn> g_resetRoutine{plainReset};

using ImageReader = bool (*)(const char*, ProgramImage&, std::string&);

// A refusal from may_write_memory or a reader error returns before any write, so a bad file leaves
// the target untouched.
bool loadFile(ImageReader read, const char* fileName, char* result, NotifyDlg* dialog) {
    if (!may_write_memory()) {
        return false;
    }
    ProgramImage image;
    std::string error;
    if (!read(fileName, image, error)) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s", error.c_str());
        return false;
    }
    return write_program_image(image, result, dialog);
}

// The buffer starts zeroed and its last byte is forced to zero, so a loader that fills it
// completely still yields a bounded string.
template <bool (*Load)(const char*, char*, NotifyDlg*)> void loaderJob(WorkerJob& job) {
    char result[kLoaderResultSize] = {};
    UploadState& state = uploadState();
    state.loaded = Load(state.fileName.c_str(), result, job.dialog);
    result[kLoaderResultSize - 1] = '\0';
    state.resultText = result;
}

// The arguments are read in record order: file name pointer, result pointer, then the kind word.
void uploadCommand(CommandMessage* m) {
    const char* fileName = get_pointer_arg_as<const char>(m);
    char* result = get_pointer_arg_as<char>(m);
    const uint16_t kind = get_word_arg(m);
    upload_target(fileName, result, kind);
}

} // namespace

// A null routine restores plainReset.
void set_loader_reset_routine(TargetResetFn routine) {
    g_resetRoutine.store(routine != nullptr ? routine : plainReset);
}

bool write_program_image(const ProgramImage& image, char* result, NotifyDlg* dialog) {
    for (const LoadBlock& block : image.blocks) {
        // A cancelled dialog ends the load between blocks.
        if (dialog != nullptr &&
            !dialog->setText(format("Address: %04lX", static_cast<unsigned long>(block.address)))) {
            return false;
        }
        // write_memory counts memory units, not bytes. For example, with 16-bit units the divisor
        // is 2, so a 256-byte block is written as 128 units.
        const uint32_t unit = memory_spaces[space_of(block.address)].mauBits / 8;
        if (!write_memory(block.address, block.bytes.data(),
                          static_cast<uint32_t>(block.bytes.size()) / unit)) {
            return false;
        }
    }
    // result first receives the start address text. It keeps that text only when the reset routine
    // reports a reset.
    if (image.hasStart) {
        addr_to_str(image.start, result);
        if (!set_register_target("PC", result)) {
            return false;
        }
    }
    if (!g_resetRoutine.load()()) {
        return read_pc_text(result);
    }
    return true;
}

bool read_pc_text(char* result) {
    // A register's text may be longer than the loader's buffer holds.
    char text[1024] = {};
    if (get_register_target("PC", text, 0) == 0) {
        return false;
    }
    // snprintf cuts the text to kLoaderResultSize - 1 characters plus the zero.
    std::snprintf(result, kLoaderResultSize, "%s", text);
    return true;
}

bool load_intel_hex(const char* fileName, char* result, NotifyDlg* dialog) {
    return loadFile(read_intel_hex_image, fileName, result, dialog);
}

bool load_srecord(const char* fileName, char* result, NotifyDlg* dialog) {
    return loadFile(read_srecord_image, fileName, result, dialog);
}

// For example, a 60-character "/a/b/prog.hex" path yields the shortText with "/.../prog.hex". A
// long name without a slash is kept whole. kind is not checked here.
std::string upload_dialog_text(uint16_t kind, const std::string& fileName) {
    const UploadFormat& f = kFormats[kind];
    if (fileName.size() <= 50) {
        return format(f.statusText, fileName.c_str());
    }
    const std::size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return format(f.shortText, "", name.c_str());
}

// Returns silently without a session, while the target runs, or when query_stop_mode answers true.
void upload_target(const char* fileName, char* result, uint16_t kind) {
    if (get_session_state() == 0 || is_running(true) || query_stop_mode()) {
        return;
    }
    if (fileName == nullptr || fileName[0] == '\0') {
        scrndrvr(SCREEN_ERROR_TEXT, "Load filename is NULL or uploaded file does not exist!!!\n");
        return;
    }
    if (kind > UPLOAD_IEEE695) {
        scrndrvr(SCREEN_ERROR_TEXT, "Unknown upload file format (%d)", static_cast<int>(kind));
        return;
    }
    UploadState& state = uploadState();
    state.fileName = fileName;
    state.resultText.clear();
    state.loaded = false;
    // Clearing the code means only this upload's failures count. The image is marked valid up
    // front and cleared on each failure path below.
    set_recorded_failure_code(0);
    set_code_image_valid(true);
    scrndrvr(SCREEN_STATUS_TEXT, kFormats[kind].statusText, fileName);

    // The window spans the whole worker run, so a failing transport call inside the loader only
    // records its code.
    set_upload_active(true);
    bool cancelled = false;
    bool outOfMemory = false;
    {
        // The dialog is closed and destroyed before the upload window ends. A cancel also drops
        // the session state to 0.
        NotifyDlg dialog(upload_dialog_text(kind, fileName), read_banner());
        cancelled = run_worker_job(kFormats[kind].job, dialog, &outOfMemory);
        if (cancelled) {
            set_code_image_valid(false);
            set_session_state(0);
        }
        dialog.close();
    }
    set_upload_active(false);

    // A transport failure anywhere in the load, or a cancel, ends the session the way every
    // transport failure does; the loader has already said why any other load failed.
    const uint32_t code = recorded_failure_code();
    if (cancelled || code != 0) {
        set_code_image_valid(false);
        report_failure(1, code, "upload_target failed\r");
        return;
    }
    if (outOfMemory) {
        // The loader could not say it itself; what it wrote before stays in the target.
        scrndrvr(SCREEN_ERROR_TEXT,
                 kind == UPLOAD_IEEE695 ? "OMF695 load is out of memory processing file \"%s\""
                                        : "Out of memory loading file \"%s\"",
                 fileName);
        set_code_image_valid(false);
        return;
    }
    if (!state.loaded) {
        set_code_image_valid(false);
        return;
    }
    // At most kUploadResultSize - 1 characters are copied. For example, 25 characters of PC text
    // become the first 19 plus a zero. On any failure above, result is left untouched.
    if (result != nullptr && !state.resultText.empty()) {
        const std::size_t n = std::min(state.resultText.size(), kUploadResultSize - 1);
        std::memcpy(result, state.resultText.data(), n);
        result[n] = '\0';
    }
}

// The IEEE-695 job runs upload_omf695 with the same signature as the other loaders.
void install_program_load_commands() {
    set_command_handler(UPLOAD_TARGET, uploadCommand);
    set_worker_job(JOB_LOAD_SRECORD, loaderJob<load_srecord>);
    set_worker_job(JOB_LOAD_INTEL_HEX, loaderJob<load_intel_hex>);
    set_worker_job(JOB_LOAD_IEEE695, loaderJob<upload_omf695>);
}

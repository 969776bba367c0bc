#pragma once

#include "driver/loaders/ProgramImage.h"

#include <cstddef>
#include <cstdint>

class NotifyDlg;

// UPLOAD_TARGET: a program file (S-record, Intel HEX or IEEE-695) loaded into the target
// on the worker thread while the caller keeps the progress dialog alive.

enum UploadKind : uint16_t {
    UPLOAD_SRECORD = 0,
    UPLOAD_INTEL_HEX = 1,
    UPLOAD_IEEE695 = 2,
};

// The program's result buffer holds the start address or PC text with its terminating zero.
constexpr std::size_t kUploadResultSize = 20;
// The loaders' own result buffer.
constexpr std::size_t kLoaderResultSize = 32;

// The reset after a load. Run control installs its reset_target here; until then the
// target is reset by reset_processor, which asks nothing. The routine answers true when it
// reset the target.
using TargetResetFn = bool (*)();
void set_loader_reset_routine(TargetResetFn routine);

// Writes the image block by block, sets the PC from its start address, resets the target
// and, when it was not reset, reads the PC. `result` (kLoaderResultSize bytes) receives the
// start address or PC text. False at the first refusal or failure, which has been reported.
bool write_program_image(const ProgramImage& image, char* result, NotifyDlg* dialog);

// The PC as text into `result` (kLoaderResultSize bytes, cut to fit).
bool read_pc_text(char* result);

// Read the whole file, then write it. True only when every byte reached the target.
bool load_intel_hex(const char* fileName, char* result, NotifyDlg* dialog);
bool load_srecord(const char* fileName, char* result, NotifyDlg* dialog);

// The command. `result` receives the result text only when the whole file was loaded.
void upload_target(const char* fileName, char* result, uint16_t kind);

// The dialog's text for a file name: names longer than 50 characters keep only the file's
// own name behind "/.../".
std::string upload_dialog_text(uint16_t kind, const std::string& fileName);

// Puts UPLOAD_TARGET into the command table and the three loader jobs on the worker.
void install_program_load_commands();

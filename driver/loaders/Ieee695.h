#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class NotifyDlg;

// IEEE-695 absolute object files: the reader of the subset our tools write, the block
// cache that gathers loaded bytes per memory space, the loader that programs the flash
// with them, and the public symbols that step-into asks about helper functions.

// Result bits of a read.
enum OmfStatus : uint32_t {
    OMF_NO_TRAILER = 0x0001,
    OMF_NO_DATA_OR_EXTERNAL = 0x0002,
    OMF_NO_SECTIONS = 0x0004,
    OMF_BAD_RECORD = 0x0020,
    OMF_BAD_FILE = 0x0040,
    OMF_BAD_STRING = 0x0080,
    OMF_OUT_OF_MEMORY = 0x0100,
    OMF_MULTIPLE_SECTIONS = 0x0200,
    OMF_BUFFER_OVERFLOW = 0x0400,
    OMF_WRITE_FAILED = 0x0800,
};
// Bits that make a file unfit to load.
constexpr uint32_t kOmfFailureBits = 0xFFE0u;

// Bytes one pending block of a memory space gathers before it is written.
constexpr uint32_t kOmfBlockSize = 4096;

// Receives each gathered block: address word, bytes, byte count. False stops the read.
using OmfBlockWriter = std::function<bool(uint32_t, const uint8_t*, uint32_t)>;

struct OmfSymbol {
    std::string name;
    uint32_t index = 0;
    uint32_t address = 0;
};

struct OmfReadResult {
    uint32_t status = 0;
    bool hasStart = false; // the trailer part gave a start address
    uint32_t start = 0;
    std::vector<OmfSymbol> symbols; // newest first
    bool externalsRead = false;     // the external part was read to its end
};

// Reads the whole file, handing every gathered block to `writer` (at the end of the data
// part, and whenever a space's pending block cannot take the next bytes).
OmfReadResult read_omf695_file(const char* fileName, const OmfBlockWriter& writer);

// The message of the first failure bit, with the file name; empty when none is set or the
// only one is OMF_WRITE_FAILED.
std::string omf695_status_message(uint32_t status, const char* fileName);

// Checks the whole file, then erases the flash, writes the file, sets the PC from the
// start address and reads it into `result` (32 bytes). The flash is locked and back in its
// normal mode afterwards, whatever happened after the erase. A file that does not read
// cleanly is refused before the flash is touched. True when the whole file was loaded.
bool upload_omf695(const char* fileName, char* result, NotifyDlg* dialog);

// The helper-function names: the values of driver.ini's section "Helper Functions".
void read_helper_functions();
bool is_helper_function(uint32_t address);
// The newest public symbol at exactly `address`.
bool symbol_name_at(uint32_t address, std::string& name);
void free_omf695_symbols();

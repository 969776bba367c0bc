#pragma once

#include <cstddef>
#include <cstdint>

// Target memory as the driver library sees it: five spaces, addressed by address words
// (space number in bits 28-31, offset below), and the two block primitives through which
// every memory access of the library goes.

enum MemorySpaceNumber : int {
    SPACE_CODE = 0,
    SPACE_XRAM = 1,
    SPACE_RDATA = 2,
    SPACE_EDATA = 3,
    SPACE_NVDS = 4,
};

struct MemorySpace {
    const char* name;
    char letter;
    uint32_t spaceBits;
    uint32_t lowestOffset;
    uint32_t highestOffset; // also the offset mask
    uint32_t mauBits;       // width of one minimum addressable unit
};

constexpr int kMemorySpaceCount = 5;
extern const MemorySpace memory_spaces[kMemorySpaceCount];

// One transfer to or from the transport moves at most this many MAUs.
constexpr uint32_t kTransferPiece = 4096;
constexpr std::size_t kCodeImageSize = 65536;

// The space of an address word; a space number above 4 is reported and read as CODE.
int space_of(uint32_t address);
// The space bits of a space letter (any case); 0 (CODE) when no space has the letter.
uint32_t space_bits_of_letter(char letter);
// The text after the first '#', or the whole text when it has none.
const char* skip_space_prefix(const char* text);

// The refusals of every write of target memory (typed writes, program loads): false, with
// the reason reported where the user needs one, when no write may go in now.
bool may_write_memory();
// `count` is in MAUs. With refresh 0 a CODE read is answered from the code image while the
// image is valid (after an upload). False when refused or when the transport failed.
bool read_memory(uint32_t address, uint8_t* destination, uint32_t count, int refresh);
// False when refused, declined by the user or when the transport failed. A count of 0
// writes nothing.
bool write_memory(uint32_t address, const uint8_t* source, uint32_t count);
// write_memory for a caller that has just had may_write_memory's yes: the chip is not asked
// again whether it is in STOP mode (a halted chip cannot have entered it meanwhile).
bool write_memory_allowed(uint32_t address, const uint8_t* source, uint32_t count);

// The mirror of CODE space: what the library last read from or wrote to it.
void fill_code_image();
const uint8_t* code_image();
void set_code_image_valid(bool valid);
bool is_code_image_valid();

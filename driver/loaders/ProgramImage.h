#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A program file read completely into memory before anything of it reaches the target, so
// that a bad record anywhere in the file leaves the target untouched.

// Consecutive data is gathered into blocks of at most this many bytes, each one write.
constexpr std::size_t kLoadBlockSize = 256;

struct LoadBlock {
    uint32_t address; // address word: memory space in bits 28-31
    std::vector<uint8_t> bytes;
    bool operator==(const LoadBlock&) const = default;
};

struct ProgramImage {
    std::vector<LoadBlock> blocks; // in file order
    bool hasStart = false;
    uint32_t start = 0;

    // Appends data at an address word: joins the last block when it continues it and the
    // two stay within kLoadBlockSize, else starts a new block. False when the data does not
    // lie inside one memory space.
    bool add(uint32_t address, const uint8_t* data, std::size_t count);
};

// Intel HEX: data, end-of-file, extended segment and linear address (02, 04) and start
// address (03, 05) records. Every address must lie in CODE space. False with the message
// for the user in `error`.
bool read_intel_hex_image(const char* path, ProgramImage& image, std::string& error);

// Motorola S-records: S0 header, S1-S3 data, S5/S6 record counts, S7-S9 start address.
// S2/S3 addresses carry the memory space in their top four bits.
bool read_srecord_image(const char* path, ProgramImage& image, std::string& error);

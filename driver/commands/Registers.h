#pragma once

#include "core/shared/IceCommands.h"

#include <cstdint>
#include <string>
#include <vector>

// The CPU's registers as the CPU's INI file describes them, with the last value of each,
// and the register commands answered from them. A register reaches the chip as a standard
// register of the on-chip debugger (by number), as a byte of the register file, or as a
// bit field of the option bytes at the start of CODE space.

enum RegisterAccess : uint8_t {
    REGISTER_FILE_BYTE = 0,
    REGISTER_STANDARD = 1,
    REGISTER_OPTION_FIELD = 2,
};

// Flag bits of a register.
constexpr uint8_t kRegisterEndsLine = 0x01;
constexpr uint8_t kRegisterEndsBlock = 0x02;

struct Register {
    std::string name;
    uint32_t address = 0; // option field: bits 0-23 CODE offset, bits 24-27 bit position
    uint32_t number = 0;  // standard-register number; the program counter is 0
    uint32_t reservedMask = 0;
    uint32_t valueMask = 0;
    uint32_t digits = 0; // width in hexadecimal digits
    uint8_t access = 0;
    uint8_t flags = 0;
    uint8_t writable = 0;
    uint32_t value = 0;

    uint32_t fieldOffset() const { return address & 0xFFFFFFu; }
    uint32_t bitPosition() const { return (address >> 24) & 0xFu; }
    uint32_t byteCount() const { return (digits + 1) / 2; }
};

struct RegisterBlock {
    std::vector<Register> registers;
    uint16_t firstAddress = 0;
    uint16_t lastAddress = 0;
};

struct RegisterSet {
    std::string name;
    std::vector<RegisterBlock> blocks;
};

using RegisterTable = std::vector<RegisterSet>;

// Size of the register image that ICE_GET_ALL_REGS fills.
constexpr std::size_t kRegisterImageSize = kIceRegisterBufferSize;

RegisterTable& register_table();

// 1 loaded (also when the file names no groups), 0 failed. The file is the CPU name with
// ".ini" in the configuration folder, found ignoring case.
int load_register_table(const std::string& cpuName);

// With no source it fetches the register image from the target and clears the stale flag;
// with a source it takes its first 256 bytes. Then set 0 takes its values from the image.
int refresh_register_values(const uint8_t* source);
void pack_register_values(uint8_t* destination);
Register* find_register(const char* name);

// Set while the kept values may be out of date.
void set_register_image_stale(bool stale);
bool is_register_image_stale();

int get_register_target(const char* name, char* output, int refresh);
int get_register_file_target(char* output, uint16_t setIndex);
int get_target_fp(char* output);
// True when the value reached the target.
bool set_register_target(const char* name, const char* valueText);
int get_target_pc(char* output);
void set_target_pc(const char* valueText);
// The register's text as an address word; false when it could not be read.
bool get_register_address(const char* name, int refresh, uint32_t* address);

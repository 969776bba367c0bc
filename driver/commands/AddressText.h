#pragma once

#include <cstdint>

// Address words and address texts of the driver library. An address word holds the
// memory space in bits 28-31 (0 CODE, 1 XRAM, 2 RDATA (the register file), 3 EDATA,
// 4 NVDS) and the offset below. An address text is a space letter, "#" and a hexadecimal
// offset ("C#1A2B"); a bare number is a CODE address of up to 28 bits.

constexpr uint32_t kSpaceMask = 0xF0000000u;
constexpr uint32_t kOffsetMask = 0x0FFFFFFFu;
constexpr uint32_t kSpaceCode = 0x00000000u;
constexpr uint32_t kSpaceXram = 0x10000000u;
constexpr uint32_t kSpaceRdata = 0x20000000u;
constexpr uint32_t kSpaceEdata = 0x30000000u;
constexpr uint32_t kSpaceNvds = 0x40000000u;

// Buffer size that holds any address text this module writes.
constexpr int kAddressTextSize = 16;

uint32_t str_to_addr(const char* text, uint32_t* out);
char* addr_to_str(uint32_t address, char* out);
char* add_address(char* out, const char* a, const char* b);
char* subtract_address(char* out, const char* a, const char* b);
char* addr_to_hex(uint32_t address, char* out);
uint32_t hex_to_addr(const char* text, uint32_t* out);

// Reads a hexadecimal number the way "%lX" does with a 32-bit long: leading blanks, an
// optional sign and "0x", saturating at 0xFFFFFFFF. False when no digit was found.
bool read_hex32(const char* text, uint32_t* out);

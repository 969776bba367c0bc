#pragma once

#include "driver/session/TransportEntries.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The transport library bound for the session: loaded by bare name from the driver
// library's own folder, its IceCommand entry called through ice_command.

// True when a transport is bound afterwards. A transport already loaded stays bound, even
// when another name is given.
bool load_transport_library(const std::string& name);

// Forgets the entry, waits until no thread is inside it any more, then unloads the
// library. True when none is loaded afterwards; when the unload fails the library stays
// loaded (unbound until the next load_transport_library) and the failure is reported.
bool unload_transport_library();

bool is_transport_bound();

// Code raised by ice_command when no transport is bound.
constexpr uint32_t kNoTransportBound = 0xFFFFFFFFu;

// Calls the bound transport's IceCommand. A transport failure (and a call without a bound
// transport) is thrown as KORVANE__::KErrorHandling.
int ice_command(int code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0,
                intptr_t a5 = 0);

// Calls waiting for another thread's transport command to return.
int transport_calls_queued();

// The transport's text for an error code; empty when none is bound or it fails.
std::string transport_error_text(uint32_t code);

// The program hands a buffer of this size for the cable list.
constexpr std::size_t kProgramSerialListSize = 256;

// The cable list in `serialsOut` (a buffer of `serialsSize` bytes): the whole serial
// numbers that fit it.
int get_usb_serial_numbers(char* serialsOut, char* messageOut,
                           std::size_t serialsSize = kProgramSerialListSize);
int upgrade_usb_firmware(const char* serialNumber, const char* firmwareFile, char* messageOut);

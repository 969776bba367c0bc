#pragma once

#include "core/shared/IceCommands.h"

#include <cstdint>

// The driver library's side of a transport library's entries.
extern "C" {
typedef int (*UpgradeFirmwareFn)(const char* serialNumber, const uint8_t* image, uint32_t imageSize,
                                 uint32_t* status, uint32_t trailer, char* messageOut);
}

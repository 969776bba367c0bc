#pragma once

#include <cstdint>

namespace tapdrv {

// The three libraries share one source; these are the only points where they differ.
enum class BuildKind { Usb, Serial, Socket };

void selectBuild(BuildKind kind);
BuildKind currentBuild();

// Facility number of the library's own link in its failure codes (8, 3 or 1).
uint32_t linkFacility();
// The ConnectionRecord cable type that the library serves (3, 1 or 0).
int acceptedCableType();
// Size of a received packet's header in the communication log (6, 6 or 9).
int logHeaderSize();
// Transfer block sizes for a configured size (the cable's buffer less 100).
int32_t firstBlockSize(uint16_t configuredSize);
int32_t secondBlockSize(uint16_t configuredSize);

} // namespace tapdrv

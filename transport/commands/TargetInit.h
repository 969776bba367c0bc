#pragma once

#include "transport/base/TransportRecords.h"

#include <cstddef>
#include <cstdint>

// ICE_INIT_TARGET: the cable learns the target's clock, the chip is identified and
// checked, option bits are written into its information page, and a chip that reports
// the blank identifier gets its factory information page back.
namespace tapdrv {

// The caller's text buffers of ICE_INIT_TARGET.
inline constexpr std::size_t kFirmwareTextSize = 256;
inline constexpr std::size_t kCableTextSize = 512;
// Option address n is byte FF00 + n of the information page.
inline constexpr uint32_t kOptionPageBase = 0xFF00;
inline constexpr uint8_t kOptionStatusAddress = 0x85;

// The handler; `check` is a5: 1 skips the device check, 0 runs it and marks a rewritten
// information page, anything else runs it without the mark.
uint32_t initTarget(const TargetInitRecord* record, uint16_t* deviceId, char* firmwareText,
                    char* cableText, int32_t check);

// ICE_READ_BAUD_RELOAD (also read by each ICE_INIT_TARGET); `*out` is 0 when the algorithm
// file has no template for it.
uint32_t readBaudReload(double* out);
uint32_t setFlashFrequency(int32_t hz);
// Places values[i] at information-page address addresses[i]; every address must lie in
// the page the chip has (FF80-FFFF for the devices 0000 and 0100, else FE00-FFFF).
uint32_t writeOptionBits(const uint8_t* values, const uint32_t* addresses, uint32_t count);
uint32_t writeFactoryInfoPage(bool mark);

} // namespace tapdrv

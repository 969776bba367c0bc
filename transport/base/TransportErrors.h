#pragma once

#include <cstddef>
#include <cstdint>

namespace tapdrv {

// Result codes of the transport libraries: 0 is success; the high bit, a facility in
// bits 16..28 and an index in bits 0..15 make every failure.
enum : uint32_t {
    kOk = 0,

    kErrFlashFrequencyRange = 0x80050000u,
    kErrFlashClockTooLow = 0x80050001u,
    kErrFlashLock = 0x80050002u,
    kErrFlashWriteRead = 0x80050003u,
    kErrFlashUnlock = 0x80050004u,
    kErrFlashStatus = 0x80050005u,
    kErrFlashMassErase = 0x80050006u,
    kErrFlashPageErase = 0x80050007u,
    kErrFlashOptionBits = 0x80050008u,

    kErrSerialWriteVerify = 0x80040000u,
    kErrOcdTimeout = 0x80040003u,
    kErrOcdDisabled = 0x80040004u,
    kErrOptionBitsAddress = 0x80040006u,
    kErrCommunicationRead = 0x80040007u,
    kErrCommunicationWrite = 0x80040008u,
    kErrRegisterWrite = 0x80040009u,
    kErrMemoryWrite = 0x8004000Au,
    kErrAddressRange = 0x8004000Bu,
    kErrBreakpointsRestore = 0x8004000Cu,
    kErrBreakpointsRestoreOnExit = 0x8004000Du,
    kErrMemorySize = 0x8004000Fu,
    kErrNullBuffer = 0x80040010u,
    kErrNotInitialized = 0x80040011u,
    kErrCommunicationType = 0x80040012u,
    kErrNullPointer = 0x80040013u,
    kErrException = 0x80040015u,
    kErrUnsupportedCommand = 0x80040016u,
    kErrResetTimeout = 0x80040017u,
    kErrFrameTooLarge = 0x80040019u,
    kErrInvalidCommunicationCall = 0x8004001Au,
    kErrDeviceNotWorking = 0x8004001Cu,
    kErrTargetNotPresent = 0x8004001Du,
    kErrNvdsAddress = 0x8004001Eu,
    kErrNvdsWrite = 0x8004001Fu,
    kErrNvdsRead = 0x80040020u,

    kErrAlgorithmNotFound = 0x80060000u,
    kErrTargetReadWrite = 0x8006000Eu,
    // Statuses 15 to 245; 15 is the interpreter's step limit.
    kErrTemplateStatus = 0x8006000Fu,
    // Flash-command statuses that the flash commands map further.
    kErrStatusFD = 0x800600FDu,
    kErrStatusFE = 0x800600FEu,
    kErrStatusFF = 0x800600FFu,

    kErrAlgorithmEntry = 0x80070000u,
    kErrPowerLost = 0x80070003u,
    kErrCommunicationTimeout = 0x80070004u,
    kErrDriverGuid = 0x80070005u,
    kErrTransportException = 0x80070006u,
    kErrNotResponding = 0x80070007u,
    kErrCommunicationLoss = 0x80070008u,
};

struct ErrorTableEntry {
    uint32_t code;
    const char* text;
};

// The 67 fixed texts in four blocks (flash, on-chip debugger, template interpreter,
// algorithm file and communication), closed by {0xFFFFFFFF, nullptr}.
const ErrorTableEntry* errorTable();

// The fixed text of a code, or null when the table has none for it.
const char* tableText(uint32_t code);

// Handler of ICE_ERROR_TEXT: the text of a code, a blank and the pending error detail,
// or the fallback text; the detail is consumed. Writes at most size bytes.
void errorText(uint32_t code, char* buffer, std::size_t size);

} // namespace tapdrv

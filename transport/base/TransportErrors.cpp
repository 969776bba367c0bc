/*
 * Turns result codes into readable text. tableText splits a code into a facility and an index and
 * looks the index up inside that facility's block of kErrorTable. errorText chooses between that
 * table and the active link's own texts, appends the pending error detail, and uses a generic
 * message when no text was found. It reads and clears the shared TransportState's errorDetail, so
 * each detail is reported with one text only.
 */
#include "transport/base/TransportErrors.h"

#include "transport/base/CommLink.h"
#include "transport/base/TransportBuild.h"
#include "transport/base/TransportState.h"

#include <cstring>

namespace tapdrv {

namespace {

// Four blocks of fixed texts; inside a block the low 16 bits of a code are its index.
const ErrorTableEntry kErrorTable[] = {
    {0x80050000u, "Failed to set flash frequency. Sysclock out of range."},
    {0x80050001u, "Can not program with system clock less than 32MHZ"},
    {0x80050002u, "Unable to lock flash."},
    {0x80050003u, "Failed to write/read flash"},
    {0x80050004u, "Unable to unlock flash"},
    {0x80050005u, "Failed to read flash status"},
    {0x80050006u, "Failed to mass erase flash"},
    {0x80050007u, "Failed to page-erase flash. Page-erase timeouts."},
    {0x80050008u,
     "Failed to configure Korvane option bits. Please contact Korvane Customer Support"},
    {0x80040000u, "Serial write verify failed. Did not read back what wrote."},
    {0x80040001u, "On-chip debugger port already opened."},
    {0x80040002u, "Failed to read device ID"},
    {0x80040003u, "On-chip debugger timeouts."},
    {0x80040004u, "On-chip debugger is disabled."},
    {0x80040005u, "J4 Marlo! did not stay in debug mode"},
    {0x80040006u, "Address 0 is for option bits"},
    {0x80040007u, "Communication Read Failed."},
    {0x80040008u, "Communication Write Failed."},
    {0x80040009u, "Register Write Failed"},
    {0x8004000Au, "Memory Write Failed."},
    {0x8004000Bu, "Address out of Range."},
    {0x8004000Cu, "Unable to unset all breakpoints in flash memory."},
    {0x8004000Du, "Unable to unset all breakpoints in flash memory before exiting debugger"},
    {0x8004000Eu, "Failed to read on-chip debugger status."},
    {0x8004000Fu, "Invalid memory size."},
    {0x80040010u, "NULL buffer found."},
    {0x80040011u, "Communication is not initialzied."},
    {0x80040012u, "Invalid Communication type."},
    {0x80040013u, "Invalid/NULL pointer found."},
    {0x80040014u, "Invalid flash page size."},
    {0x80040015u, "Exception Error."},
    {0x80040016u, "Unsupported IceCommand"},
    {0x80040017u, "Failed to reset the target. Reset Timeout."},
    {0x80040018u, "The length of event mask/data is too large."},
    {0x80040019u, "Framesize is too large."},
    {0x8004001Au, "Invalid Comunication Call found in TAPDRV."},
    {0x8004001Bu, "Invalid Watch point address."},
    {0x8004001Cu, "The device does not appear working properly."},
    {0x8004001Du, "Target is not present. Please check target power or target connection."},
    {0x8004001Eu, "Could not find NVDS address in the algorithm."},
    {0x8004001Fu, "Failed to write NVDS memory"},
    {0x80040020u, "Failed to read NVDS memory"},
    {0x80060000u, "DTL Algorithm is not found or algorithm file does not exist."},
    {0x80060001u, "Invalid token found in DTL algorithm. (ERR_DTLI_INVALID_TOKEN)"},
    {0x80060002u, "Invalid syntax found in DTL algorithm. (ERR_DTLI_SYNTAX)"},
    {0x80060003u, "DTLI parser stack overflowed.(ERR_DTLI_PARSER_STACK_OVFLOW)"},
    {0x80060004u, "DTLI parser stack underflowed.(ERR_DTLI_PARSER_STACK_UNDERFLOW)"},
    {0x80060005u, "Buffer index is out of range.(ERR_DTLI_BUFFER_OUT_OF_RANGE)"},
    {0x80060006u, "Variable used in DTL algorithm is undefined.(ERR_DTLI_VARIABLE_UNDEFINED)"},
    {0x80060007u, "Regiser read error. (ERR_DTLI_REGISTER_READ)"},
    {0x80060008u, "Regiser write error.( ERR_DTLI_REGISTER_WRITE)"},
    {0x80060009u,
     "Division by zero occured while intepreting an DTL algorithm.(ERR_DTLI_DIVISION_BY_ZERO)"},
    {0x8006000Au, "Loops are nested too deeply in DTL algorithm. (ERR_DTLI_LOOP_STACK_OVERFLOW)"},
    {0x8006000Bu, "Break statement occurs outside of a loop statement. (ERR_DTLI_BREAK_STATEMENT)"},
    {0x8006000Cu, "The length of a buffer slice does not match the block string "
                  "length.(ERR_DTLI_BUFFER_SLICE_LENGTH)"},
    {0x8006000Du, "The length of a buffer slice durin a block read from register is "
                  "ommitted.(ERR_DTLI_BLK_RD_SLICE_LENGTH)"},
    {0x8006000Eu, "Target read/write error. (ERR_DTLI_SERIAL_ERROR)"},
    {0x8006000Fu, "DTL algorithm was stopped after too many steps or ended with an unknown "
                  "status. (ERR_DTLI_STEP_LIMIT)"},
    {0x80070000u, "Failed to read algorithm file entry."},
    {0x80070001u, "Invalid target voltage found in algorithm file."},
    {0x80070002u, "Invalid target pinout found in algorithm file."},
    {0x80070003u, "Target power was lost."},
    {0x80070004u, "Communication timeouts."},
    {0x80070005u, "Device Driver GUID is invalid or not found."},
    {0x80070006u, "Exception error in TAPDRV.dll. Please contact Korvane customer support"},
    {0x80070007u, "Target is not responding. please check power and connection."},
    {0x80070008u, "Communication loss detected. Please check power and connection."},
    {0xFFFFFFFFu, nullptr},
};

// One facility's run of kErrorTable: its facility number, the position of its first entry and how
// many consecutive indexes it holds.
struct Block {
    uint32_t facility;
    std::size_t first;
    std::size_t count;
};

// Offsets must follow the table's layout: 9 entries from 0, 33 from 9, 16 from 42 and 9 from 58,
// 67 in all. Adding a text to a block means shifting the first offset of every later block.
const Block kBlocks[] = {{5, 0, 9}, {4, 9, 33}, {6, 42, 16}, {7, 58, 9}};

const char kFallbackText[] =
    "No Error Description found in communication dll module. Please contact technical support";

// Copies at most size-1 characters and always terminates, cutting long texts; a null text or zero
// size leaves the buffer untouched.
void copyText(char* buffer, std::size_t size, const char* text) {
    if (text == nullptr || size == 0) {
        return;
    }
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
}

} // namespace

const ErrorTableEntry* errorTable() {
    return kErrorTable;
}

const char* tableText(uint32_t code) {
    // Example: 0x8004000B gives facility 4 and index 11, so the entry at 9 + 11 = 20 is read,
    // "Address out of Range.".
    const uint32_t facility = (code >> 16) & 0x1FFF;
    const uint32_t index = code & 0xFFFF;
    for (const Block& block : kBlocks) {
        if (block.facility == facility) {
            // Comparing the whole code also rejects codes whose other bits differ, such as one
            // with the high bit clear, and an index past the block's count is refused before any
            // read.
            if (index < block.count && kErrorTable[block.first + index].code == code) {
                return kErrorTable[block.first + index].text;
            }
            // The first block with a matching facility ends the search, whether or not it holds
            // the index.
            return nullptr;
        }
    }
    return nullptr;
}

void errorText(uint32_t code, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // Cleared first so that the empty test below sees only text written by this call.
    buffer[0] = '\0';
    TransportState& state = transportState();
    // Holding its own reference keeps the link alive even if the command thread retires it
    // meanwhile.
    const std::shared_ptr<CommLink> link = state.activeLink.get();
    const uint32_t facility = (code >> 16) & 0x1FFF;
    // Codes in the library's own facility (8, 3 or 1) take their text from the link; with no link
    // the buffer stays empty and the fallback is used.
    if (facility == linkFacility()) {
        if (link) {
            copyText(buffer, size, link->errorText(code));
        }
    } else if (code == kErrTargetReadWrite && link && link->cableType == kCableSerial) {
        // The serial link knows which transfer failed and why.
        copyText(buffer, size, link->errorText(code));
    } else {
        // All other codes use the fixed table, and codes missing from it leave the buffer empty.
        copyText(buffer, size, tableText(code));
    }
    // used is at most size-1, so size-used is at least 1 and the blank and detail are cut to fit.
    if (buffer[0] != '\0') {
        const std::size_t used = std::strlen(buffer);
        std::string tail = " " + state.errorDetail;
        copyText(buffer + used, size - used, tail.c_str());
    } else {
        // The detail is not added to the fallback, yet it is still cleared below.
        copyText(buffer, size, kFallbackText);
    }
    // Cleared on every path, so a detail never attaches to a later code's text.
    state.errorDetail.clear();
}

} // namespace tapdrv

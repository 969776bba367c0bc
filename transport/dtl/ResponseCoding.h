#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapdrv {

// The response text that a cable (or the host interpreter) sends back for a template:
// status byte and error position as upper-case hexadecimal digits, then the data,
// run-length coded:
//   a run of 4..15 equal bytes   -> the count byte itself, then the value's two digits
//   a run of 16..255             -> 0x81, the count byte, the two digits
//   a run of 256 or more         -> 0x82, count high byte, count low byte, the two digits
//   shorter runs                 -> two digits per byte
void appendHexByte(std::string& out, uint8_t value);
void appendRunLengthData(std::string& out, const uint8_t* data, std::size_t length);
std::string buildResponseText(uint8_t status, uint16_t position, const uint8_t* data,
                              std::size_t length);

} // namespace tapdrv

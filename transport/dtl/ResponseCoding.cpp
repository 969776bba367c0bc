/*
 * Formats template responses as text: two hex digits for the status, four for the error position
 * with its high byte first, then the data run-length coded per the header's rules.
 */
#include "transport/dtl/ResponseCoding.h"

#include "platform/HexDigit.h"

namespace tapdrv {

void appendHexByte(std::string& out, uint8_t value) {
    out.push_back(vexa::platform::upperHexDigit(value >> 4u));
    out.push_back(vexa::platform::upperHexDigit(value));
}

void appendRunLengthData(std::string& out, const uint8_t* data, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const uint8_t value = data[i];
        std::size_t run = 1;
        // Runs stop at 0xFFFF so the count fits the two count bytes; 300 zero bytes become 0x82,
        // 0x01, 0x2C, "00".
        while (i + run < length && data[i + run] == value && run < 0xFFFF) {
            ++run;
        }
        if (run >= 256) {
            out.push_back(static_cast<char>(0x82));
            out.push_back(static_cast<char>(run >> 8));
            out.push_back(static_cast<char>(run & 0xFF));
            appendHexByte(out, value);
        } else if (run >= 16) {
            out.push_back(static_cast<char>(0x81));
            out.push_back(static_cast<char>(run));
            appendHexByte(out, value);
        } else if (run >= 4) {
            out.push_back(static_cast<char>(run));
            appendHexByte(out, value);
        } else {
            for (std::size_t k = 0; k < run; ++k) {
                appendHexByte(out, value);
            }
        }
        i += run;
    }
}

std::string buildResponseText(uint8_t status, uint16_t position, const uint8_t* data,
                              std::size_t length) {
    std::string out;
    // Reserves for the uncoded worst case of six header digits plus two digits per byte.
    out.reserve(6 + 2 * length);
    appendHexByte(out, status);
    appendHexByte(out, static_cast<uint8_t>(position >> 8));
    appendHexByte(out, static_cast<uint8_t>(position & 0xFF));
    appendRunLengthData(out, data, length);
    return out;
}

} // namespace tapdrv

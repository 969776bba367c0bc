/*
 * Builds and reads the connection record's fields in place in its byte array. Text is stored
 * NUL-terminated at the text offset. 32-bit words are written and read low byte first, so the
 * bytes come out the same on any host.
 */
#include "core/shared/TargetRecords.h"

#include <algorithm>
#include <cstring>

void ConnectionRecord::setText(const std::string& text, std::size_t maxLength) {
    const std::size_t n = std::min(text.size(), maxLength);
    // Clearing maxLength + 1 bytes wipes any longer old text and leaves room for the terminator.
    // For an IP address (maxLength 47) that is bytes 4 to 51, which stops just short of the TCP
    // port at offset 52.
    std::memset(bytes + kTextOffset, 0, maxLength + 1);
    std::memcpy(bytes + kTextOffset, text.data(), n);
}

std::string ConnectionRecord::text() const {
    const char* p = reinterpret_cast<const char*>(bytes + kTextOffset);
    // Reading stops at the first NUL or at the end of the record, 256 bytes after the text offset.
    return std::string(p, strnlen(p, kSize - kTextOffset));
}

void ConnectionRecord::setWord32(std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t ConnectionRecord::word32(std::size_t offset) const {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

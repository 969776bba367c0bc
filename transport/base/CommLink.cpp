/*
 * Default behaviour for CommLink, plus free helpers that frame command packets and decode the
 * cable's response text. The base refuses abort and baud-rate calls with
 * kErrInvalidCommunicationCall, treats synchronize as succeeding at once, and ignores timeout
 * changes. The link state is read without the lock but written under it, so the power-loss state
 * cannot be overwritten. A response text opens with two status digits and four position digits,
 * followed by run-length-coded data. wellFormedResponse checks that layout, and expandResponseData
 * decodes it without checking digits.
 */
#include "transport/base/CommLink.h"

#include "transport/base/TransportErrors.h"

namespace tapdrv {

CommLink::~CommLink() = default;

uint32_t CommLink::abort() {
    return kErrInvalidCommunicationCall;
}

uint32_t CommLink::synchronize() {
    return kOk;
}

void CommLink::setTimeout(uint32_t) {}

int32_t CommLink::state() const {
    return m_state;
}

void CommLink::setState(int32_t newState) {
    // The check and the write share the lock. Otherwise two writers could both pass the power-loss
    // check, and the later one would overwrite kLinkPowerLost.
    ScopedLock lock(m_stateMutex);
    // A power loss holds until a new link is made: no later write (a command's own state,
    // an event the cable sends after the loss, the watchdog) makes the target look
    // reachable again.
    if (m_state == kLinkPowerLost) {
        return;
    }
    m_state = newState;
}

bool CommLink::powerLost() const {
    return state() == kLinkPowerLost;
}

// The state is read once, so a concurrent write yields either the old code or the new one, never a
// mix.
uint32_t CommLink::refusal() const {
    switch (state()) {
    case kLinkPowerLost:
        return kErrPowerLost;
    case kLinkNotResponding:
        return kErrNotResponding;
    default:
        return kOk;
    }
}

bool CommLink::isIdle() const {
    const int32_t current = state();
    return current == kLinkStopped || current == kLinkRunning;
}

uint32_t CommLink::dtlStatusToError(uint32_t status) const {
    return statusToError(status);
}

uint32_t CommLink::setBaudRate(uint32_t) {
    return kErrInvalidCommunicationCall;
}

uint32_t CommLink::getBaudRate(uint32_t*) {
    return kErrInvalidCommunicationCall;
}

bool buildCommandPacket(std::string_view payload, std::string& out) {
    // The four extra bytes are the two length bytes, the type byte and the trailing 0x00. For
    // example, a 10-byte payload gives 0x0E 0x00 0x00, the payload, then 0x00.
    const std::size_t total = payload.size() + 4;
    // This check comes before out.clear(), so a refused packet leaves out as it was.
    if (total > 0xFFFF) {
        return false;
    }
    out.clear();
    out.reserve(total);
    out.push_back(static_cast<char>(total & 0xFF));
    out.push_back(static_cast<char>(total >> 8));
    out.push_back(static_cast<char>(kPacketResponse));
    out.append(payload);
    out.push_back('\0');
    return true;
}

uint16_t packetLength(std::string_view packet) {
    if (packet.size() < 2) {
        return 0;
    }
    return static_cast<uint16_t>(static_cast<uint8_t>(packet[0]) |
                                 (static_cast<uint8_t>(packet[1]) << 8));
}

uint8_t packetType(std::string_view packet) {
    return packet.size() < 3 ? 255 : static_cast<uint8_t>(packet[2]);
}

uint8_t hexDigitValue(char c) {
    const uint8_t code = static_cast<uint8_t>(c);
    // No range check is made. For example, 'A' (0x41) gives 0x41 - 0x37 = 10, and '7' gives 7.
    return static_cast<uint8_t>(code <= '9' ? code - 0x30 : code - 0x37);
}

uint8_t responseStatus(std::string_view responseText) {
    const char high = responseText.size() > 0 ? responseText[0] : '\0';
    const char low = responseText.size() > 1 ? responseText[1] : '\0';
    // For example, "3F" gives 3 * 16 + 15 = 63.
    return static_cast<uint8_t>((hexDigitValue(high) << 4) + hexDigitValue(low));
}

uint32_t statusToError(uint32_t status) {
    const uint32_t s = status & 0xFF;
    if (s == 0) {
        return kOk;
    }
    // Status 0x105 keeps only its low byte, 5, and becomes 0x80060005. Statuses from 15 to 245 all
    // collapse to kErrTemplateStatus.
    if (s <= 14 || s >= 246) {
        return 0x80060000u + s;
    }
    return kErrTemplateStatus;
}

bool wellFormedResponse(std::string_view text) {
    auto isHexDigit = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (text.size() < kResponseDigits) {
        return false;
    }
    for (std::size_t i = 0; i < kResponseDigits; ++i) {
        if (!isHexDigit(static_cast<uint8_t>(text[i]))) {
            return false;
        }
    }
    auto at = [&](std::size_t i) -> uint8_t {
        return i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    };
    auto digitsAt = [&](std::size_t i) {
        return i + 1 < text.size() && isHexDigit(at(i)) && isHexDigit(at(i + 1));
    };
    std::size_t p = kResponseDigits;
    while (p < text.size()) {
        const uint8_t c = at(p);
        std::size_t count;
        std::size_t digits;
        std::size_t step;
        // 0x82 carries a 16-bit big-endian count and 0x81 an 8-bit count. A byte below 0x10 or
        // from 0x80 up is itself the count. Any other byte is the first digit of a single data
        // byte. Each form is followed by two digits.
        if (c == 0x82) {
            count = (static_cast<std::size_t>(at(p + 1)) << 8) | at(p + 2);
            digits = p + 3;
            step = 5;
        } else if (c == 0x81) {
            count = at(p + 1);
            digits = p + 2;
            step = 4;
        } else if (c < 0x10 || c >= 0x80) {
            count = c;
            digits = p + 1;
            step = 3;
        } else {
            count = 1;
            digits = p;
            step = 2;
        }
        if (count > 0 && !digitsAt(digits)) {
            return false;
        }
        p += step;
    }
    return true;
}

void expandResponseData(std::string& text) {
    const std::size_t length = text.size();
    auto at = [&](std::size_t i) -> uint8_t {
        return i < length ? static_cast<uint8_t>(text[i]) : 0;
    };
    auto value = [&](std::size_t i) -> char {
        return static_cast<char>((hexDigitValue(static_cast<char>(at(i))) << 4) +
                                 hexDigitValue(static_cast<char>(at(i + 1))));
    };
    std::string out;
    // The 6 matches kResponseDigits, which skips the status and position digits.
    std::size_t p = 6;
    while (p < length) {
        const uint8_t c = at(p);
        // For example, 0x82 0x01 0x00 'F' 'F' appends 256 bytes of 0xFF. In contrast, 0x03 '4' '1'
        // takes the branch below and appends three 0x41 bytes.
        if (c == 0x82) {
            const std::size_t count = (static_cast<std::size_t>(at(p + 1)) << 8) | at(p + 2);
            out.append(count, value(p + 3));
            p += 5;
        } else if (c == 0x81) {
            out.append(at(p + 1), value(p + 2));
            p += 4;
        } else if (c < 0x10 || c >= 0x80) {
            out.append(c, value(p + 1));
            p += 3;
        } else {
            out.push_back(value(p));
            p += 2;
        }
    }
    text.swap(out);
}

} // namespace tapdrv

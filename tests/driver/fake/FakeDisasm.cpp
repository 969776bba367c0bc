// A disassembler library for the tests, with the entry and the record exchange of a real
// one and a toy instruction set:
//   D6 hh ll  CALL %hhll      8B rr  jr %rr       AF  RET
//   11 aa bb  LD R%X,R%X      FF     a line without its '|'
//   EE        fills the rest of the output buffer with 'x', without a terminating zero
//   other     DB %02X
// Setting FAKE_DISASM_INIT_FAILS in the environment makes the initialisation answer 0.
#include "core/shared/CommandMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> g_memory;

std::string disassemble(std::size_t& offset, bool& fill) {
    const auto at = [](std::size_t i) -> uint8_t { return i < g_memory.size() ? g_memory[i] : 0; };
    const uint8_t op = at(offset);
    char line[128];
    const unsigned start = static_cast<unsigned>(offset);
    switch (op) {
    case 0xD6:
        std::snprintf(line, sizeof line, "C#%04X D6 %02X %02X |CALL %%%02X%02X \r", start,
                      at(offset + 1), at(offset + 2), at(offset + 1), at(offset + 2));
        offset += 3;
        break;
    case 0x8B:
        std::snprintf(line, sizeof line, "C#%04X 8B %02X |jr %%%02X \r", start, at(offset + 1),
                      at(offset + 1));
        offset += 2;
        break;
    case 0xAF:
        std::snprintf(line, sizeof line, "C#%04X AF |RET \r", start);
        offset += 1;
        break;
    case 0x11:
        std::snprintf(line, sizeof line, "C#%04X 11 %02X %02X |LD R%X,R%X \r", start,
                      at(offset + 1), at(offset + 2), at(offset + 1), at(offset + 2));
        offset += 3;
        break;
    case 0xFF:
        std::snprintf(line, sizeof line, "C#%04X FF ??\r", start);
        offset += 1;
        break;
    case 0xEE:
        fill = true;
        return std::string();
    default:
        std::snprintf(line, sizeof line, "C#%04X %02X |DB %02X \r", start, op, op);
        offset += 1;
        break;
    }
    return line;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void DoCommand(CommandMessage* m) {
    switch (m->code) {
    case 0: {
        for (int i = 0; i < 5; ++i) {
            getWordArg(m);
        }
        auto* status = reinterpret_cast<uint16_t*>(getDwordArg(m));
        getDwordArg(m);
        if (status != nullptr && std::getenv("FAKE_DISASM_INIT_FAILS") != nullptr) {
            *status = 0;
        }
        break;
    }
    case 71: {
        getDwordArg(m);
        const char* text = reinterpret_cast<const char*>(getDwordArg(m));
        const uint16_t count = getWordArg(m);
        g_memory.assign(count, 0);
        for (uint16_t i = 0; i < count && text != nullptr; ++i) {
            g_memory[i] = static_cast<uint8_t>(std::strtoul(text + 3 * i, nullptr, 16));
        }
        break;
    }
    case 17: {
        getDwordArg(m);
        char* output = reinterpret_cast<char*>(getDwordArg(m));
        const uint16_t lines = getWordArg(m);
        auto* first = reinterpret_cast<uint32_t*>(getDwordArg(m));
        auto* second = reinterpret_cast<uint32_t*>(getDwordArg(m));
        const uint32_t realStart = static_cast<uint32_t>(getDwordArg(m));
        if (m->error != 0 || output == nullptr) {
            return;
        }
        const std::size_t size = static_cast<std::size_t>(lines) * 128;
        std::string text;
        std::size_t offset = 0;
        bool fill = false;
        for (uint16_t i = 0; i < lines && !fill; ++i) {
            text += disassemble(offset, fill);
        }
        if (fill) {
            std::memcpy(output, text.data(), text.size());
            std::memset(output + text.size(), 'x', size - text.size());
        } else {
            std::memcpy(output, text.c_str(), text.size() + 1);
        }
        // What came in goes back changed in a way the caller can check.
        *first = static_cast<uint32_t>(offset);
        *second = realStart;
        break;
    }
    default:
        m->error = 1;
        break;
    }
}

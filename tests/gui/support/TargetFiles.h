#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// A target file in the installation's targets folder: the top-level settings and those of
// the TargetInterface and TargetClock categories, as given.
inline void writeTargetFile(const std::string& root, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& top,
                            const std::vector<std::pair<std::string, std::string>>& interface,
                            const std::vector<std::pair<std::string, std::string>>& clock = {}) {
    std::ofstream out(root + "targets/" + name + ".xml");
    out << "<TargetFile>\n";
    for (const auto& [key, value] : top)
        out << "<" << key << ">" << value << "</" << key << ">\n";
    out << "<Category name =\"TargetInterface\">\n";
    for (const auto& [key, value] : interface)
        out << "<" << key << ">" << value << "</" << key << ">\n";
    out << "</Category >\n<Category name =\"TargetClock\">\n";
    for (const auto& [key, value] : clock)
        out << "<" << key << ">" << value << "</" << key << ">\n";
    out << "</Category >\n</TargetFile>\n";
}

// An Intel HEX file whose data bytes add up to sum: full records of 0xFF at rising
// addresses (with extended linear address records), the rest in one last byte.
inline void writeHexWithSum(const std::string& path, uint32_t sum) {
    std::ofstream out(path);
    const auto record = [&out](uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
        char text[16];
        uint8_t check =
            static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
        std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                      address, type);
        out << text;
        for (uint8_t byte : data) {
            std::snprintf(text, sizeof text, "%02X", byte);
            out << text;
            check = static_cast<uint8_t>(check + byte);
        }
        std::snprintf(text, sizeof text, "%02X\n", static_cast<uint8_t>(-check) & 0xFF);
        out << text;
    };
    uint32_t address = 0;
    uint32_t upper = 0xFFFFFFFF;
    const auto data = [&](const std::vector<uint8_t>& bytes) {
        if (address >> 16 != upper) {
            upper = address >> 16;
            record(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        record(0x00, static_cast<uint16_t>(address), bytes);
        address += static_cast<uint32_t>(bytes.size());
    };
    // 64 bytes a record, so no record crosses a 64 KB boundary.
    const std::vector<uint8_t> full(64, 0xFF);
    while (sum >= 64u * 0xFF) {
        data(full);
        sum -= 64u * 0xFF;
    }
    std::vector<uint8_t> rest;
    while (sum > 0) {
        const uint8_t byte = static_cast<uint8_t>(sum > 0xFF ? 0xFF : sum);
        rest.push_back(byte);
        sum -= byte;
    }
    if (!rest.empty())
        data(rest);
    record(0x01, 0, {});
}

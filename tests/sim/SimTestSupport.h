#pragma once

#include "core/shared/IniFile.h"
#include "sim/SimCable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vexasim::testing {

using Bytes = std::vector<uint8_t>;

inline std::string stagedConfig(const std::string& file) {
    return std::string(VEXA_TEST_STAGE_DIR) + "/config/" + file;
}

// A template of the staged algorithm file as the transports read it: the values of its
// keys joined, upper-cased, "%S" back to "%s".
inline std::string algorithm(const std::string& name) {
    IniFile file(stagedConfig("kj4dtl.ini"));
    std::vector<std::string> keys;
    file.getKeyNames(name, keys);
    std::string text;
    for (const std::string& key : keys) {
        std::string value;
        file.getString(name, key, std::string(), value);
        text += value;
    }
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (std::size_t at = text.find("%S"); at != std::string::npos; at = text.find("%S", at)) {
        text[at + 1] = 's';
    }
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// The template formatted with its arguments ("%X" numbers, "%s" texts).
template <typename... Args> std::string command(const std::string& name, Args... args) {
    const std::string format = algorithm(name);
    const int size = std::snprintf(nullptr, 0, format.c_str(), args...);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), args...);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// Replaces the raw-data marker of a formatted template by the bytes.
inline std::string withRawBytes(std::string text, const Bytes& bytes) {
    const std::size_t at = text.find("#B");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        text.replace(at, 2, std::string(bytes.begin(), bytes.end()));
    }
    return text;
}

inline uint8_t responseStatus(const std::string& text) {
    return static_cast<uint8_t>(std::stoul(text.substr(0, 2), nullptr, 16));
}

// Waits (in short steps, at most two seconds) until the condition holds.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vexasim::testing

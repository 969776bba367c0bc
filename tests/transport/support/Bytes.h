#pragma once

#include <initializer_list>
#include <string>

namespace tapdrv::testing {

// A byte string written as numbers, for packets and wire traffic in the tests.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

} // namespace tapdrv::testing

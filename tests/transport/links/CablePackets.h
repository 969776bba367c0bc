#pragma once

#include "tests/transport/links/ScriptedPeer.h"
#include "tests/transport/support/Bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace tapdrv::testing {

// The packets a USB or TCP/IP cable sends. A response: length, type 0, status digits,
// position digits, data, final 0x00.
inline std::string answer(const std::string& status, const std::string& data,
                          const std::string& position = "0000") {
    const std::string body = status + position + data + std::string(1, '\0');
    const std::size_t length = body.size() + 3;
    return bytes({static_cast<int>(length & 0xFF), static_cast<int>(length >> 8), 0}) + body;
}

// An event the cable sends on its own: length 4, type 1, the code.
inline std::string event(int code) {
    return bytes({0x04, 0x00, 0x01, code});
}

inline std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The threads of the process once nothing of the caller's is starting or ending: a
// sanitizer runtime starts a helper thread with the first thread, so one is started and
// joined first, and the count is taken once it has left the task list.
inline std::size_t settledThreadCount() {
    std::atomic<pid_t> starter{0};
    std::thread([&] { starter = ::gettid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(starter.load());
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(task); }));
    return threadCount();
}

} // namespace tapdrv::testing

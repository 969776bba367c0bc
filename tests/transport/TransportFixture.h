/*
 * Provides a fake CommLink and a gtest fixture so transport tests can drive the ICE command entry
 * point without a cable. The fixture installs a factory that hands out FakeLink objects. Every
 * fake link records its opens, closes, resets, aborts, destruction and sent texts in one
 * process-wide log, and answers each exchange from a queue that the test fills beforehand.
 * TransportTest unloads the library and clears that log before each test, selects the USB build,
 * and points the program path into a per-test temporary folder. After the test it removes the
 * factory and the folder. Helpers wrap the command entry point so that a thrown error code comes
 * back as a return value.
 */
#pragma once

#include "core/shared/KErrorHandling.h"
#include "platform/ModulePath.h"
#include "transport/CommLink.h"
#include "transport/IceCommand.h"
#include "transport/TransportBuild.h"
#include "transport/TransportRecords.h"
#include "transport/TransportState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tapdrv::testing {

// What a fake link answers to one exchange.
struct FakeAnswer {
    // Zero means success. Any other value is returned as the exchange's code, and the data is then
    // not delivered to the caller.
    uint32_t result = 0;
    std::string data;
};

// Everything the fake links of one test did, kept after the link is deleted.
struct FakeLinkLog {
    std::vector<std::string> sent;
    int opens = 0;
    int closes = 0;
    int resets = 0;
    int aborts = 0;
    int destroyed = 0;
    // What open returns when throwOnOpen is false.
    uint32_t openResult = 0;
    bool throwOnOpen = false;
    // Consumed front first, one per send or transact. When the queue is empty, exchanges succeed
    // with empty data.
    std::deque<FakeAnswer> answers;
};

// A function-local static, so the log outlives every FakeLink that writes to it.
// TransportTest::SetUp assigns a fresh log so counts do not carry over between tests.
inline FakeLinkLog& fakeLog() {
    static FakeLinkLog log;
    return log;
}

class FakeLink : public CommLink {
public:
    // makeFakeLink passes acceptedCableType() here, so the links it makes carry the type the
    // library accepts.
    explicit FakeLink(int32_t type) { cableType = type; }
    ~FakeLink() override { ++fakeLog().destroyed; }

    uint32_t open(const ConnectionRecord*) override {
        ++fakeLog().opens;
        if (fakeLog().throwOnOpen) {
            throw KORVANE__::KErrorHandling(0x80070004u);
        }
        return fakeLog().openResult;
    }
    uint32_t close() override {
        ++fakeLog().closes;
        return 0;
    }
    uint32_t resetCable() override {
        ++fakeLog().resets;
        return 0;
    }
    const char* errorText(uint32_t code) override {
        // Keeps only the low 16 bits; for example, 0x80060005 gives "link text 5". The text lives
        // in a member so the returned pointer stays valid until the next call or the link's
        // destruction.
        m_text = "link text " + std::to_string(code & 0xFFFF);
        return m_text.c_str();
    }
    // The response is discarded, but the text is still logged and an answer is still consumed from
    // the queue.
    uint32_t send(const std::string& algorithm, bool) override {
        std::string ignored;
        return exchange(algorithm, ignored);
    }
    uint32_t transact(const std::string& algorithm, std::string& response, bool) override {
        return exchange(algorithm, response);
    }
    uint32_t abort() override {
        ++fakeLog().aborts;
        // Every abort is counted and returns the same fixed nonzero code.
        return 0x80040001u;
    }

private:
    // With an empty queue the default answer (result 0, empty data) is used. On a failing answer
    // the caller's response string is left unchanged.
    uint32_t exchange(const std::string& algorithm, std::string& response) {
        fakeLog().sent.push_back(algorithm);
        FakeAnswer answer;
        if (!fakeLog().answers.empty()) {
            answer = fakeLog().answers.front();
            fakeLog().answers.pop_front();
        }
        if (answer.result == 0) {
            response = answer.data;
        }
        return answer.result;
    }

    std::string m_text;
};

inline std::unique_ptr<CommLink> makeFakeLink() {
    return std::make_unique<FakeLink>(acceptedCableType());
}

// A library state as after loading, an installation in a temporary folder
// (<root>/bin/program, <root>/config, <root>/logs) and fake links.
class TransportTest : public ::testing::Test {
protected:
    // The unload comes before the log reset, so no FakeLink destroyed during the unload is counted
    // in the fresh log.
    void SetUp() override {
        unloadTransport();
        fakeLog() = FakeLinkLog{};
        selectBuild(BuildKind::Usb);
        setLinkFactory(&makeFakeLink);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The pid, suite name and test name go into the folder name so that parallel processes and
        // tests never share a folder. remove_all then clears leftovers from an earlier run that
        // stopped early.
        m_root = std::filesystem::temp_directory_path() /
                 ("vexa-transport-" + std::to_string(::getpid()) + "-" + info->test_suite_name() +
                  "-" + info->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(m_root / "config");
        // With the program in <root>/bin, the config folder resolves to <root>/config.
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "program").string());
    }

    void TearDown() override {
        unloadTransport();
        setLinkFactory(nullptr);
        std::filesystem::remove_all(m_root);
    }

    // Creates missing parent folders, overwrites any existing file, and returns the full path.
    std::string writeFile(const std::string& relative, const std::string& content) {
        const std::filesystem::path path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs IceCommand; the thrown code, or 0 when it returned normally.
    static uint32_t ice(int32_t code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0) {
        try {
            // A normal return must be 0. Failures arrive only as a thrown KErrorHandling, whose
            // code becomes this helper's result.
            EXPECT_EQ(runIceCommand(code, a1, a2, a3, 0, 0), 0);
            return 0;
        } catch (const KORVANE__::KErrorHandling& error) {
            return error.errorCode();
        }
    }

    static std::string errorTextOf(uint32_t code) {
        // Zero-filled so the result is an empty, terminated string if the command writes nothing.
        char buffer[kIceErrorTextSize] = {};
        EXPECT_EQ(
            ice(ICE_ERROR_TEXT, static_cast<intptr_t>(code), reinterpret_cast<intptr_t>(buffer)),
            0u);
        return buffer;
    }

    // ICE_CONNECT with a record of the given cable type and algorithm file.
    uint32_t connect(uint8_t type, const std::string& algorithm) {
        // Only byte 0 is set; every other byte starts from a value-initialised record. The record
        // is a member, so the address passed to the command stays valid for the fixture's
        // lifetime.
        m_record = ConnectionRecord{};
        m_record.bytes[0] = type;
        return ice(ICE_CONNECT, reinterpret_cast<intptr_t>(&m_record),
                   reinterpret_cast<intptr_t>(algorithm.c_str()));
    }

    // Configuration answer whose bytes 3 and 4 give the cable's buffer size.
    static FakeAnswer configAnswer(uint8_t high, uint8_t low) {
        // For example, configAnswer(0x10, 0x00) gives the bytes 01 02 FF 10 00, which means a
        // buffer size of 0x1000, or 4096.
        return FakeAnswer{0, std::string("\x01\x02\xFF", 3) + static_cast<char>(high) +
                                 static_cast<char>(low)};
    }

    std::filesystem::path m_root;
    ConnectionRecord m_record{};
};

} // namespace tapdrv::testing

#pragma once

#include "core/shared/KErrorHandling.h"
#include "platform/ModulePath.h"
#include "tests/transport/support/FakeChip.h"
#include "transport/base/CommLink.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportBuild.h"
#include "transport/base/TransportRecords.h"
#include "transport/base/TransportState.h"
#include "transport/dispatch/IceCommand.h"
#include "transport/dispatch/LibraryLoad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tapdrv::testing {

// What a fake link answers to one exchange.
struct FakeAnswer {
    uint32_t result = 0;
    std::string data;
};

// Everything the fake links of one test did, kept after the link is deleted.
struct FakeLinkLog {
    std::vector<std::string> sent;
    // Per exchange: whether the link was asked to log the text, and whether it was a
    // transact (else a send).
    std::vector<bool> logIts;
    std::vector<bool> transacts;
    int opens = 0;
    int closes = 0;
    int resets = 0;
    int aborts = 0;
    int destroyed = 0;
    uint32_t openResult = 0;
    bool throwOnOpen = false;
    // Answers in this order: `intercept` when it has one for the text, then the queued
    // answers, then `responder` (a fake chip), else success without data.
    std::function<std::optional<FakeAnswer>(const std::string&)> intercept;
    std::deque<FakeAnswer> answers;
    std::function<FakeAnswer(const std::string&)> responder;
    int synchronizes = 0;
    uint32_t synchronizeResult = 0;
    std::vector<uint32_t> timeouts;
    std::vector<uint32_t> baudRates; // set by setBaudRate, in order
    uint32_t baudRate = 115200;
};

inline FakeLinkLog& fakeLog() {
    static FakeLinkLog log;
    return log;
}

class FakeLink : public CommLink {
public:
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
        m_text = "link text " + std::to_string(code & 0xFFFF);
        return m_text.c_str();
    }
    uint32_t send(const std::string& algorithm, bool logIt) override {
        std::string ignored;
        return exchange(algorithm, ignored, logIt, false);
    }
    uint32_t transact(const std::string& algorithm, std::string& response, bool logIt) override {
        return exchange(algorithm, response, logIt, true);
    }
    uint32_t synchronize() override {
        ++fakeLog().synchronizes;
        return fakeLog().synchronizeResult;
    }
    void setTimeout(uint32_t additionalMs) override { fakeLog().timeouts.push_back(additionalMs); }
    uint32_t setBaudRate(uint32_t baud) override {
        fakeLog().baudRates.push_back(baud);
        fakeLog().baudRate = baud;
        return 0;
    }
    uint32_t getBaudRate(uint32_t* baud) override {
        *baud = fakeLog().baudRate;
        return 0;
    }
    uint32_t abort() override {
        ++fakeLog().aborts;
        return 0x80040001u;
    }

private:
    uint32_t exchange(const std::string& algorithm, std::string& response, bool logIt,
                      bool transact) {
        FakeLinkLog& log = fakeLog();
        log.sent.push_back(algorithm);
        log.logIts.push_back(logIt);
        log.transacts.push_back(transact);
        FakeAnswer answer;
        std::optional<FakeAnswer> intercepted;
        if (log.intercept) {
            intercepted = log.intercept(algorithm);
        }
        if (intercepted) {
            answer = *intercepted;
        } else if (!log.answers.empty()) {
            answer = log.answers.front();
            log.answers.pop_front();
        } else if (log.responder) {
            answer = log.responder(algorithm);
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

// Link time that passes only when the code waits: nothing sleeps for real, and a test
// reads how long the code would have waited.
class CountingClock : public LinkClock {
public:
    int64_t nowMs() const override { return m_waited; }
    int64_t realWaitMs(int64_t ms) const override {
        m_waited += ms > 0 ? ms : 0;
        return 0;
    }
    int64_t waited() const { return m_waited; }

private:
    mutable int64_t m_waited = 0;
};

// A library state as after loading, an installation in a temporary folder
// (<root>/bin/program, <root>/config, <root>/logs) and fake links.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        unloadTransport();
        fakeLog() = FakeLinkLog{};
        selectBuild(BuildKind::Usb);
        setLinkFactory(&makeFakeLink);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = std::filesystem::temp_directory_path() /
                 ("vexa-transport-" + std::to_string(::getpid()) + "-" + info->test_suite_name() +
                  "-" + info->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(m_root / "config");
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "program").string());
    }

    void TearDown() override {
        unloadTransport();
        setLinkClock(nullptr);
        setLinkFactory(nullptr);
        std::filesystem::remove_all(m_root);
    }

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
    static uint32_t ice(int32_t code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                        intptr_t a4 = 0, intptr_t a5 = 0) {
        try {
            EXPECT_EQ(runIceCommand(code, a1, a2, a3, a4, a5), 0);
            return 0;
        } catch (const KORVANE__::KErrorHandling& error) {
            return error.errorCode();
        }
    }

    static std::string errorTextOf(uint32_t code) {
        char buffer[kIceErrorTextSize] = {};
        EXPECT_EQ(
            ice(ICE_ERROR_TEXT, static_cast<intptr_t>(code), reinterpret_cast<intptr_t>(buffer)),
            0u);
        return buffer;
    }

    // ICE_CONNECT with a record of the given cable type and algorithm file.
    uint32_t connect(uint8_t type, const std::string& algorithm) {
        m_record = ConnectionRecord{};
        m_record.bytes[0] = type;
        return ice(ICE_CONNECT, reinterpret_cast<intptr_t>(&m_record),
                   reinterpret_cast<intptr_t>(algorithm.c_str()));
    }

    // Configuration answer whose bytes 3 and 4 give the cable's buffer size.
    static FakeAnswer configAnswer(uint8_t high, uint8_t low) {
        return FakeAnswer{0, std::string("\x01\x02\xFF", 3) + static_cast<char>(high) +
                                 static_cast<char>(low)};
    }

    // Connects the library of `build` to the fake chip through the test templates
    // (kChipAlgorithm and `extraSections`), with the counting clock; the exchanges of the
    // connection are forgotten.
    void connectChip(BuildKind build = BuildKind::Usb, const std::string& extraSections = "",
                     const std::string& fileName = "chip.ini") {
        selectBuild(build);
        setLinkClock(&m_clock);
        m_chip = std::make_unique<FakeChip>();
        fakeLog().intercept = nullptr;
        fakeLog().responder = [chip = m_chip.get()](const std::string& text) {
            const auto [result, data] = chip->answer(text);
            return FakeAnswer{result, data};
        };
        const std::string file = writeFile("config/" + fileName, chipAlgorithm(extraSections));
        ASSERT_EQ(connect(static_cast<uint8_t>(acceptedCableType()), file), 0u);
        clearExchanges();
    }

    // The test templates, where `extraSections` adds sections or replaces those of the
    // same name.
    static std::string chipAlgorithm(const std::string& extraSections) {
        std::string base = kChipAlgorithm;
        for (std::size_t at = extraSections.find('['); at != std::string::npos;
             at = extraSections.find('[', at + 1)) {
            if (at != 0 && extraSections[at - 1] != '\n') {
                continue;
            }
            const std::string header =
                extraSections.substr(at, extraSections.find(']', at) - at + 1) + "\n";
            const std::size_t start = base.find(header);
            if (start != std::string::npos) {
                const std::size_t end = base.find("\n[", start + 1);
                base.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
            }
        }
        return base + extraSections;
    }

    static void clearExchanges() {
        fakeLog().sent.clear();
        fakeLog().logIts.clear();
        fakeLog().transacts.clear();
    }

    // The texts sent so far whose names start with `prefix`.
    static std::vector<std::string> sentStartingWith(const std::string& prefix) {
        std::vector<std::string> texts;
        for (const std::string& text : fakeLog().sent) {
            if (text.rfind(prefix, 0) == 0) {
                texts.push_back(text);
            }
        }
        return texts;
    }

    FakeChip& chip() { return *m_chip; }

    std::filesystem::path m_root;
    ConnectionRecord m_record{};
    CountingClock m_clock;
    std::unique_ptr<FakeChip> m_chip;
};

} // namespace tapdrv::testing

/*
 * Checks the shipped DTL algorithm file against the interpreter and against the commands that use
 * it. setAlgorithmFileName points lookups at kj4dtl.ini in the source tree, and findAlgorithm
 * fetches each template by name. Each template is then filled with small arguments the way the
 * handlers fill them. It runs through DtlInterpreter against a fake chip that answers every read
 * with one fixed byte, using a clock that never waits. The tests check four things: no template
 * stops with an interpreter error, reading templates return the byte counts their commands expect,
 * the configuration answer gives a buffer size of 4096, and each template has exactly the
 * placeholders and data block its command fills.
 */
#include "tests/transport/support/TransportFixture.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/dtl/DtlInterpreter.h"

#include <cstdlib>

namespace tapdrv::testing {
namespace {

// A chip that answers every read with a fixed byte and takes every write.
class AnsweringPeer : public DtlBytePeer {
public:
    explicit AnsweringPeer(uint8_t answer) : m_answer(answer) {}
    // Fills all count requested bytes with the fixed answer, whatever register is asked for.
    uint32_t registerRead(uint8_t, uint8_t* buffer, uint16_t count) override {
        std::memset(buffer, m_answer, count);
        return 0;
    }
    uint32_t registerWrite(uint8_t, const uint8_t*, uint16_t) override { return 0; }
    // Only the r bytes read back are filled; the length argument of the outgoing part is ignored.
    uint32_t transfer(uint8_t* buffer, uint16_t, uint16_t r) override {
        std::memset(buffer, m_answer, r);
        return 0;
    }

private:
    uint8_t m_answer;
};

// Sleeps return at once, so delays written into templates do not slow the test.
class NoWait : public DtlClock {
public:
    void sleep(uint32_t) override {}
};

// Relative to the current folder when VEXA_SOURCE_DIR is unset, so the test then depends on where
// it is run from.
std::string algorithmFile() {
    const char* source = std::getenv("VEXA_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/install/config/kj4dtl.ini";
}

// Fills a template the way the handlers do, with small arguments: every "%X" with 1, a
// "%s" with the filled unlock template, and raw bytes at "#B" as many as its block says.
std::string fill(const std::string& name, std::string text) {
    // The unlock template is filled first, with its own "%X" set to 1, because it is substituted
    // whole for "%s".
    std::string unlock;
    EXPECT_EQ(findAlgorithm(tpl::FLASH_UNLOCK, unlock), kOk);
    replaceAll(unlock, "%X", "1");
    replaceAll(text, "%X", "1");
    replaceAll(text, "%s", unlock);
    // Only the first "#B" is replaced. The hex count sits between the last space before the
    // marker's colon and that colon; for example, "W 10:#B" inserts 0x10, or 16, bytes of 0x5A.
    const std::size_t marker = text.find("#B");
    if (marker != std::string::npos) {
        const std::size_t colon = text.rfind(':', marker);
        const std::size_t start = text.find_last_of(' ', colon) + 1;
        const long count = std::strtol(text.substr(start, colon - start).c_str(), nullptr, 16);
        EXPECT_GT(count, 0) << name;
        text.replace(marker, 2, std::string(static_cast<std::size_t>(count), '\x5A'));
    }
    return text;
}

class AlgorithmFileTest : public TransportTest {};

TEST_F(AlgorithmFileTest, EveryTemplateRunsWithoutAnInterpreterError) {
    setAlgorithmFileName(algorithmFile());
    std::vector<std::string> sections;
    // Requiring more than 40 sections makes a missing or wrong file fail, instead of looping over
    // nothing.
    ASSERT_GT(IniFile(algorithmFile()).getSectionNames(sections), 40u);
    // Answer bytes of zero, a small value and all ones exercise the branches a template takes on
    // the chip's reply.
    for (uint8_t answer : {0x00, 0x02, 0xFF}) {
        for (const std::string& name : sections) {
            std::string text;
            // Sections findAlgorithm rejects, such as empty ones, are skipped, and so is
            // NVDS_INFO.
            if (findAlgorithm(name, text) != kOk || name == "NVDS_INFO") {
                continue;
            }
            SCOPED_TRACE(name + " answered with " + std::to_string(answer));
            DtlInterpreter interpreter;
            AnsweringPeer peer(answer);
            NoWait clock;
            std::string response = "none";
            interpreter.runDtlAlgorithm(
                fill(name, text), peer, clock,
                [&](const char* t, std::size_t n) { response.assign(t, n); });
            const uint8_t status = interpreter.status();
            // Statuses 1 through 0xF5 count as interpreter errors here. Status 0 and statuses of
            // 0xF6 and above pass.
            EXPECT_TRUE(status == 0 || status >= 0xF6)
                << int(status) << " at " << interpreter.errorPosition() << ": " << text;
        }
    }
}

TEST_F(AlgorithmFileTest, ReadingTemplatesAnswerTheBytesTheirCommandsUse) {
    setAlgorithmFileName(algorithmFile());
    struct Case {
        const char* name;
        std::size_t bytes;
    } cases[] = {{"GET_DTLI_CONFIG", 7},
                 {"OCD_READID", 2},
                 {"OCD_READ_PC", 2},
                 {"GET_PROG_MEM", 1},
                 {"GET_ALL_STANDARD_REGS", 22},
                 {"POLL_BREAK", 1},
                 {"STEP_ONE", 2},
                 {"GET_TRACEEVENT_CTL_STATUS", 8},
                 {"GET_STANDARD_REG1", 2},
                 {"GET_STANDARD_REG7", 1},
                 {"FLASH_READ_INFO_PAGE", 512},
                 {"GET_NVDS_MEM", 4},
                 {"INIT_TARGET", 6}};
    for (const Case& c : cases) {
        std::string text;
        ASSERT_EQ(findAlgorithm(c.name, text), kOk) << c.name;
        DtlInterpreter interpreter;
        // 0x04 is nonzero, so reads return data that a zero-filled buffer could not be told apart
        // from.
        AnsweringPeer peer(0x04);
        NoWait clock;
        std::string response;
        interpreter.runDtlAlgorithm(fill(c.name, text), peer, clock,
                                    [&](const char* t, std::size_t n) { response.assign(t, n); });
        // The status is checked first. The byte count is then compared after expansion, because
        // the raw response text holds hex digits and run markers.
        EXPECT_EQ(responseStatus(response), 0) << c.name;
        expandResponseData(response);
        EXPECT_EQ(response.size(), c.bytes) << c.name;
    }
}

// The real template is used unfilled because GET_DTLI_CONFIG takes no values.
TEST_F(AlgorithmFileTest, ConfigurationAnswerGivesTheInterpreterBufferSize) {
    setAlgorithmFileName(algorithmFile());
    std::string text;
    ASSERT_EQ(findAlgorithm(tpl::GET_DTLI_CONFIG, text), kOk);
    DtlInterpreter interpreter;
    AnsweringPeer peer(0);
    NoWait clock;
    std::string response;
    interpreter.runDtlAlgorithm(text, peer, clock,
                                [&](const char* t, std::size_t n) { response.assign(t, n); });
    expandResponseData(response);
    ASSERT_GE(response.size(), 5u);
    // Bytes 3 and 4 form a big-endian size; 0x10 and 0x00 give 4096.
    EXPECT_EQ(static_cast<uint8_t>(response[3]) * 256 + static_cast<uint8_t>(response[4]), 4096);
}

} // namespace
} // namespace tapdrv::testing

namespace tapdrv::testing {
namespace {

// Placeholders of a template text ("%%" is none).
std::size_t placeholders(const std::string& text) {
    // Counts each '%' followed by anything but '%', and skips the next character either way. A '%'
    // in the last position is never counted; for example, "%X%%%s" counts 2.
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%') {
            if (text[i + 1] != '%') {
                ++n;
            }
            ++i;
        }
    }
    return n;
}

// For each command template, checks its count of placeholders and whether it carries a "#B"
// raw-data block.
TEST_F(AlgorithmFileTest, EveryTemplateTheCommandsSendTakesExactlyTheirValues) {
    setAlgorithmFileName(algorithmFile());
    struct Case {
        std::string name;
        std::size_t values;
        bool data;
    };
    std::vector<Case> cases = {
        {"GET_PROG_MEM", 3, false},
        {"GET_DATA_MEM", 3, false},
        {"OCD_READ_PROG_MEM", 3, false},
        {"GET_RFILE_MEM", 3, false},
        {"SET_PROG_MEM", 4, true},
        {"SET_DATA_MEM", 4, true},
        {"SET_RFILE_MEM", 4, true},
        {"OCD_WRITE_REG", 4, true},
        {"OCD_WRITE_PC", 2, false},
        {"FLASH_UNLOCK", 1, false},
        {"FLASH_PAGE_ERASE", 3, false},
        {"FLASH_MASS_ERASE", 2, false},
        {"STEP_ONE_WITH_BREAKDATA", 1, false},
        {"OCD_STEP", 0, false},
        {"OCD_STEP_STUFF", 1, false},
        {"SET_TARGET_RESET_DELAY", 1, false},
        {"SET_TARGET_COMWAIT", 1, false},
        {"SET_TARGET_BAUDRATE", 3, false},
        {"GET_NVDS_MEM", 6, false},
        {"SET_NVDS_MEM", 6, false},
        {"READ_OPTION", 1, false},
        {"WRITE_OPTION", 2, false},
        {"INIT_TARGET", 2, false},
        {"FLASH_WRITE_KORVANE_OPTION_BITS", 4, true},
        {"OCD_TRACE_WRITE_CTL", 1, false},
        {"OCD_TRACE_WRITE_EVENT", 3, true},
        {"OCD_TRACE_READ_EVENT", 2, false},
        {"OCD_TRACE_READ_BUFFER", 5, false},
        // Sent as they stand.
        {"OCD_READID", 0, false},
        {"OCD_READ_PC", 0, false},
        {"GET_ALL_STANDARD_REGS", 0, false},
        {"STOP", 0, false},
        {"GO_FROM_PC", 0, false},
        {"POLL_BREAK", 0, false},
        {"STEP_ONE", 0, false},
        {"HALT_SLP", 0, false},
        {"STOPMODE_QUERY", 0, false},
        {"RESET_CHIP", 0, false},
        {"CONFIG_PORTS_AS_CLOCKIN", 0, false},
        {"IS_READ_PROTECT_ENABLE", 0, false},
        {"FLASH_LOCK", 0, false},
        {"FLASH_READ_INFO_PAGE", 0, false},
        {"GET_TRACEEVENT_CTL_STATUS", 0, false},
        {"OCD_TRACE_READ_STATUS", 0, false},
        {"OCD_TRACE_READ_CTL", 0, false},
        {"OCD_TRACE_READ_WRITE_PTR", 0, false},
    };
    // The standard registers of the CPU description files.
    for (int n = 0; n <= 27; ++n) {
        cases.push_back({"GET_STANDARD_REG" + std::to_string(n), 0, false});
        cases.push_back({"SET_STANDARD_REG" + std::to_string(n), 1, false});
    }
    for (const Case& c : cases) {
        std::string text;
        ASSERT_EQ(findAlgorithm(c.name, text), kOk) << c.name;
        EXPECT_EQ(placeholders(text), c.values) << c.name;
        EXPECT_EQ(text.find("#B") != std::string::npos, c.data) << c.name;
    }
    // The data sections the reset and the initialisation read.
    EXPECT_EQ(readAlgorithmInt("CLOCK_INFO", "IPO", -1), 5529600);
    EXPECT_NE(readAlgorithmInt("RESYNCHRONIZE_INFO", "ID_0410", 0), 0);
    EXPECT_FALSE(readAlgorithmString("RESYNCHRONIZE_INFO", "ID_0440_CLOCKIN").empty());
}

} // namespace
} // namespace tapdrv::testing

/*
 * Tests DtlInterpreter by running template texts against a ScriptedPeer and a RecordingClock. The
 * peer records register reads, writes and transfers and answers from a script; the clock records
 * pauses. run() collects every response the interpreter emits through its callback, and last() and
 * status() take the final response and its first two hex digits. A response is a status byte, a
 * two-byte position, then data; for example, "0000000B" is status 00, position 0000 and data 0B.
 * One interpreter lives for each test, so variables, buffer and @ carry over from one run to the
 * next.
 */
#include "transport/dtl/DtlInterpreter.h"
#include "tests/transport/support/Bytes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tapdrv {
namespace {

using testing::bytes;

// The status a response starts with (two hex digits, as the links read it); 0xEE when it
// has none.
uint8_t statusOf(const std::string& response) {
    const auto digit = [](char c) {
        // Only upper-case hex digits count; any other character gives -1, so such a response reads
        // as 0xEE.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (response.size() < 2 || digit(response[0]) < 0 || digit(response[1]) < 0) {
        return 0xEE;
    }
    // For example, "0C000D" gives 0x0C.
    return static_cast<uint8_t>(digit(response[0]) * 16 + digit(response[1]));
}

// A target that records what it was sent and answers from a script.
class ScriptedPeer : public DtlBytePeer {
public:
    // What one transfer call sent, and how many bytes it asked to receive in return.
    struct Transfer {
        std::string sent;
        uint16_t received;
    };

    uint32_t registerRead(uint8_t reg, uint8_t* buffer, uint16_t count) override {
        reads.push_back(reg);
        // Only the start register is recorded. The cast to uint8_t wraps reg + i past 0xFF, and
        // the buffer is filled even when readResult reports a failure.
        for (uint16_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<uint8_t>(registers[static_cast<uint8_t>(reg + i)]);
        }
        return readResult;
    }
    uint32_t registerWrite(uint8_t reg, const uint8_t* data, uint16_t count) override {
        // A nonzero writeResult stores nothing, so a failed write leaves registers unchanged.
        if (writeResult != 0) {
            return writeResult;
        }
        for (uint16_t i = 0; i < count; ++i) {
            registers[static_cast<uint8_t>(reg + i)] = data[i];
        }
        return 0;
    }
    uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) override {
        // The transfer is recorded before the failure check, so failed transfers also show up. The
        // next scripted answer is padded with zeros or cut to r bytes and written over the buffer
        // that held the sent bytes; an empty script answers r zeros.
        transfers.push_back({std::string(reinterpret_cast<char*>(buffer), n), r});
        if (transferResult != 0) {
            return transferResult;
        }
        std::string answer = answers.empty() ? std::string() : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        answer.resize(r, '\0');
        std::copy(answer.begin(), answer.end(), buffer);
        return 0;
    }

    // 256 entries cover every uint8_t register number.
    uint8_t registers[256] = {};
    std::vector<uint8_t> reads;
    std::vector<Transfer> transfers;
    std::deque<std::string> answers;
    // A nonzero value makes the matching peer call report failure to the interpreter.
    uint32_t readResult = 0;
    uint32_t writeResult = 0;
    uint32_t transferResult = 0;
};

class RecordingClock : public DtlClock {
public:
    void sleep(uint32_t ms) override { sleeps.push_back(ms); }
    std::vector<uint32_t> sleeps;
};

class DtlInterpreterTest : public ::testing::Test {
protected:
    // Runs a template; the response texts it produced.
    std::vector<std::string> run(const std::string& text) {
        std::vector<std::string> responses;
        interpreter.runDtlAlgorithm(
            text, peer, clock, [&](const char* t, std::size_t n) { responses.emplace_back(t, n); });
        return responses;
    }
    // The last response text, or "" when there was none.
    std::string last(const std::string& text) {
        const std::vector<std::string> responses = run(text);
        return responses.empty() ? std::string() : responses.back();
    }
    uint8_t status(const std::string& text) { return statusOf(last(text)); }

    // These members live for one test, so state left by one run() is seen by the next run() in the
    // same test.
    DtlInterpreter interpreter;
    ScriptedPeer peer;
    RecordingClock clock;
};

// Numbers are hex, and [ ] = appends only a low byte at @, so 2 - 3 appends FF and 5 + 3 * 2 gives
// 0B. $ sends bytes 0 up to @. In the C++ literals each backslash is doubled, so "\\" is one
// backslash in the template and "\\\\" is two. An empty text produces no response at all.
TEST_F(DtlInterpreterTest, ProgramsAndTheirResponses) {
    struct Case {
        const char* text;
        std::string response;
    } cases[] = {
        {". V01 = 5 + 3 * 2 [ ] = V01 $", "0000000B"},
        {". { 5 : [ ] = 0 } $", "000000" + bytes({0x05}) + "00"},
        {". [ ] = 'a' [ ] = 1 ? 2 : 3 [ ] = 0 ? 2 : 3 $", "000000610203"},
        {". [ ] = 1 << 21 >> 20 [ ] = 7 % 4 [ ] = 2 - 3 [ ] = ~0 [ ] = !5 [ ] = !0 $",
         "0000000203FFFF0001"},
        {". [ ] = 1 < 2 [ ] = 2 <= 1 [ ] = 3 >= 3 [ ] = 3 > 4 [ ] = 5 == 5 [ ] = 5 != 5 $",
         "000000010001000100"},
        {". [ ] = 6 & 3 [ ] = 6 ^ 3 [ ] = 6 | 3 [ ] = 2 && 0 [ ] = 2 || 0 $", "00000002050700"
                                                                              "01"},
        {". [ ] = 1 + 2 * 3 - 4 / 2 [ ] = ( 1 + 2 ) * 3 [ ] = 1 | 2 ^ 3 & 1 $", "000000050903"},
        {". [ ] = 0 ? 1 : 1 ? 2 : 3 [ ] = -1 + 3 [ ] = - 2 * 3 + 7 $", "000000020201"},
        {". \"0A0B0C\" $", "020009"},
        {". [ ] = \"0A0B0C\" $", "0000000A0B0C"},
        {". [ : 3 ] = \"AABBCC\" [ 1 ] = 0 @ = 3 $", "000000AA00CC"},
        {". # $", "000000"
                  "0102FF10001000"},
        {"@ = 2 [ ] = 7 . [ ] = [ 2 ] @ = 1 $", "00000007"},
        {". V00 = 0 { 4 : V00 = V00 + 2 } [ ] = V00 $", "00000008"},
        {". V00 = 0 { 0 : V00 = V00 + 1 } { 1 : V00 = V00 + 1 } [ ] = V00 $", "00000002"},
        {". V00 = 0 { : V00 = V00 + 1 \\ V00 == 3 V01 = 1 } [ ] = V00 $", "00000003"},
        {". { 3 : { 2 : [ ] = @ } } $", "000000000102030405"},
        {". [ ] = 1 \\\\ . [ ] = 2 $", "000000"},
        {". [ ] = 3 . \\\\ [ ] = 2 $", "030013"},
        {". [ ] = 1 \\\\ 0 [ ] = 2 $", "0000000102"},
        {"\\\\ 1FF", "FF0007"},
        {"\\\\ 100 V00 = 1", "000000"},
        {". [ ] = 5 ++ [ 0 ] [ ] = [ 0 ] -- [ ] = [ 0 ] @ = 2 $", "0000000506"},
        {". [ ] = 9 . ++ [ ] V00 = @ ++ V01 = @ . [ ] = [ 0 ] [ ] = V00 [ ] = V01 $",
         "0000000A0102"},
        {". [ ] = 9 . ++ [ ] [ ] = @ ++ @ $", "020020"},
        {"", ""},
        {"$ .", "000000"},
        {"v00 = 1", "010000"},
        {"VFF = 1", "060008"},
        {"\\ 1", "0B0004"},
        {"[ 1000 ] = 1", "05000D"},
        {"V00 = 7 / 0", "09000C"},
        {"V00 = 7 % 0", "09000C"},
        {"V00 = \r1", "010006"},
        {"V00 = 1 ,", "020008"},
        {"{ 2 : V00 = 1", "02000E"},
        {"}", "020000"},
        {"[ 0 : 2 ] = \"AABBCC\"", "0C0013"},
        {"[ 0 : ] = R01", "0D000C"},
        {"[ FFF : 2 ] = \"AABB\"", "050013"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(last(c.text), c.response) << c.text;
    }
}

TEST_F(DtlInterpreterTest, UnaryMinusTakesAWholeProduct) {
    // Unary minus negates the product that follows: - 2 / 2 is -(2 / 2), stored as 0xFFFFFFFF; - 2
    // + 3 is 1; and 4 * - 2 * 3 is -24.
    run("V00 = - 2 / 2 V01 = - 2 + 3 V02 = 4 * - 2 * 3");
    EXPECT_EQ(interpreter.variable(0), 0xFFFFFFFFu);
    EXPECT_EQ(interpreter.variable(1), 1u);
    EXPECT_EQ(interpreter.variable(2), static_cast<uint32_t>(-24));
}

TEST_F(DtlInterpreterTest, VariablesBufferAndIndexSurviveARun) {
    // V10 is variable 16 and 1234 is 0x1234, because both are read as hex. [ 0 ] addresses byte 0,
    // not @, so the first run sets byte 0 to 9 and @ to 3. The second run's [ ] = [ 0 ] copies
    // byte 0 to byte 3 and moves @ to 4.
    run("V10 = 1234 @ = 3 [ 0 ] = 9");
    EXPECT_EQ(interpreter.variable(16), 0x1234u);
    run("V11 = V10 + 1 [ ] = [ 0 ]");
    EXPECT_EQ(interpreter.variable(17), 0x1235u);
    EXPECT_EQ(interpreter.buffer()[3], 9);
    EXPECT_EQ(interpreter.index(), 4);
}

TEST_F(DtlInterpreterTest, FailedStatementChangesNothingAndStopsTheRun) {
    run("V00 = 5");
    // The division fails, so V00 keeps 5 and V01 = 1, which follows it, never runs.
    EXPECT_EQ(status("V00 = 7 / 0 V01 = 1"), ERR_DTLI_DIVISION_BY_ZERO);
    EXPECT_EQ(interpreter.variable(0), 5u);
    EXPECT_EQ(interpreter.variable(1), 0u);
}

TEST_F(DtlInterpreterTest, ResponsesAreSentWhenDueAndOnlyThen) {
    // Each $ sends a response; an empty text and a lone pause send none. In ". [ ] = 1 $ ." the
    // data goes first, then a second, empty response.
    EXPECT_EQ(run("$").size(), 1u);
    EXPECT_EQ(run("").size(), 0u);
    EXPECT_EQ(run("_ 5").size(), 0u);
    EXPECT_EQ(run("V00 = 1").size(), 1u);
    const std::vector<std::string> two = run(". [ ] = 1 $ .");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], "00000001");
    EXPECT_EQ(two[1], "000000");
}

TEST_F(DtlInterpreterTest, ExitWithStatusReplacesTheDataResponse) {
    // Two backslashes end the run with status F6, which starts the second response in place of
    // data.
    const std::vector<std::string> responses = run(". [ ] = 1 $ \\\\ F6");
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[1].substr(0, 2), "F6");
}

TEST_F(DtlInterpreterTest, LoopsNestElevenDeep) {
    std::string eleven;
    std::string twelve;
    for (int i = 0; i < 11; ++i) {
        eleven += "{ 1 : ";
    }
    twelve = eleven + "{ 1 : ";
    // Eleven nested loops of one pass run; the twelfth level gives ERR_DTLI_LOOP_STACK_OVERFLOW.
    EXPECT_EQ(status(eleven + "V00 = 1 " + std::string(11, '}')), 0);
    EXPECT_EQ(status(twelve + "V00 = 1 " + std::string(12, '}')), ERR_DTLI_LOOP_STACK_OVERFLOW);
}

TEST_F(DtlInterpreterTest, BreakSkipsToTheNextClosingBrace) {
    // A single backslash breaks when its expression is nonzero. Here the loop stops on its first
    // pass, V01 = 9 is skipped, and V00 is 1. Without a closing brace to skip to, the break fails
    // with ERR_DTLI_BREAK_STATEMENT.
    run("V00 = 0 V01 = 0 { 5 : V00 = V00 + 1 \\ 1 V01 = 9 }");
    EXPECT_EQ(interpreter.variable(0), 1u);
    EXPECT_EQ(interpreter.variable(1), 0u);
    EXPECT_EQ(status("{ 5 : \\ 1 V00 = 1"), ERR_DTLI_BREAK_STATEMENT);
}

TEST_F(DtlInterpreterTest, DeepNestingOverflowsTheParseStack) {
    // Nine parentheses parse and ten overflow the parse stack. Three thousand open parentheses
    // with no closers must report the same overflow status.
    EXPECT_EQ(status("V00 = (((((((((1)))))))))"), 0);
    EXPECT_EQ(status("V00 = ((((((((((1))))))))))"), ERR_DTLI_PARSER_STACK_OVFLOW);
    EXPECT_EQ(status("V00 = " + std::string(3000, '(') + "1"), ERR_DTLI_PARSER_STACK_OVFLOW);
}

TEST_F(DtlInterpreterTest, EndlessLoopStopsAtTheStepLimit) {
    // "{ :" has no count and loops until the 1000 steps run out. Two nested loops of FFFFFFFF
    // passes must also stop at the limit, not after about 2^64 passes.
    interpreter.setStepLimit(1000);
    EXPECT_EQ(status("{ : V00 = V00 + 1 }"), ERR_DTLI_STEP_LIMIT);
    EXPECT_EQ(status("{ FFFFFFFF : { FFFFFFFF : V00 = 1 } }"), ERR_DTLI_STEP_LIMIT);
}

TEST_F(DtlInterpreterTest, NumbersTakeTheirFirstNineDigits) {
    // Only 123456789 is read, and 0x123456789 keeps its low 32 bits, 0x23456789. FFFFFFFF + 2
    // wraps to 1.
    run("V00 = 123456789A V01 = FFFFFFFF + 2");
    EXPECT_EQ(interpreter.variable(0), 0x23456789u);
    EXPECT_EQ(interpreter.variable(1), 1u);
}

TEST_F(DtlInterpreterTest, RawBlocksAreCopiedUnchangedEvenWithZeroBytes) {
    // A raw block is a count, a colon, and that many bytes taken as they are, so 00 and FF arrive
    // unchanged.
    const std::string text = std::string(". [ ] = 4:") + bytes({0x00, 'v', 0x7D, 0xFF}) + " $";
    EXPECT_EQ(last(text), "00000000767DFF");
    // Four bytes do not fit the three-byte slice, so the write is refused with status 0C at
    // position 0x0D. In the next line, 9:abc announces nine bytes but only three follow.
    EXPECT_EQ(last(std::string("[ 0 : 3 ] = 4:") + "abcd"), "0C000D");
    EXPECT_EQ(status(". [ ] = 9:abc"), ERR_DTLI_SYNTAX);
}

TEST_F(DtlInterpreterTest, TransfersSendThenReceiveIntoTheirPlace) {
    peer.answers = {"\x12\x34", "\x56", "ZZ"};
    // Trace: "0102" fills bytes 0-1. The first S sends them and receives 12 34 into 0x10-0x11,
    // leaving @ at 0x12. S : 1 sends AA BB and receives 56 at @. S = [ : 1 ] sends byte 0 and
    // receives nothing, so "ZZ" is cut to zero bytes. The rest reads 0x10 and 0x11 back and sends
    // 12 34 56.
    const std::string response =
        last(". [ ] = \"0102\" S [ 10 : 2 ] = [ 0 : 2 ] S : 1 = 2:\xAA\xBB S = [ : 1 ] @ = 10 "
             "V00 = [ ] V01 = [ ] @ = 0 [ ] = V00 [ ] = V01 [ ] = [ 12 ] $");
    ASSERT_EQ(peer.transfers.size(), 3u);
    EXPECT_EQ(peer.transfers[0].sent, "\x01\x02");
    EXPECT_EQ(peer.transfers[0].received, 2);
    EXPECT_EQ(peer.transfers[1].sent, "\xAA\xBB");
    EXPECT_EQ(peer.transfers[1].received, 1);
    EXPECT_EQ(peer.transfers[2].sent, "\x01");
    EXPECT_EQ(peer.transfers[2].received, 0);
    EXPECT_EQ(response, "000000123456");
}

TEST_F(DtlInterpreterTest, ReceiveIntoASliceSetsTheIndexAtItsEnd) {
    peer.answers = {"\x01\x02\x03"};
    EXPECT_EQ(last(". [ 0 : 3 ] = S $"), "000000010203");
    EXPECT_EQ(peer.transfers[0].sent, "");
    EXPECT_EQ(peer.transfers[0].received, 3);
    peer.answers = {"AB"};
    // With no length, [ ] = S receives what is left from @ to the end of the buffer: two bytes,
    // from FFE. @ ends at 0x1000.
    run("@ = FFE [ ] = S");
    EXPECT_EQ(peer.transfers.back().received, 2);
    EXPECT_EQ(interpreter.index(), 0x1000);
}

TEST_F(DtlInterpreterTest, FailedTransferIsStatusFourteen) {
    peer.transferResult = 0x301;
    EXPECT_EQ(status("S = 1:A"), ERR_DTLI_SERIAL_ERROR);
    // The low byte of 0x100 is zero, so the same transfer counts as a success.
    peer.transferResult = 0x100;
    EXPECT_EQ(status("S = 1:A"), 0);
}

TEST_F(DtlInterpreterTest, RegistersAreReadAndWrittenThroughThePeer) {
    peer.registers[0x20] = 0x41;
    peer.registers[0x21] = 0x42;
    // R20-R21 (41 42) fill bytes 0-1 and @ ends at 2. R30 = [ : 2 ] copies them to R30-R31. R32 =
    // R20 + 1 reads 41 and writes 42, and ++ R33 steps 0 to 1. $ sends 41 42.
    EXPECT_EQ(last(". [ : 2 ] = R20 R30 = [ : 2 ] R32 = R20 + 1 ++ R33 $"), "0000004142");
    EXPECT_EQ(peer.registers[0x30], 0x41);
    EXPECT_EQ(peer.registers[0x31], 0x42);
    EXPECT_EQ(peer.registers[0x32], 0x42);
    EXPECT_EQ(peer.registers[0x33], 0x01);
    peer.readResult = 1;
    EXPECT_EQ(status("V00 = R01"), ERR_DTLI_REGISTER_READ);
    peer.readResult = 0;
    peer.writeResult = 1;
    EXPECT_EQ(status("R01 = 1"), ERR_DTLI_REGISTER_WRITE);
}

// Every call to the peer that answers a failure ends the run with its own status, whether
// it moves one byte or a slice.
TEST_F(DtlInterpreterTest, EachFailingPeerCallEndsTheRunWithItsStatus) {
    struct Case {
        const char* text;
        uint32_t readResult;
        uint32_t writeResult;
        uint32_t transferResult;
        uint8_t status;
    } cases[] = {
        {"V00 = R01", 0x201, 0, 0, ERR_DTLI_REGISTER_READ},
        {"[ 0 : 2 ] = R01", 0x201, 0, 0, ERR_DTLI_REGISTER_READ},
        {"R01 = 1", 0, 0x201, 0, ERR_DTLI_REGISTER_WRITE},
        {"R01 = [ 0 : 2 ]", 0, 0x201, 0, ERR_DTLI_REGISTER_WRITE},
        {"[ 0 : 2 ] = S", 0, 0, 0x201, ERR_DTLI_SERIAL_ERROR},
        {"S = [ 0 : 2 ]", 0, 0, 0x201, ERR_DTLI_SERIAL_ERROR},
        // Only the low byte of an answer counts.
        {"[ 0 : 2 ] = R01 R01 = [ 0 : 2 ] [ 0 : 2 ] = S", 0x100, 0x100, 0x100, DTLI_OK},
    };
    for (const Case& c : cases) {
        // Every row sets all three results, so a failure from the previous row cannot leak into
        // the next one.
        peer.readResult = c.readResult;
        peer.writeResult = c.writeResult;
        peer.transferResult = c.transferResult;
        EXPECT_EQ(status(c.text), c.status) << c.text;
    }
}

// "++", "--" and an expression take only "@", a variable, a register or a buffer byte;
// S sends only a slice.
TEST_F(DtlInterpreterTest, WhatIsNoPlaceIsASyntaxError) {
    struct Case {
        const char* text;
        std::string response;
    } cases[] = {
        {"++ 5", "020003"},          // a number is no place to step
        {"-- :", "020003"},          // nor is a colon
        {"V00 = }", "020006"},       // an operand that is no place
        {"V00 = 1 + $", "02000A"},   // a right operand that is no place
        {"S = [ 0 ]", "02000A"},     // a byte is no slice to send
        {"S [ 1 ] = 1:A", "020008"}, // nor a slice to receive into
    };
    for (const Case& c : cases) {
        // Each case is refused before anything reaches the peer, so the transfer list must stay
        // empty.
        peer.transfers.clear();
        EXPECT_EQ(last(c.text), c.response) << c.text;
        EXPECT_TRUE(peer.transfers.empty()) << c.text;
    }
}

TEST_F(DtlInterpreterTest, PausesGoToTheClock) {
    run("_ 10 { 3 : _ V00 }");
    // Pause arguments are hex: _ 10 sleeps 0x10. The loop pauses three times for V00, which is
    // still 0 in a fresh interpreter.
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{0x10, 0, 0, 0}));
}

// A garbled byte from 0x80 up is refused where it stands; it never reads as a blank that
// joins or splits the tokens around it.
TEST_F(DtlInterpreterTest, BytesFromHexEightyUpAreRefused) {
    struct Case {
        std::string text;
        std::string response;
    } cases[] = {
        {". [ 0 : 5 ] = \"0102030405\" S = [ 0 :\x85 ] $", "020024"},
        {"V00 = 1\x80"
         "2",
         "020007"},
        {"\xFF"
         "V00 = 1",
         "020000"},
        {"V00 = 1 \xA0", "020008"},
    };
    for (const Case& c : cases) {
        peer.transfers.clear();
        EXPECT_EQ(last(c.text), c.response) << ::testing::PrintToString(c.text);
        EXPECT_TRUE(peer.transfers.empty()) << ::testing::PrintToString(c.text);
    }
    // Inside a raw block or between apostrophes any byte is data.
    EXPECT_EQ(last(". [ ] = '\x90' [ ] = 2:\x80\xFF $"), "0000009080FF");
}

// A slice that moves bytes to or from the target needs its length; without one the
// template is refused instead of running to the end of the buffer.
TEST_F(DtlInterpreterTest, TransferSlicesWithoutLengthAreRefused) {
    const char* cases[] = {
        "[ 0 : ] = S",  "[ : ] = S",       "S = [ 0 : ]",
        "S = [ 10 : ]", "S [ 0 : ] = 1:A", "S [ : ] = [ 0 : 1 ]",
    };
    for (const char* text : cases) {
        peer.transfers.clear();
        // The length check comes before any transfer, so the peer sees nothing.
        EXPECT_EQ(status(text), ERR_DTLI_BUFFER_SLICE_LENGTH) << text;
        EXPECT_TRUE(peer.transfers.empty()) << text;
    }
}

TEST_F(DtlInterpreterTest, ErrorPositionIsWhereTheScannerStopped) {
    // The scanner stops at 'g', position 16 = 0x10 after two 8-character statements, so the
    // response is status 01 followed by 0010.
    const std::string response = last("V00 = 1 V01 = 2 g");
    EXPECT_EQ(response, "010010");
}

} // namespace
} // namespace tapdrv

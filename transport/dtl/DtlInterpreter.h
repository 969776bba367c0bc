#pragma once

#include "transport/dtl/DtlScanner.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tapdrv {

// Status bytes of a template run (the response's first two digits).
enum DtlStatus : uint8_t {
    DTLI_OK = 0,
    ERR_DTLI_INVALID_TOKEN = 1,
    ERR_DTLI_SYNTAX = 2,
    ERR_DTLI_PARSER_STACK_OVFLOW = 3,
    ERR_DTLI_PARSER_STACK_UNDERFLOW = 4,
    ERR_DTLI_BUFFER_OUT_OF_RANGE = 5,
    ERR_DTLI_VARIABLE_UNDEFINED = 6,
    ERR_DTLI_REGISTER_READ = 7,
    ERR_DTLI_REGISTER_WRITE = 8,
    ERR_DTLI_DIVISION_BY_ZERO = 9,
    ERR_DTLI_LOOP_STACK_OVERFLOW = 10,
    ERR_DTLI_BREAK_STATEMENT = 11,
    ERR_DTLI_BUFFER_SLICE_LENGTH = 12,
    ERR_DTLI_BLK_RD_SLICE_LENGTH = 13,
    ERR_DTLI_SERIAL_ERROR = 14,
    // A run that executed more statements than its limit (an endless loop).
    ERR_DTLI_STEP_LIMIT = 15,
};

// What a template reaches: the registers and the target's byte line. Each call answers
// 0 on success; a non-zero low byte is a failure.
class DtlBytePeer {
public:
    virtual ~DtlBytePeer();
    virtual uint32_t registerRead(uint8_t reg, uint8_t* buffer, uint16_t count) = 0;
    virtual uint32_t registerWrite(uint8_t reg, const uint8_t* data, uint16_t count) = 0;
    // Sends buffer[0..n) to the target, then receives r bytes into buffer[0..r).
    virtual uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) = 0;
};

// Pauses of a template ("_ E").
class DtlClock {
public:
    virtual ~DtlClock();
    virtual void sleep(uint32_t milliseconds) = 0;
};

// Receives each response text; the text is not zero-terminated in the count.
using DtlOutput = std::function<void(const char* text, std::size_t length)>;

// Runs command templates against a 4096-byte data buffer, 255 variables, the peer's
// registers and byte line, and produces the response texts a cable would send.
// One instance is not reentrant; the buffer, "@" and the variables survive a run.
class DtlInterpreter {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kVariableCount = 255;
    static constexpr std::size_t kMaxLoops = 11;
    static constexpr int kMaxParseDepth = 14;
    // Largest response text: status, position and 4096 bytes as digit pairs.
    static constexpr std::size_t kMaxResponseLength = 8198;
    static constexpr uint32_t kDefaultStepLimit = 1000000;

    DtlInterpreter();

    void runDtlAlgorithm(const char* text, uint16_t length, DtlBytePeer& peer, DtlClock& clock,
                         const DtlOutput& output);
    void runDtlAlgorithm(const std::string& text, DtlBytePeer& peer, DtlClock& clock,
                         const DtlOutput& output);

    // Statements one run may execute before it stops with ERR_DTLI_STEP_LIMIT.
    void setStepLimit(uint32_t limit) { m_stepLimit = limit; }

    uint8_t status() const { return m_status; }
    uint16_t errorPosition() const { return m_position; }
    uint16_t index() const { return m_index; }
    uint32_t variable(std::size_t n) const { return n < kVariableCount ? m_variables[n] : 0; }
    const uint8_t* buffer() const { return m_buffer.data(); }

private:
    using Tok = DtlTok;
    using Token = DtlToken;
    // Something a statement or an expression reads and changes: "@", the byte at "@"
    // (after which "@" advances), a byte of the buffer, a variable or a register.
    struct Place {
        enum Kind { Index, BufferAtIndex, BufferByte, Variable, Register } kind;
        uint32_t n = 0;
    };
    struct Slice {
        uint32_t start = 0;
        uint32_t length = 0;
        bool hasLength = false;
    };
    struct LoopEntry {
        uint32_t resumePos;
        Token resumeToken;
        uint32_t counter;
        bool endless;
    };
    struct Halt {};

    // The next token of the template; a character that begins no token fails the run.
    void advance();
    Tok peekType() const;
    // Errors and exits end the run at once.
    [[noreturn]] void fail(uint8_t status);
    [[noreturn]] void failAt(uint8_t status, uint32_t position);
    // "\\" ends the run without an error.
    [[noreturn]] void exitRun();
    // Fails with `status` when a peer call answers a failure.
    void checkPeer(uint32_t answer, uint8_t status);
    void push(int entries = 1);

    void expect(Tok type);
    void statement();
    void bracketStatement();
    void transferStatement();
    void loopEnd();
    void breakLoop();
    uint32_t expression();
    uint32_t conditional();
    uint32_t binary(int minLevel);
    uint32_t unary();
    uint32_t postfix();
    bool startsExpression(Tok type) const;

    Place placeAfterBracket(Slice& slice, bool& isSlice);
    Place operandPlace();
    void sliceWithLength(Slice& slice);
    uint32_t readPlace(const Place& place);
    void writePlace(const Place& place, uint32_t value);
    void stepPlace(const Place& place, int delta);
    uint8_t& byteAt(uint32_t index);
    void checkSlice(const Slice& slice);
    void rawBytes(uint32_t count, const uint8_t*& bytes);
    void respond(bool withData);

    std::string m_source;
    uint32_t m_textLength = 0;
    uint32_t m_pos = 0;
    Token m_tok{};
    int m_depth = 0;
    uint32_t m_steps = 0;
    uint32_t m_stepLimit = kDefaultStepLimit;

    std::array<uint8_t, kBufferSize> m_buffer{};
    uint16_t m_index = 0;
    std::array<uint32_t, kVariableCount> m_variables{};
    uint8_t m_status = 0;
    uint16_t m_position = 0;
    bool m_responsePending = false;
    LoopEntry m_loops[kMaxLoops];
    std::size_t m_loopCount = 0;
    // A "[ ]" or "[ E ]" already read where a slice could have stood.
    Place m_pendingPlace{Place::Index, 0};
    bool m_hasPendingPlace = false;

    DtlBytePeer* m_peer = nullptr;
    DtlClock* m_clock = nullptr;
    const DtlOutput* m_output = nullptr;
    std::string m_response;
};

} // namespace tapdrv

/*
 * Runs a DTL template, parsing and executing its statements in one pass, token by token from
 * scanDtlToken, without building a tree. The interpreter holds the state: a byte buffer addressed
 * through the index "@", numbered variables, a loop stack and a parse-depth counter. Register
 * access, transfers and sleeps go to the DtlBytePeer and DtlClock given for the run, and responses
 * go to the DtlOutput. Every error, and an early exit, calls failAt, which records a status and a
 * position and throws Halt; runDtlAlgorithm catches it and sends the pending or error response.
 */
#include "transport/dtl/DtlInterpreter.h"

#include "transport/dtl/ResponseCoding.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tapdrv {

DtlBytePeer::~DtlBytePeer() = default;
DtlClock::~DtlClock() = default;

namespace {

// This is the precedence level of *, / and %; unary minus parses a whole product at this level.
constexpr int kMulLevel = 10;

// The interpreter's own configuration, sent by "#": version 1.2, buffer size 4096 twice.
const uint8_t kConfiguration[] = {0x01, 0x02, 0xFF, 0x10, 0x00, 0x10, 0x00};

} // namespace

DtlInterpreter::DtlInterpreter() = default;

// ---------------------------------------------------------------------------------
// Tokens and errors

void DtlInterpreter::advance() {
    // advance moves m_pos past the next token and keeps that token in m_tok; an invalid token
    // fails at its own start.
    bool valid = true;
    m_tok = scanDtlToken(m_source, m_pos, valid);
    if (!valid) {
        // A byte from 0x80 up is no part of any template: a garbled one, never a blank.
        const auto c =
            static_cast<uint8_t>(m_tok.start < m_source.size() ? m_source[m_tok.start] : 0);
        failAt(c >= 0x80 ? ERR_DTLI_SYNTAX : ERR_DTLI_INVALID_TOKEN, m_tok.start);
    }
}

// Looks one token ahead on a copy of m_pos, so neither m_pos nor m_tok changes; an invalid token
// reports as Tok::Invalid instead of failing.
DtlInterpreter::Tok DtlInterpreter::peekType() const {
    uint32_t pos = m_pos;
    bool valid = true;
    const Token next = scanDtlToken(m_source, pos, valid);
    return valid ? next.type : Tok::Invalid;
}

void DtlInterpreter::fail(uint8_t status) {
    failAt(status, m_tok.last);
}

void DtlInterpreter::failAt(uint8_t status, uint32_t position) {
    m_status = status;
    // The position is kept in 16 bits, which the 0xFFFF limit on the text length makes enough.
    m_position = static_cast<uint16_t>(position);
    throw Halt{};
}

void DtlInterpreter::exitRun() {
    // Ends the run as a Halt with status DTLI_OK, so no error is reported; a response goes out
    // only if one is pending.
    failAt(DTLI_OK, 0);
}

void DtlInterpreter::checkPeer(uint32_t answer, uint8_t status) {
    // The peer signals failure in the low byte of its answer, and the higher bits are ignored.
    if ((answer & 0xFF) != 0) {
        fail(status);
    }
}

void DtlInterpreter::push(int entries) {
    // m_depth counts parse-stack entries. statement resets it to 1, and each finished
    // sub-expression sets it back to its start plus one, so it grows with nesting rather than with
    // the number of tokens.
    m_depth += entries;
    if (m_depth > kMaxParseDepth) {
        failAt(ERR_DTLI_PARSER_STACK_OVFLOW, m_pos);
    }
}

void DtlInterpreter::expect(Tok type) {
    if (m_tok.type != type) {
        fail(ERR_DTLI_SYNTAX);
    }
    push();
    advance();
}

// ---------------------------------------------------------------------------------
// Run

void DtlInterpreter::runDtlAlgorithm(const std::string& text, DtlBytePeer& peer, DtlClock& clock,
                                     const DtlOutput& output) {
    // Text past 65535 bytes is cut off, because positions and lengths are 16-bit.
    const std::size_t length = std::min<std::size_t>(text.size(), 0xFFFF);
    runDtlAlgorithm(text.data(), static_cast<uint16_t>(length), peer, clock, output);
}

void DtlInterpreter::runDtlAlgorithm(const char* text, uint16_t length, DtlBytePeer& peer,
                                     DtlClock& clock, const DtlOutput& output) {
    m_peer = &peer;
    m_clock = &clock;
    m_output = &output;
    m_status = 0;
    m_position = 0;
    m_pos = 0;
    m_depth = 0;
    m_steps = 0;
    m_responsePending = false;
    m_loopCount = 0;
    m_hasPendingPlace = false;
    m_textLength = text != nullptr ? length : 0;
    m_source.assign(text != nullptr ? text : "", m_textLength);
    // A blank and a NUL follow the copied text outside m_textLength, so the scanner and
    // breakLoop's search have bytes to stop on past the last token.
    m_source.push_back(' ');
    m_source.push_back('\0');
    try {
        advance();
        while (m_tok.type != Tok::End) {
            statement();
        }
        if (m_loopCount != 0) {
            // A loop that never closes.
            fail(ERR_DTLI_SYNTAX);
        }
    } catch (const Halt&) {
    }
    // A response goes out after a failure, or when statements other than "$" and "_" ran since the
    // last response. It carries the status and position, both 0 after a clean run.
    if (m_responsePending || m_status != 0) {
        respond(false);
    }
    // The peer, clock and output are borrowed for one run only; clearing them keeps a later call
    // from reaching old ones.
    m_peer = nullptr;
    m_clock = nullptr;
    m_output = nullptr;
}

void DtlInterpreter::respond(bool withData) {
    std::size_t length = 0;
    if (withData) {
        // A data response sends the buffer from 0 up to "@", so "@" at 10 sends 10 bytes; an "@"
        // past the buffer fails before anything is built.
        if (m_index > kBufferSize) {
            fail(ERR_DTLI_BUFFER_OUT_OF_RANGE);
        }
        length = m_index;
    }
    // A data response always carries status and position 0.
    m_response = buildResponseText(withData ? 0 : m_status, withData ? 0 : m_position,
                                   m_buffer.data(), length);
    if (m_output != nullptr && *m_output) {
        (*m_output)(m_response.c_str(), m_response.size());
    }
    // Sending clears the status, position and pending flag, so the end of the run does not answer
    // again.
    m_status = 0;
    m_position = 0;
    m_responsePending = false;
}

// ---------------------------------------------------------------------------------
// Statements

void DtlInterpreter::statement() {
    // Each statement counts, including every pass through a loop body, since loopEnd rewinds to
    // the body's start.
    if (++m_steps > m_stepLimit) {
        fail(ERR_DTLI_STEP_LIMIT);
    }
    m_depth = 1;
    const Tok type = m_tok.type;
    // "$" answers by itself and "_" only waits, so neither marks a response as pending.
    if (type != Tok::Dollar && type != Tok::Underscore) {
        m_responsePending = true;
    }
    switch (type) {
    case Tok::At: {
        push();
        advance();
        expect(Tok::Assign);
        // "@ = E" keeps the low 16 bits of the value.
        m_index = static_cast<uint16_t>(expression());
        break;
    }
    case Tok::LBracket:
        bracketStatement();
        break;
    case Tok::Var: {
        const Place place{Place::Variable, m_tok.value};
        push();
        advance();
        expect(Tok::Assign);
        writePlace(place, expression());
        break;
    }
    case Tok::Reg: {
        const uint8_t reg = static_cast<uint8_t>(m_tok.value);
        push();
        advance();
        expect(Tok::Assign);
        // After "R = [", the bracket is parsed before its kind is known. A slice writes the
        // register block. "[E]" or "[ ]" is instead parked in m_pendingPlace, and postfix reads it
        // as the first operand of the expression that follows, as in R1 = [4] + 1.
        if (m_tok.type == Tok::LBracket) {
            Slice slice;
            bool isSlice = false;
            const Place place = placeAfterBracket(slice, isSlice);
            if (isSlice) {
                // Register block write from the slice; without a length "@" gives it.
                if (!slice.hasLength) {
                    slice.length = m_index;
                }
                checkSlice(slice);
                checkPeer(m_peer->registerWrite(reg, &m_buffer[slice.start],
                                                static_cast<uint16_t>(slice.length)),
                          ERR_DTLI_REGISTER_WRITE);
                // "@" moves to just past the written slice, so [2:3] leaves it at 5.
                m_index = static_cast<uint16_t>(slice.start + slice.length);
                break;
            }
            m_pendingPlace = place;
            m_hasPendingPlace = true;
        }
        writePlace(Place{Place::Register, reg}, expression());
        break;
    }
    case Tok::PlusPlus:
    case Tok::MinusMinus: {
        const int delta = type == Tok::PlusPlus ? 1 : -1;
        push();
        advance();
        // Prefix ++ and -- change the place and yield no value.
        stepPlace(operandPlace(), delta);
        break;
    }
    case Tok::S:
        transferStatement();
        break;
    case Tok::Dot:
        // "." moves "@" back to the buffer's start.
        m_index = 0;
        push();
        advance();
        break;
    case Tok::Dollar:
        push();
        respond(true);
        advance();
        break;
    case Tok::Hash: {
        push();
        // The configuration bytes are copied at "@", and "@" moves past them; checkSlice fails
        // first if they would run past the buffer.
        const Slice slice{m_index, sizeof kConfiguration, true};
        checkSlice(slice);
        std::memcpy(&m_buffer[m_index], kConfiguration, sizeof kConfiguration);
        m_index = static_cast<uint16_t>(m_index + sizeof kConfiguration);
        advance();
        break;
    }
    case Tok::BackBackslash: {
        push();
        advance();
        // With no expression after it, the statement ends the run without error.
        if (!startsExpression(m_tok.type)) {
            exitRun();
        }
        const uint32_t value = expression();
        // A value of 0 goes on. A non-zero value ends the run cleanly if its low byte is 0, and
        // otherwise fails with the low byte as status: 0x100 exits, while 0x105 fails with 5.
        if (value != 0) {
            const uint8_t code = static_cast<uint8_t>(value & 0xFF);
            if (code == 0) {
                exitRun();
            }
            fail(code);
        }
        break;
    }
    case Tok::Backslash: {
        push();
        advance();
        // A non-zero value leaves the innermost loop.
        if (expression() != 0) {
            breakLoop();
        }
        break;
    }
    case Tok::LBrace: {
        push();
        advance();
        uint32_t count = 0;
        bool endless = true;
        // With no count before ":", the loop runs until a break.
        if (m_tok.type != Tok::Colon) {
            count = expression();
            endless = false;
        }
        if (m_tok.type != Tok::Colon) {
            fail(ERR_DTLI_SYNTAX);
        }
        if (m_loopCount == kMaxLoops) {
            fail(ERR_DTLI_LOOP_STACK_OVERFLOW);
        }
        push();
        advance();
        // The loop returns to the state just after ":": the scan position and the token already
        // read there.
        m_loops[m_loopCount++] = LoopEntry{m_pos, m_tok, count, endless};
        break;
    }
    case Tok::RBrace:
        loopEnd();
        break;
    case Tok::Underscore: {
        push();
        advance();
        // The value is passed to the clock as milliseconds.
        const uint32_t ms = expression();
        m_clock->sleep(ms);
        break;
    }
    default:
        fail(ERR_DTLI_SYNTAX);
    }
}

void DtlInterpreter::loopEnd() {
    if (m_loopCount == 0) {
        fail(ERR_DTLI_SYNTAX);
    }
    LoopEntry& loop = m_loops[m_loopCount - 1];
    // A counted loop runs its body count times, and at least once. Count 3 passes "}" with 2, 1
    // and 0 left and stops at 0; count 0 stays 0 and stops after one pass.
    bool again = loop.endless;
    if (!loop.endless) {
        if (loop.counter > 0) {
            --loop.counter;
        }
        again = loop.counter != 0;
    }
    if (again) {
        m_pos = loop.resumePos;
        m_tok = loop.resumeToken;
        return;
    }
    // Leaving the loop pops it and reads on past "}".
    --m_loopCount;
    push();
    advance();
}

void DtlInterpreter::breakLoop() {
    if (m_loopCount == 0) {
        fail(ERR_DTLI_BREAK_STATEMENT);
    }
    LoopEntry& loop = m_loops[m_loopCount - 1];
    // Counter 0 and endless false make the next loopEnd leave the loop.
    loop.counter = 0;
    loop.endless = false;
    // The rest of the body is skipped unread, up to the next "}".
    for (uint32_t i = m_tok.start; i < m_textLength && m_source[i] != '\0'; ++i) {
        if (m_source[i] == '}') {
            m_pos = i;
            advance();
            return;
        }
    }
    // With no '}' left in the text, the break fails.
    fail(ERR_DTLI_BREAK_STATEMENT);
}

// "[" opens either a slice ([E1:E2], [E:], [:E], [:]) or a byte: [ ] or [E].
DtlInterpreter::Place DtlInterpreter::placeAfterBracket(Slice& slice, bool& isSlice) {
    push();
    advance();
    isSlice = false;
    slice = Slice{};
    // "[ ]" is the byte at "@".
    if (m_tok.type == Tok::RBracket) {
        push();
        advance();
        return Place{Place::BufferAtIndex, 0};
    }
    uint32_t first = 0;
    if (m_tok.type != Tok::Colon) {
        first = expression();
        if (m_tok.type == Tok::RBracket) {
            push();
            advance();
            // "[E]" is one byte at E.
            return Place{Place::BufferByte, first};
        }
        if (m_tok.type != Tok::Colon) {
            fail(ERR_DTLI_SYNTAX);
        }
    }
    push();
    advance();
    isSlice = true;
    // An omitted start is 0, and an omitted length leaves hasLength false, so [:] is start 0 with
    // no length.
    slice.start = first;
    if (m_tok.type != Tok::RBracket) {
        slice.length = expression();
        slice.hasLength = true;
    }
    expect(Tok::RBracket);
    return Place{Place::BufferByte, first};
}

// A slice of S's statement: it must be one, and it must say its length.
void DtlInterpreter::sliceWithLength(Slice& slice) {
    bool isSlice = false;
    placeAfterBracket(slice, isSlice);
    if (!isSlice) {
        fail(ERR_DTLI_SYNTAX);
    }
    if (!slice.hasLength) {
        fail(ERR_DTLI_BUFFER_SLICE_LENGTH);
    }
}

void DtlInterpreter::bracketStatement() {
    Slice slice;
    bool isSlice = false;
    const Place place = placeAfterBracket(slice, isSlice);
    expect(Tok::Assign);
    // "[E] = E" writes the low byte at E and leaves "@" alone.
    if (!isSlice && place.kind == Place::BufferByte) {
        const uint32_t value = expression();
        byteAt(place.n) = static_cast<uint8_t>(value);
        return;
    }
    const bool atIndex = !isSlice;
    if (atIndex) {
        // "[ ] = ..." fills from "@" on.
        slice = Slice{m_index, 0, false};
    }
    // A stated length must equal the count the right side supplies, so [0:3] given two bytes of
    // string fails.
    auto finish = [&](uint32_t count) {
        if (slice.hasLength && slice.length != count) {
            fail(ERR_DTLI_BUFFER_SLICE_LENGTH);
        }
        slice.length = count;
        checkSlice(slice);
    };
    switch (m_tok.type) {
    case Tok::String: {
        // The digits start one past the token's start. Their count, halved, gives the number of
        // bytes, so an odd last digit is not stored; each pair makes one byte as high * 16 + low.
        const uint32_t digits = m_tok.last - m_tok.start - 1;
        finish(digits / 2);
        const char* text = m_source.data() + m_tok.start + 1;
        for (uint32_t k = 0; k < slice.length; ++k) {
            m_buffer[slice.start + k] =
                static_cast<uint8_t>(dtlDigitValue(static_cast<uint8_t>(text[2 * k])) * 16 +
                                     dtlDigitValue(static_cast<uint8_t>(text[2 * k + 1])));
        }
        m_index = static_cast<uint16_t>(slice.start + slice.length);
        push();
        advance();
        return;
    }
    case Tok::S: {
        push();
        if (!slice.hasLength) {
            if (!atIndex) {
                // A slice that lost its length must not grow to the end of the buffer.
                fail(ERR_DTLI_BUFFER_SLICE_LENGTH);
            }
            if (slice.start > kBufferSize) {
                fail(ERR_DTLI_BUFFER_OUT_OF_RANGE);
            }
            // "[ ] = S" receives from "@" to the end of the buffer, that is kBufferSize - "@"
            // bytes.
            slice.length = static_cast<uint32_t>(kBufferSize) - slice.start;
        }
        checkSlice(slice);
        // With a send count of 0, the peer only receives into the slice.
        checkPeer(m_peer->transfer(&m_buffer[slice.start], 0, static_cast<uint16_t>(slice.length)),
                  ERR_DTLI_SERIAL_ERROR);
        m_index = static_cast<uint16_t>(slice.start + slice.length);
        advance();
        return;
    }
    case Tok::Reg:
        // A slice reads a register block of its own length; "[ ] = R" instead falls through to the
        // single-byte expression read below.
        if (!atIndex) {
            if (!slice.hasLength) {
                fail(ERR_DTLI_BLK_RD_SLICE_LENGTH);
            }
            checkSlice(slice);
            push();
            checkPeer(m_peer->registerRead(static_cast<uint8_t>(m_tok.value),
                                           &m_buffer[slice.start],
                                           static_cast<uint16_t>(slice.length)),
                      ERR_DTLI_REGISTER_READ);
            m_index = static_cast<uint16_t>(slice.start + slice.length);
            advance();
            return;
        }
        break;
    case Tok::Number:
        // "N :" means raw bytes only when a colon follows the number; otherwise the number starts
        // an expression.
        if (peekType() == Tok::Colon) {
            const uint32_t count = m_tok.value;
            push();
            advance();
            push();
            finish(count);
            const uint8_t* bytes = nullptr;
            rawBytes(count, bytes);
            std::memcpy(&m_buffer[slice.start], bytes, count);
            m_index = static_cast<uint16_t>(slice.start + count);
            // The token after the raw bytes is read only now, because rawBytes has moved m_pos
            // past them.
            advance();
            return;
        }
        break;
    default:
        break;
    }
    // Only "[ ]" takes a plain expression; it stores the low byte at "@" and moves "@" on by one.
    if (!atIndex) {
        fail(ERR_DTLI_SYNTAX);
    }
    const uint32_t value = expression();
    byteAt(m_index) = static_cast<uint8_t>(value);
    m_index = static_cast<uint16_t>(m_index + 1);
}

// S [= ...]: sends bytes to the target, then receives into S's place.
void DtlInterpreter::transferStatement() {
    push();
    advance();
    // With no receive part nothing comes back: start 0, length 0.
    Slice receive{0, 0, true};
    if (m_tok.type == Tok::LBracket) {
        sliceWithLength(receive);
    } else if (m_tok.type == Tok::Colon) {
        push();
        advance();
        if (m_tok.type != Tok::Number) {
            fail(ERR_DTLI_SYNTAX);
        }
        // "S:N" receives N bytes at "@".
        receive = Slice{m_index, m_tok.value, true};
        push();
        advance();
    }
    expect(Tok::Assign);

    std::vector<uint8_t> scratch;
    uint32_t sendCount = 0;
    const bool raw = m_tok.type == Tok::Number && peekType() == Tok::Colon;
    if (raw) {
        sendCount = m_tok.value;
        push();
        advance();
        push();
        const uint8_t* bytes = nullptr;
        rawBytes(sendCount, bytes);
        checkSlice(receive);
        scratch.assign(bytes, bytes + sendCount);
    } else if (m_tok.type == Tok::LBracket) {
        Slice send;
        sliceWithLength(send);
        checkSlice(send);
        checkSlice(receive);
        sendCount = send.length;
        scratch.assign(m_buffer.begin() + send.start, m_buffer.begin() + send.start + send.length);
    } else {
        fail(ERR_DTLI_SYNTAX);
    }
    // The peer sends from and receives into the same scratch buffer, so it holds the larger of the
    // two counts and at least one byte; sending 2 and receiving 5 needs 5.
    scratch.resize(std::max<std::size_t>({scratch.size(), receive.length, 1}));
    checkPeer(m_peer->transfer(scratch.data(), static_cast<uint16_t>(sendCount),
                               static_cast<uint16_t>(receive.length)),
              ERR_DTLI_SERIAL_ERROR);
    if (receive.length > 0) {
        std::memcpy(&m_buffer[receive.start], scratch.data(), receive.length);
        // "@" moves past the received bytes; a transfer that receives nothing leaves it where it
        // was.
        m_index = static_cast<uint16_t>(receive.start + receive.length);
    }
    if (raw) {
        advance();
    }
}

// The raw bytes of "N :" follow the colon at once; the scanner skips them.
void DtlInterpreter::rawBytes(uint32_t count, const uint8_t*& bytes) {
    // The bytes must lie within the text; m_pos is clamped, so a position past the end leaves no
    // room rather than wrapping.
    if (count > m_textLength - std::min(m_pos, m_textLength)) {
        fail(ERR_DTLI_SYNTAX);
    }
    // The bytes point into m_source, so they are read straight from the template.
    bytes = reinterpret_cast<const uint8_t*>(m_source.data()) + m_pos;
    m_pos += count;
}

// ---------------------------------------------------------------------------------
// Expressions

bool DtlInterpreter::startsExpression(Tok type) const {
    // The exit statement uses this to tell a bare exit from one with a value.
    switch (type) {
    case Tok::Number:
    case Tok::Var:
    case Tok::Reg:
    case Tok::At:
    case Tok::LBracket:
    case Tok::LParen:
    case Tok::Minus:
    case Tok::Bang:
    case Tok::Tilde:
        return true;
    default:
        return false;
    }
}

uint32_t DtlInterpreter::expression() {
    return conditional();
}

uint32_t DtlInterpreter::conditional() {
    const int d0 = m_depth;
    const uint32_t condition = binary(1);
    if (m_tok.type != Tok::Question) {
        return condition;
    }
    push();
    advance();
    // Both arms are parsed and evaluated, so a register read, "[ ]" or ++ in the arm not chosen
    // still takes effect. Nesting goes to the right, so a ? b : c ? d : e groups as a ? b : (c ? d
    // : e).
    const uint32_t whenTrue = conditional();
    expect(Tok::Colon);
    const uint32_t whenFalse = conditional();
    m_depth = d0 + 1;
    return condition != 0 ? whenTrue : whenFalse;
}

// Uses precedence climbing: the right operand is parsed at level + 1, so operators of one level
// group to the left, and 8 - 2 - 1 gives 5. Arithmetic wraps in 32 bits, and && and || evaluate
// both sides.
uint32_t DtlInterpreter::binary(int minLevel) {
    const int d0 = m_depth;
    uint32_t left = unary();
    for (;;) {
        int level = 0;
        switch (m_tok.type) {
        case Tok::Star:
        case Tok::Slash:
        case Tok::Percent:
            level = 10;
            break;
        case Tok::Plus:
        case Tok::Minus:
            level = 9;
            break;
        case Tok::Shl:
        case Tok::Shr:
            level = 8;
            break;
        case Tok::Lt:
        case Tok::Gt:
        case Tok::Le:
        case Tok::Ge:
            level = 7;
            break;
        case Tok::EqEq:
        case Tok::Ne:
            level = 6;
            break;
        case Tok::Amp:
            level = 5;
            break;
        case Tok::Caret:
            level = 4;
            break;
        case Tok::Pipe:
            level = 3;
            break;
        case Tok::AmpAmp:
            level = 2;
            break;
        case Tok::PipePipe:
            level = 1;
            break;
        default:
            break;
        }
        if (level == 0 || level < minLevel) {
            return left;
        }
        const Tok op = m_tok.type;
        push();
        advance();
        const uint32_t right = binary(level + 1);
        m_depth = d0 + 1;
        switch (op) {
        case Tok::Star:
            left *= right;
            break;
        case Tok::Slash:
        case Tok::Percent:
            if (right == 0) {
                fail(ERR_DTLI_DIVISION_BY_ZERO);
            }
            left = op == Tok::Slash ? left / right : left % right;
            break;
        case Tok::Plus:
            left += right;
            break;
        case Tok::Minus:
            left -= right;
            break;
        case Tok::Shl:
            // Shift counts use only their low five bits, so 1 << 33 gives 2.
            left <<= (right & 31);
            break;
        case Tok::Shr:
            left >>= (right & 31);
            break;
        case Tok::Lt:
            left = left < right;
            break;
        case Tok::Gt:
            left = left > right;
            break;
        case Tok::Le:
            left = left <= right;
            break;
        case Tok::Ge:
            left = left >= right;
            break;
        case Tok::EqEq:
            left = left == right;
            break;
        case Tok::Ne:
            left = left != right;
            break;
        case Tok::Amp:
            left &= right;
            break;
        case Tok::Caret:
            left ^= right;
            break;
        case Tok::Pipe:
            left |= right;
            break;
        case Tok::AmpAmp:
            left = left != 0 && right != 0;
            break;
        case Tok::PipePipe:
            left = left != 0 || right != 0;
            break;
        default:
            break;
        }
    }
}

uint32_t DtlInterpreter::unary() {
    // A place parked by the register statement is the first operand and skips the prefix
    // operators.
    if (m_hasPendingPlace) {
        return postfix();
    }
    const int d0 = m_depth;
    uint32_t value;
    switch (m_tok.type) {
    case Tok::Bang:
        push();
        advance();
        value = unary() == 0 ? 1 : 0;
        break;
    case Tok::Tilde:
        push();
        advance();
        value = ~unary();
        break;
    case Tok::Minus:
        // Unary minus takes a whole product: - A * B is -(A * B).
        push();
        advance();
        // For -2 + 3, binary(kMulLevel) stops at +, so unary gives 0 - 2 and the sum is 1.
        value = 0u - binary(kMulLevel);
        break;
    default:
        return postfix();
    }
    m_depth = d0 + 1;
    return value;
}

uint32_t DtlInterpreter::postfix() {
    const int d0 = m_depth;
    Place place{Place::Index, 0};
    if (m_hasPendingPlace) {
        place = m_pendingPlace;
        m_hasPendingPlace = false;
        m_depth = d0 + 1;
    } else {
        switch (m_tok.type) {
        case Tok::Number: {
            const uint32_t value = m_tok.value;
            push();
            advance();
            return value;
        }
        case Tok::LParen: {
            push();
            advance();
            const uint32_t value = conditional();
            expect(Tok::RParen);
            m_depth = d0 + 1;
            return value;
        }
        default:
            place = operandPlace();
            m_depth = d0 + 1;
            break;
        }
    }
    // Postfix ++ and -- yield the old value.
    if (m_tok.type == Tok::PlusPlus || m_tok.type == Tok::MinusMinus) {
        const int delta = m_tok.type == Tok::PlusPlus ? 1 : -1;
        push();
        advance();
        m_depth = d0 + 1;
        Place old = place;
        uint32_t value;
        if (place.kind == Place::BufferAtIndex) {
            // The byte at "@" changes, then "@" moves on once.
            old = Place{Place::BufferByte, m_index};
            // Turning "[ ]" into a fixed byte stops readPlace and writePlace from each moving "@".
            value = readPlace(old);
            writePlace(old, value + delta);
            m_index = static_cast<uint16_t>(m_index + 1);
        } else {
            value = readPlace(place);
            writePlace(place, value + delta);
        }
        return value;
    }
    return readPlace(place);
}

// ---------------------------------------------------------------------------------
// Places

// A place that "++" and "--" change or an expression reads: "@", V.., R.., "[ ]" or "[E]".
DtlInterpreter::Place DtlInterpreter::operandPlace() {
    // "@" itself is the Index place, read and written as the 16-bit index.
    Place place{Place::Index, 0};
    switch (m_tok.type) {
    case Tok::At:
        push();
        advance();
        break;
    case Tok::Var:
    case Tok::Reg:
        place = Place{m_tok.type == Tok::Var ? Place::Variable : Place::Register, m_tok.value};
        push();
        advance();
        break;
    case Tok::LBracket:
        push();
        advance();
        if (m_tok.type == Tok::RBracket) {
            place = Place{Place::BufferAtIndex, 0};
        } else {
            // "[E]" is a fixed byte at E.
            place = Place{Place::BufferByte, expression()};
        }
        expect(Tok::RBracket);
        break;
    default:
        fail(ERR_DTLI_SYNTAX);
    }
    return place;
}

uint8_t& DtlInterpreter::byteAt(uint32_t index) {
    // Valid indices run from 0 to kBufferSize - 1.
    if (index >= kBufferSize) {
        fail(ERR_DTLI_BUFFER_OUT_OF_RANGE);
    }
    return m_buffer[index];
}

void DtlInterpreter::checkSlice(const Slice& slice) {
    // The sum is taken in 64 bits so that a large start cannot wrap past the check: start
    // 0xFFFFFFFF with length 2 would give 1 in 32 bits.
    if (static_cast<uint64_t>(slice.start) + slice.length > kBufferSize) {
        fail(ERR_DTLI_BUFFER_OUT_OF_RANGE);
    }
}

uint32_t DtlInterpreter::readPlace(const Place& place) {
    switch (place.kind) {
    case Place::Index:
        return m_index;
    case Place::BufferAtIndex: {
        // Reading "[ ]" takes the byte at "@" and moves "@" on.
        const uint8_t value = byteAt(m_index);
        m_index = static_cast<uint16_t>(m_index + 1);
        return value;
    }
    case Place::BufferByte:
        return byteAt(place.n);
    case Place::Variable:
        // Variable numbers run from 0 to kVariableCount - 1.
        if (place.n >= kVariableCount) {
            fail(ERR_DTLI_VARIABLE_UNDEFINED);
        }
        return m_variables[place.n];
    case Place::Register: {
        uint8_t value = 0;
        // A register reads as one byte through the peer.
        checkPeer(m_peer->registerRead(static_cast<uint8_t>(place.n), &value, 1),
                  ERR_DTLI_REGISTER_READ);
        return value;
    }
    }
    return 0;
}

void DtlInterpreter::writePlace(const Place& place, uint32_t value) {
    switch (place.kind) {
    case Place::Index:
        m_index = static_cast<uint16_t>(value);
        break;
    case Place::BufferAtIndex:
        byteAt(m_index) = static_cast<uint8_t>(value);
        m_index = static_cast<uint16_t>(m_index + 1);
        break;
    case Place::BufferByte:
        byteAt(place.n) = static_cast<uint8_t>(value);
        break;
    case Place::Variable:
        if (place.n >= kVariableCount) {
            fail(ERR_DTLI_VARIABLE_UNDEFINED);
        }
        m_variables[place.n] = value;
        break;
    case Place::Register: {
        // Only the low byte of the value reaches the register.
        const uint8_t byte = static_cast<uint8_t>(value);
        checkPeer(m_peer->registerWrite(static_cast<uint8_t>(place.n), &byte, 1),
                  ERR_DTLI_REGISTER_WRITE);
        break;
    }
    }
}

void DtlInterpreter::stepPlace(const Place& place, int delta) {
    // "[ ]" is stepped in place so that "@" moves once, where readPlace and writePlace would each
    // move it.
    if (place.kind == Place::BufferAtIndex) {
        uint8_t& byte = byteAt(m_index);
        byte = static_cast<uint8_t>(byte + delta);
        m_index = static_cast<uint16_t>(m_index + 1);
        return;
    }
    writePlace(place, readPlace(place) + delta);
}

} // namespace tapdrv

/*
 * Builds and runs the trace unit's commands over the current command link. Each entry checks that
 * a link exists and, where it reads or writes through pointers, that they are not null. It then
 * fills a named template with byte-sized arguments, or sends the template as found, transacts, and
 * checks the answer's length before copying bytes out. Reads whose template takes no arguments go
 * through readPlain. traceReadBuffer splits a long read into pieces that fit the link's second
 * block size and advances the frame number between them.
 */
#include "transport/commands/TraceCommands.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/CommandSupport.h"

#include <cstring>

namespace tapdrv {

namespace {

// The answer of a reading template sent as it stands, at least `count` bytes long.
uint32_t readPlain(const char* name, std::size_t count, std::string& answer) {
    // readPlain dereferences the link without checking it; each caller has already checked that
    // commandLink() is set.
    const std::shared_ptr<CommLink> link = commandLink();
    std::string text;
    uint32_t result = findAlgorithm(name, text);
    if (result == kOk) {
        result = link->transact(text, answer, true);
    }
    // A lookup or transfer error wins; otherwise the answer must be at least count bytes long.
    return result != kOk ? result : requireAnswer(answer, count, name);
}

} // namespace

uint32_t traceReadControl(uint8_t* control) {
    if (!commandLink()) {
        return kErrNotInitialized;
    }
    if (control == nullptr) {
        return kErrNullBuffer;
    }
    std::string answer;
    // The control byte is the answer's first byte, so one byte is all the read must return.
    const uint32_t result = readPlain(tpl::OCD_TRACE_READ_CTL, 1, answer);
    if (result == kOk) {
        *control = answerByte(answer, 0);
    }
    return result;
}

uint32_t traceReadStatus(uint8_t* status) {
    if (!commandLink()) {
        return kErrNotInitialized;
    }
    if (status == nullptr) {
        return kErrNullBuffer;
    }
    std::string answer;
    const uint32_t result = readPlain(tpl::OCD_TRACE_READ_STATUS, 1, answer);
    if (result == kOk) {
        *status = answerByte(answer, 0);
    }
    return result;
}

uint32_t traceReadWritePointer(uint16_t* pointer) {
    if (!commandLink()) {
        return kErrNotInitialized;
    }
    if (pointer == nullptr) {
        return kErrNullBuffer;
    }
    std::string answer;
    // The write pointer comes back as two bytes, which answerWord turns into one 16-bit value
    // starting at offset 0.
    const uint32_t result = readPlain(tpl::OCD_TRACE_READ_WRITE_PTR, 2, answer);
    if (result == kOk) {
        *pointer = answerWord(answer, 0);
    }
    return result;
}

uint32_t traceWriteControl(uint32_t control) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result =
        fillTemplate(tpl::OCD_TRACE_WRITE_CTL, text, {static_cast<int32_t>(control & 0xFF)});
    return result != kOk ? result : link->send(text, true);
}

uint32_t traceWriteEvent(uint32_t event, uint32_t second, const uint8_t* frameA,
                         const uint8_t* frameB) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (frameB == nullptr || frameA == nullptr) {
        return kErrNullBuffer;
    }
    // Both caller frames go out back to back as one 12-byte block (2 × 6), and the template's
    // third argument carries that length.
    uint8_t frames[2 * kEventFrameSize];
    std::memcpy(frames, frameA, kEventFrameSize);
    std::memcpy(frames + kEventFrameSize, frameB, kEventFrameSize);
    return fillAndExchangeRaw(*link, tpl::OCD_TRACE_WRITE_EVENT,
                              {static_cast<int32_t>(event & 0xFF),
                               static_cast<int32_t>(second & 0xFF),
                               static_cast<int32_t>(sizeof frames)},
                              frames, sizeof frames, nullptr);
}

uint32_t traceReadEvent(uint32_t event, uint8_t* mode, uint8_t* frameA, uint8_t* frameB) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (frameB == nullptr || frameA == nullptr || mode == nullptr) {
        return kErrNullBuffer;
    }
    // The answer is one mode byte followed by frame A and frame B, 6 bytes each, 13 in all; the
    // same size is passed to the template as its second argument.
    constexpr int32_t kAnswerSize = 1 + 2 * kEventFrameSize;
    std::string text;
    uint32_t result = fillTemplate(tpl::OCD_TRACE_READ_EVENT, text,
                                   {static_cast<int32_t>(event & 0xFF), kAnswerSize});
    std::string answer;
    if (result == kOk) {
        result = link->transact(text, answer, true);
    }
    if (result == kOk) {
        result = requireAnswer(answer, kAnswerSize, tpl::OCD_TRACE_READ_EVENT);
    }
    if (result != kOk) {
        return result;
    }
    *mode = answerByte(answer, 0);
    // Frame A starts at offset 1 of the answer, and frame B at offset 7.
    std::memcpy(frameA, answer.data() + 1, kEventFrameSize);
    std::memcpy(frameB, answer.data() + 1 + kEventFrameSize, kEventFrameSize);
    return kOk;
}

uint32_t traceReadBuffer(uint32_t first, uint8_t* destination, int32_t count) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    if (destination == nullptr) {
        return kErrNullBuffer;
    }
    // Capping count at 0x10000 keeps count * 8 at most 0x80000, inside int32_t, in the piece size
    // below; a count of zero or less reads nothing and returns kOk.
    if (count > kMaxTraceFrames) {
        return kErrMemorySize;
    }
    // The second block size bounds every piece's answer, and it is checked only when there is
    // something to read.
    const int32_t blockSize = secondBlock();
    if (count > 0 && blockSize < static_cast<int32_t>(kTraceFrameSize)) {
        // Not one frame fits a block.
        setErrorDetail(format("(trace frames in blocks of %d bytes)", blockSize));
        return kErrFrameTooLarge;
    }
    std::string templateText;
    // The template is looked up once, and each piece fills its own copy with new numbers.
    if (count > 0) {
        const uint32_t found = findAlgorithm(tpl::OCD_TRACE_READ_BUFFER, templateText);
        if (found != kOk) {
            return found;
        }
    }
    while (count > 0) {
        // A piece is the whole rest when it fits under the block, and otherwise as many whole
        // frames as the block holds. With blockSize 1000 and count 300, the pieces are 125, 125
        // and 50 frames (1000, 1000 and 400 bytes).
        const int32_t n = count * static_cast<int32_t>(kTraceFrameSize) < blockSize
                              ? count
                              : blockSize / static_cast<int32_t>(kTraceFrameSize);
        const int32_t bytes = n * static_cast<int32_t>(kTraceFrameSize);
        std::string text;
        // The start frame and the frame count each go as a high and a low byte, followed by the
        // byte count the answer must carry.
        uint32_t result = fillText(templateText, text,
                                   {static_cast<int32_t>((first >> 8) & 0xFF),
                                    static_cast<int32_t>(first & 0xFF), n >> 8, n & 0xFF, bytes});
        std::string answer;
        if (result == kOk) {
            result = link->transact(text, answer, true);
        }
        if (result == kOk) {
            result =
                requireAnswer(answer, static_cast<std::size_t>(bytes), tpl::OCD_TRACE_READ_BUFFER);
        }
        if (result != kOk) {
            return result;
        }
        std::memcpy(destination, answer.data(), static_cast<std::size_t>(bytes));
        destination += bytes;
        // Frame numbers wrap at 16 bits: a piece starting at 0xFFF0 that reads 125 frames makes
        // the next piece start at 0x006D.
        first = (first + static_cast<uint32_t>(n)) & 0xFFFF;
        count -= n;
    }
    return kOk;
}

} // namespace tapdrv

/*
 * Builds command texts from named templates and exchanges them over the active link. fillText
 * parses each printf-style placeholder itself and passes format one value of the matching kind at
 * a time. The raw-data helpers splice bytes at "#B" and log the text around them as text and hex.
 * The answer readers read 0 past the end, while requireAnswer and transactAnswer turn short
 * answers into errors. query chains link, transaction, length check and decode for the word and
 * flag handlers, and the block sizes come from the configured size once a device identifier is
 * known.
 */
#include "transport/commands/CommandSupport.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/TransportBuild.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace tapdrv {

namespace {

// The '\0' test is needed because strchr also matches the terminator of its set.
bool isIntegerConversion(char c) {
    return c != '\0' && std::strchr("diouxXcC", c) != nullptr;
}

// Conversions the formatter knows that would read something other than the integer or
// text a handler passes.
bool isForeignConversion(char c) {
    return c != '\0' && std::strchr("efgGpn*", c) != nullptr;
}

} // namespace

// Arguments are used left to right and extras are ignored. "A %04X %s" with 0x12 and the text "ab"
// gives "A 0012 ab": each placeholder's own text, here "%04X", goes to format with one value.
uint32_t fillText(const std::string& templateText, std::string& out,
                  std::initializer_list<TemplateArg> args) {
    const std::string& t = templateText;
    std::string result;
    result.reserve(t.size());
    auto next = args.begin();
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] != '%') {
            result.push_back(t[i++]);
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '%') {
            result.push_back('%');
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        // Flags, width and precision are skipped only to find the conversion letter; their text
        // still reaches format. The '\0' test keeps strchr from matching an embedded NUL.
        while (j < t.size() && std::strchr("-+0 #", t[j]) != nullptr && t[j] != '\0') {
            ++j;
        }
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            ++j;
        }
        if (j < t.size() && t[j] == '.') {
            ++j;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
                ++j;
            }
        }
        // h, l, F, L and N are consumed, but only l marks the placeholder as wide, and that
        // refuses %s.
        bool wide = false;
        if (j < t.size() && std::strchr("hlFLN", t[j]) != nullptr && t[j] != '\0') {
            wide = t[j] == 'l';
            ++j;
        }
        // A '%' at the end of the template gives conversion '\0', and substr clamps the
        // placeholder text, so it falls into the last branch.
        const char conversion = j < t.size() ? t[j] : '\0';
        const std::string conversionText = t.substr(i, j - i + 1);
        if (isIntegerConversion(conversion)) {
            if (next == args.end() || next->isText()) {
                return kErrAlgorithmEntry;
            }
            result += format(conversionText.c_str(), next->value());
            ++next;
        } else if (conversion == 's' || conversion == 'S') {
            if (wide || next == args.end() || !next->isText()) {
                return kErrAlgorithmEntry;
            }
            result += format(conversionText.c_str(), next->text().c_str());
            ++next;
        } else if (isForeignConversion(conversion)) {
            return kErrAlgorithmEntry;
        } else {
            // Unknown to the formatter: it throws its own exception.
            format(conversionText.c_str());
            return kErrAlgorithmEntry;
        }
        // Resumes after the conversion letter.
        i = j + 1;
    }
    // `out` changes only on success; every refusal leaves it as it was.
    out.swap(result);
    return kOk;
}

uint32_t fillTemplate(const char* name, std::string& out, std::initializer_list<TemplateArg> args) {
    std::string text;
    const uint32_t found = findAlgorithm(name, text);
    if (found != kOk) {
        return found;
    }
    const uint32_t result = fillText(text, out, args);
    if (result != kOk) {
        // The detail is set only when filling fails, not when the lookup fails.
        setErrorDetail(format("(%s does not fit the values of its command)", name));
    }
    return result;
}

std::size_t insertRawData(std::string& text, const uint8_t* data, std::size_t count) {
    const std::size_t at = text.find("#B");
    if (at == std::string::npos) {
        return at;
    }
    // Uses a length, so the bytes may hold NULs; only the first marker is replaced.
    text.replace(at, 2, reinterpret_cast<const char*>(data), count);
    return at;
}

uint32_t exchangeRaw(CommLink& link, const std::string& text, std::size_t at, std::size_t count,
                     std::string* answer) {
    // Requires at + count to be within the text; the third log length would otherwise wrap.
    logRecord(kLogText, text.data(), at, true);
    logRecord(kLogHex, text.data() + at, count, false);
    logRecord(kLogText, text.data() + at + count, text.size() - at - count, false);
    if (answer != nullptr) {
        return link.transact(text, *answer, false);
    }
    return link.send(text, false);
}

uint32_t insertAndExchangeRaw(CommLink& link, const char* name, std::string& text,
                              const uint8_t* data, std::size_t count, std::string* answer) {
    const std::size_t at = insertRawData(text, data, count);
    if (at == std::string::npos) {
        setErrorDetail(format("(%s has no data marker)", name));
        return kErrTransportException;
    }
    return exchangeRaw(link, text, at, count, answer);
}

uint32_t fillAndExchangeRaw(CommLink& link, const char* name,
                            std::initializer_list<TemplateArg> args, const uint8_t* data,
                            std::size_t count, std::string* answer) {
    std::string text;
    const uint32_t filled = fillTemplate(name, text, args);
    if (filled != kOk) {
        return filled;
    }
    return insertAndExchangeRaw(link, name, text, data, count, answer);
}

uint8_t answerByte(const std::string& answer, std::size_t i) {
    return i < answer.size() ? static_cast<uint8_t>(answer[i]) : 0;
}

uint16_t answerWord(const std::string& answer, std::size_t i) {
    // A missing byte reads 0: a one-byte answer 0x12 gives 0x1200.
    return static_cast<uint16_t>(answerByte(answer, i) << 8 | answerByte(answer, i + 1));
}

uint32_t requireAnswer(const std::string& answer, std::size_t count, const char* name) {
    if (answer.size() >= count) {
        return kOk;
    }
    setErrorDetail(format("(%s answered %d of %d bytes)", name, static_cast<int>(answer.size()),
                          static_cast<int>(count)));
    return kErrCommunicationRead;
}

std::shared_ptr<CommLink> commandLink() {
    return transportState().activeLink.get();
}

uint32_t sendPlain(CommLink& link, const char* name) {
    std::string text;
    const uint32_t result = findAlgorithm(name, text);
    return result != kOk ? result : link.send(text, true);
}

uint32_t transactPlain(CommLink& link, const char* name, std::string& answer) {
    std::string text;
    const uint32_t result = findAlgorithm(name, text);
    return result != kOk ? result : link.transact(text, answer, true);
}

uint32_t takeAnsweringLink(const void* out, std::shared_ptr<CommLink>& link) {
    // The link is taken before `out` is checked, so the caller holds it even on kErrNullPointer.
    link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    return out == nullptr ? kErrNullPointer : kOk;
}

uint32_t transactAnswer(CommLink& link, const char* name, std::size_t count, std::string& answer) {
    const uint32_t result = transactPlain(link, name, answer);
    return result != kOk ? result : requireAnswer(answer, count, name);
}

namespace {

// How a query leaves the caller's value when its exchange fails.
enum class OnFailure { Keep, Clear };

// Transacts a plain template on the command's link for a handler that answers through
// `out`, requires `width` answer bytes and gives `out` what `decode` makes of the answer.
template <typename Value>
uint32_t query(const char* name, std::size_t width, Value* out,
               Value (*decode)(const std::string& answer), OnFailure onFailure) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(out, link);
    if (result != kOk) {
        return result;
    }
    // Cleared only after the link and pointer checks pass, so those failures leave `*out`
    // untouched.
    if (onFailure == OnFailure::Clear) {
        *out = 0;
    }
    std::string answer;
    result = transactAnswer(*link, name, width, answer);
    if (result == kOk) {
        *out = decode(answer);
    }
    return result;
}

uint16_t firstWord(const std::string& answer) {
    return answerWord(answer, 0);
}

uint32_t firstByteSet(const std::string& answer) {
    // Any non-zero first byte gives 1.
    return answerByte(answer, 0) != 0 ? 1 : 0;
}

// The connection's two transfer block sizes, or 512 each while no device identifier has
// been read.
std::pair<int32_t, int32_t> blockSizes() {
    // Device identifier 0 is taken as none read yet.
    if (transportState().deviceId == 0) {
        return {512, 512};
    }
    int32_t first = 0;
    int32_t second = 0;
    getBlockSizes(first, second);
    return {first, second};
}

} // namespace

// Reads only the configured size, without the device identifier check of blockSizes.
void getBlockSizes(int32_t& first, int32_t& second) {
    const uint16_t size = transportState().configuredSize;
    first = firstBlockSize(size);
    second = secondBlockSize(size);
}

uint32_t queryWord(const char* name, uint16_t* out) {
    return query(name, 2, out, &firstWord, OnFailure::Clear);
}

uint32_t queryFlag(const char* name, uint32_t* out) {
    return query(name, 1, out, &firstByteSet, OnFailure::Keep);
}

int32_t firstBlock() {
    return blockSizes().first;
}

int32_t secondBlock() {
    return blockSizes().second;
}

} // namespace tapdrv

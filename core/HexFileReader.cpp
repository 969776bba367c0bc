#include "core/HexFileReader.h"

#include "core/shared/Strings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kUnableToOpen = "Unable to open %s";
const char* const kInvalidRecord = "Invalid Hex Record in file %s";
const char* const kInvalidChecksum = "Invalid checksum in file %s";
const char* const kBadSize02 = "Error Record type 0x02 with Bad Size in file %s";
const char* const kBadSize04 = "Error Record type 0x04 with Bad Size in file %s";
const char* const kRecordType5 = "Error cannot handle record type 0x5 in file %s";
const char* const kOutOfBounds = "Error Address out of bounds in file %s";
const char* const kSizeLimit = "Size Limit %d exceeded MAX 10240 in file %s";
const char* const kBufferLimit = "Buffer size limit exceeded in file %s";
const char* const kReadError = "Error reading file %s";

// Longest line accepted, carriage return not counted. The longest record needs 521.
constexpr std::size_t kMaxLine = 524;
// Text read from the file at a time.
constexpr std::size_t kTextBuffer = 64 * 1024;

// Value of a hexadecimal digit of either case, -1 for anything else.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = -1;
        }
        for (int c = '0'; c <= '9'; ++c) {
            value[c] = static_cast<int8_t>(c - '0');
        }
        for (int c = 'A'; c <= 'F'; ++c) {
            value[c] = static_cast<int8_t>(c - 'A' + 10);
            value[c - 'A' + 'a'] = static_cast<int8_t>(c - 'A' + 10);
        }
    }
};
constexpr HexDigits kHexDigits;

// Value of a pair of hexadecimal digits as they lie in memory (first digit in the low
// byte of the key), negative when either is not a digit: a byte costs one look-up.
struct HexPairs {
    int16_t value[65536];
    HexPairs() {
        for (int key = 0; key < 65536; ++key) {
            const int hi = kHexDigits.value[key & 0xFF];
            const int lo = kHexDigits.value[key >> 8];
            value[key] = static_cast<int16_t>(hi < 0 || lo < 0 ? -1 : hi * 16 + lo);
        }
    }
};
const HexPairs kHexPairs;

int16_t pairAt(const uint8_t* text) {
    uint16_t key;
    std::memcpy(&key, text, sizeof key);
    if constexpr (std::endian::native == std::endian::big) {
        key = static_cast<uint16_t>(key >> 8 | key << 8);
    }
    return kHexPairs.value[key];
}

// Decodes count bytes from 2 * count hexadecimal digits into out and adds them to sum;
// false when any of them is not a digit (out and sum then hold rubbish).
bool decodePairs(const uint8_t* text, std::size_t count, uint8_t* out, uint8_t& sum) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (count >= 8) {
        // Sixteen bytes from thirty-two digits at a time, then eight from sixteen; a rest of
        // fewer than eight is decoded by one more eight-byte step that overlaps the last one,
        // its bytes already counted masked out of the sum.
        static constexpr uint8_t kTailMask[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                  0,    0,    0,    0,    0,    0,    0,    0,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        int valid = 0xFFFF;
        __m128i total = _mm_setzero_si128();
        // Eight bytes from sixteen digits, one in each 16-bit lane.
        const auto decode8 = [&valid](const uint8_t* digits) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
            // Digits: c - '0' in 0..9. Letters of either case: (c | 0x20) - 'a' in 0..5.
            // Bytes of 0x80 and above compare as negative and so fail both tests.
            const __m128i number = _mm_sub_epi8(c, _mm_set1_epi8('0'));
            const __m128i isNumber = _mm_and_si128(_mm_cmpgt_epi8(number, _mm_set1_epi8(-1)),
                                                   _mm_cmplt_epi8(number, _mm_set1_epi8(10)));
            const __m128i letter =
                _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
            const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(letter, _mm_set1_epi8(-1)),
                                                   _mm_cmplt_epi8(letter, _mm_set1_epi8(6)));
            valid &= _mm_movemask_epi8(_mm_or_si128(isNumber, isLetter));
            const __m128i nibble =
                _mm_or_si128(_mm_and_si128(isNumber, number),
                             _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
            // Each 16-bit lane holds the high digit in its low byte.
            return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00FF)), 4),
                                _mm_srli_epi16(nibble, 8));
        };
        for (; i + 16 <= count; i += 16) {
            const __m128i bytes =
                _mm_packus_epi16(decode8(text + 2 * i), decode8(text + 2 * i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
            total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
        }
        if (i + 8 <= count) {
            const __m128i bytes = _mm_packus_epi16(decode8(text + 2 * i), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
            total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
            i += 8;
        }
        if (i < count) {
            // The last eight bytes again; only the lanes of the `rest` new ones count.
            const std::size_t rest = count - i;
            const __m128i bytes =
                _mm_packus_epi16(decode8(text + 2 * (count - 8)), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count - 8), bytes);
            const __m128i fresh = _mm_and_si128(
                bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailMask + rest + 8)));
            total = _mm_add_epi64(total, _mm_sad_epu8(fresh, _mm_setzero_si128()));
        }
        total = _mm_add_epi64(total, _mm_unpackhi_epi64(total, total));
        sum = static_cast<uint8_t>(sum + _mm_cvtsi128_si32(total));
        return valid == 0xFFFF;
    }
#endif
    int16_t bad = 0;
    for (; i < count; ++i) {
        const int16_t pair = pairAt(text + 2 * i);
        bad = static_cast<int16_t>(bad | pair);
        out[i] = static_cast<uint8_t>(pair);
        sum = static_cast<uint8_t>(sum + out[i]);
    }
    return bad >= 0;
}

} // namespace

HexFileReader::HexFileReader(const char* path)
    : m_path(path ? path : ""), m_text(new char[kTextBuffer]) {
    open(m_path, std::ios::in);
    if (!is_open()) {
        setFailure(kUnableToOpen);
        return;
    }
    m_open = true;
    seekg(0, std::ios::end);
    const std::streamoff size = tellg();
    m_fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    clear();
    seekg(0, std::ios::beg);
}

HexFileReader::HexFileReader(const char* name, std::string_view image)
    : m_path(name ? name : ""), m_memory(std::string(image), std::ios::in),
      m_text(new char[kTextBuffer]) {
    // Read from the image instead of the (unopened) file buffer of the base.
    std::basic_ios<char>::rdbuf(&m_memory);
    m_open = true;
    m_fileSize = image.size();
}

HexFileReader::~HexFileReader() {
    if (is_open()) {
        close();
    }
}

bool HexFileReader::setFailure(const char* text) {
    formatInto(m_message, text, m_path.c_str());
    if (text == kUnableToOpen) {
        m_failure = Failure::Open;
    } else if (text == kInvalidChecksum) {
        m_failure = Failure::Checksum;
    } else if (text == kOutOfBounds) {
        m_failure = Failure::Bounds;
    } else if (text == kReadError) {
        m_failure = Failure::Read;
    } else if (text == kBufferLimit) {
        m_failure = Failure::Limit;
    } else if (text == kRecordType5) {
        m_failure = Failure::RecordType;
    } else {
        m_failure = Failure::Record;
    }
    return false;
}

bool HexFileReader::fill() {
    if (m_textEnded || m_readFailed) {
        return false;
    }
    if (m_textStart > 0) {
        std::memmove(m_text.get(), m_text.get() + m_textStart, m_textEnd - m_textStart);
        m_textEnd -= m_textStart;
        m_textStart = 0;
    }
    std::streamsize got = 0;
    try {
        got = std::basic_ios<char>::rdbuf()->sgetn(
            m_text.get() + m_textEnd, static_cast<std::streamsize>(kTextBuffer - m_textEnd));
    } catch (...) {
        // The file buffer throws when the system refuses the read (a folder, say).
        m_readFailed = true;
        return false;
    }
    if (got <= 0) {
        m_textEnded = true;
        return false;
    }
    m_textEnd += static_cast<std::size_t>(got);
    return true;
}

HexFileReader::Line HexFileReader::nextLine() {
    if (m_readFailed) {
        setFailure(kReadError);
        return Line::Failed;
    }
    // A record says how long it is: where its line ends as it says, the end is taken
    // without a search. Should it hold a line feed after all, its digits fail to decode
    // and readRecord reads the line again with the search.
    m_lineGuessed = false;
    if (m_guessLines) {
        const auto* start = reinterpret_cast<const uint8_t*>(m_text.get() + m_textStart);
        const std::size_t available = m_textEnd - m_textStart;
        if (available >= 3 && start[0] == ':') {
            const int8_t high = kHexDigits.value[start[1]];
            const int8_t low = kHexDigits.value[start[2]];
            const std::size_t length = 11 + 2 * static_cast<std::size_t>(high * 16 + low);
            if ((high | low) >= 0 && available > length + 1) {
                std::size_t consumed = 0;
                if (start[length] == '\n') {
                    consumed = length + 1;
                } else if (start[length] == '\r' && start[length + 1] == '\n') {
                    consumed = length + 2;
                }
                if (consumed != 0) {
                    m_line = reinterpret_cast<const char*>(start);
                    m_lineLength = length;
                    m_lineConsumed = consumed;
                    m_lineGuessed = true;
                    m_textStart += consumed;
                    m_bytesRead += consumed;
                    return Line::Read;
                }
            }
        }
    }
    m_guessLines = true;
    // Characters of an overlong line dropped so far; only its length still counts.
    std::size_t dropped = 0;
    for (;;) {
        const char* start = m_text.get() + m_textStart;
        const std::size_t available = m_textEnd - m_textStart;
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', available));
        if (feed != nullptr || (m_textEnded && (available > 0 || dropped > 0))) {
            const std::size_t length =
                feed != nullptr ? static_cast<std::size_t>(feed - start) : available;
            const std::size_t consumed = feed != nullptr ? length + 1 : length;
            m_textStart += consumed;
            m_bytesRead += consumed;
            std::size_t lineLength = dropped + length;
            if (lineLength > 0 && dropped == 0 && start[length - 1] == '\r') {
                --lineLength;
            }
            if (lineLength > kMaxLine) {
                setFailure(kInvalidRecord);
                return Line::Failed;
            }
            m_line = start;
            m_lineLength = lineLength;
            return Line::Read;
        }
        if (m_textEnded) {
            return Line::End;
        }
        if (available > kMaxLine + 1) {
            // No record is this long: drop what is buffered and look for the line's end.
            dropped += available;
            m_bytesRead += available;
            m_textStart = m_textEnd;
        }
        if (!fill() && m_readFailed) {
            setFailure(kReadError);
            return Line::Failed;
        }
    }
}

bool HexFileReader::unguessLine() {
    if (!m_lineGuessed) {
        return false;
    }
    m_textStart -= m_lineConsumed;
    m_bytesRead -= m_lineConsumed;
    m_lineGuessed = false;
    m_guessLines = false;
    return true;
}

int HexFileReader::readRecord(uint32_t& address, uint8_t* data, uint32_t& length) {
    if (!m_open) {
        setFailure(kUnableToOpen);
        return 0;
    }
    // Count, two address bytes, type, data and checksum.
    alignas(16) uint8_t record[kMaxRecordLength + 5];
    for (;;) {
        const Line line = nextLine();
        if (line == Line::Failed) {
            return 0;
        }
        if (line == Line::End) {
            address = 0;
            length = 0;
            m_endReached = true;
            return 2;
        }
        if (m_lineLength == 0) {
            continue;
        }
        // Editors and other tools leave blanks behind the checksum; they carry nothing.
        std::size_t n = m_lineLength;
        while (n > 0 && (m_line[n - 1] == ' ' || m_line[n - 1] == '\t' || m_line[n - 1] == '\r')) {
            --n;
        }
        if (n < 11 || m_line[0] != ':' || (n - 1) % 2 != 0) {
            if (unguessLine()) {
                continue;
            }
            setFailure(kInvalidRecord);
            return 0;
        }
        // Count, two address bytes, type, data, checksum: nothing short, nothing extra but
        // the trailing white space dropped above.
        const std::size_t byteCount = (n - 1) / 2;
        const int8_t* digit = kHexDigits.value;
        const auto* text = reinterpret_cast<const uint8_t*>(m_line) + 1;
        const int8_t countHigh = digit[text[0]];
        const int8_t countLow = digit[text[1]];
        if ((countHigh | countLow) < 0 ||
            byteCount != static_cast<std::size_t>(countHigh * 16 + countLow) + 5u) {
            if (unguessLine()) {
                continue;
            }
            setFailure(kInvalidRecord);
            return 0;
        }
        // Count, address, type, data and checksum are decoded and their digits checked in
        // one go.
        uint8_t sum = 0;
        if (!decodePairs(text, byteCount, record, sum)) {
            if (unguessLine()) {
                continue;
            }
            setFailure(kInvalidRecord);
            return 0;
        }
        const uint8_t* const head = record;
        const std::size_t tailCount = byteCount - 4;
        const uint8_t* const tail = record + 4;
        const uint32_t count = head[0];
        if (sum != 0) {
            m_recordChecksum = tail[tailCount - 1];
            m_computedChecksum = static_cast<uint8_t>(m_recordChecksum - sum);
            setFailure(kInvalidChecksum);
            return 0;
        }
        const uint32_t field = static_cast<uint32_t>(head[1]) << 8 | head[2];
        const uint8_t* payload = tail;
        switch (head[3]) {
        case 0x00:
            address = m_extendedAddress + field;
            if (address + count > kAddressLimit) {
                setFailure(kOutOfBounds);
                return 0;
            }
            std::memcpy(data, payload, count);
            length = count;
            return 1;
        case 0x01:
            address = m_extendedAddress + field;
            std::memcpy(data, payload, count);
            length = count;
            return 2;
        case 0x02:
            if (count != 2) {
                setFailure(kBadSize02);
                return 0;
            }
            m_extendedAddress = (static_cast<uint32_t>(payload[0]) << 8 | payload[1]) << 4;
            continue;
        case 0x04: {
            if (count != 2) {
                setFailure(kBadSize04);
                return 0;
            }
            const uint32_t upper = static_cast<uint32_t>(payload[0]) << 8 | payload[1];
            if (upper >= (kAddressLimit >> 16)) {
                setFailure(kOutOfBounds);
                return 0;
            }
            m_extendedAddress = upper << 16;
            continue;
        }
        case 0x03:
        case 0x05:
            if (!m_readStartRecords) {
                if (head[3] == 0x05) {
                    setFailure(kRecordType5);
                    return 0;
                }
                continue;
            }
            if (count != 4) {
                setFailure(kInvalidRecord);
                return 0;
            }
            {
                const uint32_t high = static_cast<uint32_t>(payload[0]) << 8 | payload[1];
                const uint32_t low = static_cast<uint32_t>(payload[2]) << 8 | payload[3];
                m_startAddress = head[3] == 0x03 ? (high << 4) + low : high << 16 | low;
                m_hasStartAddress = true;
            }
            continue;
        default:
            // Start segment address and types we do not know carry nothing to program.
            continue;
        }
    }
}

bool HexFileReader::deliverBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                                 uint32_t lowBoundary, uint32_t highBoundary) {
    const uint32_t end = m_blockAddress + static_cast<uint32_t>(m_blockLength);
    uint32_t cut = end;
    for (const uint32_t boundary : {lowBoundary, highBoundary}) {
        if (boundary != 0 && m_blockAddress < boundary && boundary < cut) {
            cut = boundary;
        }
    }
    const int32_t part = static_cast<int32_t>(cut - m_blockAddress);
    if (part > maxSize) {
        setFailure(kBufferLimit);
        return false;
    }
    address = m_blockAddress;
    std::memcpy(data, m_blockData, static_cast<std::size_t>(part));
    length = part;
    m_blockLength -= part;
    m_blockAddress = cut;
    if (m_blockLength > 0) {
        std::memmove(m_blockData, m_blockData + part, static_cast<std::size_t>(m_blockLength));
    }
    return true;
}

int HexFileReader::readBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                             uint32_t lowBoundary, uint32_t highBoundary) {
    // After a failure the rest of the file is not to be trusted: a caller that reads on
    // meets the same failure instead of the blocks behind it or the end of the data.
    if (m_blockFailed) {
        return 0;
    }
    // Limits the caller got wrong consume nothing and leave the file readable.
    if (maxSize > kMaxBlockSize) {
        formatInto(m_message, kSizeLimit, maxSize, m_path.c_str());
        m_failure = Failure::Limit;
        return 0;
    }
    if (maxSize <= 0) {
        setFailure(kBufferLimit);
        return 0;
    }
    const int result = nextBlock(address, data, length, maxSize, lowBoundary, highBoundary);
    m_blockFailed = result == 0;
    return result;
}

int HexFileReader::nextBlock(uint32_t& address, uint8_t* data, int32_t& length, int32_t maxSize,
                             uint32_t lowBoundary, uint32_t highBoundary) {
    const auto crosses = [this](uint32_t boundary) {
        return boundary != 0 && m_blockAddress < boundary &&
               boundary < m_blockAddress + static_cast<uint32_t>(m_blockLength);
    };
    for (;;) {
        if (m_blockLength > 0 && (m_endReached || crosses(lowBoundary) || crosses(highBoundary))) {
            return deliverBlock(address, data, length, maxSize, lowBoundary, highBoundary) ? 1 : 0;
        }
        // The record is read straight behind the block: merged, it is already in place.
        // The block holds less than maxSize or a single record, so there is room behind it.
        const int32_t at = m_blockLength;
        uint8_t* const record = m_blockData + at;
        uint32_t recordAddress = 0;
        uint32_t recordLength = 0;
        const int result = readRecord(recordAddress, record, recordLength);
        if (result == 0) {
            return 0;
        }
        if (m_endReached && m_blockLength == 0) {
            return 2;
        }
        if (result == 2) {
            m_endReached = true;
            if (m_blockLength == 0) {
                return 2;
            }
            continue;
        }
        if (recordLength == 0) {
            continue;
        }
        if (m_blockLength > 0) {
            const uint32_t end = m_blockAddress + static_cast<uint32_t>(m_blockLength);
            const bool atBoundary = (lowBoundary != 0 && lowBoundary == end) ||
                                    (highBoundary != 0 && highBoundary == end);
            const bool merge = recordAddress == end && !atBoundary &&
                               m_blockLength + static_cast<int32_t>(recordLength) < maxSize;
            if (merge) {
                m_blockLength += static_cast<int32_t>(recordLength);
                continue;
            }
            // The block crosses no boundary (it would have been delivered above), so it
            // goes out whole.
            if (!deliverBlock(address, data, length, maxSize, lowBoundary, highBoundary)) {
                return 0;
            }
            m_blockAddress = recordAddress;
            std::memmove(m_blockData, record, recordLength);
            m_blockLength = static_cast<int32_t>(recordLength);
            return 1;
        }
        m_blockAddress = recordAddress;
        m_blockLength = static_cast<int32_t>(recordLength);
    }
}

bool HexFileReader::seekTo(uint64_t offset) {
    if (bad() || m_readFailed) {
        return false;
    }
    m_textStart = 0;
    m_textEnd = 0;
    m_textEnded = false;
    clear();
    seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    return !fail();
}

void HexFileReader::rewind() {
    seekTo(0);
    m_bytesRead = 0;
    m_extendedAddress = 0;
    m_blockAddress = 0;
    m_blockLength = 0;
    m_endReached = false;
}

bool HexFileReader::checkFile(int32_t maxSize, uint32_t lowBoundary, uint32_t highBoundary) {
    if (!m_open) {
        return setFailure(kUnableToOpen);
    }
    if (m_blockFailed) {
        return false;
    }
    rewind();
    uint8_t block[kMaxBlockSize];
    for (;;) {
        uint32_t address = 0;
        int32_t length = 0;
        const int result = readBlock(address, block, length, maxSize, lowBoundary, highBoundary);
        if (result == 0) {
            return false;
        }
        if (result == 2) {
            break;
        }
    }
    rewind();
    return true;
}

bool HexFileReader::getAddressRange(uint32_t& minimum, uint32_t& maximum) {
    if (!m_open) {
        return setFailure(kUnableToOpen);
    }
    const uint64_t savedOffset = m_bytesRead;
    const uint32_t savedExtended = m_extendedAddress;
    const bool savedEnd = m_endReached;
    if (!seekTo(0)) {
        return setFailure(kReadError);
    }
    m_bytesRead = 0;
    m_extendedAddress = 0;
    m_endReached = false;

    uint32_t low = 0xFFFFFF;
    uint32_t high = 0;
    bool found = false;
    bool ok = true;
    uint8_t record[kMaxRecordLength];
    for (;;) {
        uint32_t address = 0;
        uint32_t length = 0;
        const int result = readRecord(address, record, length);
        if (result == 0) {
            ok = false;
            break;
        }
        if (result == 2) {
            break;
        }
        // A record of no bytes holds no address.
        if (length == 0) {
            continue;
        }
        found = true;
        low = std::min(low, address);
        high = std::max(high, address + length - 1);
    }

    if (!seekTo(savedOffset)) {
        ok = false;
        setFailure(kReadError);
    }
    m_bytesRead = savedOffset;
    m_extendedAddress = savedExtended;
    m_endReached = savedEnd;
    if (!ok || !found) {
        return false;
    }
    minimum = low;
    maximum = high;
    return true;
}

uint32_t HexFileReader::percentRead() const {
    const uint64_t size = m_fileSize == 0 ? 1 : m_fileSize;
    return static_cast<uint32_t>(std::min<uint64_t>(m_bytesRead * 100 / size, 100));
}

bool computeHexFileChecksum(const std::string& path, int32_t& sum) {
    HexFileReader reader(path.c_str());
    if (!reader.getMessage().empty()) {
        return false;
    }
    uint32_t total = 0;
    uint8_t record[HexFileReader::kMaxRecordLength];
    for (;;) {
        uint32_t address = 0;
        uint32_t length = 0;
        const int result = reader.readRecord(address, record, length);
        if (result == 0) {
            return false;
        }
        if (result == 2) {
            break;
        }
        for (uint32_t i = 0; i < length; ++i) {
            total += record[i];
        }
    }
    sum = static_cast<int32_t>(total);
    return true;
}

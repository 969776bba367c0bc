#include "core/HexFileReader.h"

#include "core/shared/Strings.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

} // namespace

HexFileReader::HexFileReader(const char* path) : m_path(path ? path : "") {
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
    : m_path(name ? name : ""), m_memory(std::string(image), std::ios::in) {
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

HexFileReader::Line HexFileReader::nextLine() {
    if (bad()) {
        setFailure(kReadError);
        return Line::Failed;
    }
    // One character more than a line may hold (plus its carriage return), so that a
    // longer line shows as such.
    getline(m_line, static_cast<std::streamsize>(kMaxLine + 3));
    const std::size_t consumed = static_cast<std::size_t>(gcount());
    m_bytesRead += consumed;
    if (bad()) {
        setFailure(kReadError);
        return Line::Failed;
    }
    if (consumed == 0 && fail()) {
        if (eof()) {
            return Line::End;
        }
        setFailure(kReadError);
        return Line::Failed;
    }
    if (fail()) {
        // No line feed within the limit: skip the rest of the line so that the position
        // stays behind the failing line.
        clear();
        ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        m_bytesRead += static_cast<uint64_t>(gcount());
        setFailure(kInvalidRecord);
        return Line::Failed;
    }
    // Without eof the line feed was consumed; it is not part of the line.
    std::size_t length = eof() ? consumed : consumed - 1;
    if (length > 0 && m_line[length - 1] == '\r') {
        --length;
    }
    if (length > kMaxLine) {
        setFailure(kInvalidRecord);
        return Line::Failed;
    }
    m_lineLength = length;
    return Line::Read;
}

int HexFileReader::readRecord(uint32_t& address, uint8_t* data, uint32_t& length) {
    if (!m_open) {
        setFailure(kUnableToOpen);
        return 0;
    }
    uint8_t bytes[kMaxRecordLength + 5];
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
            setFailure(kInvalidRecord);
            return 0;
        }
        // Count, two address bytes, type, data, checksum: nothing short, nothing extra but
        // the trailing white space dropped above.
        const std::size_t byteCount = (n - 1) / 2;
        for (std::size_t i = 0; i < byteCount; ++i) {
            const int hi = kHexDigits.value[static_cast<uint8_t>(m_line[1 + 2 * i])];
            const int lo = kHexDigits.value[static_cast<uint8_t>(m_line[2 + 2 * i])];
            if (hi < 0 || lo < 0) {
                setFailure(kInvalidRecord);
                return 0;
            }
            bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
            if (i == 0 && byteCount != bytes[0] + 5u) {
                setFailure(kInvalidRecord);
                return 0;
            }
        }
        const uint32_t count = bytes[0];
        uint8_t sum = 0;
        for (std::size_t i = 0; i < byteCount; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        if (sum != 0) {
            m_recordChecksum = bytes[byteCount - 1];
            m_computedChecksum = static_cast<uint8_t>(m_recordChecksum - sum);
            setFailure(kInvalidChecksum);
            return 0;
        }
        const uint32_t field = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
        const uint8_t* payload = bytes + 4;
        switch (bytes[3]) {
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
                if (bytes[3] == 0x05) {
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
                m_startAddress = bytes[3] == 0x03 ? (high << 4) + low : high << 16 | low;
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
    uint8_t record[kMaxRecordLength];
    for (;;) {
        if (m_blockLength > 0 && (m_endReached || crosses(lowBoundary) || crosses(highBoundary))) {
            return deliverBlock(address, data, length, maxSize, lowBoundary, highBoundary) ? 1 : 0;
        }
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
                std::memcpy(m_blockData + m_blockLength, record, recordLength);
                m_blockLength += static_cast<int32_t>(recordLength);
                continue;
            }
            if (!deliverBlock(address, data, length, maxSize, lowBoundary, highBoundary)) {
                return 0;
            }
            m_blockAddress = recordAddress;
            std::memcpy(m_blockData, record, recordLength);
            m_blockLength = static_cast<int32_t>(recordLength);
            return 1;
        }
        m_blockAddress = recordAddress;
        std::memcpy(m_blockData, record, recordLength);
        m_blockLength = static_cast<int32_t>(recordLength);
    }
}

bool HexFileReader::seekTo(uint64_t offset) {
    if (bad()) {
        return false;
    }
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

/*
 * Reads Intel-hex and S-record files into a ProgramImage, a list of load blocks plus an optional
 * start address. Both readers reset the image first and check every record. They stop at the first
 * bad one with its message in `error`. ProgramImage::add checks each record against its memory
 * space and joins it to the last block when it continues that block.
 */
#include "driver/loaders/ProgramImage.h"

#include "core/HexFileReader.h"
#include "core/shared/Strings.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Memory.h"

#include <fstream>

namespace {

const char* const kCannotOpen = "Can't open file %s!";
const char* const kInvalidHex = "File contains invalid hex records";
const char* const kInvalidSrecord = "File contains invalid S-records";
const char* const kChecksumError = "Checksum error: %02x vs. %02x";
const char* const kOutOfBounds = "Error Address out of bounds in file %s";

// The longest S-record: type, a count of 255 and its bytes.
constexpr std::size_t kMaxSrecordLine = 4 + 2 * 255;

const char* nameOf(const char* path) {
    return path != nullptr ? path : "";
}

bool failWith(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// A start address becomes the program counter, so it must lie in CODE space.
bool startInCode(uint32_t start) {
    // highestOffset is inclusive.
    return start <= memory_spaces[SPACE_CODE].highestOffset;
}

// Width in bytes of the address field of an S-record type; 0 for a type not accepted.
std::size_t srecordAddressBytes(char type) {
    // Types 1 and 9 use 2 bytes, 2 and 8 use 3, and 3 and 7 use 4; 0 and 5 use 2, 6 uses 3, and
    // any other type, 4 included, is refused.
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Zero bytes succeed without adding a block.
bool ProgramImage::add(uint32_t address, const uint8_t* data, std::size_t count) {
    if (count == 0) {
        return true;
    }
    // The top four bits pick the memory space; here the offset counts bytes, and the record must
    // end no later than one past the space's highest offset.
    const uint32_t space = address >> 28;
    if (space >= kMemorySpaceCount) {
        return false;
    }
    const uint64_t offset = address & kOffsetMask;
    if (offset + count > static_cast<uint64_t>(memory_spaces[space].highestOffset) + 1) {
        return false;
    }
    // Only the last block is tried: 16 bytes at 0x110 join a 16-byte block at 0x100, up to
    // kLoadBlockSize, so records out of address order start new blocks.
    if (!blocks.empty()) {
        LoadBlock& last = blocks.back();
        if (last.address + last.bytes.size() == address &&
            last.bytes.size() + count <= kLoadBlockSize) {
            last.bytes.insert(last.bytes.end(), data, data + count);
            return true;
        }
    }
    blocks.push_back({address, std::vector<uint8_t>(data, data + count)});
    return true;
}

// Records are read until the reader returns 2; a 0 maps the reader's failure kind to a message,
// and any other result is data to add.
bool read_intel_hex_image(const char* path, ProgramImage& image, std::string& error) {
    image = ProgramImage();
    HexFileReader reader(path);
    reader.readStartRecords(true);
    uint8_t record[HexFileReader::kMaxRecordLength];
    for (;;) {
        uint32_t address = 0;
        uint32_t length = 0;
        const int result = reader.readRecord(address, record, length);
        if (result == 2) {
            break;
        }
        if (result == 0) {
            switch (reader.failure()) {
            case HexFileReader::Failure::Open:
            case HexFileReader::Failure::Read:
                return failWith(error, format(kCannotOpen, nameOf(path)));
            case HexFileReader::Failure::Checksum:
                return failWith(error, format(kChecksumError, reader.recordChecksum(),
                                              reader.computedChecksum()));
            case HexFileReader::Failure::Bounds:
                return failWith(error, reader.getMessage());
            default:
                return failWith(error, kInvalidHex);
            }
        }
        if (!image.add(address, record, length)) {
            return failWith(error, format(kOutOfBounds, nameOf(path)));
        }
    }
    // The start is taken after all records and must lie in CODE space.
    image.hasStart = reader.startAddress(image.start);
    if (image.hasStart && !startInCode(image.start)) {
        return failWith(error, format(kOutOfBounds, nameOf(path)));
    }
    return true;
}

bool read_srecord_image(const char* path, ProgramImage& image, std::string& error) {
    image = ProgramImage();
    std::ifstream in(path != nullptr ? path : "", std::ios::binary);
    if (!in.is_open()) {
        return failWith(error, format(kCannotOpen, nameOf(path)));
    }
    std::string line;
    std::vector<uint8_t> bytes;
    while (std::getline(in, line)) {
        // Trailing CR, spaces and tabs go, so CRLF files read like LF ones.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        // Blank lines (a last line end, say) carry nothing.
        if (line.empty()) {
            continue;
        }
        const std::size_t addressBytes =
            line.size() >= 2 && line[0] == 'S' ? srecordAddressBytes(line[1]) : 0;
        // 'S' and the type take two characters, so an odd length would leave half a byte; the
        // length limit covers a count of 255.
        if (addressBytes == 0 || line.size() > kMaxSrecordLine || line.size() % 2 != 0) {
            return failWith(error, kInvalidSrecord);
        }
        bytes.clear();
        for (std::size_t i = 2; i < line.size(); i += 2) {
            const int hi = hexDigit(line[i]);
            const int lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                return failWith(error, kInvalidSrecord);
            }
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // The count covers address, data and checksum, and the line holds exactly that.
        const std::size_t count = bytes[0];
        // "S1030000FC" decodes to 03 00 00 FC: four bytes for a count of 3, which covers a 2-byte
        // address and the checksum and leaves no data.
        if (bytes.size() != count + 1 || count < addressBytes + 1) {
            return failWith(error, kInvalidSrecord);
        }
        uint8_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        // The ones' complement of the low byte of the sum of count, address and data; for the line
        // above the sum is 3 and ~3 is 0xFC.
        const uint8_t computed = static_cast<uint8_t>(~sum);
        if (bytes[count] != computed) {
            return failWith(error, format(kChecksumError, bytes[count], computed));
        }
        // The address is big-endian, in the addressBytes bytes after the count.
        uint32_t address = 0;
        for (std::size_t i = 0; i < addressBytes; ++i) {
            address = address << 8 | bytes[1 + i];
        }
        switch (line[1]) {
        case '1':
        case '2':
        case '3':
            // Data length is the count less the address bytes and the checksum.
            if (!image.add(address, bytes.data() + 1 + addressBytes, count - addressBytes - 1)) {
                return failWith(error, format(kOutOfBounds, nameOf(path)));
            }
            break;
        // A later start record replaces an earlier one.
        case '7':
        case '8':
        case '9':
            if (!startInCode(address)) {
                return failWith(error, format(kOutOfBounds, nameOf(path)));
            }
            image.hasStart = true;
            image.start = address;
            break;
        default:
            // Header and record counts carry nothing to load.
            break;
        }
    }
    // A read error, as opposed to reaching the end of the file, is reported as a file that could
    // not be opened.
    if (in.bad()) {
        return failWith(error, format(kCannotOpen, nameOf(path)));
    }
    return true;
}

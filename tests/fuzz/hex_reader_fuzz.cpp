// Fuzzes the Intel HEX reader with an in-memory image. The first four bytes choose the
// block limit and the two boundaries; the rest is the file. Besides memory errors, it
// traps when a block breaks its limits, or when a file that passed the whole-file check
// then fails while its blocks are read (the flash engine erases between the two).
#include "core/HexFileReader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace {

using Image = std::map<uint32_t, uint8_t>;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Reads blocks until the end or a failure, checking each block. Returns the last answer.
int readBlocks(HexFileReader& reader, Image& image, int32_t maxSize, uint32_t low, uint32_t high) {
    static uint8_t buffer[HexFileReader::kMaxBlockSize];
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t address = 0;
        int32_t length = 0;
        const int result = reader.readBlock(address, buffer, length, maxSize, low, high);
        require(result >= 0 && result <= 2);
        require(reader.percentRead() <= 100);
        if (result != 1) {
            require(result == 2 || !reader.getMessage().empty());
            return result;
        }
        require(length > 0 && length <= maxSize);
        require(address + static_cast<uint32_t>(length) <= HexFileReader::kAddressLimit);
        for (const uint32_t boundary : {low, high}) {
            require(!(boundary != 0 && address < boundary &&
                      boundary < address + static_cast<uint32_t>(length)));
        }
        for (int32_t i = 0; i < length; ++i) {
            image[address + static_cast<uint32_t>(i)] = buffer[i];
        }
    }
    require(false);
    return 0;
}

// The data of every record in file order, later records overwriting earlier ones.
int readRecords(HexFileReader& reader, Image& image) {
    uint8_t data[HexFileReader::kMaxRecordLength];
    for (;;) {
        uint32_t address = 0;
        uint32_t length = 0;
        const int result = reader.readRecord(address, data, length);
        if (result != 1) {
            return result;
        }
        require(length <= HexFileReader::kMaxRecordLength);
        for (uint32_t i = 0; i < length; ++i) {
            image[address + i] = data[i];
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const int32_t maxSize = static_cast<int16_t>(data[0] | data[1] << 8);
    const uint32_t low = data[2] * 16u;
    const uint32_t high = data[3] == 0 ? 0 : low + data[3] * 16u;
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    HexFileReader checked("fuzz.hex", text);
    const bool passed = checked.checkFile(maxSize, low, high);
    require(passed == checked.getMessage().empty());
    Image blocks;
    const int blockResult = readBlocks(checked, blocks, maxSize, low, high);
    if (!passed) {
        return 0;
    }
    require(blockResult == 2);

    HexFileReader records("fuzz.hex", text);
    Image recordImage;
    require(readRecords(records, recordImage) == 2);
    require(recordImage == blocks);

    HexFileReader ranged("fuzz.hex", text);
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    const bool hasRange = ranged.getAddressRange(minimum, maximum);
    require(hasRange == !blocks.empty());
    if (hasRange) {
        require(minimum == blocks.begin()->first && maximum == blocks.rbegin()->first);
    }
    return 0;
}

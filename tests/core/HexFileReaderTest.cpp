/*
 * Tests a reader of Intel HEX text that takes its input from a file on disk or from a string held
 * in memory. The reader delivers the data either record by record or as blocks that merge
 * neighbouring records up to a size limit and split at two given addresses. Helpers build
 * checksummed record lines and collect every block a reader delivers, and a fixture writes files
 * into a fresh temporary folder. Each test drives the reader's calls in the order a caller would,
 * including reading on after a failure or after checkFile and getAddressRange. It compares
 * answers, messages, progress and checksums with values worked out from the records it wrote.
 */
#include "core/HexFileReader.h"
#include "core/shared/Strings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One Intel HEX record line, checksum included, without line end.
std::string record(uint8_t type, uint16_t address, const Bytes& data) {
    // Bytes in record order: count, address high byte, address low byte, type, then the data; all
    // of them enter the checksum.
    Bytes bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                   static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The cast wraps the running sum at 256, so only its low byte counts.
    uint8_t sum = 0;
    std::string line = ":";
    for (const uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
        line += format("%02X", b);
    }
    // The checksum is the two's complement of the byte sum, so bytes plus checksum add to zero
    // modulo 256; record(1, 0, {}) sums to 1 and ends in FF, giving exactly kEof.
    return line + format("%02X", static_cast<uint8_t>(-sum));
}

// Bytes first, first + 1, ... wrapping at 256, so counting(3, 0xFE) is {0xFE, 0xFF, 0x00};
// distinct neighbours make a shifted or misplaced byte show up in comparisons.
Bytes counting(std::size_t n, uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

// The end-of-file record: type 01 with no data.
const std::string kEof = ":00000001FF";

// One block as readBlock delivered it; the defaulted comparison lets EXPECT_EQ compare whole lists
// of blocks.
struct Block {
    uint32_t address;
    Bytes data;
    bool operator==(const Block&) const = default;
};

// Looked up by gtest to print a failing Block as its address and size rather than every byte.
void PrintTo(const Block& b, std::ostream* os) {
    *os << format("{0x%X, %u bytes}", b.address, static_cast<unsigned>(b.data.size()));
}

// Reads blocks until the reader answers 2 or 0, and gives that answer.
int readAllBlocks(HexFileReader& reader, std::vector<Block>& blocks, int32_t maxSize = 256,
                  uint32_t low = 0, uint32_t high = 0) {
    // Sized for the largest block the reader can hand out, so any accepted maxSize fits.
    uint8_t buffer[HexFileReader::kMaxBlockSize];
    for (;;) {
        uint32_t address = 0;
        int32_t length = 0;
        // Answers are 1 for a delivered block, 2 when no data is left and 0 on failure, with
        // getMessage naming the failure.
        const int result = reader.readBlock(address, buffer, length, maxSize, low, high);
        if (result != 1) {
            return result;
        }
        // A delivered block is never empty and never longer than the limit asked for.
        EXPECT_GT(length, 0);
        EXPECT_LE(length, maxSize);
        blocks.push_back({address, Bytes(buffer, buffer + length)});
    }
}

class HexFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing Xs in place, so the template must be a writable array;
        // each test gets its own folder.
        char folder[] = "/tmp/hexreader-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    // Removes the folder along with every file the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Writes the text byte for byte in binary mode, so CR and LF reach the reader exactly as
    // given. Returns the full path, which the reader and the expected messages both use.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string m_dir;
};

} // namespace

TEST_F(HexFileReaderTest, ReadsRecordsAtTheirExtendedAddresses) {
    std::string lower = record(0, 0x0010, {0xAB, 0xCD, 0xEF});
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The file mixes a lower-case record, empty lines, CR LF ends, an extended linear address
    // record (type 04, upper address 0x0001) and a segment record (type 02, 0x1000), so the first
    // data lands at 0x10000 + 0x0010.
    const std::string path =
        write("ext.hex", ":020000040001F9\n" + lower + "\n\n" + ":020000021000EC\r\n\r\n" +
                             record(3, 0, {0, 0, 0x10, 0}) + "\n" + record(0x42, 0, {1}) + "\n" +
                             record(0, 0x0020, {0x01}) + "\n" + kEof + "\n");
    HexFileReader reader(path.c_str());
    // Opening an existing file leaves the message empty.
    EXPECT_EQ(reader.getMessage(), "");
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[HexFileReader::kMaxRecordLength] = {};
    ASSERT_EQ(reader.readRecord(address, data, length), 1);
    EXPECT_EQ(address, 0x10010u);
    EXPECT_EQ(Bytes(data, data + length), (Bytes{0xAB, 0xCD, 0xEF}));
    // Segment 0x1000 puts the next record at 0x10000 plus its field; types 03 and unknown
    // types carry nothing to program and are passed over.
    ASSERT_EQ(reader.readRecord(address, data, length), 1);
    EXPECT_EQ(address, 0x10020u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(reader.readRecord(address, data, length), 2);
    EXPECT_EQ(reader.getMessage(), "");
}

TEST_F(HexFileReaderTest, FilesWithoutDataHaveNothingToDeliver) {
    // Empty text, only the end record, only blank lines, and an end record without a line end.
    for (const char* text : {"", ":00000001FF\n", "\n\r\n\n", ":00000001FF"}) {
        SCOPED_TRACE(text);
        const std::string path = write("empty.hex", text);
        uint32_t address = 9;
        uint32_t length = 9;
        uint8_t data[HexFileReader::kMaxRecordLength];
        // readRecord answers 2 and sets length to zero, so a caller never sees stale data.
        EXPECT_EQ(HexFileReader(path.c_str()).readRecord(address, data, length), 2);
        EXPECT_EQ(length, 0u);
        HexFileReader blocks(path.c_str());
        std::vector<Block> read;
        EXPECT_EQ(readAllBlocks(blocks, read), 2);
        EXPECT_TRUE(read.empty());
        uint32_t low = 5;
        uint32_t high = 6;
        // With no data there is no range: the call fails and leaves low as it was.
        EXPECT_FALSE(HexFileReader(path.c_str()).getAddressRange(low, high));
        EXPECT_EQ(low, 5u);
        int32_t sum = 77;
        // An image without data checksums to zero and counts as a success.
        EXPECT_TRUE(computeHexFileChecksum(path, sum));
        EXPECT_EQ(sum, 0);
    }
    HexFileReader empty(write("zero.hex", "").c_str());
    // An empty file reports 0 percent before any read.
    EXPECT_EQ(empty.percentRead(), 0u);
}

// One corrupt file: text goes between a good record and the end record. Empty text leaves the file
// valid, so that only maxSize can fail it. The message holds %s for the path.
struct CorruptCase {
    const char* name;
    std::string text;
    int32_t maxSize;
    const char* message;
};

TEST_F(HexFileReaderTest, CorruptFilesFailWithTheirMessage) {
    // A 16-byte record at 0x0100 comes first in every case, so block reading has delivered data
    // before it meets the fault; limits of 8, 0 or -1 already fail on this record.
    const std::string good = record(0, 0x0100, counting(16, 0));
    std::string badChecksum = record(0, 0x0110, counting(16, 0x10));
    // Flipping the last digit between 0 and 1 always changes it, so the checksum no longer
    // matches.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    // A bad checksum on a type-03 record must fail too, though the record carries nothing to
    // program.
    std::string badIgnored = record(3, 0, {0, 0, 0x10, 0});
    badIgnored.back() = badIgnored.back() == '0' ? '1' : '0';
    std::string nonHex = record(0, 0x0110, counting(4, 0x20));
    // Index 9 holds the first data digit, so indices 11 and 12 fall inside the second data byte.
    nonHex[11] = 'G';
    std::string blankDigit = record(0, 0x0110, counting(4, 0x20));
    blankDigit[12] = ' ';
    const std::string full = record(0, 0x0110, counting(4, 0x20));
    // Drops the last data byte but keeps the checksum digits, so the line is two characters
    // shorter than its count demands.
    const std::string shortRecord = full.substr(0, full.size() - 4) + full.substr(full.size() - 2);
    std::string noColon = full;
    noColon[0] = ';';

    // The two address cases meet the 24-bit top at 0x1000000: upper address 0x0100 sets a base of
    // 0x01000000, while base 0x00FF0000 with 16 bytes at 0xFFF8 spans 0xFFFFF8 to 0x1000007.
    const CorruptCase cases[] = {
        {"bad checksum", badChecksum, 256, "Invalid checksum in file %s"},
        {"bad checksum on an ignored type", badIgnored, 256, "Invalid checksum in file %s"},
        {"non-hex digit", nonHex, 256, "Invalid Hex Record in file %s"},
        {"blank among the digits", blankDigit, 256, "Invalid Hex Record in file %s"},
        {"short record", shortRecord, 256, "Invalid Hex Record in file %s"},
        {"characters behind the checksum", full + "00", 256, "Invalid Hex Record in file %s"},
        {"longest record with characters behind it", record(0, 0x0200, counting(255, 0)) + "00",
         256, "Invalid Hex Record in file %s"},
        {"digit behind blanks behind the checksum", full + " \t0", 256,
         "Invalid Hex Record in file %s"},
        {"line of blanks only", " \t ", 256, "Invalid Hex Record in file %s"},
        {"no colon", noColon, 256, "Invalid Hex Record in file %s"},
        {"fewer than 11 characters", ":00000001", 256, "Invalid Hex Record in file %s"},
        {"line longer than 524 characters", ":" + std::string(600, '0'), 256,
         "Invalid Hex Record in file %s"},
        {"segment record with one byte", record(2, 0, {0x10}), 256,
         "Error Record type 0x02 with Bad Size in file %s"},
        {"linear record with three bytes", record(4, 0, {0, 1, 2}), 256,
         "Error Record type 0x04 with Bad Size in file %s"},
        {"start linear address", record(5, 0, {0, 0, 0x10, 0}), 256,
         "Error cannot handle record type 0x5 in file %s"},
        {"linear address above 24 bits", record(4, 0, {0x01, 0x00}), 256,
         "Error Address out of bounds in file %s"},
        {"data past the top of memory",
         record(4, 0, {0x00, 0xFF}) + "\n" + record(0, 0xFFF8, counting(16, 0)), 256,
         "Error Address out of bounds in file %s"},
        {"record longer than the block limit", "", 8, "Buffer size limit exceeded in file %s"},
        {"block limit of nothing", "", 0, "Buffer size limit exceeded in file %s"},
        {"negative block limit", "", -1, "Buffer size limit exceeded in file %s"},
        {"block limit above the maximum", "", 10241,
         "Size Limit 10241 exceeded MAX 10240 in file %s"},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines end in CR LF, and the end record closes the file without a line end.
        const std::string text = good + "\r\n" + (c.text.empty() ? "" : c.text + "\r\n") + kEof;
        const std::string path = write("corrupt.hex", text);
        const std::string expected = format(c.message, path.c_str());

        HexFileReader reader(path.c_str());
        std::vector<Block> blocks;
        // A failure must end the block run with 0, never with 2 as if the data had simply run out.
        EXPECT_EQ(readAllBlocks(reader, blocks, c.maxSize), 0);
        EXPECT_EQ(reader.getMessage(), expected);

        HexFileReader checked(path.c_str());
        // checkFile with the same limit finds the same fault before any block is handed out.
        EXPECT_FALSE(checked.checkFile(c.maxSize, 0, 0));
        EXPECT_EQ(checked.getMessage(), expected);
        // A run that reads on after the failed check meets the failure, not "no data left".
        std::vector<uint8_t> buffer(HexFileReader::kMaxBlockSize);
        uint32_t address = 0;
        int32_t length = 0;
        EXPECT_EQ(checked.readBlock(address, buffer.data(), length, c.maxSize, 0, 0), 0);
        EXPECT_EQ(checked.getMessage(), expected);

        // The same text read from memory; the path then serves only to name the file in the
        // message, which must read the same.
        HexFileReader memory(path.c_str(), text);
        EXPECT_FALSE(memory.checkFile(c.maxSize, 0, 0));
        EXPECT_EQ(memory.getMessage(), expected);

        // Limit-only cases are skipped here because the checksum and the address range take no
        // block limit, and their file is valid.
        if (!c.text.empty()) {
            int32_t sum = 1234;
            EXPECT_FALSE(computeHexFileChecksum(path, sum));
            // A failed checksum leaves the caller's earlier value in sum.
            EXPECT_EQ(sum, 1234);
            uint32_t low = 0;
            uint32_t high = 0;
            EXPECT_FALSE(HexFileReader(path.c_str()).getAddressRange(low, high));
        }
    }
}

TEST_F(HexFileReaderTest, WhiteSpaceBehindTheChecksumIsAccepted) {
    // The longest record has 255 data bytes, 521 characters with colon and checksum, so the three
    // blanks and tabs of one case bring its line to 524.
    const std::string longest = record(0, 0x0200, counting(255, 0));
    const struct {
        const char* name;
        const char* behind;
        const char* lineEnd;
    } cases[] = {
        {"blank", " ", "\n"},
        {"tab", "\t", "\n"},
        {"blanks and tabs up to the longest line", "\t \t", "\n"},
        {"blank before CR LF", " ", "\r\n"},
        {"CR before CR LF", "\r\t\r", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tail = std::string(c.behind) + c.lineEnd;
        // The end record carries the blanks too, and has no line end behind it.
        const std::string text = ":020000040001F9" + tail + record(0, 0x0000, counting(16, 0)) +
                                 tail + record(0, 0x0010, counting(4, 16)) + tail + longest + tail +
                                 kEof + c.behind;
        const std::string path = write("blanks.hex", text);

        HexFileReader reader(path.c_str());
        std::vector<Block> blocks;
        EXPECT_EQ(readAllBlocks(reader, blocks, 1024), 2) << reader.getMessage();
        EXPECT_EQ(reader.getMessage(), "");
        // The 16-byte and 4-byte records at 0x10000 and 0x10010 are contiguous and merge into 20
        // bytes; the longest record starts at 0x10200, away from 0x10014, so it stays a block of
        // its own.
        EXPECT_EQ(blocks,
                  (std::vector<Block>{{0x10000, counting(20, 0)}, {0x10200, counting(255, 0)}}));
        EXPECT_EQ(reader.percentRead(), 100u);

        HexFileReader checked(path.c_str());
        EXPECT_TRUE(checked.checkFile(1024, 0, 0)) << checked.getMessage();
        uint32_t low = 0;
        uint32_t high = 0;
        ASSERT_TRUE(HexFileReader(path.c_str()).getAddressRange(low, high));
        EXPECT_EQ(low, 0x10000u);
        // The highest address is the last byte written, 0x10200 + 255 - 1 = 0x102FE.
        EXPECT_EQ(high, 0x102FEu);
        int32_t sum = 0;
        ASSERT_TRUE(computeHexFileChecksum(path, sum));
        // The sum adds the data bytes: 0 to 19 give 190 and 0 to 254 give 32385.
        EXPECT_EQ(sum, 19 * 20 / 2 + 254 * 255 / 2);
    }
}

TEST_F(HexFileReaderTest, ReadingGoesOnBehindAFailingLine) {
    std::string badChecksum = record(0, 0x10, {1, 2});
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    // A 2001-character line, far over the line limit, then a record with a bad checksum, then a
    // good one.
    const std::string path = write("bad.hex", ":" + std::string(2000, '1') + "\n" + badChecksum +
                                                  "\n" + record(0, 0x20, {3}) + "\n");
    HexFileReader reader(path.c_str());
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[HexFileReader::kMaxRecordLength];
    // Each failing call consumes its own line, so the next call moves on to the next line with a
    // new message.
    EXPECT_EQ(reader.readRecord(address, data, length), 0);
    EXPECT_EQ(reader.getMessage(), "Invalid Hex Record in file " + path);
    EXPECT_EQ(reader.readRecord(address, data, length), 0);
    EXPECT_EQ(reader.getMessage(), "Invalid checksum in file " + path);
    ASSERT_EQ(reader.readRecord(address, data, length), 1);
    EXPECT_EQ(address, 0x20u);
    EXPECT_EQ(reader.readRecord(address, data, length), 2);
}

TEST_F(HexFileReaderTest, UnreadableFilesFail) {
    const std::string missing = m_dir + "/missing.hex";
    HexFileReader reader(missing.c_str());
    // The failure to open is known right after construction, before any read.
    EXPECT_EQ(reader.getMessage(), "Unable to open " + missing);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[HexFileReader::kMaxRecordLength];
    // The first answer is ignored; the second shows that the failure persists over repeated calls.
    reader.readRecord(address, data, length);
    EXPECT_EQ(reader.readRecord(address, data, length), 0);
    EXPECT_FALSE(reader.checkFile(256, 0, 0));
    EXPECT_EQ(reader.getMessage(), "Unable to open " + missing);
    int32_t sum = 5;
    EXPECT_FALSE(computeHexFileChecksum(missing, sum));
    EXPECT_EQ(sum, 5);

    // A folder opens but cannot be read: a read error, never an empty image.
    HexFileReader folder(m_dir.c_str());
    EXPECT_EQ(folder.readRecord(address, data, length), 0);
    EXPECT_EQ(folder.getMessage(), "Error reading file " + m_dir);
    EXPECT_FALSE(computeHexFileChecksum(m_dir, sum));
}

TEST_F(HexFileReaderTest, ReadBlockMergesContiguousRecordsBelowTheLimit) {
    const std::string text = record(0, 0x0000, counting(16, 0)) + "\n" +
                             record(0, 0x0010, counting(16, 16)) + "\n" +
                             record(0, 0x0100, counting(4, 0x80)) + "\n" + kEof + "\n";
    // The records at 0x0000 and 0x0010 are contiguous, 32 bytes together; the one at 0x0100 stands
    // apart.
    const Block whole{0x0000, counting(32, 0)};
    const Block first{0x0000, counting(16, 0)};
    const Block second{0x0010, counting(16, 16)};
    const Block apart{0x0100, counting(4, 0x80)};
    // With limit 33 the merged 32 bytes stay below it; with 32 they reach it, so each 16-byte
    // record goes alone; with 16 a single record exactly as long as the limit is still delivered.
    const struct {
        int32_t maxSize;
        std::vector<Block> expected;
    } cases[] = {
        {256, {whole, apart}},
        {33, {whole, apart}},
        // Merging stops where the merged length would reach the limit.
        {32, {first, second, apart}},
        {16, {first, second, apart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSize);
        // Reads from memory; the name appears only in messages.
        HexFileReader reader("merge.hex", text);
        std::vector<Block> blocks;
        EXPECT_EQ(readAllBlocks(reader, blocks, c.maxSize), 2);
        EXPECT_EQ(blocks, c.expected);
    }
}

TEST_F(HexFileReaderTest, BlocksNeverCrossABoundary) {
    // 0x0FF8..0x1047 in 16-byte records starting off the boundaries.
    std::string text;
    // Five 16-byte records at 0x0FF8, 0x1008, ..., 0x1038, each holding the next slice of one
    // counting run, so any split still compares against a single continuous run.
    for (uint16_t a = 0x0FF8; a < 0x1048; a += 16) {
        text += record(0, a, counting(16, static_cast<uint8_t>(a - 0x0FF8))) + "\n";
    }
    text += kEof + "\n";
    const Bytes all = counting(0x50, 0);
    // Cuts the expected bytes for the address range [from, to) out of that run.
    const auto part = [&](uint32_t from, uint32_t to) {
        return Block{from, Bytes(all.begin() + (from - 0x0FF8), all.begin() + (to - 0x0FF8))};
    };
    // The last case combines both boundaries with limit 32. The bytes 0x1000..0x1008 from the
    // first record plus 0x1008..0x1018 make 24, and the next 16 would make 40. Next,
    // 0x1018..0x1028 goes alone, since adding a record would reach 32. Then 0x1028..0x1030 stops
    // at high, and the remaining 24 bytes form the last block.
    const struct {
        uint32_t low, high;
        int32_t maxSize;
        std::vector<Block> expected;
    } cases[] = {
        {0, 0, 256, {part(0x0FF8, 0x1048)}},
        // The first record itself reaches across the low boundary.
        {0x1000, 0, 256, {part(0x0FF8, 0x1000), part(0x1000, 0x1048)}},
        {0x1000, 0x1030, 256, {part(0x0FF8, 0x1000), part(0x1000, 0x1030), part(0x1030, 0x1048)}},
        {0, 0x1030, 256, {part(0x0FF8, 0x1030), part(0x1030, 0x1048)}},
        // A block that ends right at a boundary is not merged across it.
        {0x1008, 0, 256, {part(0x0FF8, 0x1008), part(0x1008, 0x1048)}},
        // Boundaries outside the data change nothing.
        {0x0100, 0x2000, 256, {part(0x0FF8, 0x1048)}},
        {0x1000,
         0x1030,
         32,
         {part(0x0FF8, 0x1000), part(0x1000, 0x1018), part(0x1018, 0x1028), part(0x1028, 0x1030),
          part(0x1030, 0x1048)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format("low 0x%X high 0x%X max %d", c.low, c.high, c.maxSize));
        HexFileReader reader("bounds.hex", text);
        std::vector<Block> blocks;
        // High acts as a split point, not a cutoff: bytes above it are still delivered.
        EXPECT_EQ(readAllBlocks(reader, blocks, c.maxSize, c.low, c.high), 2);
        EXPECT_EQ(blocks, c.expected);
    }
}

// A limit of 0 fails without consuming the record, so the next call with a real limit still
// delivers it.
TEST_F(HexFileReaderTest, BlockLimitOfNothingConsumesNoRecord) {
    HexFileReader reader("zero.hex", record(0, 0x40, {7, 8}) + "\n" + kEof + "\n");
    uint8_t buffer[16];
    uint32_t address = 0;
    int32_t length = 0;
    EXPECT_EQ(reader.readBlock(address, buffer, length, 0, 0, 0), 0);
    ASSERT_EQ(reader.readBlock(address, buffer, length, 16, 0, 0), 1);
    EXPECT_EQ(address, 0x40u);
    EXPECT_EQ(Bytes(buffer, buffer + length), (Bytes{7, 8}));
}

TEST_F(HexFileReaderTest, WithoutEndRecordEveryBlockIsLoaded) {
    // No end-of-file record and no line feed behind the last record.
    const std::string text = record(0, 0x0000, counting(16, 0)) + "\r\n" +
                             record(0, 0x0010, counting(16, 16)) + "\r\n" +
                             record(0, 0x0200, {0x55});
    const std::string path = write("noeof.hex", text);
    HexFileReader reader(path.c_str());
    std::vector<Block> blocks;
    // Without an end record the run ends with 2 once the text is exhausted, and the last record
    // without a line end still counts.
    EXPECT_EQ(readAllBlocks(reader, blocks), 2);
    // Records at 0x0000 and 0x0010 merge into 32 bytes; the byte at 0x0200 stays apart.
    EXPECT_EQ(blocks, (std::vector<Block>{{0x0000, counting(32, 0)}, {0x0200, Bytes{0x55}}}));
    EXPECT_EQ(reader.percentRead(), 100u);

    HexFileReader records(path.c_str());
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[HexFileReader::kMaxRecordLength];
    EXPECT_EQ(records.readRecord(address, data, length), 1);
    EXPECT_EQ(records.readRecord(address, data, length), 1);
    ASSERT_EQ(records.readRecord(address, data, length), 1);
    EXPECT_EQ(address, 0x200u);
    EXPECT_EQ(records.readRecord(address, data, length), 2);

    int32_t sum = 0;
    ASSERT_TRUE(computeHexFileChecksum(path, sum));
    // Bytes 0 to 31 sum to 496, plus the single 0x55.
    EXPECT_EQ(sum, 31 * 32 / 2 + 0x55);
}

TEST_F(HexFileReaderTest, NothingBehindTheEndRecordIsDelivered) {
    // Behind the end record lie a valid record and a garbage line; only the byte at 0 before the
    // end counts.
    HexFileReader reader("tail.hex", record(0, 0, {1}) + "\n" + kEof + "\n" + record(0, 0x10, {2}) +
                                         "\n" + "garbage\n");
    std::vector<Block> blocks;
    EXPECT_EQ(readAllBlocks(reader, blocks), 2);
    EXPECT_EQ(blocks, (std::vector<Block>{{0, Bytes{1}}}));
    // A call behind the end reads one more line and delivers nothing of it; once that
    // failed, the reader keeps failing rather than answering that no data is left.
    uint8_t buffer[256];
    uint32_t address = 0;
    int32_t length = 0;
    EXPECT_EQ(reader.readBlock(address, buffer, length, 256, 0, 0), 0);
    // The message names tail.hex, the name given with the in-memory text.
    EXPECT_EQ(reader.getMessage(), "Invalid Hex Record in file tail.hex");
    EXPECT_EQ(reader.readBlock(address, buffer, length, 256, 0, 0), 0);
    EXPECT_EQ(reader.getMessage(), "Invalid Hex Record in file tail.hex");
}

TEST_F(HexFileReaderTest, PercentReadFollowsTheFileToHundred) {
    std::string lf;
    std::string crlf;
    // Sixty-four 16-byte records at 0x000 to 0x3F0, each followed by an empty line, in LF and CR
    // LF versions so that both kinds of line end count toward progress.
    for (uint16_t a = 0; a < 0x400; a += 16) {
        lf += record(0, a, counting(16, 0)) + "\n\n";
        crlf += record(0, a, counting(16, 0)) + "\r\n\r\n";
    }
    lf += kEof + "\n";
    crlf += kEof + "\r\n";
    for (const std::string& text : {lf, crlf}) {
        HexFileReader reader(write("p.hex", text).c_str());
        EXPECT_EQ(reader.percentRead(), 0u);
        uint8_t buffer[64];
        uint32_t address = 0;
        int32_t length = 0;
        uint32_t last = 0;
        bool sawMiddle = false;
        while (reader.readBlock(address, buffer, length, 64, 0, 0) == 1) {
            // Progress never goes back between blocks, and it must pass through the middle range
            // at least once rather than jump from 0 to 100.
            EXPECT_GE(reader.percentRead(), last);
            last = reader.percentRead();
            sawMiddle = sawMiddle || (last > 30 && last < 70);
        }
        EXPECT_TRUE(sawMiddle);
        EXPECT_EQ(reader.percentRead(), 100u);
    }
}

TEST_F(HexFileReaderTest, PercentReadHoldsForImagesAboveFortyMegabytes) {
    // 100 x 32-bit arithmetic would wrap beyond 42.9 MB of text.
    const std::string line = record(0, 0, Bytes(255, 0xA5)) + "\n";
    std::string text;
    text.reserve(line.size() * 120000);
    for (int i = 0; i < 120000; ++i) {
        text += line;
    }
    ASSERT_GT(text.size(), 60000000u);
    HexFileReader reader("big.hex", text);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t data[HexFileReader::kMaxRecordLength];
    uint32_t last = 0;
    int n = 0;
    while (reader.readRecord(address, data, length) == 1) {
        const uint32_t percent = reader.percentRead();
        ASSERT_GE(percent, last) << "record " << n;
        last = percent;
        // After 60000 of the 120000 equal lines exactly half the text is read, so progress must be
        // 50.
        if (++n == 60000) {
            EXPECT_EQ(percent, 50u);
        }
    }
    EXPECT_EQ(n, 120000);
    EXPECT_EQ(reader.percentRead(), 100u);
}

TEST_F(HexFileReaderTest, AddressRangeLeavesTheReaderWhereItWas) {
    // Upper address 0x0001 makes the base 0x10000. Data sits at 0x10010..0x1001F and at
    // 0x10100..0x10107, then comes an empty record at 0x10000, then four bytes at
    // 0x10008..0x1000B.
    const std::string text = ":020000040001F9\n\n" + record(0, 0x0010, counting(16, 0)) + "\n\n" +
                             record(0, 0x0100, counting(8, 0x40)) + "\n" +
                             record(0, 0x0000, counting(0, 0)) + "\n" +
                             record(0, 0x0008, counting(4, 0x60)) + "\n" + kEof + "\n";
    std::vector<Block> expected;
    {
        // A fresh reader gives the blocks that an uninterrupted run delivers.
        HexFileReader fresh("range.hex", text);
        ASSERT_EQ(readAllBlocks(fresh, expected, 64), 2);
    }
    for (const bool fromFile : {false, true}) {
        const std::string path = write("range.hex", text);
        // Holds the text in memory, though the same text is also on disk at path; file reads the
        // disk copy.
        HexFileReader reader(path.c_str(), text);
        HexFileReader file(path.c_str());
        HexFileReader& r = fromFile ? file : reader;
        std::vector<Block> blocks;
        uint8_t buffer[64];
        uint32_t address = 0;
        int32_t length = 0;
        ASSERT_EQ(r.readBlock(address, buffer, length, 64, 0, 0), 1);
        blocks.push_back({address, Bytes(buffer, buffer + length)});
        uint32_t low = 0;
        uint32_t high = 0;
        // Asked mid-run, the range still covers the whole file: low is 0x10008 from the last
        // record, since the empty record at 0x10000 adds no address, and high is 0x10107.
        ASSERT_TRUE(r.getAddressRange(low, high));
        EXPECT_EQ(low, 0x10008u);
        EXPECT_EQ(high, 0x10107u);
        // The run then goes on where it stopped, so the collected blocks equal those of a fresh
        // reader.
        EXPECT_EQ(readAllBlocks(r, blocks, 64), 2);
        EXPECT_EQ(blocks, expected);
    }
}

TEST_F(HexFileReaderTest, CheckFileReadsEverythingBeforeTheFirstBlock) {
    std::string text;
    // Sixteen 16-byte records covering 0x00..0xFF, read later with low boundary 0x80 and limit 64.
    for (uint16_t a = 0; a < 0x100; a += 16) {
        text += record(0, a, counting(16, static_cast<uint8_t>(a))) + "\r\n";
    }
    // A 3-byte record with a flipped checksum digit follows the last good one.
    std::string bad = text + record(0, 0x100, {1, 2, 3});
    bad.back() = bad.back() == '0' ? '1' : '0';
    const std::string badPath = write("bad.hex", bad + "\r\n" + kEof + "\r\n");
    HexFileReader badReader(badPath.c_str());
    // The fault lies far past the first block, so only a check that reads the whole file can
    // report it.
    EXPECT_FALSE(badReader.checkFile(64, 0x80, 0));
    EXPECT_EQ(badReader.getMessage(), "Invalid checksum in file " + badPath);

    const std::string goodPath = write("good.hex", text + kEof + "\r\n");
    std::vector<Block> expected;
    HexFileReader fresh(goodPath.c_str());
    ASSERT_EQ(readAllBlocks(fresh, expected, 64, 0x80, 0), 2);
    HexFileReader checked(goodPath.c_str());
    ASSERT_TRUE(checked.checkFile(64, 0x80, 0)) << checked.getMessage();
    EXPECT_EQ(checked.getMessage(), "");
    // After a passing check, progress is back at 0 and the run delivers the same blocks as a fresh
    // reader, so checkFile leaves the reader at the start.
    EXPECT_EQ(checked.percentRead(), 0u);
    std::vector<Block> blocks;
    ASSERT_EQ(readAllBlocks(checked, blocks, 64, 0x80, 0), 2);
    EXPECT_EQ(blocks, expected);
}

TEST_F(HexFileReaderTest, EveryCharacterOfARecordIsChecked) {
    // Record lengths (five bytes more than the data) read sixteen and eight bytes at a time,
    // with and without a rest, and short.
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{11}, std::size_t{16},
          std::size_t{19}, std::size_t{20}, std::size_t{33}, std::size_t{255}}) {
        // The line has 11 + 2 * count characters, from 11 for no data to 521 for 255 bytes.
        const std::string line = record(0, 0x0100, counting(count, 0x40));
        const std::string next = record(0, 0x0400, {0x5A});
        {
            HexFileReader reader("image.hex", line + "\r\n" + kEof + "\r\n");
            uint32_t address = 0;
            uint32_t length = 0;
            uint8_t data[HexFileReader::kMaxRecordLength];
            ASSERT_EQ(reader.readRecord(address, data, length), 1) << count;
            EXPECT_EQ(std::vector<uint8_t>(data, data + length), counting(count, 0x40)) << count;
        }
        // Position 0 holds the colon and is left alone.
        for (std::size_t at = 1; at < line.size(); ++at) {
            // A line feed splits the line in two, each of them a bad record (the second
            // is empty when the feed is its last character).
            for (const char bad : {'G', 'g', '/', ':', '@', '`', ' ', '\xC6', '\0', '\n'}) {
                SCOPED_TRACE(format("%u bytes, 0x%02X at %u", static_cast<unsigned>(count),
                                    static_cast<unsigned char>(bad), static_cast<unsigned>(at)));
                std::string broken = line;
                broken[at] = bad;
                const std::string text = broken + "\r\n" + next + "\r\n" + kEof + "\r\n";
                HexFileReader reader("image.hex", text);
                uint32_t address = 0;
                uint32_t length = 0;
                uint8_t data[HexFileReader::kMaxRecordLength];
                // An LF at the last position leaves an empty second part, a blank line that is
                // skipped, so only one failure is expected.
                const int lines = bad == '\n' && at + 1 < line.size() ? 2 : 1;
                for (int failed = 0; failed < lines; ++failed) {
                    ASSERT_EQ(reader.readRecord(address, data, length), 0);
                    ASSERT_EQ(reader.getMessage(), "Invalid Hex Record in file image.hex");
                }
                // After the failures the next record is read normally, so a bad line never
                // swallows the line behind it.
                ASSERT_EQ(reader.readRecord(address, data, length), 1);
                ASSERT_EQ(address, 0x0400u);
            }
        }
        // A digit changed into another digit fails the checksum, whichever byte it hits.
        for (std::size_t at = 1; at < line.size(); ++at) {
            SCOPED_TRACE(format("%u bytes, digit at %u", static_cast<unsigned>(count),
                                static_cast<unsigned>(at)));
            std::string changed = line;
            // Switching between 7 and 6 keeps a valid hex digit while changing its value.
            changed[at] = changed[at] == '7' ? '6' : '7';
            // Converts only digits and upper-case letters, which is all record writes.
            const auto value = [](char c) { return std::isdigit(c) ? c - '0' : c - 'A' + 10; };
            // Odd positions hold the high digit of a byte, weight 16; changing address digit 3
            // from 0 to 7 gives a delta of 0x70.
            const int delta = (value(changed[at]) - value(line[at])) * (at % 2 == 1 ? 16 : 1);
            if (at <= 2) {
                // The count no longer fits the line.
                continue;
            }
            HexFileReader reader("image.hex", changed + "\n" + kEof + "\n");
            uint32_t address = 0;
            uint32_t length = 0;
            uint8_t data[HexFileReader::kMaxRecordLength];
            ASSERT_EQ(reader.readRecord(address, data, length), 0);
            ASSERT_EQ(reader.getMessage(), "Invalid checksum in file image.hex");
            // The last two positions are the checksum itself and leave the byte sum unchanged. At
            // any other position the sum rises by delta, so the computed checksum is the written
            // one minus delta, modulo 256.
            if (at < line.size() - 2) {
                EXPECT_EQ(reader.computedChecksum(),
                          static_cast<uint8_t>(reader.recordChecksum() - delta));
            }
        }
    }
}

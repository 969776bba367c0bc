// Images written by the toolchain's own tools (objcopy, srec_cat), read back and compared
// with the binary they came from.
#include "core/HexFileReader.h"
#include "core/shared/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// A run of bytes at an address.
struct Span {
    uint32_t base;
    Bytes data;
    // The defaulted equality compares both the address and every byte, so two images are equal
    // only when their runs start at the same addresses and hold identical data.
    bool operator==(const Span&) const = default;
};
using Image = std::vector<Span>;

// The same seed always gives the same bytes, so a failing case repeats exactly; each byte is the
// low 8 bits of one mt19937 draw.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(n);
    for (uint8_t& v : b) {
        v = static_cast<uint8_t>(random());
    }
    return b;
}

// Lays the blocks end to end in address order, joining those that touch. Blocks that
// overlap never form an image, so such a result compares unequal to any expected one.
Image joined(Image blocks) {
    // Sorting by base brings the blocks into address order; two blocks with equal bases end up
    // adjacent and are caught as an overlap below, unless the first is empty.
    std::sort(blocks.begin(), blocks.end(),
              [](const Span& a, const Span& b) { return a.base < b.base; });
    Image runs;
    for (Span& block : blocks) {
        if (!runs.empty()) {
            Span& last = runs.back();
            // `end` is one past the run's last byte: a run at 0x4000 of 255 bytes ends at 0x40FF,
            // so a block at 0x40FF is appended to it and a block at 0x4100 starts a new run.
            const uint32_t end = last.base + static_cast<uint32_t>(last.data.size());
            if (block.base < end) {
                return {};
            }
            if (block.base == end) {
                last.data.insert(last.data.end(), block.data.begin(), block.data.end());
                continue;
            }
        }
        // The first block, or a block after a gap, starts a new run.
        runs.push_back(std::move(block));
    }
    return runs;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes, so CR characters are kept; a file that cannot be opened
    // yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads every block, checking the limits each must keep, and gives the blocks joined into
// runs. Returns the reader's last answer.
int readImage(HexFileReader& reader, Image& image, int32_t maxSize, uint32_t low = 0,
              uint32_t high = 0) {
    // `maxSize` never exceeds kMaxBlockSize in these tests, so the buffer can hold any block the
    // reader returns.
    uint8_t buffer[HexFileReader::kMaxBlockSize];
    Image blocks;
    for (;;) {
        uint32_t address = 0;
        int32_t length = 0;
        const int result = reader.readBlock(address, buffer, length, maxSize, low, high);
        // Only 1 means that a block was delivered; the tests expect 2 at a clean end and 0 after
        // an error, and the blocks read so far are joined either way.
        if (result != 1) {
            image = joined(std::move(blocks));
            return result;
        }
        EXPECT_GT(length, 0);
        EXPECT_LE(length, maxSize);
        // A boundary of 0 means no limit. A block may start at a boundary but must not hold it
        // inside: with low 0x5234, a block 0x5200+0x40 covers 0x5200..0x523F and fails.
        for (const uint32_t boundary : {low, high}) {
            EXPECT_FALSE(boundary != 0 && address < boundary &&
                         boundary < address + static_cast<uint32_t>(length))
                << format("block 0x%X+%d crosses 0x%X", address, length, boundary);
        }
        blocks.push_back({address, Bytes(buffer, buffer + length)});
    }
}

class HexFileReaderToolchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must sit in a writable array,
        // not a string literal.
        char folder[] = "/tmp/hextools-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string writeBinary(const std::string& name, const Bytes& data) {
        const std::string path = m_dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a tool reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }

    // Runs a tool command; paths are our own temporary names, without blanks or quotes.
    static void run(const std::string& command) {
        // Merging stderr into stdout puts a tool's complaints into the test log; a non-zero exit
        // fails the test.
        ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0)
            << command << " (binutils and srecord are installed by scripts/deps.sh)";
    }

    std::string m_dir;
};

struct ToolCase {
    const char* name;
    const char* command; // %s: binary, base address, output
    uint32_t base;
    bool crlf;
    // Texts that the tool's output must contain, showing that the record kinds the case is meant
    // to exercise were actually written.
    std::vector<std::string> mustContain;
};

} // namespace

TEST_F(HexFileReaderToolchainTest, ImagesReadBackAsTheBinary) {
    // 150000 bytes (0x249F0) span more than 64 KiB, so every image crosses at least one 64 KiB
    // boundary and needs extended address records.
    const Bytes data = randomBytes(150000, 1);
    const std::string bin = writeBinary("image.bin", data);
    // Byte sum modulo 2^32, which computeHexFileChecksum must reproduce from the records.
    uint32_t sum = 0;
    for (const uint8_t b : data) {
        sum += b;
    }
    const ToolCase cases[] = {
        {"objcopy with segment records",
         "objcopy -I binary -O ihex --change-addresses %s %s %s",
         0x4000,
         true,
         {":02000002", ":04000003"}},
        {"objcopy from segment to linear records at 1 MB",
         "objcopy -I binary -O ihex --change-addresses %s %s %s",
         0xF8000,
         true,
         {":02000002", ":02000004"}},
        {"srec_cat with linear records",
         "srec_cat %s -binary -offset %s -o %s -intel",
         0x30000,
         false,
         {":02000004"}},
        {"srec_cat with segment records, CRLF, 255-byte records",
         "srec_cat %s -binary -offset %s -o %s -intel -address-length=3 -crlf -obs=255",
         0x8000,
         true,
         {":02000002", ":FF"}},
        {"srec_cat near the top of memory, CRLF",
         "srec_cat %s -binary -offset %s -o %s -intel -crlf -obs=16",
         0xFD0000,
         true,
         {":0200000400FF"}},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hex = m_dir + "/image.hex";
        const std::string base = format("0x%X", c.base);
        // objcopy takes the base address before the input file and srec_cat after it, so the
        // argument order follows the command's first word.
        if (std::string(c.command).rfind("objcopy", 0) == 0) {
            run(format(c.command, base.c_str(), bin.c_str(), hex.c_str()));
        } else {
            run(format(c.command, bin.c_str(), base.c_str(), hex.c_str()));
        }
        const std::string text = readText(hex);
        ASSERT_EQ(text.find("\r\n") != std::string::npos, c.crlf);
        for (const std::string& expectedText : c.mustContain) {
            ASSERT_NE(text.find(expectedText), std::string::npos)
                << "the tool wrote no " << expectedText;
        }

        HexFileReader checked(hex.c_str());
        EXPECT_TRUE(checked.checkFile(HexFileReader::kMaxBlockSize, 0, 0)) << checked.getMessage();

        uint32_t low = 0;
        uint32_t high = 0;
        ASSERT_TRUE(HexFileReader(hex.c_str()).getAddressRange(low, high));
        EXPECT_EQ(low, c.base);
        // `high` is the last address, inclusive: for base 0x4000 it is 0x4000 + 0x249F0 - 1 =
        // 0x289EF.
        EXPECT_EQ(high, c.base + data.size() - 1);

        int32_t checksum = 0;
        ASSERT_TRUE(computeHexFileChecksum(hex, checksum));
        EXPECT_EQ(static_cast<uint32_t>(checksum), sum);

        const Image expected = {{c.base, data}};
        const struct {
            int32_t maxSize;
            uint32_t low, high;
        } reads[] = {
            {255, 0, 0},
            {1000, 0, 0},
            {HexFileReader::kMaxBlockSize, 0, 0},
            {4096, c.base + 0x1234, c.base + static_cast<uint32_t>(data.size()) - 0x777},
        };
        for (const auto& r : reads) {
            SCOPED_TRACE(r.maxSize);
            HexFileReader reader(hex.c_str());
            Image image;
            // A fresh reader for each limit, so every read starts at the top of the file and must
            // deliver the whole image and report 100 percent.
            EXPECT_EQ(readImage(reader, image, r.maxSize, r.low, r.high), 2) << reader.getMessage();
            EXPECT_TRUE(image == expected);
            EXPECT_EQ(reader.percentRead(), 100u);
        }
    }
}

TEST_F(HexFileReaderToolchainTest, BlocksReproduceTheImageForAnyLimit) {
    // Two spans with a gap, in records of 37 bytes (shorter ones where a span ends).
    const Bytes first = randomBytes(3000, 2);
    const Bytes second = randomBytes(700, 3);
    const std::string a = writeBinary("a.bin", first);
    const std::string b = writeBinary("b.bin", second);
    const std::string hex = m_dir + "/two.hex";
    // The first span covers 0x0FF0..0x1BA7 and the second 0x2345..0x2600, leaving a gap between
    // them; -obs=37 caps each data record at 37 bytes.
    run(format("srec_cat %s -binary -offset 0x0FF0 %s -binary -offset 0x2345 -o %s -intel "
               "-obs=37",
               a.c_str(), b.c_str(), hex.c_str()));
    const Image expected = {{0x0FF0, first}, {0x2345, second}};

    // The longest record's data length; any block limit below it cannot be met.
    uint32_t longest = 0;
    {
        HexFileReader records(hex.c_str());
        uint8_t data[HexFileReader::kMaxRecordLength];
        uint32_t address = 0;
        uint32_t length = 0;
        // readRecord answers 1 for each data record; an empty message afterwards shows that the
        // loop stopped at the end and not on an error.
        while (records.readRecord(address, data, length) == 1) {
            longest = std::max(longest, length);
        }
        ASSERT_EQ(records.getMessage(), "");
    }
    ASSERT_EQ(longest, 37u);

    std::mt19937 random(7);
    // Bounds are drawn from before the first span to past the second, so they can fall in either
    // span, in the gap, or outside both.
    std::uniform_int_distribution<uint32_t> inside(0x0F00, 0x2A00);
    std::vector<int32_t> limits;
    // Every limit from 1 to 300, covering all sizes around the 37-byte records, then every 97th up
    // to the maximum, plus the maximum itself.
    for (int32_t m = 1; m <= 300; ++m) {
        limits.push_back(m);
    }
    for (int32_t m = 301; m <= HexFileReader::kMaxBlockSize; m += 97) {
        limits.push_back(m);
    }
    limits.push_back(HexFileReader::kMaxBlockSize);
    for (const int32_t maxSize : limits) {
        for (int round = 0; round < 3; ++round) {
            const uint32_t low = round == 0 ? 0 : inside(random);
            // Round 0 has no bounds, round 1 only a low bound and round 2 both; `high` is never
            // below `low`.
            const uint32_t high = round == 2 ? std::max(low, inside(random)) : 0;
            SCOPED_TRACE(format("max %d low 0x%X high 0x%X", maxSize, low, high));
            HexFileReader reader(hex.c_str());
            Image image;
            const int result = readImage(reader, image, maxSize, low, high);
            // A limit shorter than the longest record makes the reader stop with answer 0 and this
            // message, whatever the bounds.
            if (static_cast<uint32_t>(maxSize) < longest) {
                ASSERT_EQ(result, 0);
                ASSERT_EQ(reader.getMessage(), "Buffer size limit exceeded in file " + hex);
                continue;
            }
            ASSERT_EQ(result, 2) << reader.getMessage();
            ASSERT_TRUE(image == expected);
        }
    }
}

TEST_F(HexFileReaderToolchainTest, ToolOutputsWeCannotProgramAreRefusedWhole) {
    const std::string bin = writeBinary("image.bin", randomBytes(5000, 4));
    const struct {
        uint32_t base;
        const char* message;
    } cases[] = {
        // Above 1 MB objcopy ends with a start linear address record.
        {0x100000, "Error cannot handle record type 0x5 in file %s"},
        {0x1200000, "Error Address out of bounds in file %s"},
    };
    for (const auto& c : cases) {
        // A name per base, so the two outputs do not overwrite each other.
        const std::string hex = m_dir + format("/at%X.hex", c.base);
        run(format("objcopy -I binary -O ihex --change-addresses 0x%X %s %s", c.base, bin.c_str(),
                   hex.c_str()));
        HexFileReader reader(hex.c_str());
        EXPECT_FALSE(reader.checkFile(256, 0, 0));
        EXPECT_EQ(reader.getMessage(), format(c.message, hex.c_str()));
    }
}

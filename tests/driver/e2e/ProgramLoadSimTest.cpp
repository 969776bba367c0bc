// Program files written by the toolchain's tools (objcopy, srec_cat) and by the tests'
// IEEE-695 writer, uploaded through the real driver and transport into the simulated chip.
#include "core/shared/Strings.h"
#include "tests/driver/e2e/SimDriverTest.h"
#include "tests/driver/support/Ieee695Writer.h"

#include <random>

namespace {

using namespace sim_driver;
using Bytes = std::vector<uint8_t>;

class ProgramLoadSimTest : public SimDriverTest {
protected:
    void SetUp() override {
        SimDriverTest::SetUp();
        // The files live under the throw-away installation root and go away with it.
        m_dir = driver.root().root() / "files";
        fs::create_directories(m_dir);
        // The fixed seed 7 makes every run write the same 3000 bytes, so a mismatch always
        // reproduces.
        std::mt19937 random(7);
        m_data.resize(3000);
        for (uint8_t& b : m_data) {
            b = static_cast<uint8_t>(random());
        }
        std::ofstream(m_dir / "image.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_data.data()),
                   static_cast<std::streamsize>(m_data.size()));
    }

    // Runs a tool command; paths are our own temporary names, without blanks or quotes.
    static void tool(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0)
            << command << " (binutils and srecord are installed by scripts/deps.sh)";
    }

    // Reads the whole file as raw bytes, so CR/LF line ends and binary content arrive unchanged.
    static std::string text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // UPLOAD_TARGET; the result text.
    std::string upload(const fs::path& file, uint16_t kind) {
        // The buffer starts as "untouched", so an upload that writes no result returns exactly
        // that text, which the corrupt-file test checks for.
        char result[20] = "untouched";
        const std::string path = file.string();
        // Code 10 takes the file path, the result buffer and the file kind. The cases here use 0
        // for S-records, 1 for Intel HEX and 2 for IEEE-695.
        run(10, {d(path.c_str()), d(result), w(kind)});
        return result;
    }

    fs::path m_dir;
    Bytes m_data;
};

// Each case has a tool build the same image at 0400, checks that the tool wrote the record types
// the case is about, then uploads it. The case passes only if the upload returns the start
// address, the chip holds the image and no error was logged.
TEST_F(ProgramLoadSimTest, ToolMadeFilesLoadExactly) {
    const struct {
        const char* name;
        const char* command; // %s: binary, output
        uint16_t kind;
        std::vector<std::string> mustContain;
        const char* start;
    } cases[] = {
        {"objcopy HEX with a segment start record",
         "objcopy -I binary -O ihex --change-addresses 0x400 --set-start 0x456 %s %s",
         1,
         {":04000003"},
         "C#0856"},
        {"srec_cat HEX with linear records",
         "srec_cat %s -binary -offset 0x400 -o %s -intel -address-length=4 "
         "-execution-start-address=0x0456",
         1,
         {":020000040000", ":04000005"},
         "C#0456"},
        {"srec_cat HEX with segment records",
         "srec_cat %s -binary -offset 0x400 -o %s -intel -address-length=3 -crlf "
         "-execution-start-address=0x0456",
         1,
         {":04000003"},
         "C#0456"},
        {"srec_cat S19",
         "srec_cat %s -binary -offset 0x400 -o %s -motorola -address-length=2 "
         "-execution-start-address=0x0456",
         0,
         {"\nS1", "\nS5", "\nS9"},
         "C#0456"},
        {"srec_cat S28",
         "srec_cat %s -binary -offset 0x400 -o %s -motorola -address-length=3 "
         "-execution-start-address=0x0456",
         0,
         {"\nS2", "\nS5", "\nS8"},
         "C#0456"},
        {"srec_cat S37",
         "srec_cat %s -binary -offset 0x400 -o %s -motorola -address-length=4 "
         "-execution-start-address=0x0456",
         0,
         {"\nS3", "\nS5", "\nS7"},
         "C#0456"},
    };
    ASSERT_EQ(connect(""), 1) << joinedErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroing the destination before each case means bytes left by an earlier case cannot
        // satisfy this case's memory check.
        chip.setProgramMemory(0x0400, Bytes(m_data.size(), 0x00));
        const fs::path file = m_dir / "image.out";
        // Removing the old output means the content check below reads only what this case's tool
        // wrote.
        fs::remove(file);
        // The first %s takes the binary image and the second the output file.
        tool(format(c.command, (m_dir / "image.bin").c_str(), file.c_str()));
        const std::string written = text(file);
        // Intel HEX types 03 and 05 are the segment and linear start records, and 04 with 0000 is
        // an extended linear address. S1/S9, S2/S8 and S3/S7 are the 16-, 24- and 32-bit data and
        // start records, and S5 is a record count.
        for (const std::string& piece : c.mustContain) {
            ASSERT_NE(written.find(piece), std::string::npos) << "the tool wrote no " << piece;
        }
        upward_log::clear();
        // The start comes back as "C#" and four hex digits. objcopy's --change-addresses also
        // moves the start address, so its 0x456 becomes 0x456 + 0x400 = 0856.
        EXPECT_EQ(upload(file, c.kind), c.start) << joinedErrors();
        EXPECT_EQ(chip.programMemory(0x0400, m_data.size()), m_data);
        EXPECT_TRUE(upward_log::errors().empty()) << joinedErrors();
    }
}

TEST_F(ProgramLoadSimTest, CorruptFilesLeaveTheChipAsItWas) {
    ASSERT_EQ(connect(""), 1) << joinedErrors();
    const fs::path hex = m_dir / "image.hex";
    tool(format("srec_cat %s -binary -offset 0x400 -o %s -intel", (m_dir / "image.bin").c_str(),
                hex.c_str()));
    std::string damaged = text(hex);
    // A digit of the last data record becomes a letter that is not hexadecimal.
    damaged[damaged.rfind(":10") + 12] = 'G';
    const fs::path bad = m_dir / "bad.hex";
    std::ofstream(bad, std::ios::binary) << damaged;

    chip.setProgramMemory(0x0400, Bytes(m_data.size(), 0x00));
    upward_log::clear();
    // The result buffer keeps "untouched", so the failed upload returned no start address.
    EXPECT_EQ(upload(bad, 1), "untouched");
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"File contains invalid hex records"});
    // The memory must still be all zero, so the file has to be rejected before any byte reaches
    // the chip.
    EXPECT_EQ(chip.programMemory(0x0400, m_data.size()), Bytes(m_data.size(), 0x00));

    // The session goes on: the good file loads afterwards.
    upward_log::clear();
    upload(hex, 1);
    EXPECT_EQ(chip.programMemory(0x0400, m_data.size()), m_data) << joinedErrors();
}

TEST_F(ProgramLoadSimTest, AnIeee695FileIsFlashed) {
    Ieee695Writer writer;
    // Section 1 is placed at 0400, the same address the HEX and S-record tests use.
    writer.section(1, 'C').at(1, 0x0400);
    // The image goes in as 100-byte load records. With 3000 bytes that makes 30 chunks, and
    // std::min keeps the last end (2900 + 100) at the image size.
    for (std::size_t i = 0; i < m_data.size(); i += 100) {
        writer.load(
            Bytes(m_data.begin() + static_cast<std::ptrdiff_t>(i),
                  m_data.begin() + static_cast<std::ptrdiff_t>(std::min(i + 100, m_data.size()))));
    }
    const Bytes file = writer.start(0x0456).build();
    const fs::path path = m_dir / "image.695";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    // This range lies outside the image. It reads 0xFF after the upload only if the upload erased
    // the flash before programming.
    chip.setProgramMemory(0x2000, Bytes(16, 0x00));
    ASSERT_EQ(connect(""), 1) << joinedErrors();
    EXPECT_EQ(upload(path, 2), "C#0456") << joinedErrors();
    EXPECT_EQ(chip.programMemory(0x0400, m_data.size()), m_data);
    EXPECT_EQ(chip.programMemory(0x2000, 16), Bytes(16, 0xFF)) << "the flash was erased first";
    EXPECT_EQ(chip.flashStatus(), vexasim::SimChip::kFlashLocked);
    EXPECT_TRUE(upward_log::errors().empty()) << joinedErrors();
}

} // namespace

// UPLOAD_TARGET with Intel HEX and S-record files against the fake cable: what reaches the
// target, what the program is told, and what a bad file or a failing cable leaves behind.
#include "driver/loaders/ProgramLoaders.h"
#include "core/shared/Strings.h"
#include "tests/driver/TargetCommandTest.h"

#include <new>
#include <numeric>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one Intel HEX line: count, big-endian address, type, data, then a checksum that is the
// negated byte sum, so all bytes add to zero modulo 256. An end record (type 01, no data) sums to
// 1, so its checksum is FF and the line is ":00000001FF" followed by CR LF.
std::string hexRecord(uint8_t type, uint16_t address, const Bytes& data) {
    Bytes record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address), type};
    record.insert(record.end(), data.begin(), data.end());
    const uint8_t sum = std::accumulate(record.begin(), record.end(), uint8_t{0});
    record.push_back(static_cast<uint8_t>(-sum));
    std::string text = ":";
    for (const uint8_t b : record) {
        text += format("%02X", b);
    }
    return text + "\r\n";
}

// Builds one S-record line: a count covering address, data and checksum, the address in
// addressBytes big-endian bytes, the data, then the ones' complement of the sum of the earlier
// bytes. srecord('9', 0x0200, 2, {}) gives count 3 and bytes 03 02 00 summing to 5, so the
// checksum is FA and the line is "S9030200FA".
std::string srecord(char type, uint32_t address, std::size_t addressBytes, const Bytes& data) {
    Bytes record = {static_cast<uint8_t>(addressBytes + data.size() + 1)};
    // Counts i down from addressBytes - 1 to 0, so the most significant byte goes first.
    for (std::size_t i = addressBytes; i-- > 0;) {
        record.push_back(static_cast<uint8_t>(address >> (8 * i)));
    }
    record.insert(record.end(), data.begin(), data.end());
    const uint8_t sum = std::accumulate(record.begin(), record.end(), uint8_t{0});
    record.push_back(static_cast<uint8_t>(~sum));
    std::string text = std::string("S") + type;
    for (const uint8_t b : record) {
        text += format("%02X", b);
    }
    return text + "\n";
}

Bytes counting(std::size_t n, uint8_t first) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// A plain global, so that the capture-free callback given to FakeTapdrvBlockCommand can reach the
// fixture's dialogs; the destructor clears it.
ScriptedDialogs* s_dialogs = nullptr;

class ProgramLoadersTest : public TargetCommandTest {
protected:
    ProgramLoadersTest() {
        install_program_load_commands();
        m_installed.emplace_back(UPLOAD_TARGET, nullptr);
        // One register group with a PC, which an upload sets to the start address.
        writeConfigFile("J4TEST.ini", "[Registers]\ngroups=CPU\n[CPU]\nPC=0,1,0,0,16,1,0\n");
        load_register_table("J4TEST");
        openSession();
        // Code space starts out different from anything a file writes.
        std::memset(FakeTapdrvMemory(0), 0x5A, 0x10000);
    }
    // Worker jobs, the reset routine and the register table outlive a test, so each is put back
    // here.
    ~ProgramLoadersTest() override {
        for (WorkerJobKind job : {JOB_LOAD_IEEE695, JOB_LOAD_SRECORD, JOB_LOAD_INTEL_HEX}) {
            set_worker_job(job, nullptr);
        }
        set_loader_reset_routine(nullptr);
        register_table().clear();
        s_dialogs = nullptr;
    }

    std::string writeFile(const std::string& name, const std::string& text) const {
        const std::string path = (m_root.root() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // UPLOAD_TARGET; the program's 20-byte result buffer as it comes back.
    std::string upload(const std::string& path, uint16_t kind) {
        char result[kUploadResultSize];
        std::memset(result, '?', sizeof result);
        result[sizeof result - 1] = '\0';
        run(UPLOAD_TARGET, {d(path.c_str()), d(result), w(kind)});
        return result;
    }

    // Address and length of each ICE_WRITE_MEMORY call, taken from its arguments 2 and 3, in call
    // order.
    std::vector<std::pair<uint32_t, uint32_t>> writes() const {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const int i : callsOf(ICE_WRITE_MEMORY)) {
            w.emplace_back(static_cast<uint32_t>(FakeTapdrvCallArg(i, 2)),
                           static_cast<uint32_t>(FakeTapdrvCallArg(i, 3)));
        }
        return w;
    }

    // True once any record sent upward is a terminate record.
    bool terminated() const {
        for (const UpwardRecord& r : upward_log::records()) {
            if (r.isTerminate()) {
                return true;
            }
        }
        return false;
    }
};

constexpr const char* kUntouched = "???????????????????";

TEST_F(ProgramLoadersTest, HexRecordsAreWrittenInBlocksAndTheLastOneWithoutAnEndRecord) {
    // 40 records of 16 bytes from 0x1000: blocks of 256, 256 and a last one of 128 that no
    // end-of-file record follows; the start comes from the 03 record's data.
    std::string text = hexRecord(0x04, 0, {0x00, 0x00});
    const Bytes data = counting(640, 3);
    for (uint16_t i = 0; i < 40; ++i) {
        text += hexRecord(0x00, static_cast<uint16_t>(0x1000 + 16 * i),
                          Bytes(data.begin() + 16 * i, data.begin() + 16 * (i + 1)));
    }
    // A type 03 record whose data 00 00 01 23 gives the start 0x0123, which comes back as
    // "C#0123".
    text += hexRecord(0x03, 0, {0x00, 0x00, 0x01, 0x23});
    EXPECT_EQ(upload(writeFile("image.hex", text), UPLOAD_INTEL_HEX), "C#0123");
    // 640 bytes become 256 + 256 + 128; the last block is written when the file ends, even though
    // no end record closes it.
    EXPECT_EQ(writes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {0x1000, 256}, {0x1100, 256}, {0x1200, 128}}));
    EXPECT_EQ(bytes(0, 0x1000, 640), data);
    EXPECT_EQ(FakeTapdrvStandardRegister(0), 0) << "reset after the PC was set";
    EXPECT_EQ(callsOf(ICE_SET_STANDARD_REG).size(), 1u);
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_FALSE(terminated());
}

TEST_F(ProgramLoadersTest, SrecordsLoadEverySpaceTheyAddress) {
    // The S0 header carries no load data. S1 loads space 0 at 0x0200, the S3 address 0x10000040
    // lands in space 1 at 0x0040, the S5 and S6 count records load nothing, and S9 gives the
    // start.
    const std::string text = srecord('0', 0, 2, {'h', 'i'}) +
                             srecord('1', 0x0200, 2, counting(32, 0)) +
                             srecord('3', 0x10000040, 4, {0xAA, 0xBB}) + srecord('5', 2, 2, {}) +
                             srecord('6', 2, 3, {}) + srecord('9', 0x0200, 2, {});
    EXPECT_EQ(upload(writeFile("image.s19", text), UPLOAD_SRECORD), "C#0200");
    EXPECT_EQ(bytes(0, 0x0200, 32), counting(32, 0));
    EXPECT_EQ(bytes(1, 0x0040, 2), (Bytes{0xAA, 0xBB}));
}

TEST_F(ProgramLoadersTest, WithoutAResetTheResultIsTheProgramCounter) {
    // The register table's PC is set directly, and a reset routine that returns false means no
    // reset command is sent. The file has no start record, so the result is that PC value.
    find_register("PC")->value = 0x0ABC;
    set_loader_reset_routine([] { return false; });
    EXPECT_EQ(upload(writeFile("image.hex", hexRecord(0x00, 0x10, {1}) + hexRecord(0x01, 0, {})),
                     UPLOAD_INTEL_HEX),
              "C#0ABC");
    EXPECT_TRUE(callsOf(ICE_RESET_TARGET).empty());
}

TEST_F(ProgramLoadersTest, ABadFileIsRefusedBeforeAnythingIsWritten) {
    const std::string good = hexRecord(0x00, 0x0100, counting(16, 0));
    std::string badChecksum = hexRecord(0x00, 0x0110, {1, 2});
    // The third character from the end is the last checksum digit before CR LF; swapping it for a
    // different digit spoils the checksum.
    badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
    const std::string goodS = srecord('1', 0x0100, 2, counting(16, 0));
    std::string badSChecksum = srecord('1', 0x0110, 2, {1, 2});
    // S-records end in a single LF, so the last checksum digit is second from the end.
    badSChecksum[badSChecksum.size() - 2] =
        badSChecksum[badSChecksum.size() - 2] == '0' ? '1' : '0';
    // In the address cases, a type 04 record of 0001 moves data to 0x10000; 16 bytes at 0xFFF8
    // cross 0x10000; a type 02 segment of 0x1000 gives 0x1000 * 16 = 0x10000; and a type 05 start
    // of 0x00010000 lies past the code space. Each bad line follows a good one, so a refusal with
    // no write shows that the whole file is checked before anything is written.
    const struct {
        const char* name;
        uint16_t kind;
        std::string text; // null: the file does not exist
        std::string message;
    } cases[] = {
        {"hex checksum", UPLOAD_INTEL_HEX, good + badChecksum, "Checksum error: "},
        {"hex non-hex character", UPLOAD_INTEL_HEX, good + ":02011000010G00\n",
         "File contains invalid hex records"},
        {"hex short line", UPLOAD_INTEL_HEX, good + ":0201\n", "File contains invalid hex records"},
        {"hex without colon", UPLOAD_INTEL_HEX, good + "02011000010200\n",
         "File contains invalid hex records"},
        {"hex beyond code space", UPLOAD_INTEL_HEX,
         good + hexRecord(0x04, 0, {0x00, 0x01}) + hexRecord(0x00, 0, {1}),
         "Error Address out of bounds in file "},
        {"hex record across the end of code space", UPLOAD_INTEL_HEX,
         good + hexRecord(0x00, 0xFFF8, counting(16, 0)), "Error Address out of bounds in file "},
        {"hex segment beyond code space", UPLOAD_INTEL_HEX,
         good + hexRecord(0x02, 0, {0x10, 0x00}) + hexRecord(0x00, 0, {1}),
         "Error Address out of bounds in file "},
        {"hex start beyond code space", UPLOAD_INTEL_HEX,
         good + hexRecord(0x05, 0, {0x00, 0x01, 0x00, 0x00}),
         "Error Address out of bounds in file "},
        {"s-record checksum", UPLOAD_SRECORD, goodS + badSChecksum, "Checksum error: "},
        {"s-record type 4", UPLOAD_SRECORD, goodS + "S4030000FC\n",
         "File contains invalid S-records"},
        {"s-record non-hex character", UPLOAD_SRECORD, goodS + "S1050110010ZE8\n",
         "File contains invalid S-records"},
        {"s-record count longer than the line", UPLOAD_SRECORD, goodS + "S1090110010203\n",
         "File contains invalid S-records"},
        {"s-record count shorter than the address", UPLOAD_SRECORD, goodS + "S102011000\n",
         "File contains invalid S-records"},
        {"s-record space beyond the last", UPLOAD_SRECORD, goodS + srecord('3', 0x50000000, 4, {1}),
         "Error Address out of bounds in file "},
        {"missing file", UPLOAD_INTEL_HEX, "", "Can't open file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.text.empty() ? (m_root.root() / "none.hex").string() : writeFile("bad.img", c.text);
        FakeTapdrvReset();
        upward_log::clear();
        EXPECT_EQ(upload(path, c.kind), kUntouched) << "reported as loaded";
        const std::vector<std::string> errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].substr(0, c.message.size()), c.message);
        EXPECT_TRUE(writes().empty());
        EXPECT_TRUE(callsOf(ICE_RESET_TARGET).empty());
        // Nothing changed on the target, so the session goes on.
        EXPECT_FALSE(terminated());
        // The session state stays 1, while a transport failure below leaves 0; no code image is
        // marked valid either.
        EXPECT_EQ(get_session_state(), 1);
        EXPECT_FALSE(is_code_image_valid());
    }
}

TEST_F(ProgramLoadersTest, ChecksumErrorsNameTheFilesValueFirst) {
    std::string record = hexRecord(0x00, 0x0100, {0x11});
    // The two checksum digits sit just before CR LF, at size - 4, and become 77. The computed sum
    // covers 01 01 00 00 11, which totals 0x13, and its negation is 0xED, so the message reads "77
    // vs. ed": the file's value first, then the computed one in lower case.
    const std::string file = writeFile("sum.hex", record.replace(record.size() - 4, 2, "77"));
    ProgramImage image;
    std::string error;
    EXPECT_FALSE(read_intel_hex_image(file.c_str(), image, error));
    EXPECT_EQ(error, "Checksum error: 77 vs. ed");
}

TEST_F(ProgramLoadersTest, ATransportFailureFailsTheUploadAndEndsTheSession) {
    const struct {
        const char* name;
        int command;
    } cases[] = {
        {"write", ICE_WRITE_MEMORY},
        {"program counter", ICE_SET_STANDARD_REG},
        {"reset", ICE_RESET_TARGET},
    };
    // A data record at 0x0100, a start of 0x0100 and an end record, so the load reaches the write,
    // the PC write and the reset in turn.
    const std::string text = hexRecord(0x00, 0x0100, counting(16, 0)) +
                             hexRecord(0x03, 0, {0, 0, 0x01, 0x00}) + hexRecord(0x01, 0, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openSession();
        // Only the case's command fails, and only once. The error contains "upload_target
        // failed\r" among other text, and the session ends with state 0.
        FakeTapdrvFailCommand(c.command, kFakeBadArgument, 1);
        EXPECT_EQ(upload(writeFile("image.hex", text), UPLOAD_INTEL_HEX), kUntouched);
        const std::vector<std::string> errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("upload_target failed\r"), std::string::npos) << errors[0];
        EXPECT_TRUE(terminated());
        EXPECT_EQ(get_session_state(), 0);
    }
}

TEST_F(ProgramLoadersTest, CancelAbortsTheWriteAndEndsTheSession) {
    s_dialogs = &m_dialogs;
    // The blocked write presses Cancel from inside the fake, while the write is still waiting.
    FakeTapdrvBlockCommand(ICE_WRITE_MEMORY, [](int) { s_dialogs->pressCancel(); });
    // Two separate blocks, at 0x0100 and 0x0300, so a second write would show if cancelling did
    // not stop the load.
    const std::string text = hexRecord(0x00, 0x0100, counting(16, 0)) +
                             hexRecord(0x00, 0x0300, counting(16, 0)) + hexRecord(0x01, 0, {});
    EXPECT_EQ(upload(writeFile("image.hex", text), UPLOAD_INTEL_HEX), kUntouched);
    // The blocked write was abandoned and no later block was tried.
    EXPECT_EQ(callsOf(ICE_ABORT).size(), 1u);
    EXPECT_EQ(writes().size(), 1u);
    EXPECT_TRUE(callsOf(ICE_RESET_TARGET).empty());
    EXPECT_TRUE(terminated());
    EXPECT_EQ(get_session_state(), 0);
    EXPECT_FALSE(is_code_image_valid());
    ASSERT_FALSE(m_dialogs.windows().empty());
    // The progress window's only step names the address of the block being written, as four hex
    // digits.
    EXPECT_EQ(m_dialogs.windows().back().steps, std::vector<std::string>{"Address: 0100"});
}

// A loader that runs out of memory cannot say so itself; the upload says it for it.
TEST_F(ProgramLoadersTest, AnUploadOutOfMemoryIsReported) {
    const struct {
        uint16_t kind;
        WorkerJobKind job;
        const char* text;
    } cases[] = {
        {UPLOAD_INTEL_HEX, JOB_LOAD_INTEL_HEX, "Out of memory loading file \""},
        {UPLOAD_SRECORD, JOB_LOAD_SRECORD, "Out of memory loading file \""},
        {UPLOAD_IEEE695, JOB_LOAD_IEEE695, "OMF695 load is out of memory processing file \""},
    };
    // The replaced job throws before reading anything, so one file serves all three kinds.
    const std::string path = writeFile("image.hex", hexRecord(0x01, 0, {}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        upward_log::clear();
        // The upload turns the job's std::bad_alloc into the error for that kind, with the path in
        // quotes, and marks no image valid.
        set_worker_job(c.job, [](WorkerJob&) { throw std::bad_alloc(); });
        EXPECT_EQ(upload(path, c.kind), kUntouched);
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.text + path + "\""});
        EXPECT_FALSE(is_code_image_valid());
    }
}

TEST_F(ProgramLoadersTest, UploadRefusalsAndTheDialogText) {
    // An empty filename gives exactly this one error.
    char result[kUploadResultSize] = "";
    run(UPLOAD_TARGET, {d(""), d(result), w(UPLOAD_INTEL_HEX)});
    EXPECT_EQ(
        upward_log::errors(),
        (std::vector<std::string>{"Load filename is NULL or uploaded file does not exist!!!\n"}));

    const std::string longName = "/a/very/long/folder/name/that/goes/on/and/on/image.hex";
    // A long path keeps its leading "/" and the file name, with "/..." between them. The hex text
    // ends in a space before CR, while the IEEE-695 text does not.
    EXPECT_EQ(upload_dialog_text(UPLOAD_INTEL_HEX, longName),
              "Loading Intel Hex-Record file \"/.../image.hex\" \r");
    EXPECT_EQ(upload_dialog_text(UPLOAD_IEEE695, "/short/x.695"),
              "Loading IEEE-695 Absolute file \"/short/x.695\"\r");
}

} // namespace

// IEEE-695 files made by the test writer: what the reader gathers, which files it refuses,
// and the flash load over the fake cable.
#include "driver/loaders/Ieee695.h"
#include "driver/loaders/ProgramLoaders.h"
#include "tests/driver/TargetCommandTest.h"
#include "tests/driver/support/Ieee695Writer.h"

#include <numeric>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes first, first + 1 and so on, wrapping past 255 because the elements are uint8_t;
// counting(4, 1) gives 1, 2, 3, 4.
Bytes counting(std::size_t n, uint8_t first) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// One call of the reader's callback: the address it was given and a copy of its bytes. The
// defaulted equality lets a whole sequence of calls be compared at once.
struct Written {
    uint32_t address;
    Bytes bytes;
    bool operator==(const Written&) const = default;
};

class Ieee695Test : public TargetCommandTest {
protected:
    // The driver ini lists __kj4_mul16 among the helper functions, which the flash test looks up
    // later; the register table supplies the PC that an upload sets.
    Ieee695Test() {
        install_program_load_commands();
        m_installed.emplace_back(UPLOAD_TARGET, nullptr);
        m_root.writeDriverIni(fakeDriverIni("[Helper Functions]\nMul=__kj4_mul16\nEmpty=\n"));
        writeConfigFile("J4TEST.ini", "[Registers]\ngroups=CPU\n[CPU]\nPC=0,1,0,0,16,1,0\n");
        load_register_table("J4TEST");
        openSession();
        // 0x5A differs from both the erased value 0xFF and the counting data, so erased, written
        // and untouched bytes can be told apart.
        std::memset(FakeTapdrvMemory(0), 0x5A, 0x10000);
    }
    ~Ieee695Test() override {
        // Worker jobs, the symbol table and the register table outlive a test, so each is cleared
        // here.
        for (WorkerJobKind job : {JOB_LOAD_IEEE695, JOB_LOAD_SRECORD, JOB_LOAD_INTEL_HEX}) {
            set_worker_job(job, nullptr);
        }
        free_omf695_symbols();
        register_table().clear();
    }

    std::string writeFile(const std::string& name, const Bytes& bytes) const {
        const std::string path = (m_root.root() / name).string();
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before its path is used.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    OmfReadResult read(const Bytes& file, std::vector<Written>& written) {
        const std::string path = writeFile("read.695", file);
        // The callback accepts every chunk, so reading never stops because of it.
        return read_omf695_file(path.c_str(),
                                [&written](uint32_t address, const uint8_t* data, uint32_t n) {
                                    written.push_back({address, Bytes(data, data + n)});
                                    return true;
                                });
    }

    std::string upload(const std::string& path) {
        char result[kUploadResultSize];
        // Filled with '?' and zero-terminated, an untouched buffer reads back as kUntouched, which
        // tells a refused upload apart from any address text.
        std::memset(result, '?', sizeof result);
        result[sizeof result - 1] = '\0';
        run(UPLOAD_TARGET, {d(path.c_str()), d(result), w(UPLOAD_IEEE695)});
        return result;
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

    static Ieee695Writer codeFile() {
        Ieee695Writer file;
        // Code section 1 with 16 bytes loaded at 0x0100 and the start at the same address.
        file.section(1, 'C').at(1, 0x0100).load(counting(16, 1)).start(0x0100);
        return file;
    }
};

// Nineteen '?': the upload result buffer as upload() prepares it, with its last byte as the
// terminator, when the command writes nothing.
constexpr const char* kUntouched = "???????????????????";

TEST_F(Ieee695Test, LoadedBytesAreGatheredPerSpaceInBlocksOfAPage) {
    Ieee695Writer file;
    file.section(1, 'C').section(2, 'X');
    // 70 loads of 64 bytes make 4480 in all, so the code section fills one 4096-byte block with
    // 384 bytes left over.
    const Bytes code = counting(70 * 64, 0);
    file.at(1, 0);
    for (int i = 0; i < 70; ++i) {
        file.load(Bytes(code.begin() + 64 * i, code.begin() + 64 * (i + 1)));
        // After the eleventh load, data for section 2 comes in, and section 1's address is set
        // back to 64 * 11 = 704 so its bytes go on without a gap.
        if (i == 10) {
            // Data of another space in between leaves the code block whole.
            file.at(2, 0x0040).load({0xAA, 0xBB}).at(1, 64 * 11);
        }
    }
    // Three copies of four units, then the address goes on behind them.
    file.at(2, 0x0200).repeat(3).load({1, 2, 3, 4}).load({9});
    std::vector<Written> written;
    const OmfReadResult result = read(file.start(0x0123).build(), written);
    EXPECT_EQ(result.status, OMF_NO_DATA_OR_EXTERNAL) << "no symbols, nothing else missing";
    EXPECT_TRUE(result.hasStart);
    EXPECT_EQ(result.start, 0x0123u);
    const Bytes x = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 9};
    // Code arrives as a 4096-byte block at 0 and the remaining 384 bytes at 0x1000. Section 2
    // appears with 0x10000000 added to its addresses, and its repeated units are written out in
    // full, so the 9 lands at 0x0200 + 12.
    EXPECT_EQ(written, (std::vector<Written>{
                           {0x00000000, Bytes(code.begin(), code.begin() + 4096)},
                           {0x10000040, {0xAA, 0xBB}},
                           {0x00001000, Bytes(code.begin() + 4096, code.end())},
                           {0x10000200, x},
                       }));
}

TEST_F(Ieee695Test, MalformedFilesAreRefusedBeforeTheFlashIsErased) {
    // Builds a file from a lambda that writes into a fresh Ieee695Writer.
    const auto file = [](auto&& edit) {
        Ieee695Writer w;
        edit(w);
        return w.build();
    };
    const struct {
        const char* name;
        Bytes file; // empty: no such file
        uint32_t bit;
        std::string message;
    } cases[] = {
        {"section index 255",
         file([](Ieee695Writer& w) { w.section(255, 'C').at(255, 0).load({1}); }), OMF_BAD_RECORD,
         "Bad record encountered in file \""},
        {"unit below 8 bits",
         file([](Ieee695Writer& w) { w.section(1, 'C', 2).at(1, 0).load({1}); }), OMF_BAD_RECORD,
         "Bad record encountered in file \""},
        {"unit never set", file([](Ieee695Writer& w) { w.section(1, 'C', 0).at(1, 0).load({1}); }),
         OMF_BAD_RECORD, "Bad record encountered in file \""},
        {"attribute before a name", file([](Ieee695Writer& w) {
             w.section(1, 'C').at(1, 0).load({1}).rawExternal({0xE2, 0xC9, 0x01, 0x10});
         }),
         OMF_BAD_RECORD, "Bad record encountered in file \""},
        {"attribute of another symbol", file([](Ieee695Writer& w) {
             w.section(1, 'C').at(1, 0).load({1}).symbol(1, "a", 0).rawExternal(
                 {0xE2, 0xC9, 0x02, 0x10});
         }),
         OMF_MULTIPLE_SECTIONS, "Multiple code sections found in file \""},
        {"load record of 128 bytes",
         file([](Ieee695Writer& w) { w.section(1, 'C').at(1, 0).load(Bytes(128, 1)); }),
         OMF_BUFFER_OVERFLOW, "Buffer overflow while processing file \""},
        {"bad string", file([](Ieee695Writer& w) {
             w.section(1, 'C').rawExternal({0xE8, 0x01, 0x90});
         }),
         OMF_BAD_STRING, "Bad string encountered in file \""},
        {"unknown data record", file([](Ieee695Writer& w) { w.section(1, 'C').rawData({0xE3}); }),
         OMF_BAD_RECORD, "Bad record encountered in file \""},
        {"data beyond its space",
         file([](Ieee695Writer& w) { w.section(1, 'C').at(1, 0xFFF8).load(Bytes(16, 1)); }),
         OMF_BAD_RECORD, "Bad record encountered in file \""},
        {"start beyond code space",
         file([](Ieee695Writer& w) { w.section(1, 'C').at(1, 0).load({1}).start(0x10000); }),
         OMF_BAD_RECORD, "Bad record encountered in file \""},
        {"truncated", Bytes{0xE0, 0x01, 'K', 0x00}, OMF_BAD_RECORD,
         "Bad record encountered in file \""},
        {"missing file", Bytes(), OMF_BAD_FILE, "Bad or missing filename \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.file.empty() ? (m_root.root() / "none.695").string() : writeFile("bad.695", c.file);
        const OmfReadResult result =
            read_omf695_file(path.c_str(), [](uint32_t, const uint8_t*, uint32_t) { return true; });
        // The status is a set of bits; the case's bit must be set, and others may be set as well.
        EXPECT_NE(result.status & c.bit, 0u) << std::hex << result.status;

        openSession();
        // The refusal must come before the flash is touched: no erase, no flash mode, no write,
        // one error naming the file, and the session stays open.
        EXPECT_EQ(upload(path), kUntouched);
        const std::vector<std::string> errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 1u);
        // The error is the case's message followed by the path and a closing quote.
        EXPECT_EQ(errors[0], c.message + path + "\"");
        EXPECT_TRUE(callsOf(ICE_FLASH_MASS_ERASE).empty());
        EXPECT_TRUE(callsOf(ICE_SET_FLASH_MODE).empty());
        EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
        EXPECT_FALSE(terminated());
    }
}

TEST_F(Ieee695Test, AFileIsFlashedAndItsHelperSymbolsAreKnown) {
    Ieee695Writer file = codeFile();
    file.symbol(1, "__kj4_mul16", 0x0104, 'C').symbol(2, "main", 0x0100);
    // The result text is the start address with a C# prefix.
    EXPECT_EQ(upload(writeFile("first.695", file.build())), "C#0100");
    EXPECT_EQ(bytes(0, 0x0100, 16), counting(16, 1));
    // Bytes outside the loaded range read 0xFF instead of the 0x5A fill, so the whole flash was
    // erased before the write.
    EXPECT_EQ(bytes(0, 0x0000, 4), Bytes(4, 0xFF)) << "erased first";
    // The load leaves flash mode 1 and the flash locked.
    EXPECT_EQ(FakeTapdrvFlashMode(), 1);
    EXPECT_EQ(FakeTapdrvFlashUnlocked(), 0);
    const std::vector<int> erase = callsOf(ICE_FLASH_MASS_ERASE);
    const std::vector<int> write = callsOf(ICE_WRITE_MEMORY);
    const std::vector<int> lock = callsOf(ICE_FLASH_LOCK);
    ASSERT_EQ(erase.size(), 1u);
    ASSERT_EQ(lock.size(), 1u);
    ASSERT_FALSE(write.empty());
    // Call indices give the order: the erase comes before the first write, and the lock comes
    // after the last.
    EXPECT_LT(erase[0], write.front());
    EXPECT_LT(write.back(), lock[0]);
    EXPECT_TRUE(upward_log::errors().empty());

    // Only a symbol whose name appears among the ini's helper functions counts: __kj4_mul16 at
    // 0x0104 does, main at 0x0100 does not, and 0x0200 has no symbol at all.
    EXPECT_TRUE(is_helper_function(0x0104));
    EXPECT_FALSE(is_helper_function(0x0100));
    EXPECT_FALSE(is_helper_function(0x0200));

    // A later file's symbol at the same address counts over the earlier one.
    Ieee695Writer second = codeFile();
    // Same address 0x0104 with the new name "plain", which is not a helper, so the later load must
    // replace the entry.
    second.symbol(1, "plain", 0x0104);
    EXPECT_EQ(upload(writeFile("second.695", second.build())), "C#0100");
    std::string name;
    ASSERT_TRUE(symbol_name_at(0x0104, name));
    EXPECT_EQ(name, "plain");
    EXPECT_FALSE(is_helper_function(0x0104));
    // Freeing drops every symbol, including main at 0x0100 from the first file.
    free_omf695_symbols();
    EXPECT_FALSE(symbol_name_at(0x0100, name));
}

TEST_F(Ieee695Test, AFailureAfterTheEraseLocksTheFlashAgain) {
    // Each of these commands fails once; ICE_SET_STANDARD_REG is the write of the PC.
    for (const int failing : {ICE_WRITE_MEMORY, ICE_FLASH_UNLOCK, ICE_SET_STANDARD_REG}) {
        SCOPED_TRACE(failing);
        openSession();
        FakeTapdrvFailCommand(failing, kFakeBadArgument, 1);
        EXPECT_EQ(upload(writeFile("image.695", codeFile().build())), kUntouched);
        // Even a failed load must leave flash mode 1 and the flash locked, and the session is
        // ended.
        EXPECT_EQ(FakeTapdrvFlashMode(), 1);
        EXPECT_EQ(FakeTapdrvFlashUnlocked(), 0);
        EXPECT_TRUE(terminated());
        const std::vector<std::string> errors = upward_log::errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("upload_target failed\r"), std::string::npos) << errors[0];
    }
}

} // namespace

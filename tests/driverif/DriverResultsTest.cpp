/*
 * Tests how commands carry results between the caller and the fake driver once a connection
 * exists. DriverResults connects in SetUp, and each test sets host.onCommand to read the record's
 * arguments as the driver would and to write its answers. The tests cover read buffer sizes and
 * copying back only after a successful record. They also cover status values that start with the
 * caller's value or not, data blocks copied whole, trace frame limits and refused nested commands.
 * The last cover the debug clock record after a reset, and the USB serial query, which loads the
 * library for that call alone when no connection exists.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "driverif/DriverLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>

namespace {

class DriverResults : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        connect();
    }
    // The driver writes `text` into the record's argument `index` (a result buffer).
    void answerText(std::size_t dwordsBefore, std::size_t wordsBefore, const std::string& text) {
        // The driver side skips wordsBefore words and then dwordsBefore dwords, whatever their
        // order in the record, and copies text with its terminating zero into the next pointer
        // argument. text is captured by value because the lambda runs after answerText has
        // returned.
        host.onCommand = [=](CommandMessage* m) {
            for (std::size_t i = 0; i < wordsBefore; ++i) {
                getWordArg(m);
            }
            for (std::size_t i = 0; i < dwordsBefore; ++i) {
                getDwordArg(m);
            }
            char* buffer = getPointerArg<char>(m);
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        };
    }
};

} // namespace

struct ReadSizeCase {
    const char* name;
    uint16_t signal;
    // Byte size for a count of 4; for Char, 40 bytes means 10 per unit.
    std::size_t bufferBytes; // for a count of 4
};

void PrintTo(const ReadSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverMemoryReadSizes : public DriverResults,
                              public ::testing::WithParamInterface<ReadSizeCase> {};

// The driver may fill the whole buffer the state gives it; the caller receives the text.
TEST_P(DriverMemoryReadSizes, ResultBufferHoldsCountUnits) {
    const ReadSizeCase& c = GetParam();
    // A text of bufferBytes - 1 characters plus its zero fills the buffer exactly; for Char that
    // is 39 characters.
    const std::string text(c.bufferBytes - 1, 'x');
    answerText(1, 0, text);
    // The output gets 16 extra bytes of '?', so the string read back ends only at the zero the
    // copy brings.
    std::vector<char> out(c.bufferBytes + 16, '?');
    ASSERT_TRUE(sendCommand(*machine, c.signal, "C#10", out.data(), uint16_t(4)));
    EXPECT_EQ(std::string(out.data()), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverMemoryReadSizes,
                         ::testing::Values(ReadSizeCase{"Char", GET_CHAR_SIG, 40},
                                           ReadSizeCase{"Double", GET_DOUBLE_SIG, 240},
                                           ReadSizeCase{"Float", GET_FLOAT_SIG, 240},
                                           ReadSizeCase{"Bit", GET_BIT_SIG, 40}),
                         [](const ::testing::TestParamInfo<ReadSizeCase>& i) {
                             return i.param.name;
                         });

TEST_F(DriverResults, BitAndCyclesUseTheirOwnCodes) {
    char out[4096];
    sendCommand(*machine, GET_BIT_SIG, "C#1", out, uint16_t(1));
    sendCommand(*machine, GET_CYCLES_SIG, out);
    // The test expects the record codes 69 and then 64, in the order of the two sends.
    EXPECT_EQ(host.codes(), (std::vector<uint32_t>{69, 64}));
}

TEST_F(DriverResults, FailedRecordCopiesNothingBack) {
    // Record code 51 is made to fail, and the "before" text must still be there afterwards.
    host.failCodes.insert(51);
    answerText(1, 0, "AB");
    char out[64] = "before";
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#10", out, uint16_t(2)));
    EXPECT_STREQ(out, "before");
}

// After a failed record the breakpoint status is set to 0, while the flash status in the next test
// keeps the caller's value.
TEST_F(DriverResults, BreakpointStatusIsZeroAfterAFailedRecord) {
    host.failCodes.insert(19);
    uint16_t status = 9;
    sendCommand(*machine, SET_BP_SIG, "C#10", uint16_t(1), uint16_t(2), &status);
    EXPECT_EQ(status, 0);
}

TEST_F(DriverResults, FlashStatusKeepsTheCallersValueAfterAFailedRecord) {
    host.failCodes.insert(300);
    const uint8_t data[4] = {1, 2, 3, 4};
    uint16_t status = 5;
    sendCommand(*machine, SET_FLASH_INT_SIG, "C#0", data, uint16_t(4), &status);
    EXPECT_EQ(status, 5);
}

TEST_F(DriverResults, FlashStatusAndDataReachTheDriver) {
    const uint8_t data[4] = {1, 2, 3, 4};
    std::vector<uint8_t> seen;
    uint16_t before = 0;
    host.onCommand = [&](CommandMessage* m) {
        // Reads in record order: a dword, the data copy, its length word and then the status
        // pointer.
        getDwordArg(m);
        const uint8_t* copy = getPointerArg<const uint8_t>(m);
        const uint16_t length = getWordArg(m);
        seen.assign(copy, copy + length);
        auto* status = getPointerArg<uint16_t>(m);
        before = *status;
        *status = 1;
    };
    uint16_t status = 5;
    sendCommand(*machine, SET_FLASH_INT_SIG, "C#0", data, uint16_t(4), &status);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(before, 5) << "the status variable starts with the caller's value";
    EXPECT_EQ(status, 1);
}

struct BlockCase {
    const char* name;
    uint16_t signal;
    // Caller arguments: t text, x data block, w and 8 (a byte) the next of `words`, v the
    // status.
    const char* caller;
    std::vector<uint16_t> words;
    // Record arguments: t text, b block, z block with a zero byte after it, w word, v status
    // variable.
    const char* record;
    // The bytes of each block in the record, in order; block k copies caller block k.
    std::vector<std::size_t> blockBytes;
    bool statusStartsWithTheCallers;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverDataBlocks : public DriverResults, public ::testing::WithParamInterface<BlockCase> {};

// Data blocks reach the driver as whole copies, each after the other and before the word
// that counts them; the status the driver writes comes back, and a failed record leaves
// the caller's status as it was.
TEST_P(DriverDataBlocks, BlocksTravelWholeAndTheStatusComesBack) {
    const BlockCase& c = GetParam();
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uintptr_t> slots;
    // 0x5A marks the caller's status, so the driver side can tell whether the status variable
    // started with it.
    uint16_t status = 0x5A;
    std::size_t word = 0;
    // Builds the caller slots from the letters: t is a text address, x a new 64-byte block, w or 8
    // the next value from words, and v the status address.
    for (const char* k = c.caller; *k != '\0'; ++k) {
        switch (*k) {
        case 't':
            slots.push_back(reinterpret_cast<uintptr_t>("C#100"));
            break;
        case 'x': {
            std::vector<uint8_t> block(64);
            for (std::size_t i = 0; i < block.size(); ++i) {
                // Every block has its own bytes: block n (from 1) holds 0x10 * n + i + 1, so block
                // 1 reads 0x11, 0x12 and so on and block 2 reads 0x21 onwards. A wrong block or
                // offset therefore shows up in the comparison.
                block[i] = static_cast<uint8_t>(0x10 * (blocks.size() + 1) + i + 1);
            }
            blocks.push_back(std::move(block));
            // Moving an inner vector keeps its storage, so earlier block addresses stay valid when
            // blocks reallocates.
            slots.push_back(reinterpret_cast<uintptr_t>(blocks.back().data()));
            break;
        }
        case 'w':
        case '8':
            slots.push_back(c.words.at(word++));
            break;
        case 'v':
            slots.push_back(reinterpret_cast<uintptr_t>(&status));
            break;
        }
    }
    // Every value in words must be used by a w or 8 letter, or the case is malformed.
    ASSERT_EQ(word, c.words.size());

    std::vector<std::vector<uint8_t>> seen;
    std::vector<uint16_t> seenWords;
    std::vector<uint8_t> terminators;
    uint16_t statusBefore = 0xFFFF;
    host.onCommand = [&](CommandMessage* m) {
        // Walks the record letters in order. A z block also has the byte just past its length
        // recorded, and that byte must be zero.
        for (const char* k = c.record; *k != '\0'; ++k) {
            switch (*k) {
            case 't':
                getPointerArg<char>(m);
                break;
            case 'b':
            case 'z': {
                const auto* copy = getPointerArg<const uint8_t>(m);
                // Each block's length is taken from blockBytes, in the order the blocks are met.
                const std::size_t n = c.blockBytes.at(seen.size());
                seen.emplace_back(copy, copy + n);
                if (*k == 'z') {
                    terminators.push_back(copy[n]);
                }
                break;
            }
            case 'w':
                seenWords.push_back(getWordArg(m));
                break;
            case 'v': {
                auto* v = getPointerArg<uint16_t>(m);
                statusBefore = *v;
                *v = 0x33;
                break;
            }
            }
        }
    };
    DriverArguments list(slots.data(), slots.size());
    ASSERT_TRUE(machine->dispatchSignal(c.signal, &list));
    ASSERT_EQ(seen.size(), c.blockBytes.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
        ASSERT_LE(c.blockBytes[k], blocks.at(k).size());
        EXPECT_EQ(seen[k],
                  std::vector<uint8_t>(blocks[k].begin(), blocks[k].begin() + c.blockBytes[k]))
            << "block " << k;
    }
    EXPECT_EQ(seenWords, c.words);
    // Exactly one zero terminator is expected when the record pattern contains z, and none
    // otherwise.
    EXPECT_EQ(terminators, std::vector<uint8_t>(std::strchr(c.record, 'z') != nullptr ? 1 : 0, 0));
    // Where the status does not start with the caller's value, the driver must see 0.
    EXPECT_EQ(statusBefore, c.statusStartsWithTheCallers ? 0x5A : 0);
    EXPECT_EQ(status, 0x33);

    // The second pass makes this signal's record code fail, and the caller's 0x5A must then come
    // back unchanged.
    host.failCodes.insert(static_cast<uint32_t>(driverSignalInfo(c.signal)->code));
    status = 0x5A;
    DriverArguments again(slots.data(), slots.size());
    ASSERT_TRUE(machine->dispatchSignal(c.signal, &again));
    EXPECT_EQ(status, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDataBlocks,
    ::testing::Values(
        BlockCase{"SetEvent", SET_EVENT_SIG, "8wxxwv", {7, 2, 3}, "wwbbwv", {3, 3}, false},
        // The block goes with a terminating zero after it.
        BlockCase{"Cmd185", CMD185_SIG, "xwv", {3}, "zwv", {3}, false},
        BlockCase{"FlashInt", SET_FLASH_INT_SIG, "txwv", {3}, "tbwv", {3}, true},
        BlockCase{"ExtWrite",
                  FLASH_EXT_WRITE_SIG,
                  "txwxwwwwv",
                  {3, 2, 4, 5, 6},
                  "tbwbwwwwv",
                  {3, 2},
                  true},
        // The sequence's addresses and an erase's page starts and ends are 32-bit each.
        BlockCase{"ExtWriteAddr",
                  FLASH_EXT_WRITE_ADDR_SIG,
                  "txwxxwwwwv",
                  {3, 2, 4, 5, 6},
                  "tbwbbwwwwv",
                  {3, 2, 8},
                  true},
        BlockCase{"ExtErase",
                  FLASH_EXT_ERASE_SIG,
                  "xxwxwwwwv",
                  {3, 2, 4, 5, 6},
                  "bbwbwwwwv",
                  {12, 12, 2},
                  true},
        BlockCase{"ExtEraseAddr",
                  FLASH_EXT_ERASE_ADDR_SIG,
                  "xxwxxwwwwv",
                  {3, 2, 4, 5, 6},
                  "bbwbbwwwwv",
                  {12, 12, 2, 8},
                  true}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return i.param.name; });

TEST_F(DriverResults, VersionTextComesBackOnlyWithStatusOne) {
    // Answers status 0 and then 1. The text and the status reach the caller only when the driver
    // answers 1.
    for (uint16_t answer : {0, 1}) {
        host.onCommand = [answer](CommandMessage* m) {
            char* text = getPointerArg<char>(m);
            std::strcpy(text, "FW 1.2");
            *getPointerArg<uint16_t>(m) = answer;
        };
        char out[512] = "none";
        uint16_t status = 7;
        sendCommand(*machine, GET_TARGET_VERSION_SIG, out, &status);
        if (answer == 1) {
            EXPECT_STREQ(out, "FW 1.2");
            EXPECT_EQ(status, 1);
        } else {
            EXPECT_STREQ(out, "none");
            EXPECT_EQ(status, 7);
        }
    }
}

TEST_F(DriverResults, TraceFramesWithNoneWantedSendNothing) {
    uint8_t data[8] = {};
    uint16_t read = 3, status = 0;
    // With the count words 4, 0 and 0, no record is sent and read is set to 0.
    sendCommand(*machine, GET_TRACEFRAMES_SIG, data, &read, uint16_t(4), uint16_t(0), uint16_t(0),
                &status);
    EXPECT_TRUE(host.records().empty());
    EXPECT_EQ(read, 0);
}

TEST_F(DriverResults, TraceFramesNeverCopyMoreThanWanted) {
    host.onCommand = [](CommandMessage* m) {
        auto* frames = getPointerArg<uint8_t>(m);
        // Writes five bytes, one more than 2 * 2, and then claims 9 frames read.
        std::memset(frames, 0xAB, 2 * 2 + 1);
        *getPointerArg<uint16_t>(m) = 9; // more than asked for
        getWordArg(m);
        getWordArg(m);
        getWordArg(m);
        *getPointerArg<uint16_t>(m) = 1;
    };
    uint8_t data[6] = {0, 0, 0, 0, 0x11, 0x11};
    uint16_t read = 0, status = 0;
    // With both words 2, only data[0] to data[3] may change and read is limited to 2.
    sendCommand(*machine, GET_TRACEFRAMES_SIG, data, &read, uint16_t(2), uint16_t(2), uint16_t(0),
                &status);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(data[3], 0xAB);
    EXPECT_EQ(data[4], 0x11) << "nothing written past the frames asked for";
}

TEST_F(DriverResults, SiliconIdentifierStartsWithTheCallersValue) {
    uint16_t seen = 0;
    host.onCommand = [&](CommandMessage* m) {
        auto* id = getPointerArg<uint16_t>(m);
        seen = *id;
        *id = 0x42;
    };
    uint16_t id = 0x17;
    sendCommand(*machine, GET_OCD_REVISION_SIG, &id);
    EXPECT_EQ(seen, 0x17);
    EXPECT_EQ(id, 0x42);
}

TEST_F(DriverResults, BlockSizesComeBackInTheDriversOrder) {
    // The first pointer gets 256 and the second 64, and the caller must receive them in that same
    // order.
    host.onCommand = [](CommandMessage* m) {
        *getPointerArg<uint32_t>(m) = 256;
        *getPointerArg<uint32_t>(m) = 64;
        *getPointerArg<uint16_t>(m) = 1;
    };
    uint32_t first = 0, second = 0;
    uint16_t status = 0;
    sendCommand(*machine, GET_BLOCK_SIZES_SIG, &first, &second, &status);
    EXPECT_EQ(first, 256u);
    EXPECT_EQ(second, 64u);
    EXPECT_EQ(status, 1);
}

TEST_F(DriverResults, MissingArgumentsSendNothing) {
    char out[64];
    // The read lacks its count argument and SET_CHAR has no argument list; dispatch still reports
    // success but sends nothing.
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#1", out));
    ASSERT_TRUE(machine->dispatchSignal(SET_CHAR_SIG, nullptr));
    EXPECT_TRUE(host.records().empty());
}

TEST_F(DriverResults, StopWithoutArgumentsSendsWordZero) {
    uint16_t word = 99;
    host.onCommand = [&](CommandMessage* m) { word = getWordArg(m); };
    // A stop with no argument list still sends STOP_TARGET, with a word of 0.
    ASSERT_TRUE(machine->dispatchSignal(STOP_SIG, nullptr));
    EXPECT_EQ(host.codes(), (std::vector<uint32_t>{STOP_TARGET}));
    EXPECT_EQ(word, 0);
}

TEST_F(DriverResults, CommandFromInsideACommandIsRefused) {
    bool nested = true;
    host.onCommand = [&](CommandMessage*) {
        char out[64];
        // A command issued from inside the driver's handling must return false, and only the outer
        // record is logged.
        nested = sendCommand(*machine, GET_CHAR_SIG, "C#1", out, uint16_t(1));
    };
    char out[64];
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#1", out, uint16_t(1)));
    EXPECT_FALSE(nested);
    EXPECT_EQ(host.records().size(), 1u);
}

struct ClockCase {
    const char* name;
    std::function<void(FakeTarget&)> arrange;
    bool sent;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverDebugClock : public DriverResults, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DriverDebugClock, ResetAsksForTheClockWhenTheSettingsWantIt) {
    // The base settings make a reset follow up with SET_QMV_CLOCK: the setting is 2, a
    // PhaseLockedLoop value is present and the connection type is USB. Each other case removes one
    // of these.
    target.root.add("SetQmvFreqOnDebugStart", "2").add("qmvHintUpper", "1");
    target.root.child("Clock").add("PhaseLockedLoop", "1").add("Frequency", "8MHz");
    target.root.child("Connection").add("connectionType", "USB");
    GetParam().arrange(target);
    std::string frequency;
    uint16_t upper = 9;
    host.onCommand = [&](CommandMessage* m) {
        if (m->code == SET_QMV_CLOCK) {
            // The clock record carries the frequency text and then the upper word.
            frequency = getPointerArg<const char>(m);
            upper = getWordArg(m);
        }
    };
    ASSERT_TRUE(sendCommand(*machine, RESET_SIG, uint16_t(1)));
    if (GetParam().sent) {
        EXPECT_EQ(host.codes(), (std::vector<uint32_t>{RESET_TARGET, SET_QMV_CLOCK}));
        EXPECT_EQ(frequency, "8MHz");
        EXPECT_EQ(upper, 1);
    } else {
        EXPECT_EQ(host.codes(), (std::vector<uint32_t>{RESET_TARGET}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDebugClock,
    ::testing::Values(
        ClockCase{"Wanted", [](FakeTarget&) {}, true},
        ClockCase{"SettingIsOne",
                  [](FakeTarget& t) { setValue(t.root, "SetQmvFreqOnDebugStart", "1"); }, false},
        ClockCase{"SettingAbsent",
                  [](FakeTarget& t) { removeValue(t.root, "SetQmvFreqOnDebugStart"); }, false},
        ClockCase{"Simulator",
                  [](FakeTarget& t) {
                      setValue(t.root.child("Connection"), "connectionType", "simulator");
                  },
                  false},
        ClockCase{"NoPhaseLockedLoop",
                  [](FakeTarget& t) { removeValue(t.root.child("Clock"), "PhaseLockedLoop"); },
                  false}),
    [](const ::testing::TestParamInfo<ClockCase>& i) { return i.param.name; });

TEST_F(DriverResults, ResetWithoutClockWishSendsOnlyTheReset) {
    target.root.add("SetQmvFreqOnDebugStart", "2");
    target.root.child("Clock").add("PhaseLockedLoop", "1");
    // Same setting and PhaseLockedLoop value, but with no frequency or connection type and a
    // running reset: only RESET_TARGET is expected.
    sendCommand(*machine, RESET_RUNNING_SIG, uint16_t(0));
    EXPECT_EQ(host.codes(), (std::vector<uint32_t>{RESET_TARGET}));
}

class DriverUsbSerials : public DriverFixture {};

TEST_F(DriverUsbSerials, ListIsSplitAtLineFeeds) {
    connect();
    // The trailing line feed adds no empty entry, and the old contents of the list are replaced.
    host.usbSerials = "A1\nB2\n";
    std::vector<std::string> list{"old"};
    ASSERT_TRUE(sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list));
    EXPECT_EQ(list, (std::vector<std::string>{"A1", "B2"}));
    host.usbSerials = "";
    sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list);
    // An empty answer empties the list without reporting anything.
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(target.lines().empty());
    EXPECT_TRUE(host.records().empty()) << "the query sends no command record";
}

TEST_F(DriverUsbSerials, WithoutConnectionTheLibraryIsLoadedForTheCallOnly) {
    host.usbSerials = "C3";
    std::vector<std::string> list;
    ASSERT_TRUE(sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list));
    EXPECT_EQ(list, (std::vector<std::string>{"C3"}));
    // The library is loaded only for this call and unloaded again afterwards.
    EXPECT_FALSE(fakeDriverLoaded());
    EXPECT_FALSE(machine->library()->isLoaded());
}

TEST_F(DriverUsbSerials, FailuresAreReported) {
    // A zero result reports the driver's message as an error, and an empty message falls back to a
    // fixed text.
    host.usbResult = 0;
    host.usbMessage = "USB enumeration failed.";
    std::vector<std::string> list;
    sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list);
    host.usbMessage = "";
    sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list);
    EXPECT_EQ(target.lines(),
              (std::vector<std::string>{"[ERROR] USB enumeration failed.",
                                        "[ERROR] Failed to enumerate USB Devices"}));
}

TEST_F(DriverUsbSerials, EmptyDriverNameLeavesTheListAlone) {
    setValue(target.root.child("TargetInterface"), "driverName", "");
    std::vector<std::string> list{"kept"};
    sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list);
    EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(target.lines(),
              (std::vector<std::string>{
                  "Unable to querry USB device due to failure of reading the drivername"}));
}

TEST_F(DriverUsbSerials, LoadFailureIsReportedWithThePathAndTheLoadersText) {
    // A file that is there but is no library, beside one that is missing: the loader's
    // texts differ, and each must reach the listeners.
    const std::string broken = fakeBinFolder() + "libBrokenUsbDriver.so";
    // Writes a file that is not a library. Remove deletes it when the scope ends, even if an
    // assertion returns early.
    std::ofstream(broken) << "not a library";
    const struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } removeBroken{broken};
    for (const char* name : {"NoSuchDriver", "BrokenUsbDriver"}) {
        SCOPED_TRACE(name);
        const std::string path =
            fakeBinFolder() + vexa::platform::DynamicLibrary::fileNameFor(name);
        ::dlerror();
        ASSERT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
        const std::string loaderText = ::dlerror();

        target.clearLines();
        setValue(target.root.child("TargetInterface"), "driverName", name);
        std::vector<std::string> list{"kept"};
        sendCommand(*machine, GET_USB_SERIAL_NUMBERS_SIG, &list);
        EXPECT_EQ(target.lines(),
                  (std::vector<std::string>{"[ERROR] Unable to querry USB device due to DLL(" +
                                            path + ") driver load error:" + loaderText}));
        EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
    }
}

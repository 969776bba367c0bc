/*
 * Checks every synchronous command in the driver signal table. Each case gives a signal, the host
 * code it must produce, the kinds of arguments a caller passes and how the record must pack them.
 * CallerArguments turns the kind string into distinct caller values, and the signal is dispatched
 * with them. The host callback copies text arguments while the record is alive, and checkRecord
 * then walks the saved record bytes token by token. A coverage test checks that every table entry
 * appears in a case or in the threaded run tests, and that certain signal numbers have no command
 * state.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "driverif/DriverSignal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Caller argument kinds: t text, b result buffer, w u16, d u32, 8 u8, v result variable,
// x data block. Record tokens: tN copy of caller text N, wN / dN caller number N, p a fresh
// pointer of the state's own, PN caller pointer N itself.
struct SignalCase {
    uint16_t signal;
    uint32_t code;
    // One character per caller argument, in order, using the kinds listed above.
    const char* caller;
    // One token per packed record argument. The record can differ from the caller list: RESET's
    // "w" packs nothing, while UPLOAD's "tw" packs t0, a fresh pointer, then w1.
    std::vector<std::string> record;
};

std::string nameOf(uint16_t signal) {
    const DriverSignalInfo* info = driverSignalInfo(signal);
    // Falls back to the decimal signal number when the table has no entry; the result also names
    // the parameterized tests.
    return info != nullptr ? info->name : std::to_string(signal);
}

std::vector<SignalCase> memoryReads() {
    std::vector<SignalCase> cases;
    for (auto [s, c] : std::vector<std::pair<uint16_t, uint32_t>>{{GET_BIT_SIG, 69},
                                                                  {GET_CHAR_SIG, 51},
                                                                  {GET_CONSTPOINTER_SIG, 90},
                                                                  {GET_DOUBLE_SIG, 56},
                                                                  {GET_FARPOINTER_SIG, 63},
                                                                  {GET_FLOAT_SIG, 55},
                                                                  {GET_INT_SIG, 53},
                                                                  {GET_LONG_SIG, 54},
                                                                  {GET_NEARPOINTER_SIG, 62},
                                                                  {GET_POINTER_SIG, 57},
                                                                  {GET_SHORT_SIG, 52}}) {
        // Reads pass text, a result buffer and a u16. The record holds a copy of the text, a fresh
        // pointer in place of the buffer, and the u16.
        cases.push_back({s, c, "tbw", {"t0", "p", "w2"}});
    }
    for (auto [s, c] : std::vector<std::pair<uint16_t, uint32_t>>{{SET_BIT_SIG, 86},
                                                                  {SET_CHAR_SIG, 71},
                                                                  {SET_CONSTPOINTER_SIG, 91},
                                                                  {SET_DOUBLE_SIG, 76},
                                                                  {SET_FARPOINTER_SIG, 81},
                                                                  {SET_FLOAT_SIG, 75},
                                                                  {SET_INT_SIG, 73},
                                                                  {SET_LONG_SIG, 74},
                                                                  {SET_NEARPOINTER_SIG, 80},
                                                                  {SET_POINTER_SIG, 77},
                                                                  {SET_SHORT_SIG, 72}}) {
        // Writes pass two texts and a u16, and both texts travel as copies.
        cases.push_back({s, c, "ttw", {"t0", "t1", "w2"}});
    }
    return cases;
}

std::vector<SignalCase> allCases() {
    // The read and write cases come first, then every other synchronous signal.
    std::vector<SignalCase> cases = memoryReads();
    const std::vector<SignalCase> others = {
        {ADD_ADDR_SIG, 23, "btt", {"p", "t1", "t2"}},
        {ADDR_TO_STR_SIG, 21, "db", {"d0", "p"}},
        {CANCEL_BP_SIG, 20, "t", {"t0"}},
        {CANCEL_BP_WHEN_SIG, 96, "w", {"w0"}},
        {CMD370_SIG, 370, "tw", {"t0", "w1"}},
        {GET_CYCLES_SIG, 64, "b", {"p"}},
        {CMD354_SIG, 354, "b", {"p"}},
        {GET_TARGET_FP_SIG, 61, "b", {"p"}},
        {GET_TARGET_PC_SIG, 50, "b", {"p"}},
        {DISASSEMBLE_SIG, 17, "tbwvvw", {"t0", "p", "w2", "p", "p", "w5"}},
        {GET_EMULATOR_VERSION_SIG, 351, "bv", {"p", "p"}},
        {GET_EXE_STATUS_SIG, 150, "b", {"p"}},
        {GET_BLOCK_SIZES_SIG, 353, "vvv", {"p", "p", "p"}},
        {OTP_BLANKCHECK_SIG, 176, "vvvv", {"p", "p", "p", "p"}},
        {OTP_COPY_SIG, 177, "v", {"p"}},
        {OTP_CHECKSUM_SIG, 175, "vv", {"p", "p"}},
        {CMD186_SIG, 186, "v", {"p"}},
        {CMD184_SIG, 184, "vv", {"p", "p"}},
        {OTP_END_SIG, 183, "vv", {"p", "p"}},
        {OTP_VERIFY_SIG, 178, "vvvv", {"p", "p", "p", "p"}},
        {GET_REGFILE_SIG, 60, "bww", {"p", "w1", "w2"}},
        {GET_REGISTER_SIG, 59, "tbww", {"t0", "p", "w2", "w3"}},
        {GET_OCD_REVISION_SIG, 352, "v", {"p"}},
        {GET_TARGET_VERSION_SIG, 350, "bv", {"p", "p"}},
        {CMD210_SIG, 210, "v", {"p"}},
        {GET_TRACEFRAMES_SIG, 205, "xvwwwv", {"p", "p", "w2", "w3", "w4", "p"}},
        {GET_TRACESTATUS_SIG, 201, "vvv", {"p", "p", "p"}},
        {GET_TRACEWRITEPTR_SIG, 204, "v", {"p"}},
        {RESET_SIG, 1, "w", {}},
        {RESET_TRACEBUFFER_SIG, 203, "", {}},
        {RESET_TRACESYSTEM_SIG, 208, "", {}},
        {ASSEMBLE_SIG, 18, "tt", {"t0", "t1"}},
        {SET_BP_SIG, 19, "twwv", {"t0", "w1", "w2", "p"}},
        {SET_BP_WHEN_SIG, 97, "ww", {"w0", "w1"}},
        {SET_CYCLES_SIG, 82, "t", {"t0"}},
        {SET_QMV_CLOCK_SIG, 355, "tw", {"t0", "w1"}},
        {SET_EVENT_SIG, 200, "8wxxwv", {"w0", "w1", "p", "p", "w4", "p"}},
        {CMD209_SIG, 209, "d", {"d0"}},
        {FLASH_EXT_WRITE_SIG,
         301,
         "txwxwwwwv",
         {"t0", "p", "w2", "p", "w4", "w5", "w6", "w7", "p"}},
        {FLASH_EXT_WRITE_ADDR_SIG,
         302,
         "txwxxwwwwv",
         {"t0", "p", "w2", "p", "p", "w5", "w6", "w7", "w8", "p"}},
        {FLASH_EXT_ERASE_SIG, 304, "xxwxwwwwv", {"p", "p", "w2", "p", "w4", "w5", "w6", "w7", "p"}},
        {FLASH_EXT_ERASE_ADDR_SIG,
         305,
         "xxwxxwwwwv",
         {"p", "p", "w2", "p", "p", "w5", "w6", "w7", "w8", "p"}},
        {SET_FLASH_INT_SIG, 300, "txwv", {"t0", "p", "w2", "p"}},
        {SET_FLASH_INT_ERASE_SIG,
         303,
         "twwtwtwwv",
         {"t0", "w1", "w2", "t3", "w4", "t5", "w6", "w7", "p"}},
        {OTP_PROGRAM_SIG, 179, "vvvv", {"p", "p", "p", "p"}},
        {OTP_SETCONFIG_SIG, 174, "ddwdv", {"d0", "d1", "w2", "d3", "p"}},
        {CMD185_SIG, 185, "xwv", {"p", "w1", "p"}},
        {SET_TARGET_PC_SIG, 70, "t", {"t0"}},
        {SET_REGISTER_SIG, 79, "ttww", {"t0", "t1", "w2", "w3"}},
        {CONFIGURE_TRACE_SIG, 202, "88", {"w0", "w1"}},
        {DISABLE_TRACE_SIG, 207, "", {}},
        {ENABLE_TRACE_SIG, 206, "", {}},
        {RESET_RUNNING_SIG, 1, "w", {}},
        {STOP_SIG, 148, "w", {"w0"}},
        {STR_TO_ADDR_SIG, 22, "tv", {"t0", "p"}},
        {UPLOAD_SIG, 10, "tw", {"t0", "p", "w1"}},
        {QMVGET_SIG, 190, "dv", {"d0", "P1"}},
        {QMVPUT_SIG, 191, "dd", {"d0", "d1"}},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    return cases;
}

// The caller's side of one case: every argument gets a distinct value.
struct CallerArguments {
    // One value per kind character: a pointer for t, b, x and v, a plain number for w, 8 and d.
    std::vector<uintptr_t> slots;
    // Texts, blocks and variables are indexed by argument position and hold ten entries, which
    // fits the longest kind strings in the table (ten characters).
    std::vector<std::string> texts{10};
    std::vector<std::vector<uint8_t>> blocks{10};
    uint64_t variables[10] = {};

    // For "tbw": slot 0 points to "C#100", slot 1 to an 8192-byte block of 'b' ending in a zero
    // byte, and slot 2 is the number 4. Numbers use 2 + i and dwords 0x12340000 + i, so every
    // value is distinct by position.
    explicit CallerArguments(const std::string& kinds) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            switch (kinds[i]) {
            case 't':
                texts[i] = "C#" + std::to_string(100 + i);
                slots.push_back(reinterpret_cast<uintptr_t>(texts[i].c_str()));
                break;
            case 'b':
            case 'x':
                blocks[i].assign(8192, static_cast<uint8_t>('a' + i));
                blocks[i].back() = 0;
                slots.push_back(reinterpret_cast<uintptr_t>(blocks[i].data()));
                break;
            case 'v':
                slots.push_back(reinterpret_cast<uintptr_t>(&variables[i]));
                break;
            case 'w':
            case '8':
                slots.push_back(2 + i);
                break;
            case 'd':
                slots.push_back(0x12340000u + i);
                break;
            }
        }
    }
    // Tells apart a pointer the caller passed from storage the state allocated for results.
    bool isCallerPointer(uintptr_t p) const {
        for (uintptr_t s : slots) {
            if (s == p) {
                return true;
            }
        }
        return false;
    }
};

// The record's arguments as the driver received them, checked against the tokens.
void checkRecord(const std::vector<uint8_t>& bytes, const std::vector<std::string>& texts,
                 const SignalCase& c, const CallerArguments& args) {
    // Arguments start after the header. Text tokens use the callback's snapshots in order, which
    // is why textIndex runs separately from the token index.
    std::size_t at = kCommandHeaderSize;
    std::size_t textIndex = 0;
    for (const std::string& token : c.record) {
        const char kind = token[0];
        // The digits after the kind pick the caller argument; a bare "p" has none and gets 0.
        const std::size_t n = token.size() > 1 ? std::stoul(token.substr(1)) : 0;
        // w tokens take two bytes and every other token takes a pointer-width slot. The caller
        // kind 8 is also packed as a w token.
        if (kind == 'w') {
            uint16_t v;
            ASSERT_LE(at + 2, bytes.size());
            std::memcpy(&v, &bytes[at], 2);
            // Only the low 16 bits of the caller's number are expected to survive.
            EXPECT_EQ(v, static_cast<uint16_t>(args.slots[n])) << token;
            at += 2;
            continue;
        }
        uintptr_t v;
        ASSERT_LE(at + sizeof v, bytes.size());
        std::memcpy(&v, &bytes[at], sizeof v);
        at += sizeof v;
        switch (kind) {
        case 'd':
            EXPECT_EQ(v, args.slots[n]) << token;
            break;
        case 'P':
            EXPECT_EQ(v, args.slots[n]) << token << ": the caller's own pointer";
            break;
        case 't':
            EXPECT_NE(v, args.slots[n]) << token << ": texts travel as copies";
            ASSERT_LT(textIndex, texts.size());
            EXPECT_EQ(texts[textIndex++], args.texts[n]) << token;
            break;
        case 'p':
            EXPECT_NE(v, 0u) << token;
            EXPECT_FALSE(args.isCallerPointer(v)) << token << ": results go to fresh storage";
            break;
        }
    }
    // Records have a fixed size, so every byte after the last table argument must still be zero.
    for (std::size_t i = at; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 0) << "no argument beyond the table's, byte " << i;
    }
}

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << nameOf(c.signal);
}

class DriverSignalTable : public DriverFixture, public ::testing::WithParamInterface<SignalCase> {};

} // namespace

TEST_P(DriverSignalTable, CodeAndPackedArguments) {
    const SignalCase& c = GetParam();
    connect();
    CallerArguments args(c.caller);
    // Snapshot the copied texts while the record is alive.
    std::vector<std::string> texts;
    // The callback runs while the record's copies are alive. It walks the same layout from
    // commandArguments(m) and copies each t-token string, which would no longer be readable after
    // dispatch returns.
    host.onCommand = [&](CommandMessage* m) {
        std::size_t at = 0;
        for (const std::string& token : c.record) {
            uint8_t* p = commandArguments(m) + at;
            if (token[0] == 'w') {
                at += 2;
                continue;
            }
            uintptr_t v;
            std::memcpy(&v, p, sizeof v);
            if (token[0] == 't') {
                texts.emplace_back(reinterpret_cast<const char*>(v));
            }
            at += sizeof v;
        }
    };
    DriverArguments list(args.slots.data(), args.slots.size());
    ASSERT_TRUE(machine->dispatchSignal(c.signal, &list));

    const std::vector<ReceivedRecord> records = host.records();
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(host.codes());
    const ReceivedRecord& r = records[0];
    EXPECT_EQ(r.code, c.code);
    const auto* header = reinterpret_cast<const CommandMessage*>(r.bytes.data());
    // Synchronous records are full size, carry no error and have reserved1 set to 1 and reserved2
    // set to 0. They are sent from the caller's thread, not the driver thread.
    EXPECT_EQ(header->size, kCommandRecordSize);
    EXPECT_EQ(header->error, 0u);
    EXPECT_EQ(header->reserved1, 1u);
    EXPECT_EQ(header->reserved2, 0u);
    EXPECT_FALSE(r.onDriverThread);
    checkRecord(r.bytes, texts, c, args);

    // The table's own code for the signal must match the code the host received.
    const DriverSignalInfo* info = driverSignalInfo(c.signal);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, static_cast<int32_t>(c.code));
}

INSTANTIATE_TEST_SUITE_P(EverySynchronousSignal, DriverSignalTable, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return nameOf(info.param.signal);
                         });

TEST(DriverSignalTableCoverage, EverySignalWithACommandStateIsInATable) {
    // Collects every signal this file and the run tests exercise, then requires each driver table
    // entry to be among them.
    std::set<uint16_t> covered;
    for (const SignalCase& c : allCases()) {
        covered.insert(c.signal);
    }
    // Tested with their threads, or without a record.
    for (uint16_t s : {RESUME_SIG, RESUME_AT_SIG, STEPINTO_SIG, STEPOUT_SIG, STEPOVER_SIG,
                       GET_USB_SERIAL_NUMBERS_SIG}) {
        covered.insert(s);
    }
    int count = 0;
    const DriverSignalInfo* table = driverSignalTable(&count);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(covered.count(table[i].signal)) << table[i].name;
    }
    // Pins the table size, so an added or removed entry shows up here as well as in the loop
    // above.
    EXPECT_EQ(count, 86);
    // These values are used as signal numbers and must map to no command state.
    for (uint16_t s : {6, 9, 10, 11, 42, 50, 51, 52, 53, 54, 97, 99}) {
        EXPECT_EQ(DriverHsm::commandStateFor(s), nullptr) << s;
    }
}

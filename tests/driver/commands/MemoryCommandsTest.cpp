/*
 * Tests the memory commands against an open session on the fake transport: typed reads and writes
 * chosen by command code, read_memory and write_memory called directly, and the flash write and
 * erase commands. readText runs a read command into a text buffer, while flashWrite and flashErase
 * run the flash commands and return the status they write. Checks look at the fake's memory spaces
 * through bytes and at its ordered call log through callsOf and fakeCalls. Tests that loop over
 * cases call openSession at the start of each, since it rebinds and resets the fake and clears the
 * log.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/commands/MemoryCommands.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportEntries.h"

class MemoryCommandsTest : public TargetCommandTest {
protected:
    void SetUp() override { openSession(); }

    std::string readText(uint32_t code, const char* address, uint16_t count) {
        // Leaves room for sixteen characters per element plus one.
        std::vector<char> text(16 * (count + 1), 'x');
        run(code, {d(address), d(text.data()), w(count)});
        return text.data();
    }

    uint16_t flashWrite(const char* address, std::vector<uint8_t> data) {
        uint16_t status = 0xBEEF;
        // Arguments go in the packed order: address text, data pointer, byte count, then the
        // status pointer.
        run(SET_FLASH_INT_TARGET,
            {d(address), d(data.data()), w(static_cast<uint16_t>(data.size())), d(&status)});
        return status;
    }

    uint16_t flashErase() {
        uint16_t status = 0xBEEF;
        // Arguments are fixed I# register texts, each with its word values, and the status pointer
        // comes last.
        run(SET_FLASH_INT_ERASE_TARGET,
            {d("I#FF9"), w(0), w(32), d("I#FF8"), w(0x95), d("I#FF8"), w(1), w(0), d(&status)});
        return status;
    }
};

TEST_F(MemoryCommandsTest, TypedReadsFormatEachElementSeparatedBySingleBlanks) {
    poke(0, 0x0100, {0x12, 0x34, 0x56, 0x78});
    poke(0, 0x0200, {0x12, 0xAB});
    poke(0, 0x0300, {0xAB});
    poke(0, 0x0400, {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00});
    struct Case {
        uint32_t code;
        const char* address;
        uint16_t count;
        const char* expected;
    };
    // Code 51 and 169 print bytes, 52 and 53 print 16-bit words, 54 prints a 32-bit word, and 55
    // and 56 print singles. The rest print addresses: 63, 62 and 57 as R#, and 90 as C#.
    // Multi-byte values are read high byte first, so bytes 12 34 give 1234.
    const Case cases[] = {
        {51, "C#0100", 3, "12 34 56"},  {169, "C#0100", 1, "12"},
        {52, "C#0100", 2, "1234 5678"}, {53, "C#0100", 1, "1234"},
        {54, "C#0100", 1, "12345678"},  {55, "C#0400", 2, "1.0 -2.5"},
        {56, "C#0400", 1, "1.0"},       {63, "C#0200", 1, "R#2AB"},
        {90, "C#0200", 1, "C#12AB"},    {62, "C#0300", 1, "R#AB"},
        {57, "C#0300", 1, "R#AB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readText(c.code, c.address, c.count), c.expected) << c.code;
    }
    // Successful reads log nothing.
    EXPECT_TRUE(upward_log::records().empty());
}

TEST_F(MemoryCommandsTest, AnAnswerOfNBytesHasThreeNMinusOneCharacters) {
    for (uint16_t n : {1, 2, 7, 300}) {
        // Each byte takes two hex digits with one blank between bytes, so 300 bytes give 899
        // characters.
        EXPECT_EQ(readText(GET_CHAR_TARGET, "C#0000", n).size(), 3u * n - 1) << n;
    }
}

TEST_F(MemoryCommandsTest, RegisterFileTextsReachTheRegisterFileNeverProgramMemory) {
    // Space 2 is the register file and space 0 is program memory. The same offset is poked in
    // both, so a read through the wrong space would show 11 instead of 5A.
    poke(2, 0xFF8, {0x5A});
    poke(0, 0x0FF8, {0x11});
    EXPECT_EQ(readText(GET_CHAR_TARGET, "I#FF8", 1), "5A");
    EXPECT_EQ(flashWrite("I#FFA", {0x80}), kFlashDone);
    run(71, {d("I#FFB"), d("A5"), w(1)});
    // The I#FFA flash write and the command-71 write to I#FFB both land in space 2, and program
    // memory after 0x0FF8 keeps FF.
    EXPECT_EQ(bytes(2, 0xFFA, 2), (std::vector<uint8_t>{0x80, 0xA5}));
    EXPECT_EQ(bytes(0, 0x0FF8, 4), (std::vector<uint8_t>{0x11, 0xFF, 0xFF, 0xFF}));
    for (int i : callsOf(ICE_WRITE_MEMORY)) {
        EXPECT_EQ(FakeTapdrvCallArg(i, 1), 2) << "space of write " << i;
    }
}

TEST_F(MemoryCommandsTest, AReadThatFailsLeavesAnEmptyAnswer) {
    // Under read protection X# reads still succeed, but a CODE read is refused with an empty
    // answer and one message.
    target_session().readProtected = 1;
    poke(1, 0x0010, {0x42});
    EXPECT_EQ(readText(GET_CHAR_TARGET, "X#0010", 1), "42");
    EXPECT_EQ(readText(GET_CHAR_TARGET, "C#0010", 4), "");
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Cannot read memory when On-Chip Debugger is disabled."});

    target_session().readProtected = 0;
    upward_log::clear();
    // A transport failure also empties the answer, logs the joined error text and terminates the
    // session, which get_session_state then reports as 0.
    FakeTapdrvFailCommand(ICE_READ_MEMORY, 0x80040020u, 1);
    EXPECT_EQ(readText(52, "C#0010", 2), "");
    ASSERT_EQ(upward_log::errors().size(), 1u);
    EXPECT_EQ(upward_log::errors()[0], "Fake transport error 0x80040020\rread_memory failed.\r");
    EXPECT_EQ(upward_log::terminateCount(), 1);
    EXPECT_EQ(get_session_state(), 0);
}

TEST_F(MemoryCommandsTest, RefusedReadsTouchNoMemory) {
    struct Case {
        const char* what;
        void (*arrange)();
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"session closed", [] { set_session_state(0); }, {}},
        {"STOP mode", [] { FakeTapdrvSetStopMode(1); }, {}},
        {"running", [] { set_exe_state(RUN); }, {"Processor is running"}},
    };
    for (const Case& c : cases) {
        openSession();
        c.arrange();
        uint8_t buffer[4] = {};
        EXPECT_FALSE(read_memory(0x100, buffer, 4, 1)) << c.what;
        EXPECT_TRUE(callsOf(ICE_READ_MEMORY).empty()) << c.what;
        EXPECT_EQ(upward_log::errors(), c.errors) << c.what;
        set_exe_state(STOP);
    }
}

TEST_F(MemoryCommandsTest, LongReadsGoToTheTransportInPiecesOf4096) {
    std::vector<uint8_t> buffer(5000);
    // A 5000-byte read in space 1 goes out as 4096 bytes and then the remaining 904 at the
    // following offset. The space is passed as argument 1, and the offset is passed without the
    // space bits.
    ASSERT_TRUE(read_memory(0x10000100u, buffer.data(), 5000, 1));
    const auto reads = callsOf(ICE_READ_MEMORY);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 1), 1);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 2), 0x100);
    EXPECT_EQ(FakeTapdrvCallArg(reads[0], 3), 4096);
    EXPECT_EQ(FakeTapdrvCallArg(reads[1], 2), 0x100 + 4096);
    EXPECT_EQ(FakeTapdrvCallArg(reads[1], 3), 904);
}

TEST_F(MemoryCommandsTest, AnIllegalSpaceIsReportedAndReadAsCode) {
    poke(0, 0x0010, {0x77});
    uint8_t byte = 0;
    // Space 5 is reported, yet the read still happens in space 0 and returns the poked byte.
    ASSERT_TRUE(read_memory(0x50000010u, &byte, 1, 1));
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(upward_log::errors(), std::vector<std::string>{"Illegal space found: 5"});
}

TEST_F(MemoryCommandsTest, CodeReadsWithoutRefreshAreAnsweredFromTheCodeImage) {
    const uint8_t written[2] = {0xAF, 0xBF};
    // The read returns the written bytes although the chip now holds zeros, so the valid image,
    // not the transport, answers a read with refresh 0.
    ASSERT_TRUE(write_memory(0x0200, written, 2));
    poke(0, 0x0200, {0x00, 0x00}); // the chip changed behind the library's back
    set_code_image_valid(true);
    uint8_t back[2] = {};
    ASSERT_TRUE(read_memory(0x0200, back, 2, 0));
    EXPECT_EQ(back[0], 0xAF);
    EXPECT_EQ(back[1], 0xBF);
    EXPECT_TRUE(callsOf(ICE_READ_MEMORY).empty());
    // An address word past the image (a bare CODE number keeps 28 bits) is read from the
    // chip instead of from beyond the image.
    std::vector<uint8_t> tail(4);
    ASSERT_TRUE(read_memory(0x00012345, tail.data(), 4, 0));
    EXPECT_EQ(callsOf(ICE_READ_MEMORY).size(), 1u);
}

TEST_F(MemoryCommandsTest, TypedWritesParseOneValuePerElement) {
    struct Case {
        uint32_t code;
        const char* value;
        uint16_t count;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {71, "1 2", 2, {0x01, 0x02}},
        {170, "C#AB CD", 2, {0xAB, 0xCD}},
        {72, "12AB 3", 2, {0x12, 0xAB, 0x00, 0x03}},
        {73, "beef", 1, {0xBE, 0xEF}},
        {74, "12345678", 1, {0x12, 0x34, 0x56, 0x78}},
        {75, "1.5 -2", 2, {0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}},
        {76, "  0.5", 1, {0x3F, 0x00, 0x00, 0x00}},
        {77, "7E", 1, {0x7E}},
        {80, "7F", 1, {0x7F}},
    };
    for (const Case& c : cases) {
        openSession();
        run(c.code, {d("X#0040"), d(c.value), w(c.count)});
        EXPECT_EQ(bytes(1, 0x40, c.expected.size()), c.expected) << c.code;
        // The byte after the written ones must still be FF, so no element is written past the
        // count.
        EXPECT_EQ(bytes(1, 0x40 + static_cast<uint32_t>(c.expected.size()), 1)[0], 0xFF) << c.code;
    }
}

TEST_F(MemoryCommandsTest, AValueTextThatRunsOutOrIsNoNumberWritesNothing) {
    // 01 supplies one value where two are asked, 1.0x is no number, and count 0 has nothing to
    // write. None of these reaches the transport.
    run(71, {d("X#0040"), d("01"), w(2)});
    run(75, {d("X#0050"), d("1.0x"), w(1)});
    run(71, {d("X#0060"), d(""), w(0)});
    EXPECT_EQ(bytes(1, 0x40, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(bytes(1, 0x50, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
}

TEST_F(MemoryCommandsTest, TypedWritesAreRefusedUnderReadProtection) {
    target_session().readProtected = 1;
    run(71, {d("X#0040"), d("01"), w(1)});
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
    EXPECT_EQ(upward_log::errors(),
              std::vector<std::string>{"Cannot write memory when On-Chip Debugger is disabled."});
}

// A typed write that was not made says so in its record, so the program can tell a dropped
// flash-controller command from a made one.
TEST_F(MemoryCommandsTest, ATypedWriteThatWasNotMadeFailsItsRecord) {
    struct Case {
        const char* what;
        void (*arrange)();
        const char* value;
        uint16_t count;
        bool made;
    };
    const Case cases[] = {
        {"made", [] {}, "E2", 1, true},
        {"session closed", [] { set_session_state(0); }, "E2", 1, false},
        {"STOP mode", [] { FakeTapdrvSetStopMode(1); }, "E2", 1, false},
        {"read-protected", [] { target_session().readProtected = 1; }, "E2", 1, false},
        {"value text runs out", [] {}, "E2", 2, false},
        {"transport failure", [] { FakeTapdrvFailCommand(ICE_WRITE_MEMORY, 0x80040020u, 1); }, "E2",
         1, false},
    };
    for (const Case& c : cases) {
        openSession();
        c.arrange();
        const Record m = run(71, {d("I#FF8"), d(c.value), w(c.count)});
        // An error of 0 on the record means the write was made. Each refusal and the failed
        // transport call set it to nonzero.
        EXPECT_EQ(m->error == 0, c.made) << c.what;
        // Cleared here because openSession leaves read protection as the previous case set it.
        target_session().readProtected = 0;
    }
}

// Every piece of a typed write goes to the chip right after it was asked about STOP mode,
// and is asked once: a register write is one question and one write.
TEST_F(MemoryCommandsTest, ATypedWriteAsksAboutStopModeOncePerPiece) {
    struct Case {
        uint16_t count;
        std::size_t pieces;
    };
    // Pieces hold 4096 bytes, so 4096 bytes need one piece, 4097 need two and 9000 need three.
    for (const Case c : {Case{1, 1}, Case{4096, 1}, Case{4097, 2}, Case{9000, 3}}) {
        openSession();
        std::string value;
        for (uint16_t i = 0; i < c.count; ++i) {
            value += "5A ";
        }
        const Record m = run(71, {d("X#0000"), d(value.c_str()), w(c.count)});
        EXPECT_EQ(m->error, 0) << c.count;
        const std::vector<int> writes = callsOf(ICE_WRITE_MEMORY);
        const std::vector<int> questions = callsOf(ICE_QUERY_STOP_MODE);
        ASSERT_EQ(writes.size(), c.pieces) << c.count;
        ASSERT_EQ(questions.size(), c.pieces) << c.count;
        for (std::size_t i = 0; i < c.pieces; ++i) {
            // Each question comes before its own write and after the previous write, so every
            // piece is asked about just before it goes.
            EXPECT_LT(questions[i], writes[i]) << c.count << " piece " << i;
            EXPECT_TRUE(i == 0 || writes[i - 1] < questions[i]) << c.count << " piece " << i;
        }
        // The last element lands at offset count-1 of space 1.
        EXPECT_EQ(bytes(1, c.count - 1u, 1)[0], 0x5A) << c.count;
    }
}

// The safety side: a chip that enters STOP mode while a typed write goes on gets no further
// piece, and the record fails.
TEST_F(MemoryCommandsTest, ATypedWriteStopsAtThePieceAskedInStopMode) {
    struct Case {
        int stopFrom; // the question that first answers STOP mode
        std::size_t written;
    };
    // 9000 bytes: pieces of 4096, 4096 and 808.
    for (const Case c : {Case{2, 1}, Case{3, 2}}) {
        openSession();
        // From question stopFrom onward the fake answers STOP mode. With 2 only the first piece is
        // written, and with 3 the first two are.
        FakeTapdrvSetStopModeFromQuestion(c.stopFrom);
        std::string value;
        for (int i = 0; i < 9000; ++i) {
            value += "5A ";
        }
        const Record m = run(71, {d("X#0000"), d(value.c_str()), w(9000)});
        EXPECT_NE(m->error, 0) << c.stopFrom;
        EXPECT_EQ(callsOf(ICE_WRITE_MEMORY).size(), c.written) << c.stopFrom;
        EXPECT_EQ(callsOf(ICE_QUERY_STOP_MODE).size(), c.written + 1) << c.stopFrom;
        // The last byte of the written pieces and the first of the next one.
        const uint32_t end = static_cast<uint32_t>(c.written) * 4096u;
        // The last byte before the piece boundary is written, and the first byte of the refused
        // piece keeps FF.
        EXPECT_EQ(bytes(1, end - 1u, 2), (std::vector<uint8_t>{0x5A, 0xFF})) << c.stopFrom;
    }
}

TEST_F(MemoryCommandsTest, RegisterFileWritesMakeTheKeptRegistersStale) {
    set_register_image_stale(false);
    const uint8_t value = 1;
    // A write to space 3 leaves the kept registers valid, while a write to space 2, the register
    // file, marks them stale.
    ASSERT_TRUE(write_memory(0x30000100u, &value, 1));
    EXPECT_FALSE(is_register_image_stale());
    ASSERT_TRUE(write_memory(0x20000010u, &value, 1));
    EXPECT_TRUE(is_register_image_stale());
}

TEST_F(MemoryCommandsTest, FlashWriteUnlocksWritesProgramMemoryDirectlyAndLocksAgain) {
    EXPECT_EQ(flashWrite("C#0200", {0x01, 0x02, 0x03}), kFlashDone);
    // The write itself first asks whether the processor is in STOP mode.
    EXPECT_EQ(fakeCalls(),
              (std::vector<int>{ICE_FLASH_UNLOCK, ICE_SET_FLASH_MODE, ICE_QUERY_STOP_MODE,
                                ICE_WRITE_MEMORY, ICE_SET_FLASH_MODE, ICE_FLASH_LOCK}));
    // The first mode switch passes 0 and the second passes 1, which the fake keeps as its final
    // mode, and the controller ends locked.
    const auto modes = callsOf(ICE_SET_FLASH_MODE);
    EXPECT_EQ(FakeTapdrvCallArg(modes[0], 1), 0);
    EXPECT_EQ(FakeTapdrvCallArg(modes[1], 1), 1);
    EXPECT_EQ(bytes(0, 0x200, 3), (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    EXPECT_EQ(FakeTapdrvFlashMode(), 1);
    EXPECT_EQ(FakeTapdrvFlashUnlocked(), 0);
}

TEST_F(MemoryCommandsTest, AFailedFlashWriteAnswersStatusFiveAndStillLocks) {
    // With the write failing the status is kFlashWriteFailed, but the lock is still sent and flash
    // mode goes back to 1.
    FakeTapdrvFailCommand(ICE_WRITE_MEMORY, 0x80040021u, 1);
    EXPECT_EQ(flashWrite("C#0200", {0x01}), kFlashWriteFailed);
    EXPECT_EQ(callsOf(ICE_FLASH_LOCK).size(), 1u);
    EXPECT_EQ(FakeTapdrvFlashMode(), 1);
    ASSERT_EQ(upward_log::errors().size(), 1u);
    EXPECT_EQ(upward_log::errors()[0], "Fake transport error 0x80040021\rwrite_memory failed.\r");
}

TEST_F(MemoryCommandsTest, AFailedFlashControllerCommandAnswers255) {
    // When unlocking fails nothing is written, the status is kFlashTransportFailed, and the
    // session is terminated once.
    FakeTapdrvFailCommand(ICE_FLASH_UNLOCK, 0x80040022u, 1);
    EXPECT_EQ(flashWrite("C#0200", {0x01}), kFlashTransportFailed);
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
    ASSERT_EQ(upward_log::errors().size(), 1u);
    EXPECT_EQ(upward_log::errors()[0],
              "Fake transport error 0x80040022\rset_flash_int_char_target failed.\r");
    EXPECT_EQ(upward_log::terminateCount(), 1);
}

TEST_F(MemoryCommandsTest, TheOptionBitsWarningGuardsProgramMemoryAddressZero) {
    struct Case {
        const char* address;
        uint8_t first;
        int hideWarning;
        int debug;
        bool warns;
    };
    const Case cases[] = {
        {"C#0000", 0x00, 0, 1, true},  {"C#0000", 0xFF, 0, 1, false}, {"C#0001", 0x00, 0, 1, false},
        {"C#0000", 0x00, 1, 1, false}, {"C#0000", 0x00, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Each warning case runs once declining and once accepting. A case without the warning
        // breaks after the first pass because no answer is read.
        for (BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
            ScriptedDialogs dialogs;
            openSession();
            target_session().hideOptionBitsWarning = c.hideWarning;
            target_session().debugMode = c.debug;
            dialogs.queueAnswer(answer);
            const uint16_t status = flashWrite(c.address, {c.first});
            // Declining skips the write and answers kFlashWriteFailed, while the lock is sent
            // either way.
            const bool written = !c.warns || answer == BoxAnswer::Yes;
            EXPECT_EQ(status, written ? kFlashDone : kFlashWriteFailed) << c.address;
            EXPECT_EQ(callsOf(ICE_WRITE_MEMORY).size(), written ? 1u : 0u) << c.address;
            EXPECT_EQ(callsOf(ICE_FLASH_LOCK).size(), 1u);
            const auto boxes = dialogs.boxes();
            ASSERT_EQ(boxes.size(), c.warns ? 1u : 0u) << c.address;
            if (c.warns) {
                EXPECT_EQ(boxes[0].caption, "Option bits warning");
                EXPECT_EQ(boxes[0].buttons, BoxButtons::YesNo);
                // The second button, No, is the default.
                EXPECT_TRUE(boxes[0].defaultSecondButton);
                EXPECT_NE(boxes[0].text.find("location(0x0000)"), std::string::npos);
            }
            if (!c.warns) {
                break;
            }
        }
    }
    // Restores the fixture's own dialog backend for the tests that follow.
    set_dialog_backend_for_testing(&m_dialogs);
}

TEST_F(MemoryCommandsTest, EraseIsOneMassEraseBetweenTheFlashModes) {
    // A zero byte planted at 0x1000 must read FF after the mass erase.
    poke(0, 0x1000, {0x00});
    EXPECT_EQ(flashErase(), kFlashDone);
    EXPECT_EQ(fakeCalls(),
              (std::vector<int>{ICE_SET_FLASH_MODE, ICE_FLASH_MASS_ERASE, ICE_SET_FLASH_MODE}));
    EXPECT_EQ(bytes(0, 0x1000, 1)[0], 0xFF);

    FakeTapdrvReset();
    // After a failed mass erase, the command asks the transport for its error text and sends no
    // second mode switch.
    FakeTapdrvFailCommand(ICE_FLASH_MASS_ERASE, 0x80040023u, 1);
    EXPECT_EQ(flashErase(), kFlashTransportFailed);
    // The failure's text is the transport's own.
    EXPECT_EQ(fakeCalls(),
              (std::vector<int>{ICE_SET_FLASH_MODE, ICE_FLASH_MASS_ERASE, ICE_ERROR_TEXT}));
}

TEST_F(MemoryCommandsTest, FlashCommandsOfABrokenRecordDoNothing) {
    uint8_t data = 1;
    uint16_t status = 0xBEEF;
    // The record is sized for the header plus two 8-byte arguments and one word, which leaves no
    // room for the status pointer. The command reports error 1, leaves the status untouched and
    // calls no transport.
    auto m = record(SET_FLASH_INT_TARGET, static_cast<uint32_t>(kCommandHeaderSize + 2 * 8 + 2));
    putDwordArg(m.get(), reinterpret_cast<uintptr_t>("C#0000"));
    putDwordArg(m.get(), reinterpret_cast<uintptr_t>(&data));
    putWordArg(m.get(), 1);
    // Captures whatever the command prints for the broken record, keeping it out of the test
    // output.
    testing::internal::CaptureStdout();
    do_command(m.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->error, 1u);
    EXPECT_EQ(status, 0xBEEF);
    EXPECT_EQ(FakeTapdrvCallCount(), 0);
}

TEST_F(MemoryCommandsTest, AFlashWriteStopsARunningTargetAndStartsItAgain) {
    // A polled link: the run keeps sleeping while the write is done.
    openSession(ConnectionRecord::Serial);
    // With the target running, the flash write is bracketed by ICE_STOP first and ICE_GO last, and
    // the session is not left suspended.
    set_exe_state(RUN);
    EXPECT_EQ(flashWrite("C#0200", {0x01}), kFlashDone);
    auto calls = fakeCalls();
    EXPECT_EQ(calls.front(), ICE_STOP);
    EXPECT_EQ(calls.back(), ICE_GO);
    EXPECT_EQ(target_session().suspended.load(), 0);

    // Over USB the stop ends the run command's wait through the suspend event.
    openSession(ConnectionRecord::Usb);
    // Over USB the session events must exist so the stop can set the suspend event.
    create_session_events();
    set_exe_state(RUN);
    EXPECT_EQ(flashErase(), kFlashDone);
    EXPECT_EQ(fakeCalls().front(), ICE_STOP);
    EXPECT_TRUE(session_event(SessionEvent::Suspend)->isSet());
    // Puts the run state back to STOP so it does not outlast the test.
    set_exe_state(STOP);
}

TEST_F(MemoryCommandsTest, ATargetThatCannotBeStoppedIsNotWritten) {
    openSession(ConnectionRecord::Serial);
    set_exe_state(RUN);
    // When ICE_STOP fails nothing is written, the state ends as STOP, and the failure is reported
    // under the suspend step.
    FakeTapdrvFailCommand(ICE_STOP, 0x80040024u, 1);
    EXPECT_EQ(flashWrite("C#0200", {0x01}), kFlashTransportFailed);
    EXPECT_TRUE(callsOf(ICE_WRITE_MEMORY).empty());
    EXPECT_EQ(get_exe_state(), STOP);
    ASSERT_EQ(upward_log::errors().size(), 1u);
    EXPECT_EQ(upward_log::errors()[0],
              "Fake transport error 0x80040024\rsuspend_processor failed.\r");
}

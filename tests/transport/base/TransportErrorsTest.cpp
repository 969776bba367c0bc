/*
 * Tests the transport error table and the text lookups built on it. Table texts come back with one
 * trailing blank, while codes outside the table get a fallback text without one. A detail left by
 * a failing command is appended to the next lookup only, and any lookup clears it, including a
 * fallback lookup. Some code families are answered by the connected link instead of the table.
 * errorText copies a text into a caller's buffer within the given size.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"

namespace tapdrv::testing {
namespace {

class TransportErrorsTest : public TransportTest {};

// The table ends at the first entry whose text is null, and that entry's code is all ones. The
// four blocks start at indices 0, 9, 42 and 58.
TEST_F(TransportErrorsTest, TableHasSixtySevenEntriesInFourBlocksClosedBySentinel) {
    const ErrorTableEntry* table = errorTable();
    std::size_t n = 0;
    while (table[n].text != nullptr) {
        ++n;
    }
    EXPECT_EQ(n, 67u);
    EXPECT_EQ(table[n].code, 0xFFFFFFFFu);
    EXPECT_EQ(table[0].code, 0x80050000u);
    EXPECT_EQ(table[9].code, 0x80040000u);
    EXPECT_EQ(table[42].code, 0x80060000u);
    EXPECT_EQ(table[57].code, 0x8006000Fu);
    EXPECT_EQ(table[58].code, 0x80070000u);
}

// SCOPED_TRACE prints the failing code, so one bad entry does not hide the others.
TEST_F(TransportErrorsTest, EveryTableCodeGivesItsTextAndABlank) {
    for (const ErrorTableEntry* entry = errorTable(); entry->text != nullptr; ++entry) {
        SCOPED_TRACE(entry->code);
        EXPECT_EQ(errorTextOf(entry->code), std::string(entry->text) + " ");
    }
}

TEST_F(TransportErrorsTest, KnownTextsWordForWord) {
    EXPECT_EQ(errorTextOf(0x80070006u),
              "Exception error in TAPDRV.dll. Please contact Korvane customer support ");
    EXPECT_EQ(errorTextOf(0x80040011u), "Communication is not initialzied. ");
    EXPECT_EQ(
        errorTextOf(0x80060009u),
        "Division by zero occured while intepreting an DTL algorithm.(ERR_DTLI_DIVISION_BY_ZERO) ");
    EXPECT_EQ(errorTextOf(0x80050008u),
              "Failed to configure Korvane option bits. Please contact Korvane Customer Support ");
    // The interpreter's step limit (an endless template) has a text of its own.
    EXPECT_EQ(errorTextOf(0x8006000Fu),
              "DTL algorithm was stopped after too many steps or ended with an unknown status. "
              "(ERR_DTLI_STEP_LIMIT) ");
}

// The fallback has no trailing blank, unlike table texts.
TEST_F(TransportErrorsTest, CodesWithoutEntryGiveTheFallbackText) {
    const std::string fallback =
        "No Error Description found in communication dll module. Please contact technical support";
    for (uint32_t code : {0x80040021u, 0x80050009u, 0x80060010u, 0x800600FEu, 0x80070009u,
                          0x80020000u, 0x00000001u, 0x80080009u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(errorTextOf(code), fallback);
    }
}

// Command 77 is unsupported. It returns 0x80040016 and leaves the detail "(77)", which is appended
// after the blank on the first lookup only.
TEST_F(TransportErrorsTest, DetailIsAppendedOnceThenConsumed) {
    EXPECT_EQ(ice(77), 0x80040016u);
    EXPECT_EQ(errorTextOf(0x80040016u), "Unsupported IceCommand (77)");
    EXPECT_EQ(errorTextOf(0x80040016u), "Unsupported IceCommand ");
}

// A lookup of an unlisted code still clears the pending detail.
TEST_F(TransportErrorsTest, FallbackTextAlsoConsumesTheDetail) {
    EXPECT_EQ(ice(77), 0x80040016u);
    errorTextOf(0x80050009u);
    EXPECT_EQ(errorTextOf(0x80040016u), "Unsupported IceCommand ");
}

// After connect, the open link answers its own code family ("link text 9" for code 9).
TEST_F(TransportErrorsTest, LinkFamilyTextComesFromTheOpenLink) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    writeFile("config/algo.ini", "[GET_DTLI_CONFIG]\nA=. # $\n");
    ASSERT_EQ(connect(3, (m_root / "config/algo.ini").string()), 0u);
    EXPECT_EQ(errorTextOf(0x80080009u), "link text 9 ");
    // Another library's family is not this link's.
    EXPECT_EQ(errorTextOf(0x80030009u).rfind("No Error Description", 0), 0u);
}

// The default build's link does not take 0x8006000E, so the table text is used. After reconnecting
// with the Serial build, the link answers it and the 0x8003 family too.
TEST_F(TransportErrorsTest, TargetReadWriteTextComesFromTheSerialLinkOnly) {
    writeFile("config/algo.ini", "[GET_DTLI_CONFIG]\nA=. # $\n");
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, (m_root / "config/algo.ini").string()), 0u);
    EXPECT_EQ(errorTextOf(0x8006000Eu), "Target read/write error. (ERR_DTLI_SERIAL_ERROR) ");

    selectBuild(BuildKind::Serial);
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(1, (m_root / "config/algo.ini").string()), 0u);
    EXPECT_EQ(errorTextOf(0x8006000Eu), "link text 14 ");
    EXPECT_EQ(errorTextOf(0x80030006u), "link text 6 ");
}

// Size 5 gives four characters plus the terminator. Byte 5 keeps its 'x', so nothing past the
// given size is written.
TEST_F(TransportErrorsTest, SmallBufferIsNeverOverrun) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    errorText(0x80070006u, buffer, 5);
    EXPECT_STREQ(buffer, "Exce");
    EXPECT_EQ(buffer[5], 'x');
}

} // namespace
} // namespace tapdrv::testing

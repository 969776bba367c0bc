/*
 * Tests scrndrvr and the record writers that build messages for the program's callback. Each text
 * record is kTextMessageSize bytes and carries code kUpwardTextMessage. Its kind decides how the
 * arguments are used, and an unsupported kind is printed to stdout instead of sent. The terminate
 * notice has a code and size of its own. The put_*_arg writers advance a cursor that stops at the
 * record's end and flags any overflow.
 */
#include "driver/session/UpwardMessages.h"
#include "tests/driver/DriverTestFixture.h"

class UpwardMessagesTest : public DriverCoreTest {};

TEST_F(UpwardMessagesTest, TextRecordsReachTheProgramsCallback) {
    scrndrvr(SCREEN_ERROR_TEXT, "Unsupported VUR command (%d)", 42);
    scrndrvr(SCREEN_STATUS_TEXT, "%s", "100% done");
    scrndrvr(SCREEN_TWO_PIECE_TEXT, "left %d%%", "right %s");
    const auto records = upward_log::records();
    ASSERT_EQ(records.size(), 3u);
    for (const UpwardRecord& r : records) {
        EXPECT_EQ(r.size, kTextMessageSize);
        EXPECT_EQ(r.code, kUpwardTextMessage);
        EXPECT_EQ(r.error, 0u);
    }
    EXPECT_EQ(records[0].kind, SCREEN_ERROR_TEXT);
    EXPECT_EQ(records[0].text, "Unsupported VUR command (42)");
    EXPECT_EQ(records[1].kind, SCREEN_STATUS_TEXT);
    // Passed through %s, the percent sign in the argument stays as it is.
    EXPECT_EQ(records[1].text, "100% done");
    // Kind 10 passes both texts unformatted.
    EXPECT_EQ(records[2].text, "left %d%%");
    EXPECT_EQ(records[2].second, "right %s");
}

TEST_F(UpwardMessagesTest, UnsupportedKindIsNotSent) {
    testing::internal::CaptureStdout();
    // Kind 8 is rejected: nothing is sent, and a line naming the kind goes to stdout.
    scrndrvr(8, "never");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(upward_log::records().empty());
    EXPECT_NE(out.find("Internal VUR Error -- Unsupported scrndrvr message: 8"), std::string::npos);
}

TEST_F(UpwardMessagesTest, LongTextsAreCutToTheTextBuffer) {
    const std::string longText(3000, 'x');
    scrndrvr(SCREEN_ERROR_TEXT, "%s", longText.c_str());
    ASSERT_EQ(upward_log::errors().size(), 1u);
    // 3000 characters come back as 1023, the longest text one record carries.
    EXPECT_EQ(upward_log::errors()[0], std::string(1023, 'x'));
}

TEST_F(UpwardMessagesTest, TerminateNoticeIsAnEmptyCodeFourRecord) {
    send_terminate_notice();
    const auto records = upward_log::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, kUpwardTerminateNotice);
    EXPECT_EQ(records[0].size, kTerminateNoticeSize);
}

TEST_F(UpwardMessagesTest, WritersStopAtTheRecordsEnd) {
    // The record only has room for the header, one word and one dword, so a third write overflows
    // by the word's 2 bytes.
    auto m = record(0, kCommandHeaderSize + kWordArgSize + kDwordArgSize);
    put_word_arg(m.get(), 7);
    put_dword_arg(m.get(), 0x1234);
    EXPECT_EQ(m->error, 0u);
    testing::internal::CaptureStdout();
    put_word_arg(m.get(), 9);
    const std::string out = testing::internal::GetCapturedStdout();
    // The overflow sets error to 1, prints the missing byte count and leaves the cursor at the
    // record's end, not past it.
    EXPECT_EQ(m->error, 1u);
    EXPECT_NE(out.find("Internal Error -- Message Buffer Overflow:  2 bytes"), std::string::npos);
    EXPECT_EQ(m->cursor, commandEnd(m.get()));
}

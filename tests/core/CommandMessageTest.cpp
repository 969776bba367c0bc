/*
 * Tests CommandMessage records written into a caller-owned byte buffer. initCommandMessage fills
 * the header and sets the cursor just past it. The put*Arg calls append at the cursor, and the
 * get*Arg calls read back from it after resetCommandCursor. When an argument does not fit, error
 * becomes 1 and the record takes no further writes.
 */
#include "core/shared/CommandMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Record {
    // Zero-filled bytes of the requested size, with 42 written as the code, so a test can see
    // exactly which bytes were written.
    explicit Record(std::size_t size = kCommandRecordSize) : bytes(size) {
        initCommandMessage(msg(), static_cast<uint32_t>(size), 42);
    }
    CommandMessage* msg() { return reinterpret_cast<CommandMessage*>(bytes.data()); }
    std::vector<uint8_t> bytes;
};

} // namespace

TEST(CommandMessage, FreshRecordHeader) {
    Record r;
    CommandMessage* m = r.msg();
    EXPECT_EQ(m->size, kCommandRecordSize);
    EXPECT_EQ(m->cursor, r.bytes.data() + kCommandHeaderSize);
    EXPECT_EQ(m->reserved1, 1u);
    EXPECT_EQ(m->reserved2, 0u);
    EXPECT_EQ(m->error, 0u);
    EXPECT_EQ(m->requestEvent | m->doneEvent | m->exitEvent, 0u);
    EXPECT_EQ(m->code, 42u);
}

TEST(CommandMessage, ArgumentsFillingTheRecordExactlyAreAccepted) {
    // Room for exactly one word and two dword-sized arguments. The pointer argument takes one of
    // the dword slots here.
    const std::size_t size = kCommandHeaderSize + kWordArgSize + 2 * kDwordArgSize;
    Record r(size);
    putWordArg(r.msg(), 7);
    putPointerArg(r.msg(), "a");
    putDwordArg(r.msg(), 0x1122334455667788u);
    EXPECT_EQ(r.msg()->error, 0u);
    EXPECT_TRUE(checkCommandOverflow(r.msg()));

    resetCommandCursor(r.msg());
    EXPECT_EQ(getWordArg(r.msg()), 7);
    (void)getDwordArg(r.msg());
    EXPECT_EQ(getDwordArg(r.msg()), 0x1122334455667788u);
    // Read twice after a reset: the same values (the stop command relies on this).
    resetCommandCursor(r.msg());
    EXPECT_EQ(getWordArg(r.msg()), 7);
}

TEST(CommandMessage, OneByteTooManyBreaksTheRecordForGood) {
    // After the dword only 1 byte is left, and the word argument below needs 2.
    Record r(kCommandHeaderSize + kDwordArgSize + 1);
    putDwordArg(r.msg(), 1);
    EXPECT_EQ(r.msg()->error, 0u);
    putWordArg(r.msg(), 2); // needs 2 bytes, 1 left
    EXPECT_EQ(r.msg()->error, 1u);
    uint8_t* cursor = r.msg()->cursor;
    // The last byte is still zero, so the failed put stopped before writing.
    EXPECT_EQ(r.bytes.back(), 0) << "nothing written past the room";
    putWordArg(r.msg(), 3);
    EXPECT_EQ(r.msg()->cursor, cursor) << "a dead record takes no more arguments";
    resetCommandCursor(r.msg());
    // Nothing is read from a record once error is set.
    EXPECT_EQ(getDwordArg(r.msg()), 0u) << "reads of a dead record yield 0";
}

/*
 * Checks how ice() dispatches commands and keeps lastError: unsupported codes, commands that need
 * an open link, copying the link name out, null out-pointers, and exceptions thrown inside a
 * handler. A test that needs a link first queues one configAnswer on fakeLog() and then connects
 * with the file that algorithm() writes. After that, commands reach the link held in
 * transportState().activeLink, which a test may also replace or edit directly.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/commands/Breakpoints.h"

#include <cstring>
#include <vector>

namespace tapdrv::testing {
namespace {

class IceCommandTest : public TransportTest {
protected:
    // Writes an algorithm file with the two template sections that connect reads and returns its
    // path, which connect takes as its second argument.
    std::string algorithm() {
        return writeFile("config/algo.ini", "[GET_DTLI_CONFIG]\nA=. # $\n"
                                            "[OCD_READ_BAUD_RELOAD_REG]\nA=. S:2 = 1:\x0F $\n");
    }
};

TEST_F(IceCommandTest, UnsupportedCodesThrowAndKeepTheCodeInTheDetail) {
    // Negative codes are included. Each code must return kErrUnsupportedCommand, store it as
    // lastError, and leave an error text that holds the code in decimal; for example, -1 gives
    // "Unsupported IceCommand (-1)".
    for (int32_t code : {15, 19, 100, 43, 250, 253, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ice(code), kErrUnsupportedCommand);
        EXPECT_EQ(transportState().lastError, kErrUnsupportedCommand);
        EXPECT_EQ(errorTextOf(kErrUnsupportedCommand),
                  "Unsupported IceCommand (" + std::to_string(code) + ")");
    }
}

TEST_F(IceCommandTest, SuccessLeavesLastErrorUnchanged) {
    EXPECT_EQ(ice(100), kErrUnsupportedCommand);
    int32_t first = 0;
    int32_t second = 0;
    // The two int32_t results are written through pointers passed as intptr_t arguments.
    EXPECT_EQ(ice(ICE_GET_BLOCK_SIZES, reinterpret_cast<intptr_t>(&first),
                  reinterpret_cast<intptr_t>(&second)),
              0u);
    // ice(18) succeeds with no arguments. Success must not clear the unsupported-command error
    // that the first call recorded.
    EXPECT_EQ(ice(18), 0u);
    EXPECT_EQ(transportState().lastError, kErrUnsupportedCommand);
}

TEST_F(IceCommandTest, ConnectResetsLastErrorEvenWhenItFails) {
    EXPECT_EQ(ice(100), kErrUnsupportedCommand);
    // A failing open result from the fake log becomes connect's result and replaces the earlier
    // lastError.
    fakeLog().openResult = 0x80080002u;
    EXPECT_EQ(connect(3, algorithm()), 0x80080002u);
    EXPECT_EQ(transportState().lastError, 0x80080002u);
    fakeLog().openResult = 0;
    // The second connect needs one queued config answer; its success sets lastError back to 0.
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    EXPECT_EQ(connect(3, algorithm()), 0u);
    EXPECT_EQ(transportState().lastError, 0u);
}

TEST_F(IceCommandTest, AbortAndLinkNameNeedALink) {
    char name[16] = "unchanged";
    // Nothing is connected, so both commands fail with kErrTransportException and the name buffer
    // must keep its old text.
    EXPECT_EQ(ice(ICE_ABORT), kErrTransportException);
    EXPECT_EQ(ice(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(name)), kErrTransportException);
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(IceCommandTest, AbortIgnoresWhatTheLinkAnswers) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    // No answer is queued for the abort, yet it returns 0; the test checks only that the link's
    // abort counter went up once.
    EXPECT_EQ(ice(ICE_ABORT), 0u);
    EXPECT_EQ(fakeLog().aborts, 1);
}

TEST_F(IceCommandTest, LinkNameIsCopiedOutAndEmptyWhenUnnamed) {
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    char name[16];
    // The 'x' fill shows that an empty name is still written out as a terminating zero.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(ice(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(name)), 0u);
    EXPECT_STREQ(name, "");
    transportState().activeLink->name = " 1.02.03";
    EXPECT_EQ(ice(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(name)), 0u);
    EXPECT_STREQ(name, " 1.02.03");
    // A name longer than the caller's buffer is cut to fit it, zero included.
    std::vector<char> buffer(kIceLinkNameSize + 16, 'x');
    // The name is kIceLinkNameSize + 10 characters long, so only kIceLinkNameSize - 1 of them
    // arrive, followed by the zero.
    transportState().activeLink->name = std::string(kIceLinkNameSize + 10, 'n');
    EXPECT_EQ(ice(ICE_GET_LINK_NAME, reinterpret_cast<intptr_t>(buffer.data())), 0u);
    EXPECT_EQ(std::string(buffer.data()), std::string(kIceLinkNameSize - 1, 'n'));
    // The byte at kIceLinkNameSize keeps its 'x', so the copy is bounded by kIceLinkNameSize and
    // not by the name's length.
    EXPECT_EQ(buffer[kIceLinkNameSize], 'x');
}

TEST_F(IceCommandTest, NullOutPointersFailInsteadOfCrashing) {
    int32_t size = 0;
    EXPECT_EQ(ice(ICE_GET_BLOCK_SIZES, 0, reinterpret_cast<intptr_t>(&size)),
              kErrTransportException);
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, 0), kErrTransportException);
    // Unlike the two commands above, ERROR_TEXT with a null buffer still returns 0.
    EXPECT_EQ(ice(ICE_ERROR_TEXT, 0x80070006, 0), 0u);
}

TEST_F(IceCommandTest, ExceptionInsideAHandlerBecomesTheTransportExceptionCode) {
    // A link that throws from transact: the handler's exception is not passed through.
    fakeLog().answers.push_back(configAnswer(0x01, 0x90));
    ASSERT_EQ(connect(3, algorithm()), 0u);
    // It replaces the connected link so that the baud-reload read throws 0x80080001 from transact.
    // ice must report kErrTransportException, not the thrown code.
    struct ThrowingLink : FakeLink {
        ThrowingLink() : FakeLink(3) {}
        uint32_t transact(const std::string&, std::string&, bool) override {
            throw KORVANE__::KErrorHandling(0x80080001u);
        }
    };
    transportState().activeLink.publish(std::make_unique<ThrowingLink>());
    double reload = -1;
    EXPECT_EQ(ice(ICE_READ_BAUD_RELOAD, reinterpret_cast<intptr_t>(&reload)),
              kErrTransportException);
    EXPECT_EQ(transportState().lastError, kErrTransportException);
}

TEST_F(IceCommandTest, LoggingSwitchAndErrorTextNeverThrow) {
    EXPECT_EQ(ice(ICE_SET_LOGGING, 0), 0u);
    char buffer[kIceErrorTextSize];
    // The code has no known meaning. Whatever text it maps to, the call must return 0 and stay
    // within a buffer of kIceErrorTextSize.
    EXPECT_EQ(ice(ICE_ERROR_TEXT, 0x12345678, reinterpret_cast<intptr_t>(buffer)), 0u);
}

} // namespace
} // namespace tapdrv::testing

/*
 * Tests how the driver state machine connects, disconnects and unloads the fake driver library,
 * using DriverFixture's target, host and machine. A successful connect is checked by the library
 * path under the fake bin folder, the single INIT_TARGET record and its argument text. A
 * parameterized suite breaks the connect in five ways and checks that the machine ends
 * disconnected, unloaded and back in ready, with at most one line for the listeners. Other tests
 * cover the records a disconnect sends, unloading when the machine is destroyed, and commands
 * issued with no library loaded.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "driverif/DriverLibrary.h"
#include "driverif/DriverMessage.h"

#include <gtest/gtest.h>

namespace {

// Reads the 16-bit argument at a byte offset past the header, using memcpy because the record
// bytes need not be aligned for uint16_t. An offset of 2 * i gives the i-th word when only words
// precede it.
uint16_t wordAt(const ReceivedRecord& r, std::size_t offset) {
    uint16_t v;
    std::memcpy(&v, r.bytes.data() + kCommandHeaderSize + offset, sizeof v);
    return v;
}

class DriverConnect : public DriverFixture {};

} // namespace

TEST_F(DriverConnect, NewMachineRestsInReadyWithConnectionStateOne) {
    FakeTarget fresh;
    fresh.setConnectionState(DriverTarget::Connected);
    // The target starts marked Connected, so the test shows that start() alone sets it
    // Disconnected without loading any library.
    DriverHsm m(&fresh);
    m.start();
    EXPECT_EQ(fresh.connectionState(), DriverTarget::Disconnected);
    EXPECT_EQ(m.state(), &DriverHsm::ready);
    EXPECT_FALSE(m.library()->isLoaded());
}

TEST_F(DriverConnect, LoadsTheLibraryFromBinAndSendsTheArgumentText) {
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    EXPECT_TRUE(machine->library()->isLoaded());
    EXPECT_TRUE(fakeDriverLoaded());
    EXPECT_EQ(machine->library()->module().path(), fakeBinFolder() + "libFakeDriver.so");

    const std::vector<ReceivedRecord> records = host.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, INIT_TARGET);
    // The INIT record is expected to be sent from the calling thread, not from the driver thread.
    EXPECT_FALSE(records[0].onDriverThread);
    // The first five word arguments of the INIT record must all be zero.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(wordAt(records[0], 2 * i), 0) << "word " << i;
    }
    std::string expected;
    // The expected text comes from the same library's buildInitArguments, so this checks that the
    // text sent equals the built text rather than a fixed string.
    ASSERT_TRUE(machine->library()->buildInitArguments(expected));
    EXPECT_EQ(host.initArguments, (std::vector<std::string>{expected}));
    EXPECT_TRUE(target.lines().empty());
}

TEST_F(DriverConnect, SecondConnectSendsTheConnectCommandAgain) {
    connect();
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_EQ(host.codes(), (std::vector<uint32_t>{INIT_TARGET}));
    EXPECT_TRUE(machine->library()->isLoaded());
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
}

struct ConnectFailure {
    const char* name;
    std::function<void(FakeTarget&, FakeDriverHost&)> arrange;
    std::string messagePrefix; // empty: no message from the program
    // True where the connect fails after INIT_TARGET has gone out, so host.codes() then holds one
    // record.
    bool sentInit;
};

void PrintTo(const ConnectFailure& c, std::ostream* os) {
    *os << c.name;
}

class DriverConnectFailures : public DriverFixture,
                              public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(DriverConnectFailures, LeaveStateOneNoLibraryAndReadyForTheNextTry) {
    const ConnectFailure& c = GetParam();
    // Each case breaks the settings or the host before the connect is sent.
    c.arrange(target, host);
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));

    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
    EXPECT_FALSE(machine->library()->isLoaded());
    EXPECT_FALSE(fakeDriverLoaded());
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
    EXPECT_EQ(host.codes().size(), c.sentInit ? 1u : 0u);
    const std::vector<std::string> lines = target.lines();
    if (c.messagePrefix.empty()) {
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        // Only the prefix is compared, because the rest of the line carries the loader's own text.
        EXPECT_EQ(lines[0].substr(0, c.messagePrefix.size()), c.messagePrefix) << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverConnectFailures,
    ::testing::Values(
        ConnectFailure{"EmptyDriverName",
                       [](FakeTarget& t, FakeDriverHost&) {
                           // Erases the element at index 1 of TargetInterface's values; the
                           // expected message treats this as a missing driver name.
                           t.root.child("TargetInterface")
                               .values.erase(t.root.child("TargetInterface").values.begin() + 1);
                       },
                       "Failed to read DriverName", false},
        ConnectFailure{
            "MissingLibrary",
            [](FakeTarget& t, FakeDriverHost&) {
                setValue(t.root.child("TargetInterface"), "driverName", "NoSuchDriver");
            },
            "Failed to load driver \"" FAKE_INSTALL_ROOT "/bin/libNoSuchDriver.so\" : ", false},
        ConnectFailure{"PathInDriverName",
                       [](FakeTarget& t, FakeDriverHost&) {
                           // A driver name that contains a path part must also fail to load, and
                           // the report starts by naming the path.
                           setValue(t.root.child("TargetInterface"), "driverName",
                                    "../bin/FakeDriver");
                       },
                       "Failed to load driver \"", false},
        ConnectFailure{"DriverAnswersStatusZero",
                       [](FakeTarget&, FakeDriverHost& h) { h.initStatus = 0; }, "", true},
        ConnectFailure{"DriverRefusesTheRecord",
                       [](FakeTarget&, FakeDriverHost& h) { h.failCodes.insert(INIT_TARGET); }, "",
                       true}),
    [](const ::testing::TestParamInfo<ConnectFailure>& info) { return info.param.name; });

TEST_F(DriverConnect, MissingLibraryNamesTheSystemText) {
    setValue(target.root.child("TargetInterface"), "driverName", "NoSuchDriver");
    sendCommand(*machine, CONNECT_SIG);
    ASSERT_EQ(target.lines().size(), 1u);
    // The line must contain the system loader's text for the missing file, not just the path.
    EXPECT_NE(target.lines()[0].find("libNoSuchDriver.so: cannot open shared object file"),
              std::string::npos)
        << target.lines()[0];
}

TEST_F(DriverConnect, DisconnectStopsTerminatesAndUnloads) {
    connect();
    ASSERT_TRUE(sendCommand(*machine, DISCONNECT_SIG));
    const std::vector<ReceivedRecord> records = host.records();
    // A disconnect sends STOP_TARGET and then TERMINATE_TARGET, in that order, and the stop's
    // first word is zero.
    ASSERT_EQ(host.codes(), (std::vector<uint32_t>{STOP_TARGET, TERMINATE_TARGET}));
    EXPECT_EQ(wordAt(records[0], 0), 0);
    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
    EXPECT_FALSE(machine->library()->isLoaded());
    EXPECT_FALSE(fakeDriverLoaded());

    // The machine connects again afterwards.
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
}

TEST_F(DriverConnect, DisconnectWithoutLibraryOnlySetsStateOne) {
    target.setConnectionState(DriverTarget::Connected);
    ASSERT_TRUE(sendCommand(*machine, DISCONNECT_SIG));
    EXPECT_TRUE(host.records().empty());
    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
}

TEST_F(DriverConnect, MachineEndUnloadsWithoutSendingAnything) {
    connect();
    // Destroying the machine unloads the library without sending a stop or a terminate record.
    machine.reset();
    EXPECT_TRUE(host.records().empty());
    EXPECT_FALSE(fakeDriverLoaded());
}

TEST_F(DriverConnect, CommandsWithoutLibrarySendNothingAndCopyNothing) {
    char buffer[64] = "untouched";
    // Without a library the read sends nothing, and the caller's buffer must keep its contents.
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#100", buffer, uint16_t(2)));
    EXPECT_STREQ(buffer, "untouched");
    uint16_t status = 7;
    ASSERT_TRUE(sendCommand(*machine, SET_BP_SIG, "C#10", uint16_t(1), uint16_t(0), &status));
    EXPECT_EQ(status, 0) << "a failed breakpoint reports status 0";
    EXPECT_TRUE(host.records().empty());
}

TEST_F(DriverConnect, StopWhileDisconnectedDoesNotClaimAConnection) {
    // A stop with no library loaded must leave the target marked Disconnected.
    ASSERT_TRUE(sendCommand(*machine, STOP_SIG));
    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
}

/*
 * Exercises the run-type commands of the driver state machine (resume, run to address, step into,
 * over and out) against a fake host. Each test connects through the fixture and dispatches a
 * signal. It then uses the BusyWatcher's entered and left events together with host.releaseRun()
 * to hold a run open and end it. Afterwards it checks the target's connection state, the machine's
 * current state and the records the host logged, including whether each arrived on the driver
 * thread. The parameterized DriverSteps suite repeats the same sequence for every step signal.
 */
#include "tests/driverif/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class DriverRunCommands : public DriverFixture {
protected:
    // Keeps the host's arrival order, so index 0 is the first record of that code; an empty result
    // means no record with that code was sent.
    std::vector<ReceivedRecord> recordsWithCode(uint32_t code) {
        std::vector<ReceivedRecord> found;
        for (const ReceivedRecord& r : host.records()) {
            if (r.code == code) {
                found.push_back(r);
            }
        }
        return found;
    }
    // The pointer aims into r.bytes, so it is valid only while the record it came from is alive.
    const CommandMessage* header(const ReceivedRecord& r) {
        return reinterpret_cast<const CommandMessage*>(r.bytes.data());
    }
    // A run counts as live only once both the busy watcher and the host's run hook have fired and
    // the target reports Running. An ASSERT failure here returns only from this helper, so the
    // calling test keeps going after it.
    void startResume() {
        ASSERT_TRUE(sendCommand(*machine, RESUME_SIG));
        ASSERT_TRUE(busy.entered.wait(kTestWaitMs));
        ASSERT_TRUE(host.runEntered.wait(kTestWaitMs));
        ASSERT_EQ(target.connectionState(), DriverTarget::Running);
        ASSERT_TRUE(machine->isIn(&DriverHsm::running));
    }

    BusyWatcher busy;
};

} // namespace

TEST_F(DriverRunCommands, ResumeRunsOnTheDriverThreadAndTheEndReturnsToReady) {
    connect();
    startResume();

    // While the target runs, memory commands and connect are ignored.
    char buffer[64] = "kept";
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#0", buffer, uint16_t(1)));
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_STREQ(buffer, "kept");

    // Letting the host's run call return ends the run; busy.left is how the test learns that the
    // driver thread has finished.
    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    EXPECT_EQ(machine->state(), &DriverHsm::ready);

    const std::vector<ReceivedRecord> runs = recordsWithCode(RESUME_TARGET);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].onDriverThread);
    EXPECT_TRUE(runs[0].hadEvents) << "the record carries the three hand-shake events";
    // Run records carry reserved1 as 0, whereas the synchronous commands in the signal table test
    // expect 1.
    EXPECT_EQ(header(runs[0])->reserved1, 0u);
    // The one status query comes from the caller's thread. Since only two records exist, the
    // ignored GET_CHAR and CONNECT sent nothing.
    const std::vector<ReceivedRecord> status = recordsWithCode(GET_EXE_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_FALSE(status[0].onDriverThread);
    EXPECT_EQ(host.records().size(), 2u) << ::testing::PrintToString(host.codes());
    // One run gives two busy changes: entering and leaving.
    EXPECT_EQ(busy.changes, 2);

    // The machine takes commands again.
    ASSERT_TRUE(sendCommand(*machine, GET_CHAR_SIG, "C#0", buffer, uint16_t(1)));
    // 51 is the code the signal table pairs with GET_CHAR_SIG, so this proves the read reached the
    // host after the run.
    EXPECT_EQ(recordsWithCode(51).size(), 1u);
}

TEST_F(DriverRunCommands, ResumeThatDoesNotReportRunKeepsStateTwo) {
    connect();
    // With the host reporting "STOP", the busy watcher still enters but the target stays
    // Connected. The run must still be released before it can end.
    host.exeStatus = "STOP";
    ASSERT_TRUE(sendCommand(*machine, RESUME_SIG));
    ASSERT_TRUE(busy.entered.wait(kTestWaitMs));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
}

TEST_F(DriverRunCommands, StopWhileRunningIsSentTwiceAndEndsTheRun) {
    connect();
    startResume();
    // One STOP while running produces two STOP_TARGET records, and the target is back to Connected
    // before the run thread has left.
    ASSERT_TRUE(sendCommand(*machine, STOP_SIG, uint16_t(0)));
    EXPECT_EQ(recordsWithCode(STOP_TARGET).size(), 2u);
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
}

TEST_F(DriverRunCommands, DisconnectWhileRunningJoinsTheThreadsBeforeUnloading) {
    connect();
    startResume();
    ASSERT_TRUE(sendCommand(*machine, DISCONNECT_SIG));

    // The last three codes show both stops before the terminate, so the run thread was stopped and
    // joined before the driver was unloaded.
    std::vector<uint32_t> codes = host.codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(codes.end() - 3, codes.end()),
              (std::vector<uint32_t>{STOP_TARGET, STOP_TARGET, TERMINATE_TARGET}));
    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
    EXPECT_FALSE(fakeDriverLoaded());
    // A zero wait only succeeds if left was already signalled, meaning the thread ended during the
    // disconnect.
    EXPECT_TRUE(busy.left.wait(0)) << "the monitor thread has ended";
    EXPECT_EQ(machine->state(), &DriverHsm::ready);

    // The fake host is cleared so the second connect starts from a fresh host.
    host.reset();
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
}

TEST_F(DriverRunCommands, RunTheDriverRefusesEndsWithoutLeavingTheMonitorWaiting) {
    connect();
    // The host refuses the run. The monitor must still leave busy and the machine return to ready,
    // with an error line and no RESUME_TARGET record.
    host.refuseRun = 1;
    ASSERT_TRUE(sendCommand(*machine, RESUME_SIG));
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    EXPECT_TRUE(recordsWithCode(RESUME_TARGET).empty());
    const std::vector<std::string> lines = target.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] Processor is already executing"),
              lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(DriverRunCommands, RunWithoutLibraryStartsNothingAndLeavesRunningAtOnce) {
    // Without a connect, resume sends nothing and never touches the busy watcher; a later connect
    // still works.
    ASSERT_TRUE(sendCommand(*machine, RESUME_SIG));
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
    EXPECT_EQ(target.connectionState(), DriverTarget::Disconnected);
    EXPECT_TRUE(host.records().empty());
    EXPECT_EQ(busy.changes, 0);
    ASSERT_TRUE(sendCommand(*machine, CONNECT_SIG));
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
}

TEST_F(DriverRunCommands, RunToANullAddressWarnsAndSendsNothing) {
    connect();
    // A null address is caught before any record is built; the only effect is the warning line.
    ASSERT_TRUE(sendCommand(*machine, RESUME_AT_SIG, static_cast<const char*>(nullptr)));
    EXPECT_EQ(target.lines(), (std::vector<std::string>{
                                  "Warning:: Current line not valid - Run To Cursor aborted."}));
    EXPECT_TRUE(host.records().empty());
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
}

TEST_F(DriverRunCommands, StatusQueryLeavesRunningAndTheNextRunWaitsForTheFirst) {
    connect();
    startResume();
    char status[32] = "";
    // A status query during a run answers "RUN" and moves the machine out of running, yet the run
    // itself stays active until released.
    ASSERT_TRUE(sendCommand(*machine, GET_EXE_STATUS_SIG, status));
    EXPECT_STREQ(status, "RUN");
    EXPECT_FALSE(machine->isIn(&DriverHsm::running));

    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    // The second resume is sent only after the first run has left, and each run yields its own
    // RESUME_TARGET record.
    ASSERT_TRUE(sendCommand(*machine, RESUME_SIG));
    ASSERT_TRUE(busy.entered.wait(kTestWaitMs));
    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    EXPECT_EQ(recordsWithCode(RESUME_TARGET).size(), 2u);
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
}

TEST_F(DriverRunCommands, MachineEndDuringARunStopsItAndJoinsItsThreads) {
    connect();
    startResume();
    // Destroying the machine mid-run sends one stop, joins the threads before returning, and
    // unloads the driver.
    machine.reset();
    EXPECT_EQ(recordsWithCode(STOP_TARGET).size(), 1u);
    EXPECT_TRUE(busy.left.wait(0));
    EXPECT_FALSE(fakeDriverLoaded());
}

namespace {

// One step signal, the caller arguments to dispatch, and what the host should decode from the run
// record.
struct StepCase {
    const char* name;
    uint16_t signal;
    uint32_t code;
    std::vector<uintptr_t> arguments;
    std::vector<uintptr_t> dwords; // expected `d` arguments in order
    int word;                      // expected trailing `w`, -1 for none
    // Expected value of the record header's reserved2 field.
    uint32_t reserved2;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverSteps : public DriverRunCommands, public ::testing::WithParamInterface<StepCase> {};

} // namespace

TEST_P(DriverSteps, RunOnTheDriverThreadWithTheirArguments) {
    const StepCase& c = GetParam();
    connect();
    std::vector<uintptr_t> received;
    int word = -1;
    // Runs for each record the host gets. For the step's code it reads as many dwords as expected,
    // then one word when c.word is not -1.
    host.onCommand = [&](CommandMessage* m) {
        if (m->code != c.code) {
            return;
        }
        for (std::size_t i = 0; i < c.dwords.size(); ++i) {
            received.push_back(getDwordArg(m));
        }
        if (c.word >= 0) {
            word = getWordArg(m);
        }
    };
    // For StepInto, the arguments 1, 2, 3 come back as dwords 1 and 2, a word of 1 and a reserved2
    // of 3. With 4, 5, 0 the word and reserved2 are both 0. StepOver and StepOut pass their
    // arguments through as dwords with no word.
    DriverArguments list(c.arguments.data(), c.arguments.size());
    ASSERT_TRUE(machine->dispatchSignal(c.signal, &list));
    ASSERT_TRUE(busy.entered.wait(kTestWaitMs));
    EXPECT_EQ(target.connectionState(), DriverTarget::Running);
    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));

    const std::vector<ReceivedRecord> runs = recordsWithCode(c.code);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].onDriverThread);
    EXPECT_EQ(header(runs[0])->reserved2, c.reserved2);
    EXPECT_EQ(received, c.dwords);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(target.connectionState(), DriverTarget::Connected);
    EXPECT_EQ(machine->state(), &DriverHsm::ready);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSteps,
    ::testing::Values(StepCase{"StepInto", STEPINTO_SIG, 13, {1, 2, 3}, {1, 2}, 1, 3},
                      StepCase{"StepIntoPlain", STEPINTO_SIG, 13, {4, 5, 0}, {4, 5}, 0, 0},
                      StepCase{"StepOver", STEPOVER_SIG, 12, {6, 7}, {6, 7}, -1, 0},
                      StepCase{"StepOut", STEPOUT_SIG, 98, {8}, {8}, -1, 0}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST_F(DriverRunCommands, RunToAddressSendsACopyThatLivesUntilTheCommandEnds) {
    connect();
    std::string seen;
    host.onCommand = [&](CommandMessage* m) {
        if (m->code == RESUME_AT_TARGET) {
            seen = getPointerArg<const char>(m);
        }
    };
    {
        std::string address = "C#1234";
        ASSERT_TRUE(sendCommand(*machine, RESUME_AT_SIG, address.c_str()));
        // The caller's string is overwritten, then destroyed, before the run starts. The host
        // still reads "C#1234", so the record holds its own copy that lasts until the command
        // ends.
        address.assign(address.size(), 'Z');
    }
    ASSERT_TRUE(busy.entered.wait(kTestWaitMs));
    EXPECT_EQ(target.connectionState(), DriverTarget::Running);
    host.releaseRun();
    ASSERT_TRUE(busy.left.wait(kTestWaitMs));
    EXPECT_EQ(seen, "C#1234");
}

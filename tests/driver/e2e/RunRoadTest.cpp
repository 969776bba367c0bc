// Run control, stepping and trace through the real libkJ4EID.so and the real TCP/IP
// transport to the simulated cable and chip, with the run commands on a command thread as
// the program starts them.

#include "core/shared/CommandMessage.h"
#include "platform/Event.h"
#include "sim/SimChip.h"
#include "sim/TcpFrontEnd.h"
#include "tests/driver/e2e/SimDriverTest.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vexa::platform::Event;
using Bytes = std::vector<uint8_t>;

// Twenty seconds, shared by eventually() and by CommandThread's waits for the done event.
constexpr uint32_t kLongWaitMs = 20000;

// Waits (without sleeping) until `condition` holds; false after twenty seconds.
template <class F> bool eventually(F condition) {
    // This is a busy wait with yield rather than a sleep, so the condition is seen as soon as the
    // simulated chip changes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// One run command on a command thread, with the program's side of the hand-shake.
class CommandThread {
public:
    // The record carries the addresses of this object's own events, so the object must outlive the
    // thread. The destructor makes sure of that by joining through finish().
    CommandThread(ThreadEntry entry, Record m) : m_record(std::move(m)) {
        m_record->requestEvent = reinterpret_cast<uintptr_t>(&m_request);
        m_record->doneEvent = reinterpret_cast<uintptr_t>(&m_done);
        m_record->exitEvent = reinterpret_cast<uintptr_t>(&m_exit);
        // The thread starts before the request is signalled, so the entry is already running when
        // the first request arrives.
        m_thread = std::thread([this, entry] { m_result = entry(m_record.get()); });
        m_request.set();
    }
    ~CommandThread() { finish(); }

    // Once the done event has been seen, the flag keeps the answer, so later calls never wait on
    // the event again.
    bool isDone() { return m_doneSeen || (m_doneSeen = m_done.wait(0)); }
    bool waitDone() { return m_doneSeen || (m_doneSeen = m_done.wait(kLongWaitMs)); }

    // Waits for the command to report done, sets exit and then request to wake the thread, and
    // joins. The second call and the destructor return at once because the thread is no longer
    // joinable.
    void finish() {
        if (!m_thread.joinable()) {
            return;
        }
        waitDone();
        m_exit.set();
        m_request.set();
        m_thread.join();
    }

private:
    Event m_request;
    Event m_done;
    Event m_exit;
    Record m_record;
    std::thread m_thread;
    bool m_doneSeen = false;
    int m_result = 99;
};

class RunRoadTest : public sim_driver::SimDriverTest {
protected:
    void SetUp() override {
        SimDriverTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The command thread's entry comes from the loaded library, in the same way as DoCommand.
        m_threadEntry = driver.entry<ThreadEntry>("DriverThreadEntry");
        ASSERT_NE(m_threadEntry, nullptr);
        // The program starts at 0100, also after a reset.
        chip.setProgramMemory(0x0002, {0x01, 0x00});
        chip.setPc(0x0100);
    }

    // The command starts running as soon as the CommandThread is constructed.
    std::unique_ptr<CommandThread> start(uint32_t code, std::initializer_list<Arg> args) {
        return std::make_unique<CommandThread>(m_threadEntry, record(code, args));
    }

    // A run command from start to end.
    void runToEnd(uint32_t code, std::initializer_list<Arg> args) {
        std::unique_ptr<CommandThread> command = start(code, args);
        EXPECT_TRUE(command->waitDone()) << code;
        command->finish();
    }

    // Code 150 writes the execution state into the buffer, for example "RUN" or "STOP".
    std::string exeStatus() {
        char text[8] = "";
        run(150, {d(text)});
        return text;
    }

    ThreadEntry m_threadEntry = nullptr;
};

TEST_F(RunRoadTest, ARunStopsAtABreakpointWhichIsThenSteppedOver) {
    chip.setProgramMemory(0x0100, Bytes(16, 0x11));
    ASSERT_EQ(connect(), 1) << joinedErrors();
    ASSERT_EQ(chip.pc(), 0x0100);

    uint16_t status = 0;
    // Code 19 sets the breakpoint at 0108, and status 1 reports success. The run with code 14 then
    // stops there.
    run(19, {d("C#0108"), w(1), w(0), d(&status)});
    ASSERT_EQ(status, 1) << joinedErrors();
    runToEnd(14, {});
    EXPECT_EQ(chip.pc(), 0x0108);
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(exeStatus(), "STOP");

    // The installation has no disassembler: step over says so once in the session and then
    // steps the plain instruction.
    runToEnd(12, {d(reinterpret_cast<void*>(0x0108)), d(reinterpret_cast<void*>(0x0108))});
    // 0x11 is a one-byte instruction here, so each step moves the PC by exactly one.
    EXPECT_EQ(chip.pc(), 0x0109);
    EXPECT_EQ(exeStatus(), "STOP");
    runToEnd(12, {d(reinterpret_cast<void*>(0x0109)), d(reinterpret_cast<void*>(0x0109))});
    EXPECT_EQ(chip.pc(), 0x010A);
    // Two steps give a single error, which shows the missing disassembler is reported only once
    // per session.
    ASSERT_EQ(upward_log::errors().size(), 1u) << joinedErrors();
    EXPECT_EQ(upward_log::errors().front().rfind("Driver \"kJ4disasm\" DLL load error: ", 0), 0u)
        << joinedErrors();
}

TEST_F(RunRoadTest, StepIntoFollowsACallAndAJump) {
    // 0100: call 0200; 0200: jump 0300.
    chip.setProgramMemory(0x0100, {0xD6, 0x02, 0x00});
    chip.setProgramMemory(0x0200, {0x8D, 0x03, 0x00});
    chip.setCpuRegisters({0, 0, 0x0100});
    ASSERT_EQ(connect(), 1) << joinedErrors();
    // The registers are set again after connecting, so the step starts from 0100 with these values
    // whatever the connection left in them.
    chip.setCpuRegisters({0, 0, 0x0100});

    runToEnd(13, {d(reinterpret_cast<void*>(0x0100)), d(reinterpret_cast<void*>(0x0100))});
    EXPECT_EQ(chip.pc(), 0x0200);
    // The call at 0100 is three bytes long, so the return address is 0103. It sits high byte first
    // in the two bytes below the stack at 0100, that is at 00FE and 00FF.
    EXPECT_EQ(chip.registers(0x0FE, 2), (Bytes{0x01, 0x03})) << "return address pushed";
    runToEnd(13, {d(reinterpret_cast<void*>(0x0200)), d(reinterpret_cast<void*>(0x0200))});
    EXPECT_EQ(chip.pc(), 0x0300);
    EXPECT_EQ(joinedErrors(), "");
}

TEST_F(RunRoadTest, ARunWithoutABreakEndsWhenStopped) {
    // An endless loop at 0100.
    chip.setProgramMemory(0x0100, {0x11, 0x11, 0x8D, 0x01, 0x00});
    ASSERT_EQ(connect(), 1) << joinedErrors();
    std::unique_ptr<CommandThread> command = start(14, {});
    // The test waits until the chip runs before checking that the command is not done, so the
    // check cannot pass merely because the run has not started yet.
    ASSERT_TRUE(eventually([&] { return chip.isRunning(); }));
    EXPECT_FALSE(command->isDone());
    EXPECT_EQ(exeStatus(), "RUN");

    // Code 148 stops the run, and that ends the command still waiting in its thread.
    run(148, {w(1)});
    EXPECT_TRUE(command->waitDone());
    command->finish();
    EXPECT_FALSE(chip.isRunning());
    // The stop may land on any of the loop's instructions at 0100, 0101 or 0102.
    EXPECT_LE(chip.pc(), 0x0102);
    EXPECT_EQ(exeStatus(), "STOP");
    EXPECT_EQ(joinedErrors(), "");
}

TEST_F(RunRoadTest, AFlashWriteDuringARunLeavesTheRunGoingOn) {
    chip.setProgramMemory(0x0100, {0x11, 0x11, 0x8D, 0x01, 0x00});
    ASSERT_EQ(connect(), 1) << joinedErrors();
    std::unique_ptr<CommandThread> command = start(14, {});
    ASSERT_TRUE(eventually([&] { return chip.isRunning(); }));

    const uint8_t data[] = {0x12, 0x34};
    uint16_t status = 0xBEEF;
    // Code 300 writes two bytes to flash at 0800 while the target runs, and status 0 reports
    // success.
    run(300, {d("C#0800"), d(data), w(2), d(&status)});
    EXPECT_EQ(status, 0) << joinedErrors();
    EXPECT_EQ(chip.programMemory(0x0800, 2), (Bytes{0x12, 0x34}));
    EXPECT_TRUE(chip.isRunning()) << "the target runs again after the write";
    EXPECT_FALSE(command->isDone()) << "the run command still waits for the target";
    EXPECT_EQ(exeStatus(), "RUN");

    run(148, {w(1)});
    EXPECT_TRUE(command->waitDone());
    EXPECT_FALSE(chip.isRunning());
    EXPECT_EQ(joinedErrors(), "");
}

TEST_F(RunRoadTest, TheTraceBufferReadsBackTheFramesTheChipRecorded) {
    chip.setProgramMemory(0x0100, {0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(connect(), 1) << joinedErrors();
    // These two commands come before the steps. Code 201 below then reports tracing on, with the
    // pointer at three frames.
    run(208, {});
    run(206, {});
    for (uint32_t pc = 0x0100; pc < 0x0103; ++pc) {
        // Each step executes one one-byte instruction, taking the PC from 0100 to 0103 and
        // recording three frames.
        runToEnd(13, {d(reinterpret_cast<void*>(pc)), d(reinterpret_cast<void*>(pc))});
    }
    ASSERT_EQ(chip.pc(), 0x0103);

    uint8_t on = 0xEE;
    uint8_t traceStatus = 0xEE;
    uint16_t pointer = 0;
    run(201, {d(&on), d(&traceStatus), d(&pointer)});
    EXPECT_EQ(on, 1);
    EXPECT_EQ(traceStatus, 0);
    EXPECT_EQ(pointer, 3);

    for (uint16_t frameSize : {8, 5}) {
        // The buffer is two bytes longer than three frames and filled with 0xEE. For size 5 that
        // is 17 bytes, and the last two must still read 0xEE afterwards, showing that nothing was
        // written past the frames requested.
        std::vector<uint8_t> frames(3 * frameSize + 2, 0xEE);
        uint16_t count = 0;
        uint16_t status = 0;
        run(205, {d(frames.data()), d(&count), w(frameSize), w(3), w(0), d(&status)});
        EXPECT_EQ(status, 1) << frameSize;
        EXPECT_EQ(count, 3) << frameSize;
        Bytes expected;
        for (uint16_t i = 0; i < 3; ++i) {
            const Bytes frame = chip.traceFrame(i);
            // Each expected frame is the chip's recorded frame cut to the requested size.
            expected.insert(expected.end(), frame.begin(), frame.begin() + frameSize);
        }
        expected.insert(expected.end(), 2, 0xEE);
        EXPECT_EQ(frames, expected) << frameSize;
        // Both the 8-byte and the 5-byte frames keep the first three bytes, so these checks hold
        // for either size.
        EXPECT_EQ(frames[0], 0x01);
        EXPECT_EQ(frames[1], 0x00);
        EXPECT_EQ(frames[2], 0x11);
    }
    EXPECT_EQ(joinedErrors(), "");
}

TEST_F(RunRoadTest, AnUnwritableLogFolderLeavesTheConnectionWorking) {
    // A file where the logs folder should be: no log can be opened.
    std::ofstream(driver.root().root() / "logs") << "not a folder";
    ASSERT_EQ(connect("DRIVERLOG=1"), 1) << joinedErrors();
    EXPECT_EQ(joinedErrors(), "");
    char text[16] = "";
    // Code 51 reads two bytes at 0002 as text, giving back the 01 00 written in SetUp.
    run(51, {d("C#0002"), d(text), w(2)});
    EXPECT_STREQ(text, "01 00");
}

} // namespace

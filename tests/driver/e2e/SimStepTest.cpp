// Stepping that rests on the analysis of instructions (step over a call, the masked step of
// a branch) through the real TCP/IP transport to the simulated cable and chip. The driver's
// core is linked into the test, which stands in for the disassembler with the analysis of
// the simulated CPU's few instructions.

#include "driver/commands/ProcessorSuspend.h"
#include "driver/commands/StepAnalysis.h"
#include "driver/entry/DriverCommands.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetEvents.h"
#include "driver/session/TargetSession.h"
#include "sim/SimChip.h"
#include "sim/TcpFrontEnd.h"
#include "tests/driver/support/InstallRoot.h"
#include "tests/driver/support/ScriptedDialogs.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The transport reports cable events to the driver's callback, which this program provides.
extern "C" __attribute__((visibility("default"))) void EIDEventCallback(int32_t event) {
    // The test links the driver core itself, so this executable exports the callback that the
    // transport library calls and forwards each event to the core.
    eid_event_callback(event);
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCall = 0xD6;
constexpr uint8_t kJump = 0x8D;
constexpr uint8_t kReturn = 0xAF;

std::string stagedConfig(const std::string& name) {
    std::ifstream in(std::string(std::getenv("VEXA_STAGE_DIR")) + "/config/" + name,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The analysis lambdas capture nothing and reach the chip through this pointer. The fixture
// constructor sets it before the analysis is installed, and the destructor clears it.
vexasim::SimChip* g_chip = nullptr;

// The address is cut to 16 bits to match the chip's program-memory interface, and only one byte is
// read.
uint8_t opcodeAt(uint32_t address) {
    return g_chip->programMemory(static_cast<uint16_t>(address), 1)[0];
}

// Call and jump take three bytes, everything else one.
uint32_t lengthAt(uint32_t address) {
    const uint8_t opcode = opcodeAt(address);
    return opcode == kCall || opcode == kJump ? 3 : 1;
}

// The analysis marks call, jump and return as instructions that change the flow (1) and all others
// as 0. The next address is the address plus the length, so a call at 0100 gives 0103.
StepAnalysis simulatedCpu() {
    StepAnalysis a;
    a.analyseInstruction = [](uint32_t address) {
        const uint8_t opcode = opcodeAt(address);
        return opcode == kCall || opcode == kJump || opcode == kReturn ? 1 : 0;
    };
    a.nextInstructionAddress = [](uint32_t address, uint32_t* next) {
        *next = address + lengthAt(address);
        return 1;
    };
    a.isCallInstruction = [](uint32_t address, uint32_t* target, uint32_t* length) {
        if (opcodeAt(address) != kCall) {
            return false;
        }
        const Bytes bytes = g_chip->programMemory(static_cast<uint16_t>(address + 1), 2);
        *target = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
        *length = 3;
        return true;
    };
    return a;
}

class SimStepTest : public ::testing::Test {
protected:
    // The configuration files are staged and the commands installed before any command runs.
    // g_chip is set before set_step_analysis, so the analysis never reads a null chip.
    SimStepTest()
        : m_root("[TapDrv]\nTapDrvSocket=TapdrvSock\n" + stagedConfig("driver.ini"),
                 {TAPDRV_SOCK_PATH}) {
        for (const char* file : {"kj4dtl.ini", "J4M16.ini", "target.ini", "iceboxes.ini"}) {
            std::ofstream(m_root.config() / file, std::ios::binary) << stagedConfig(file);
        }
        set_driver_module_path_for_testing((m_root.bin() / "libkJ4EID.so").string());
        install_driver_commands();
        g_chip = &chip;
        set_step_analysis(simulatedCpu());
    }

    // The session is terminated while the analysis is still installed. The step analysis, the
    // run-and-wait routine and the module path are then cleared, so the next test starts without
    // them.
    ~SimStepTest() override {
        run(TERMINATE_TARGET, {});
        clear_step_analysis();
        set_run_and_wait_routine(nullptr);
        g_chip = nullptr;
        set_driver_module_path_for_testing("");
    }

    void SetUp() override {
        ASSERT_TRUE(tcp.start());
        // The two bytes at 0002 are the same ones RunRoadTest describes as making the program
        // start at 0100, also after a reset.
        chip.setProgramMemory(0x0002, {0x01, 0x00});
        chip.setPc(0x0100);
        upward_log::clear();
    }

    // Word arguments go in as 16 bits and all others as pointer-sized values, in the order given.
    struct Arg {
        bool word;
        uintptr_t value;
    };
    static Arg w(uint16_t v) { return {true, v}; }
    static Arg d(const void* p) { return {false, reinterpret_cast<uintptr_t>(p)}; }
    static Arg d(uintptr_t v) { return {false, v}; }

    // The message is built in a buffer of kCommandRecordSize bytes and handed straight to the
    // core's do_command, with no library loaded.
    void run(uint32_t code, std::initializer_list<Arg> args) {
        std::vector<uint8_t> storage(kCommandRecordSize);
        auto* m = reinterpret_cast<CommandMessage*>(storage.data());
        initCommandMessage(m, kCommandRecordSize, code);
        for (const Arg& a : args) {
            if (a.word) {
                putWordArg(m, static_cast<uint16_t>(a.value));
            } else {
                putDwordArg(m, a.value);
            }
        }
        do_command(m);
    }

    uint16_t connect() {
        std::string arguments = "CPU=J4M16 ICE=Ruzivurozu BSC=KJ4DTL.INI COMMTYPE=TCPIP "
                                "IPADDRESS=127.0.0.1 TCPPORT=" +
                                std::to_string(tcp.port()) +
                                " DEBUG=1 FREQUENCY=5529600 TARGETBAUD=57600 ";
        std::vector<char> text(arguments.begin(), arguments.end());
        text.push_back('\0');
        // 0xBEEF shows when INIT_TARGET never wrote a status, and 1 means connected.
        uint16_t status = 0xBEEF;
        run(INIT_TARGET, {w(0), w(0), w(0), w(0), w(0), d(&status), d(text.data())});
        return status;
    }

    static std::string joinedErrors() {
        std::string all;
        for (const std::string& e : upward_log::errors()) {
            all += e + "|";
        }
        return all;
    }

    ScriptedDialogs m_dialogs;
    InstallRoot m_root;
    vexasim::SimChip chip{vexasim::ChipModel::j4m16()};
    vexasim::TcpFrontEnd tcp{chip};
};

TEST_F(SimStepTest, StepOverRunsTheCalledRoutineAndStopsAfterTheCall) {
    // 0100: call 0200, then 0103; 0200: two instructions and the return.
    chip.setProgramMemory(0x0100, {kCall, 0x02, 0x00, 0x11});
    chip.setProgramMemory(0x0200, {0x11, 0x22, kReturn});
    ASSERT_EQ(connect(), 1) << joinedErrors();
    chip.setCpuRegisters({0, 0, 0x0100});

    // Code 12 steps over the call at 0100. The analysis reports a call of three bytes to 0200, so
    // the step ends at 0103 after the routine's return.
    run(12, {d(uintptr_t{0x0100}), d(uintptr_t{0x0100})});
    EXPECT_EQ(chip.pc(), 0x0103);
    // The call pushed two bytes and the return popped them, which brings the stack back to 0100.
    EXPECT_EQ(chip.cpuRegisters().sp, 0x0100) << "the routine returned";
    EXPECT_EQ(chip.programMemory(0x0103, 1), Bytes{0x11}) << "no breakpoint left behind";
    EXPECT_EQ(get_exe_state(), STOP);
    EXPECT_EQ(joinedErrors(), "");
}

TEST_F(SimStepTest, AMaskedStepOfABranchKeepsTheCodeAndTheGuardedRegisters) {
    // 0120: jump 0300, with an instruction in front of it.
    chip.setProgramMemory(0x011F, {0x11, kJump, 0x03, 0x00});
    chip.setPc(0x0120);
    ASSERT_EQ(connect(), 1) << joinedErrors();
    // A revision of the on-chip debugger that needs the guarded registers masked.
    target_session().ocdRevision = 0x100;
    // These four registers hold set values, and each must still hold them after the step.
    chip.setRegisters(0xFB0, {0x01});
    chip.setRegisters(0xFB8, {0x80});
    chip.setRegisters(0xFBE, {0x7F});
    chip.setRegisters(0xFCF, {0x80});

    run(13, {d(uintptr_t{0x0120}), d(uintptr_t{0x0120})});
    EXPECT_EQ(chip.pc(), 0x0300);
    // The code around the branch is unchanged, so the masked step left none of its own bytes in
    // program memory.
    EXPECT_EQ(chip.programMemory(0x011F, 4), (Bytes{0x11, kJump, 0x03, 0x00}));
    EXPECT_EQ(chip.registers(0xFB0, 1), Bytes{0x01});
    EXPECT_EQ(chip.registers(0xFB8, 1), Bytes{0x80});
    EXPECT_EQ(chip.registers(0xFBE, 1), Bytes{0x7F});
    EXPECT_EQ(chip.registers(0xFCF, 1), Bytes{0x80});
    EXPECT_EQ(get_exe_state(), STOP);
    EXPECT_EQ(joinedErrors(), "");
}

} // namespace

// The driver commands the flash engine uses, through TargetComm, the real driver and
// transport libraries and the simulated cable and chip, for each cable.

#include "core/PromptRouter.h"
#include "driverif/DriverSignal.h"
#include "driverif/TargetComm.h"
#include "sim/ComPorts.h"
#include "tests/engine/e2e/FlashChainFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa::e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using vexasim::SimChip;

class FlashChainTest : public FlashChain {
protected:
    using FlashChain::FlashChain;

    // Sends SET_CHAR_SIG with the register address and a one-byte hex value. The command's result
    // is not checked here, so each test checks the effect on the simulated chip instead.
    void writeRegister(const char* address, const char* value) {
        target->command(SET_CHAR_SIG, address, value, uint16_t{1});
    }

    // The two writes must go in this order: RegisterWriteReachesTheFlashControllerOnly shows that
    // "5A" moves the controller to kFlashFirstKey and "A5" then moves it to kFlashUnlocked.
    void unlockController() {
        writeRegister("I#FF8", "5A");
        writeRegister("I#FF8", "A5");
    }

    // GET_CHAR_SIG into a buffer with room for the count's answer and a guard byte.
    std::string readChars(const char* address, uint16_t count) {
        // An answer of count bytes takes 3*count-1 characters plus its terminator, which leaves
        // one spare byte. The 0x7F fill means unwritten bytes are not NUL. The forced final NUL
        // keeps the string below in bounds even if the driver writes nothing. In that case the
        // result is 3*count fill characters, and the size check in the test fails.
        std::vector<char> text(3u * count + 1, '\x7F');
        text.back() = '\0';
        target->command(GET_CHAR_SIG, address, text.data(), count);
        // Only the text up to the first NUL is kept. For count 1 the buffer holds 4 bytes, and a
        // good answer such as "5A" stops at index 2.
        return std::string(text.data());
    }
};

// Builds the expected answer form: uppercase two-digit pairs separated by single spaces, with no
// trailing space. {0x7F, 0xC3} gives "7F C3", and an empty input gives "".
std::string hexPairs(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        // The high nibble comes first, so 0xC3 gives 'C' and then '3'.
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

TEST_P(FlashChainTest, ConnectsDisconnectsAndConnectsAgain) {
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    // connect() belongs to the rig. On failure, lines.joined() shows what the chain logged.
    ASSERT_TRUE(connect()) << lines.joined();
    target->command(DISCONNECT_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    // The driver and transport were unloaded; a second session loads them again.
    ASSERT_TRUE(connect()) << lines.joined();
}

TEST_P(FlashChainTest, ConnectFailsWhenTheCableIsGone) {
    // The TCP end is dropped for every cable. Serial cables also lose their pseudo-terminal below.
    rig().tcp.reset();
    if (rig().pty) {
        // A freed pseudo-terminal number soon serves someone else: the COM port names a
        // device that cannot exist instead.
        rig().pty.reset();
        // Repoints the kComPort entry in the rig's config/driver.ini at a path under the root that
        // is never created.
        ASSERT_TRUE(vexasim::writeComPortEntry((root() / "config" / "driver.ini").string(),
                                               kComPort, (root() / "no-such-tty").string()));
    }
    EXPECT_FALSE(connect());
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    // A failed connect must still log at least one line, so the failure carries a reason.
    EXPECT_FALSE(lines.lines().empty());
}

TEST_P(FlashChainTest, BlockSizesAreTheCablesOwn) {
    ASSERT_TRUE(connect()) << lines.joined();
    uint32_t first = 0;
    uint32_t second = 0;
    // 0xBEEF is a sentinel: if the command never writes the status, the check below fails. Both
    // sizes start at 0 so that untouched sizes fail the EXPECT_GT checks.
    uint16_t status = 0xBEEF;
    target->command(GET_BLOCK_SIZES_SIG, &first, &second, &status);
    EXPECT_EQ(status, 0u) << lines.joined();
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, 0u);
    // The expected pair comes from the rig for the cable under test, so each cable is held to its
    // own sizes.
    const auto [expectedFirst, expectedSecond] = rig().expectedBlockSizes();
    EXPECT_EQ(first, static_cast<uint32_t>(expectedFirst));
    EXPECT_EQ(second, static_cast<uint32_t>(expectedSecond));
}

TEST_P(FlashChainTest, RegisterWriteReachesTheFlashControllerOnly) {
    ASSERT_TRUE(connect()) << lines.joined();
    ASSERT_EQ(chip.flashStatus(), SimChip::kFlashLocked);
    writeRegister("I#FF8", "5A");
    EXPECT_EQ(chip.flashStatus(), SimChip::kFlashFirstKey) << lines.joined();
    // The write changed the controller state, but program memory at the same address 0xFF8 still
    // reads erased (0xFF). The write did not land in the array.
    EXPECT_EQ(chip.programMemory(0xFF8, 1), Bytes{0xFF});
    writeRegister("I#FF8", "A5");
    EXPECT_EQ(chip.flashStatus(), SimChip::kFlashUnlocked) << lines.joined();
}

TEST_P(FlashChainTest, ReadsProgramMemoryAsHexPairs) {
    // The seed includes the edge values 00, FF, 7F and 80, so conversions of the nibbles and the
    // sign bit show up.
    const Bytes seeded = {0x00, 0x5A, 0xA5, 0xFF, 0x12, 0x34, 0x56, 0x78,
                          0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x80, 0x7F, 0xC3};
    chip.setProgramMemory(0x100, seeded);
    ASSERT_TRUE(connect()) << lines.joined();
    for (uint16_t count : {uint16_t{1}, uint16_t{3}, uint16_t{16}}) {
        SCOPED_TRACE(count);
        const std::string text = readChars("C#100", count);
        // 3*count-1 characters: for count 3, "00 5A A5" is 8 characters.
        EXPECT_EQ(text.size(), 3u * count - 1);
        EXPECT_EQ(text, hexPairs(Bytes(seeded.begin(), seeded.begin() + count)));
    }
    // 0x10E is offset 14 into the seed, so the last two seeded bytes read as "7F C3". This checks
    // that the address is applied and not only the start.
    EXPECT_EQ(readChars("C#10E", 2), "7F C3");
}

TEST_P(FlashChainTest, InternalFlashWriteProgramsTheArray) {
    ASSERT_TRUE(connect()) << lines.joined();
    unlockController();
    ASSERT_EQ(chip.flashStatus(), SimChip::kFlashUnlocked) << lines.joined();
    const Bytes data = {0x12, 0x34, 0x00, 0xFE, 0xA5, 0x5A, 0x80, 0x01,
                        0x33, 0xCC, 0x0F, 0xF0, 0x42, 0x24, 0x99, 0x66};
    // A sentinel as in BlockSizesAreTheCablesOwn: only a status the command writes as 0 passes.
    uint16_t status = 0xBEEF;
    target->command(SET_FLASH_INT_SIG, "C#100", static_cast<const void*>(data.data()),
                    static_cast<uint16_t>(data.size()), &status);
    EXPECT_EQ(status, 0u) << lines.joined();
    EXPECT_EQ(chip.programMemory(0x100, data.size()), data);
    // The bytes just before and just after the block stay erased, so the write spilled neither
    // way.
    EXPECT_EQ(chip.programMemory(0x0FF, 1), Bytes{0xFF});
    EXPECT_EQ(chip.programMemory(0x100 + data.size(), 1), Bytes{0xFF});
    // Read back the way a verification reads it.
    EXPECT_EQ(readChars("C#100", static_cast<uint16_t>(data.size())), hexPairs(data));
}

TEST_P(FlashChainTest, FlashClockWaitSettlesAnEraseWithoutRealTime) {
    chip.setProgramMemory(0x200, {0x00, 0x11, 0x22});
    ASSERT_TRUE(connect()) << lines.joined();
    unlockController();
    writeRegister("I#FF8", "E2");
    // kFlashMassErasing is checked right after the erase command only when the chip's clock does
    // not follow real time.
    if (!chip.clock().followsRealTime()) {
        EXPECT_EQ(chip.flashStatus(), SimChip::kFlashMassErasing);
    }
    const int64_t chipBefore = chip.clock().nowUs();
    const auto realBefore = std::chrono::steady_clock::now();
    // sleepMs(1000) on the flash clock must return in under a real second, yet move the chip clock
    // forward by at least 1,000,000 µs. The wait is simulated, not slept.
    flashClock().sleepMs(1000);
    EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::milliseconds(1000));
    EXPECT_GE(chip.clock().nowUs() - chipBefore, 1000000);
    // After the simulated wait, the status register reads "02" and the seeded bytes at 0x200 read
    // erased.
    EXPECT_EQ(readChars("I#FF9", 1), "02") << lines.joined();
    EXPECT_EQ(chip.programMemory(0x200, 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(Cables, FlashChainTest,
                         ::testing::Values(Cable::Tcp, Cable::SerialDirect, Cable::SerialCable),
                         [](const ::testing::TestParamInfo<Cable>& info) {
                             // Each instance is named after its cable through cableName.
                             return std::string(cableName(info.param));
                         });

// The chain with another chip and baud rate: a J4M64 behind the serial cable at 115200
// baud, the rate the host hands the cable as its divisor.
class FlashChainModelTest : public FlashChainTest {
protected:
    // Uses the three-argument FlashChain constructor, reached through the inherited constructors:
    // serial cable, the j4m64 model and 115200 baud.
    FlashChainModelTest()
        : FlashChainTest(Cable::SerialCable, vexasim::ChipModel::j4m64(), 115200) {}
};

TEST_F(FlashChainModelTest, TheChipAndTheBaudRateAreTheOnesAskedFor) {
    ASSERT_TRUE(connect()) << lines.joined();
    // Integer division: the pseudo-terminal must have been given kDivisorClock / 115200 as its
    // divisor.
    EXPECT_EQ(rig().pty->divisor(), vexasim::PtyFrontEnd::kDivisorClock / 115200);
    unlockController();
    ASSERT_EQ(chip.flashStatus(), SimChip::kFlashUnlocked) << lines.joined();
    // Beyond the 16 KiB of the default chip.
    const Bytes data = {0xDE, 0xAD, 0x01, 0x02, 0xBE, 0xEF};
    uint16_t status = 0xBEEF;
    // 0xC000 lies beyond 0x4000, so this write only succeeds on the larger model.
    target->command(SET_FLASH_INT_SIG, "C#C000", static_cast<const void*>(data.data()),
                    static_cast<uint16_t>(data.size()), &status);
    EXPECT_EQ(status, 0u) << lines.joined();
    EXPECT_EQ(chip.programMemory(0xC000, data.size()), data);
}

// The scripted progress handler as the engine meets it through the router.
TEST(ScriptedProgressTest, RecordsTheRequestsAndCancelsAfterTheScriptedSteps) {
    PromptRouter router;
    ScriptedProgress progress;
    ASSERT_TRUE(router.addHandler(&progress));
    // Only step and setProgress count toward the two scripted steps; setStep and setLabel do not.
    // Traced below: after setStep, step and setLabel the prompt is still not cancelled, and the
    // setProgress call makes it cancelled.
    progress.cancelAfter(2);
    auto prompt = router.createProgress();
    ASSERT_TRUE(prompt->begin(0, 10, "Flash", "Programming", true, true));
    bool cancelled = true;
    ASSERT_TRUE(prompt->isCancelled(cancelled));
    EXPECT_FALSE(cancelled);
    prompt->setStep(2);
    prompt->step("first");
    prompt->setLabel("waiting");
    ASSERT_TRUE(prompt->isCancelled(cancelled));
    EXPECT_FALSE(cancelled) << "a label is no progress step";
    prompt->setProgress(6, "second");
    ASSERT_TRUE(prompt->isCancelled(cancelled));
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(prompt->end());
    router.removeHandler(&progress);

    const std::vector<ProgressCall> calls = progress.calls();
    // The six recorded calls are begin, setStep, step, setLabel, setProgress and end. The three
    // isCancelled queries are counted apart, in cancelQuestions.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, ProgressCall::Begin);
    EXPECT_EQ(calls[0].minimum, 0);
    // begin's maximum (10) is recorded in the value field.
    EXPECT_EQ(calls[0].value, 10);
    EXPECT_EQ(calls[0].text, "Flash");
    EXPECT_EQ(calls[0].caption, "Programming");
    EXPECT_TRUE(calls[0].cancellable);
    EXPECT_EQ(calls[1].kind, ProgressCall::SetStep);
    EXPECT_EQ(calls[1].value, 2);
    EXPECT_EQ(calls[4].kind, ProgressCall::Progress);
    EXPECT_EQ(calls[4].value, 6);
    EXPECT_EQ(calls[5].kind, ProgressCall::End);
    for (const ProgressCall& call : calls) {
        // Every recorded call carries the id the router gave the prompt.
        EXPECT_EQ(call.id, prompt->id());
    }
    EXPECT_EQ(progress.labels(), (std::vector<std::string>{"first", "waiting", "second"}));
    EXPECT_EQ(progress.cancelQuestions(), 3);
}

TEST(ScriptedProgressTest, WithoutAScriptNothingIsCancelled) {
    ScriptedProgress progress;
    for (int i = 0; i < 50; ++i) {
        // Drives the handler directly, without a router, using the first id the router would hand
        // out.
        progress.stepProgress(PromptRouter::kFirstProgressId, std::string());
    }
    bool cancelled = true;
    ASSERT_TRUE(progress.isProgressCancelled(PromptRouter::kFirstProgressId, cancelled));
    EXPECT_FALSE(cancelled);
    // All 50 steps are recorded, and with no cancelAfter none of them cancels.
    EXPECT_EQ(progress.count(ProgressCall::Step), 50);
}

} // namespace
} // namespace vexa::e2e

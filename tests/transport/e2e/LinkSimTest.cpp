// Each link of the transports against the simulated cable and chip: the command
// templates of the installation's algorithm file go the whole way to the chip, and the
// chip's memory is what they should have left.

#include "tests/sim/SimRig.h"
#include "tests/transport/support/TransportFixture.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/links/LinkFactory.h"
#include "transport/links/UsbDevice.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

extern std::vector<int32_t> g_driverEvents;

namespace tapdrv::testing {
namespace {

using vexa::e2e::Cable;
using vexa::e2e::SimRig;

std::string stagedAlgorithmFile() {
    return std::string(std::getenv("VEXA_STAGE_DIR")) + "/config/kj4dtl.ini";
}

// A template of the algorithm file with its "%X" filled from `args` and its "#B" by the
// raw bytes.
std::string filled(const char* name, std::initializer_list<uint32_t> args,
                   const std::vector<uint8_t>& raw = {}) {
    std::string text;
    EXPECT_EQ(findAlgorithm(name, text), 0u) << name;
    auto arg = args.begin();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "%X") == 0 && arg != args.end()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", *arg++);
            out += hex;
            ++i;
        } else if (text.compare(i, 2, "#B") == 0) {
            out.append(raw.begin(), raw.end());
            ++i;
        } else {
            out += text[i];
        }
    }
    EXPECT_EQ(arg, args.end()) << name;
    return out;
}

// The library's link for one simulated cable: the build and link of that cable, the
// simulator started, link time running ten times faster (the direct line waits out the
// cable detection).
class SimLinkTest : public TransportTest {
protected:
    explicit SimLinkTest(Cable cable) : rig(cable) {}

    // Starts the simulator with a driver.ini of the given text (the simulator adds what
    // its cable needs).
    void startRig(const std::string& driverIniText) {
        const BuildKind build = rig.cable() == Cable::Tcp   ? BuildKind::Socket
                                : rig.cable() == Cable::Usb ? BuildKind::Usb
                                                            : BuildKind::Serial;
        selectBuild(build);
        setLinkFactory(linkFactoryFor(build));
        m_driverIni = writeFile("config/driver.ini", driverIniText);
        std::string error;
        ASSERT_TRUE(rig.start(m_driverIni, error)) << error;
        if (rig.usb) {
            setUsbBackend(&rig.usb->bus());
        }
        setLinkClock(&m_clock);
    }

    void TearDown() override {
        unloadTransport();
        setUsbBackend(nullptr);
        setLinkClock(nullptr);
        TransportTest::TearDown();
    }

    uint32_t connectRig() {
        uint8_t record[260];
        rig.fillRecord(record);
        const std::string algorithm = stagedAlgorithmFile();
        return ice(ICE_CONNECT, reinterpret_cast<intptr_t>(record),
                   reinterpret_cast<intptr_t>(algorithm.c_str()));
    }

    uint32_t transact(const std::string& text, std::string& answer) {
        return transportState().activeLink->transact(text, answer, true);
    }

    // The commands the cable took so far; the serial lines count none.
    int commandsServed() const {
        return rig.tcp ? rig.tcp->commandsServed() : rig.usb ? rig.usb->commandsServed() : 0;
    }

    // The link's readers set its state on their own threads.
    bool waitForLinkState(int32_t state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (transportState().activeLink->state() != state &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return transportState().activeLink->state() == state;
    }

    std::string m_driverIni;
    FastLinkClock m_clock{10};
    // Fast enough that a silent chip costs no real seconds, slow enough that a loaded
    // machine still delivers the simulator's answers within the links' waits. A member, so
    // that it outlives the link's watchdog, which TearDown joins.
    FastLinkClock m_slowerClock{20};
    // Link time a thousand times faster, for waits that run out.
    FastLinkClock m_fastClock{1000};
    SimRig rig;
};

class LinkSimTest : public SimLinkTest, public ::testing::WithParamInterface<Cable> {
protected:
    LinkSimTest() : SimLinkTest(GetParam()) {}

    void SetUp() override {
        SimLinkTest::SetUp();
        startRig("[COMPORTS]\n");
    }
};

TEST_P(LinkSimTest, TemplatesReachTheChipAndItsMemoryHoldsWhatTheyWrote) {
    ASSERT_EQ(connectRig(), 0u);
    int32_t first = 0;
    int32_t second = 0;
    EXPECT_EQ(ice(ICE_GET_BLOCK_SIZES, reinterpret_cast<intptr_t>(&first),
                  reinterpret_cast<intptr_t>(&second)),
              0u);
    EXPECT_EQ(std::make_pair(first, second), rig.expectedBlockSizes());

    std::string answer;
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));

    // Register file: four bytes at 0x120, read back by the same template.
    const std::vector<uint8_t> registers = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(transact(filled(tpl::SET_RFILE_MEM, {0x1, 0x20, 4, 4}, registers), answer), 0u);
    EXPECT_EQ(answer, std::string(registers.begin(), registers.end()));
    EXPECT_EQ(rig.chip.registers(0x120, 4), registers);

    // Program memory: unlocked, written, locked again, read back.
    std::vector<uint8_t> code(300);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
    ASSERT_EQ(transact(filled(tpl::SET_PROG_MEM, {0x01, 0xF0, 300, 300}, code), answer), 0u);
    EXPECT_EQ(answer, std::string(code.begin(), code.end()));
    ASSERT_EQ(transact(filled(tpl::FLASH_LOCK, {}), answer), 0u);
    ASSERT_EQ(transact(filled(tpl::GET_PROG_MEM, {0x01, 0xF0, 300}), answer), 0u);
    EXPECT_EQ(answer, std::string(code.begin(), code.end()));
    EXPECT_EQ(rig.chip.programMemory(0x01F0, 300), code);

    // A locked controller ignores writes, and the read-back shows the chip unchanged.
    ASSERT_EQ(transact(filled(tpl::SET_PROG_MEM, {0x01, 0xF0, 2, 2}, {0x00, 0x00}), answer), 0u);
    EXPECT_EQ(answer, std::string(code.begin(), code.begin() + 2));

    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_FALSE(transportState().activeLink);
    // The link can be opened again.
    ASSERT_EQ(connectRig(), 0u);
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

TEST_P(LinkSimTest, ASilentCableEndsTheCommandWithinTheLinksWait) {
    ASSERT_EQ(connectRig(), 0u);
    // Socket: five response waits of 5 s with pings between them; USB: three waits of
    // 10 s; serial: the port's working time-outs. Link time runs a thousand times faster
    // here.
    setLinkClock(&m_fastClock);
    rig.linkFaults().missingAnswer.always();
    std::string answer = "unchanged";
    const uint32_t result = transact(filled(tpl::OCD_READID, {}), answer);
    const bool timesOut = GetParam() == Cable::Tcp || GetParam() == Cable::Usb;
    const uint32_t expected = timesOut ? kErrCommunicationTimeout : kErrTargetReadWrite;
    EXPECT_EQ(result, expected) << std::hex << result;
    EXPECT_EQ(answer, "unchanged");
    // The link gave up long before a loaded simulator took the last bytes sent (the direct
    // line's sync byte): they meet the silent chip too, or a late echo of them would greet
    // the next command.
    if (rig.pty) {
        ASSERT_TRUE(rig.pty->waitUntilQuiet());
    }
    setLinkClock(&m_clock);
    rig.linkFaults().missingAnswer.off();
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

TEST_P(LinkSimTest, AGarbledAnswerIsNeverTakenForSuccess) {
    ASSERT_EQ(connectRig(), 0u);
    // The serial cable asks once more on a reopened port, so it must be garbled twice.
    rig.linkFaults().corruptAnswer.times(GetParam() == Cable::SerialCable ? 2 : 1);
    std::string answer = "unchanged";
    const uint32_t result = transact(filled(tpl::OCD_READID, {}), answer);
    EXPECT_NE(result, 0u);
    EXPECT_EQ(answer, "unchanged");
    if (GetParam() == Cable::Usb) {
        EXPECT_EQ(result, kErrCommunicationRead);
    } else if (GetParam() != Cable::Tcp) {
        // The echo, or the data the cable sent on, differed from what was sent.
        EXPECT_EQ(result, kErrTargetReadWrite);
        EXPECT_EQ(errorTextOf(result).rfind("Serial write verify failed. Did not read back what "
                                            "wrote.",
                                            0),
                  0u);
    }
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

TEST_P(LinkSimTest, ALinkDroppedMidCommandIsReportedAndTheNextConnectWorks) {
    ASSERT_EQ(connectRig(), 0u);
    setLinkClock(&m_fastClock);
    // The serial cable does not ask again: with no echo at all, what it sent on is unknown.
    rig.linkFaults().dropLink.times(1);
    std::string answer = "unchanged";
    const uint32_t result = transact(filled(tpl::OCD_READID, {}), answer);
    // USB: the cable reset itself, the reader's read failed and the command waited out
    // its time.
    const uint32_t expected = GetParam() == Cable::Tcp   ? 0x8001F001u
                              : GetParam() == Cable::Usb ? kErrCommunicationTimeout
                                                         : kErrTargetReadWrite;
    EXPECT_EQ(result, expected) << std::hex << result;
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    setLinkClock(&m_clock);
    ASSERT_EQ(connectRig(), 0u);
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

TEST_P(LinkSimTest, PowerLostIsReportedAndTheNextCommandDoesNotSucceed) {
    ASSERT_EQ(connectRig(), 0u);
    setLinkClock(&m_slowerClock);
    rig.chip.faults().powerLost = true;
    std::string answer = "unchanged";
    const uint32_t first = transact(filled(tpl::OCD_READID, {}), answer);
    if (GetParam() == Cable::Tcp || GetParam() == Cable::Usb) {
        // The cable reports the loss as soon as it sees it: while the command waits (the
        // command ends with the loss) or just before it (the link refuses to send).
        EXPECT_EQ(first, kErrPowerLost) << std::hex << first;
        EXPECT_TRUE(waitForLinkState(kLinkPowerLost));
        EXPECT_EQ(errorTextOf(kErrPowerLost), "Target power was lost. ");
    } else {
        // A serial line has no events: the chip's silence is a failed transfer.
        EXPECT_EQ(first, kErrTargetReadWrite);
    }
    const int served = commandsServed();
    const uint32_t next = transact(filled(tpl::OCD_READID, {}), answer);
    EXPECT_NE(next, 0u);
    EXPECT_EQ(answer, "unchanged");
    if (GetParam() == Cable::Tcp || GetParam() == Cable::Usb) {
        // Nothing more goes to a target without power.
        EXPECT_EQ(next, kErrPowerLost) << std::hex << next;
        EXPECT_EQ(commandsServed(), served);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCables, LinkSimTest,
                         ::testing::Values(Cable::Tcp, Cable::SerialDirect, Cable::SerialCable,
                                           Cable::Usb),
                         [](const auto& info) { return vexa::e2e::cableName(info.param); });

// The cables that report events on their own: a power loss they report while the line is
// idle fails the next command with the loss, and the command never reaches the cable.
class EventCableSimTest : public LinkSimTest {};

TEST_P(EventCableSimTest, APowerLossReportedBetweenCommandsFailsTheNextWithoutSendingIt) {
    ASSERT_EQ(connectRig(), 0u);
    setLinkClock(&m_slowerClock);
    std::string answer;
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    rig.chip.faults().powerLost = true;
    ASSERT_TRUE(waitForLinkState(kLinkPowerLost));
    const int served = commandsServed();
    answer = "unchanged";
    EXPECT_EQ(transact(filled(tpl::OCD_READID, {}), answer), kErrPowerLost);
    EXPECT_EQ(transportState().activeLink->send(filled(tpl::OCD_READID, {}), true), kErrPowerLost);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(commandsServed(), served);
    EXPECT_EQ(transportState().activeLink->state(), kLinkPowerLost);
}

INSTANTIATE_TEST_SUITE_P(EventCables, EventCableSimTest, ::testing::Values(Cable::Tcp, Cable::Usb),
                         [](const auto& info) { return vexa::e2e::cableName(info.param); });

// The serial line's own faults: bytes that reach the chip other than the host sent them.
class SerialSimTest : public SimLinkTest, public ::testing::WithParamInterface<Cable> {
protected:
    SerialSimTest() : SimLinkTest(GetParam()) {}

    void SetUp() override {
        SimLinkTest::SetUp();
        startRig("[COMPORTS]\n");
    }

    void expectTheChipAnswers() {
        EXPECT_TRUE(rig.chip.wireIdle());
        std::string answer;
        ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
        EXPECT_EQ(answer, std::string("\x04\x10", 2));
    }
};

TEST_P(SerialSimTest, AChipLeftInsideACommandTakesCommandsAgainAfterTheLinkResynchronises) {
    struct Case {
        const char* what;
        std::function<uint32_t()> resynchronise;
    } cases[] = {
        {"connect",
         [this] {
             EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
             return connectRig();
         }},
        {"synchronize", [] { return transportState().activeLink->synchronize(); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(connectRig(), 0u);
        // A frame the chip takes for the start of a 16-byte program write.
        std::string answer;
        ASSERT_EQ(
            transact(". [ ] = \"09\" [ ] = 01 [ ] = 00 [ ] = 00 [ ] = 10 S = [ : 5 ] $", answer),
            0u);
        ASSERT_FALSE(rig.chip.wireIdle());
        ASSERT_EQ(c.resynchronise(), 0u) << c.what;
        expectTheChipAnswers();
        EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(SerialCables, SerialSimTest,
                         ::testing::Values(Cable::SerialDirect, Cable::SerialCable),
                         [](const auto& info) { return vexa::e2e::cableName(info.param); });

class SerialDirectSimTest : public SimLinkTest {
protected:
    SerialDirectSimTest() : SimLinkTest(Cable::SerialDirect) {}
    void SetUp() override {
        SimLinkTest::SetUp();
        startRig("[COMPORTS]\n");
    }
};

TEST_F(SerialDirectSimTest, NoiseInsideAProgramWriteNeverMakesImageBytesCommands) {
    ASSERT_EQ(connectRig(), 0u);
    const uint8_t option = rig.chip.optionByte(0x85);
    // The block ends with bytes that, taken as commands, would clear option byte 85.
    std::vector<uint8_t> block(600, 0x3C);
    const uint8_t tail[] = {0x11, 0x85, 0x00, 0x01};
    std::copy(std::begin(tail), std::end(tail), block.end() - 4);
    std::string answer;
    ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
    rig.pty->lineFaults().noise.times(1);
    answer = "unchanged";
    EXPECT_EQ(transact(filled(tpl::SET_PROG_MEM, {0x02, 0x00, 600, 600}, block), answer),
              kErrTargetReadWrite);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_FALSE(rig.pty->lineFaults().noise.armed());
    EXPECT_EQ(rig.chip.optionByte(0x85), option);
    EXPECT_EQ(rig.chip.programMemory(0x0200, 600), std::vector<uint8_t>(600, 0xFF));
    EXPECT_TRUE(rig.chip.wireIdle());
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

// A burst of up to four bytes anywhere in a program or register write but right in front of
// one of its last four bytes (which go one at a time) never lets the chip end the write before
// the burst's echo was seen: the chip changes nothing outside the written range, and the write
// either fails or holds the block. The blocks begin and end with bytes that, taken as
// commands, would clear option byte 85. In the header a burst garbles the address and count:
// the header rows have counts whose high byte is a command that changes the chip (03 write
// control, 0C step) and an address byte 00, which the burst FF 00 turns into a count of 0 or
// 1, so that a chip sent the header whole would run the count's bytes as commands.
TEST_F(SerialDirectSimTest, NoNoiseBurstInAProgramWriteChangesTheChipOutsideTheWrittenRange) {
    constexpr std::size_t kLongestBurst = 4;
    constexpr uint16_t kPc = 0x0123;
    constexpr uint8_t kFps = 0x05;
    constexpr uint8_t kControl = vexasim::SimChip::kDbgMode | vexasim::SimChip::kBrkEn;
    struct Case {
        const char* where;
        bool registers;
        uint16_t address;
        std::size_t blockSize;
        // The transfer's bytes (command, address, count, data) before which the burst goes
        // in, one after the other: from `first` to `last`.
        std::size_t first;
        std::size_t last;
        // The block's last bytes; a block of eight bytes or more also begins with the four
        // that clear option byte 85 when it is filled with 3C.
        std::vector<uint8_t> tail = {0x11, 0x85, 0x00, 0x01};
        uint8_t fill = 0x3C;
    } cases[] = {
        {"header", false, 0x0200, 600, 2, 2},
        {"first piece", false, 0x0200, 600, 100, 100},
        {"middle piece", false, 0x0200, 600, 380, 380},
        {"last piece", false, 0x0200, 600, 560, 560},
        {"last piece, its last byte", false, 0x0200, 600, 600, 600},
        {"a one-piece block", false, 0x0200, 40, 20, 20},
        // 09 02 FF 00 00, then 03 00: the CPU runs.
        {"header 09 02 00 03 00", false, 0x0200, 0x0300, 0, 4},
        // 09 FF 00 00 00 or 09 00 FF 00 00, then 03 81: the chip resets.
        {"header 09 00 00 03 81", false, 0x0000, 0x0381, 0, 4},
        // 09 10 FF 00 00, then 0C: a step.
        {"header 09 10 00 0C 00", false, 0x1000, 0x0C00, 0, 4},
        // 07 FF 00 01 00 (register F00), then 0C: a step.
        {"register write header 07 01 00 0C", true, 0x0100, 0x0C, 0, 3},
        // 09 01 FF 00 FF: the burst passes for the echo of FF and 00, and the host's 00 and
        // 01 would go on as data for 01FF and 0200.
        {"one-byte write at 01FF", false, 0x01FF, 1, 0, 5, {}},
        // The last four bytes go one at a time and equal the burst they follow: each passes
        // for the echo of the one before, and the chip ends the write early and takes the
        // last ones for commands (00: read id, which answers).
        {"last bytes equal to the burst", false, 0x0200, 600, 599, 604, {0xFF, 0x00, 0xFF, 0x00}},
        // 09 02 00 00 FF and FF data: an FF in front of the count's low byte passes for its
        // echo, every echo after it is its byte's neighbour, and the chip ends the write a
        // byte early and takes the last one, 0C, for a step.
        {"FF data, the count's low byte equal to the burst",
         false,
         0x0200,
         0xFF,
         4,
         4,
         {0x0C},
         0xFF},
    };
    ASSERT_EQ(connectRig(), 0u);
    const std::size_t flashSize = rig.chip.model().flashSize;
    // Each row starts from this chip.
    const std::vector<uint8_t> flash = rig.chip.programMemory(0, flashSize);
    const std::vector<uint8_t> infoPage = rig.chip.infoPage();
    // The bytes without the written range, when the write reaches them.
    auto outside = [](std::vector<uint8_t> bytes, bool written, const Case& c) {
        if (written) {
            bytes.erase(bytes.begin() + c.address, bytes.begin() + c.address + c.blockSize);
        }
        return bytes;
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(c.blockSize, c.fill);
        const uint8_t clearOption[] = {0x11, 0x85, 0x00, 0x01};
        if (block.size() >= 8 && c.fill == 0x3C) {
            std::copy(std::begin(clearOption), std::end(clearOption), block.begin());
        }
        std::copy(c.tail.begin(), c.tail.end(), block.end() - c.tail.size());
        const uint32_t size = static_cast<uint32_t>(c.blockSize);
        const std::string write = filled(c.registers ? tpl::SET_RFILE_MEM : tpl::SET_PROG_MEM,
                                         {static_cast<uint32_t>(c.address >> 8),
                                          static_cast<uint32_t>(c.address & 0xFF), size, size},
                                         block);
        for (std::size_t before = c.first; before <= c.last; ++before) {
            for (std::size_t length = 1; length <= kLongestBurst; ++length) {
                SCOPED_TRACE(std::string(c.where) + ", burst of " + std::to_string(length) +
                             " before byte " + std::to_string(before));
                rig.chip.setProgramMemory(0, flash);
                rig.chip.setInfoPage(0, infoPage);
                rig.chip.setRunning(false);
                rig.chip.setPc(kPc);
                std::string answer;
                ASSERT_EQ(transact(filled(tpl::STOP, {}), answer), 0u);
                ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
                rig.chip.setRegisters(vexasim::SimChip::kFps, {kFps});
                const std::vector<uint8_t> registers =
                    rig.chip.registers(0, vexasim::SimChip::kRegisterCount);
                ASSERT_EQ(rig.chip.control(), kControl);

                rig.pty->noiseBefore(before, length);
                answer = "unchanged";
                const uint32_t result = transact(write, answer);
                EXPECT_FALSE(rig.pty->noisePending());
                if (result == 0) {
                    EXPECT_EQ(c.registers ? rig.chip.registers(c.address, c.blockSize)
                                          : rig.chip.programMemory(c.address, c.blockSize),
                              block);
                } else {
                    EXPECT_EQ(result, kErrTargetReadWrite);
                    EXPECT_EQ(answer, "unchanged");
                }
                EXPECT_EQ(outside(rig.chip.programMemory(0, flashSize), !c.registers, c),
                          outside(flash, !c.registers, c));
                EXPECT_EQ(outside(rig.chip.registers(0, vexasim::SimChip::kRegisterCount),
                                  c.registers, c),
                          outside(registers, c.registers, c));
                EXPECT_EQ(rig.chip.infoPage(), infoPage);
                EXPECT_EQ(rig.chip.pc(), kPc);
                EXPECT_EQ(rig.chip.control(), kControl);
                EXPECT_EQ(rig.chip.flashStatus(), vexasim::SimChip::kFlashUnlocked);
                EXPECT_EQ(rig.chip.registers(vexasim::SimChip::kFps, 1),
                          std::vector<uint8_t>{kFps});
                EXPECT_TRUE(rig.chip.wireIdle());
                ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
                EXPECT_EQ(answer, std::string("\x04\x10", 2));
            }
        }
    }
}

// A burst in a read's header whose bytes equal the header bytes that follow it passes for their
// echo; the chip completes the read with a garbled address or count and would take the host's
// remaining header bytes for commands (for 08 01 FF 00 0C with FF 00 in front of FF: read id,
// then a step that runs the instruction at PC). Nothing after the burst reaches the chip.
// Bursts that garble the count into tens of thousands of bytes are left out: the simulated
// chip answers a read at once, whole, and a break cannot cut that answer short as it does on
// the wire; a burst right in front of the last byte is the one the echo cannot cover.
TEST_F(SerialDirectSimTest, NoNoiseBurstInAReadHeaderRunsItsBytesAsCommands) {
    constexpr uint16_t kPc = 0x0123;
    constexpr uint8_t kControl = vexasim::SimChip::kDbgMode | vexasim::SimChip::kBrkEn;
    ASSERT_EQ(connectRig(), 0u);
    const std::size_t flashSize = rig.chip.model().flashSize;
    const std::vector<uint8_t> flash = rig.chip.programMemory(0, flashSize);
    const std::string read = filled(tpl::GET_PROG_MEM, {0x01, 0xFF, 12});
    // The header byte before which the burst goes in, and the burst's length.
    const std::pair<std::size_t, std::size_t> bursts[] = {
        {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4},
    };
    for (const auto& [before, length] : bursts) {
        SCOPED_TRACE("burst of " + std::to_string(length) + " before byte " +
                     std::to_string(before));
        rig.chip.setRunning(false);
        rig.chip.setPc(kPc);
        std::string answer;
        ASSERT_EQ(transact(filled(tpl::STOP, {}), answer), 0u);
        ASSERT_EQ(rig.chip.control(), kControl);
        const std::vector<uint8_t> registers =
            rig.chip.registers(0, vexasim::SimChip::kRegisterCount);

        rig.pty->noiseBefore(before, length);
        answer = "unchanged";
        const uint32_t result = transact(read, answer);
        EXPECT_FALSE(rig.pty->noisePending());
        if (result == 0) {
            EXPECT_EQ(answer, std::string(flash.begin() + 0x01FF, flash.begin() + 0x01FF + 12));
        } else {
            EXPECT_EQ(result, kErrTargetReadWrite);
            EXPECT_EQ(answer, "unchanged");
        }
        EXPECT_EQ(rig.chip.pc(), kPc);
        EXPECT_EQ(rig.chip.control(), kControl);
        EXPECT_EQ(rig.chip.programMemory(0, flashSize), flash);
        EXPECT_EQ(rig.chip.registers(0, vexasim::SimChip::kRegisterCount), registers);
        EXPECT_TRUE(rig.chip.wireIdle());
        ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
        EXPECT_EQ(answer, std::string("\x04\x10", 2));
    }
}

class SerialCableSimTest : public SimLinkTest {
protected:
    SerialCableSimTest() : SimLinkTest(Cable::SerialCable) {}
    void SetUp() override {
        SimLinkTest::SetUp();
        startRig("[COMPORTS]\n");
    }
};

TEST_F(SerialCableSimTest, AProgramFrameChangedOnItsWayFailsTheCommandAndIsNotSentAgain) {
    ASSERT_EQ(connectRig(), 0u);
    std::vector<uint8_t> block(64);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    std::string answer;
    ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
    rig.pty->lineFaults().flipWriteAddress.times(1);
    answer = "unchanged";
    EXPECT_EQ(transact(filled(tpl::SET_PROG_MEM, {0x02, 0x00, 64, 64}, block), answer),
              kErrTargetReadWrite);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(errorTextOf(kErrTargetReadWrite)
                  .rfind("Serial write verify failed. Did not read back what wrote.", 0),
              0u);
    // The chip ran the changed frame; sending the frame again would have hidden it.
    EXPECT_FALSE(rig.pty->lineFaults().flipWriteAddress.armed());
    EXPECT_EQ(rig.chip.programMemory(0x0300, 64), block);
    EXPECT_EQ(rig.chip.programMemory(0x0200, 64), std::vector<uint8_t>(64, 0xFF));
    EXPECT_GE(rig.pty->wireBreaksSent(), 2);
    EXPECT_TRUE(rig.chip.wireIdle());
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

// A frame whose echo is whole goes once more when neither it nor its echo can have changed
// the chip, although the chip's answer came short. An echo that stops before the frame's
// end does not tell what the cable sent on: the command fails with that first error and
// the frame is not sent again.
TEST_F(SerialCableSimTest, AFrameGoesOnceMoreOnlyWhenItsWholeEchoShowsItChangedNothing) {
    struct Case {
        const char* what;
        vexasim::FaultSwitch& fault;
        bool sentAgain;
    } cases[] = {
        {"the chip's answer short", rig.linkFaults().shortAnswer, true},
        {"the echo short", rig.pty->lineFaults().truncateEcho, false},
    };
    ASSERT_EQ(connectRig(), 0u);
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78};
    rig.chip.setProgramMemory(0x0240, bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int framesBefore = rig.pty->framesRun();
        const int breaksBefore = rig.pty->wireBreaksSent();
        c.fault.times(1);
        std::string answer = "unchanged";
        const uint32_t result = transact(filled(tpl::GET_PROG_MEM, {0x02, 0x40, 4}), answer);
        EXPECT_FALSE(c.fault.armed());
        EXPECT_GT(rig.pty->wireBreaksSent(), breaksBefore);
        if (c.sentAgain) {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(answer, std::string(bytes.begin(), bytes.end()));
            EXPECT_EQ(rig.pty->framesRun(), framesBefore + 2);
        } else {
            EXPECT_EQ(result, kErrTargetReadWrite);
            EXPECT_EQ(answer, "unchanged");
            EXPECT_EQ(rig.pty->framesRun(), framesBefore + 1);
        }
        EXPECT_TRUE(rig.chip.wireIdle());
        ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
        EXPECT_EQ(answer, std::string("\x04\x10", 2));
    }
}

// The TCP/IP cable's own ways.
class TcpSimTest : public SimLinkTest {
protected:
    TcpSimTest() : SimLinkTest(Cable::Tcp) {}

    void SetUp() override {
        SimLinkTest::SetUp();
        startRig("[COMPORTS]\n");
    }
};

TEST_F(TcpSimTest, AChipLeftInsideACommandTakesCommandsAgainAfterTheNextConnect) {
    ASSERT_EQ(connectRig(), 0u);
    rig.linkFaults().cutTransfer.times(1);
    std::string answer = "unchanged";
    EXPECT_NE(transact(filled(tpl::GET_PROG_MEM, {0x00, 0x10, 4}), answer), 0u);
    EXPECT_EQ(answer, "unchanged");
    ASSERT_FALSE(rig.chip.wireIdle());
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    ASSERT_EQ(connectRig(), 0u);
    EXPECT_TRUE(rig.chip.wireIdle());
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
    // Synchronising on its own brings the wire back too.
    rig.linkFaults().cutTransfer.times(1);
    EXPECT_NE(transact(filled(tpl::GET_PROG_MEM, {0x00, 0x10, 4}), answer), 0u);
    ASSERT_FALSE(rig.chip.wireIdle());
    EXPECT_EQ(transportState().activeLink->synchronize(), 0u);
    ASSERT_EQ(transact(filled(tpl::OCD_READID, {}), answer), 0u);
    EXPECT_EQ(answer, std::string("\x04\x10", 2));
}

// A command that the cable passed on only in part leaves the chip waiting for the rest of
// it. The commands that follow (a driver locks the flash again after a failed write) go to
// a chip that takes commands again: none of their bytes becomes the address, count or data
// of the cut one.
TEST_F(TcpSimTest, NoBytesOfTheCommandsAfterACutOneChangeTheChip) {
    const std::vector<uint8_t> code = {0xA1, 0xB2, 0xC3, 0xD4};
    const std::vector<uint8_t> registers = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char* name;
        // Filled once the connect has read the algorithm file.
        std::function<std::string()> cut;
    } cases[] = {
        {"program write",
         [&] {
             return filled(tpl::SET_PROG_MEM, {0x01, 0x00, 4, 4}, code);
         }},
        {"program read",
         [&] {
             return filled(tpl::GET_PROG_MEM, {0x00, 0x10, 4});
         }},
        {"register write",
         [&] {
             return filled(tpl::SET_RFILE_MEM, {0x1, 0x40, 4, 4}, registers);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(0x4000);
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        rig.chip.setProgramMemory(0, image);
        rig.chip.setRegisters(0, std::vector<uint8_t>(0xF00, 0x5A));
        ASSERT_EQ(connectRig(), 0u);
        const std::vector<uint8_t> program = rig.chip.programMemory(0, 0x4000);
        std::string answer;
        ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
        rig.linkFaults().cutTransfer.times(1);
        EXPECT_EQ(transact(c.cut(), answer), kErrTargetReadWrite);
        ASSERT_FALSE(rig.chip.wireIdle());

        EXPECT_EQ(transact(filled(tpl::SET_RFILE_MEM, {0x1, 0x20, 4, 4}, registers), answer), 0u);
        EXPECT_EQ(answer, std::string(registers.begin(), registers.end()));
        EXPECT_EQ(transact(filled(tpl::FLASH_LOCK, {}), answer), 0u);
        EXPECT_EQ(transact(filled(tpl::GET_PROG_MEM, {0x01, 0x00, 4}), answer), 0u);
        EXPECT_EQ(answer, std::string(program.begin() + 0x100, program.begin() + 0x104));
        EXPECT_TRUE(rig.chip.wireIdle());

        EXPECT_EQ(rig.chip.programMemory(0, 0x4000), program);
        std::vector<uint8_t> expected(0xF00, 0x5A);
        std::copy(registers.begin(), registers.end(), expected.begin() + 0x120);
        EXPECT_EQ(rig.chip.registers(0, 0xF00), expected);
        EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    }
}

// The USB cable's own ways: answers longer than one bulk read, and the watchdog that
// looks after a target lost while it ran.
class UsbSimTest : public SimLinkTest {
protected:
    UsbSimTest() : SimLinkTest(Cable::Usb) {}

    void SetUp() override {
        SimLinkTest::SetUp();
        g_driverEvents.clear();
        startRig("");
        // Reads of 512 bytes, so that answers of a few hundred bytes need two of them.
        std::ofstream(m_driverIni, std::ios::app) << "UsbMaxBufferSize=512\n";
    }

    CommLink& link() { return *transportState().activeLink.get(); }

    // Polls a condition that the link's threads make true.
    static bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

TEST_F(UsbSimTest, ErasesWritesAndReadsBackWithAnswersLongerThanOneRead) {
    rig.chip.setProgramMemory(0x0100, std::vector<uint8_t>(64, 0x5A));
    ASSERT_EQ(connectRig(), 0u);
    std::string answer;

    // The erase template takes the unlock text and the time-out of 5000 ms.
    std::string erase = filled(tpl::FLASH_MASS_ERASE, {5000});
    const std::size_t unlockAt = erase.find("%s");
    ASSERT_NE(unlockAt, std::string::npos);
    erase.replace(unlockAt, 2, filled(tpl::FLASH_UNLOCK, {1}));
    ASSERT_EQ(transact(erase, answer), 0u);
    EXPECT_EQ(rig.chip.programMemory(0x0100, 64), std::vector<uint8_t>(64, 0xFF));

    std::vector<uint8_t> code(300);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<uint8_t>(i * 13 + 7);
    }
    ASSERT_EQ(transact(filled(tpl::FLASH_UNLOCK, {1}), answer), 0u);
    ASSERT_EQ(transact(filled(tpl::SET_PROG_MEM, {0x01, 0x00, 300, 300}, code), answer), 0u);
    ASSERT_EQ(transact(filled(tpl::FLASH_LOCK, {}), answer), 0u);
    EXPECT_EQ(rig.chip.programMemory(0x0100, 300), code);

    // 300 values as digit pairs do not fit one read of 512 bytes: exactly one more read
    // completes the answer.
    const int readsBefore = rig.usb->device().inTransfers();
    ASSERT_EQ(transact(filled(tpl::GET_PROG_MEM, {0x01, 0x00, 300}), answer), 0u);
    EXPECT_EQ(answer, std::string(code.begin(), code.end()));
    EXPECT_EQ(rig.usb->device().inTransfers() - readsBefore, 2);
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
}

TEST_F(UsbSimTest, ALostTargetWhileRunningIsRecoveredOnceThenReportedAsNotResponding) {
    ASSERT_EQ(connectRig(), 0u);
    link().setState(kLinkRunning);
    const int served = rig.usb->commandsServed();
    const int reads = rig.usb->device().inTransfers();

    // The cable loses the running target: the watchdog synchronises within a second and
    // the target runs on, with nothing reported. Two reads: the event and the answer.
    rig.usb->reportTargetLost();
    EXPECT_TRUE(eventually([&] {
        return rig.usb->commandsServed() == served + 1 &&
               rig.usb->device().inTransfers() == reads + 2 && link().state() == kLinkRunning;
    }));

    // Lost again, and now the cable does not answer the synchronisation either.
    setLinkClock(&m_fastClock);
    rig.linkFaults().missingAnswer.always();
    rig.usb->reportTargetLost();
    EXPECT_TRUE(eventually([&] {
        return rig.usb->commandsServed() == served + 2 && link().state() == kLinkNotResponding;
    }));

    // A command is refused without going to the cable.
    std::string answer = "unchanged";
    EXPECT_EQ(transact(filled(tpl::OCD_READID, {}), answer), kErrNotResponding);
    EXPECT_EQ(answer, "unchanged");
    EXPECT_EQ(rig.usb->commandsServed(), served + 2);

    // Disconnecting joins the link's threads; the driver heard of the loss once.
    EXPECT_EQ(ice(ICE_DISCONNECT), 0u);
    EXPECT_EQ(g_driverEvents, std::vector<int32_t>{EID_EVENT_NOT_RESPONDING});
}

} // namespace
} // namespace tapdrv::testing

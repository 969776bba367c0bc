// The flash engine against the simulated chip through the whole chain, as the flash window
// drives it: connect and inspect, one operation, the queued messages, disconnect. After
// each run the chip's memory is compared with what the run should have left.

#include "appcore/Core.h"
#include "core/Int96.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "engine/FlashEngine.h"
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/Configuration.h"
#include "tests/engine/e2e/FlashChainFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using vexa::e2e::Cable;
using vexa::e2e::FlashChain;
using Bytes = std::vector<uint8_t>;
using Image = vexa::e2e::ImageBlocks;
using vexa::e2e::hexText;

// 16 KiB. flash() and flashWith cover exactly this range.
constexpr uint32_t kFlashSize = 0x4000; // J4M16

Bytes pattern(std::size_t n, uint8_t seed) {
    return vexa::e2e::patternBytes(n, seed);
}

// The flash as a run leaves it: erased, then the images written.
Bytes flashWith(const std::vector<Image>& images, uint32_t size = kFlashSize) {
    // Starts fully erased and copies the images in order, so a later image overwrites an earlier
    // one where they overlap. Every block must fit inside size, because no bounds are checked.
    Bytes flash(size, 0xFF);
    for (const Image& image : images) {
        for (const auto& [start, bytes] : image) {
            std::copy(bytes.begin(), bytes.end(), flash.begin() + start);
        }
    }
    return flash;
}

uint32_t byteSum(const Image& image) {
    // The unmasked sum is kept in 32 bits. The tests mask it with the target's address mask
    // (0xFFFF) before comparing it with the posted checksum.
    uint32_t sum = 0;
    for (const auto& [start, bytes] : image) {
        for (uint8_t b : bytes) {
            sum += b;
        }
    }
    return sum;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Texts a run posts only when it did what was asked.
const char* const kSuccessTexts[] = {"Successful Flashing...", "Verify Successful...",
                                     "Internal Flash Erase Successful..",
                                     "Serial Number written ..."};

// A line counts as success if it equals one of kSuccessTexts exactly, or if it starts with "File
// Flashed".
bool anySuccess(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        for (const char* success : kSuccessTexts) {
            if (line == success) {
                return true;
            }
        }
        // rfind at position 0 is a starts-with test. It covers both "File Flashed: name" and "File
        // Flashed with Verification: name".
        if (line.rfind("File Flashed", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Used only for failure output. Every line, including the last, is followed by " | ".
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + " | ";
    }
    return all;
}

// Image A: a start block and a block across the first page boundary (512-byte pages).
const Image kImageA = {{0x0040, pattern(0x30, 1)}, {0x01F0, pattern(0x40, 2)}};
// Image B: one kilobyte over several pages and blocks, behind a gap.
const Image kImageB = {{0x1000, pattern(0x400, 3)}};

class FlashEngineRoad : public FlashChain {
protected:
    // The default constructor reaches FlashChain(), which calls GetParam(). That only works under
    // TEST_P. The TEST_F fixtures below pass their cable explicitly instead.
    FlashEngineRoad() = default;
    explicit FlashEngineRoad(Cable cable) : FlashChain(cable) {}

    void SetUp() override {
        FlashChain::SetUp();
        // The ASSERT in FlashChain::SetUp only returns from that function. The fatal failure is
        // checked here so that nothing is built on a rig that did not open.
        if (HasFatalFailure()) {
            return;
        }
        m_project = core().getProjectRegistry()->createProject(
            (root() / "road.kvrproj").string(), kProjectTypeExecutable, "J4M16", true);
        ASSERT_NE(m_project, nullptr);
        // The FlashData singleton. TearDown empties it and hands it back through
        // FlashData::release, so each test starts from a fresh SetUp.
        data = FlashData::instance();
        ASSERT_TRUE(data->validateDevices()) << data->familyName();
        data->setFlashType(FlashData::kFlashInternal);
        ASSERT_EQ(data->getFlashType(), FlashData::kFlashInternal);
        // Drops any messages queued during set-up, so the first messages() call only holds what a
        // test's own action posted.
        data->clearMessages();
    }

    void TearDown() override {
        // data is set only once SetUp got past the project. A set-up that failed earlier leaves it
        // null, and only the rig is closed.
        if (data != nullptr) {
            data->clearMessages();
            data->getFiles().clear();
            data->detachListeners();
            FlashData::release();
            data = nullptr;
        }
        FlashChain::TearDown();
    }

    std::string writeImage(const std::string& name, const Image& image) {
        const std::string path = (root() / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << hexText(image);
        return path;
    }

    void useFiles(const std::vector<std::string>& paths) {
        // Replaces the list, so each call names exactly the files of the next run.
        data->getFiles().clear();
        for (const std::string& path : paths) {
            data->addFlashFile(path);
        }
    }

    // The queued messages, emptied as the window does after each action.
    std::vector<std::string> messages() {
        std::vector<std::string> lines;
        // Reads from firstMessage until nextMessage returns an empty string. An empty queued
        // message would end the read early.
        for (std::string line = data->firstMessage(); !line.empty(); line = data->nextMessage()) {
            lines.push_back(line);
        }
        // Emptying the queue after reading means each call returns only what was posted since the
        // previous call.
        data->clearMessages();
        return lines;
    }

    // The window's action: connect step, the operation, final disconnect.
    template <class Operation> bool action(Operation operation) {
        // Each action uses a new engine. The result is the operation's result, or false when
        // connectAndInspect fails, in which case the operation is never run. The final disconnect
        // runs in both cases.
        FlashEngine engine;
        bool result = engine.connectAndInspect();
        if (result) {
            result = operation(engine);
        } else {
            engine.disconnect();
        }
        engine.disconnect();
        return result;
    }

    Bytes flash() { return chip.programMemory(0, kFlashSize); }

    FlashData* data = nullptr;
    Project* m_project = nullptr;
};

class FlashEngineRoadTest : public FlashEngineRoad {};

TEST_P(FlashEngineRoadTest, ProgramWithVerifyWritesEveryFileAndReadsItBack) {
    // 0x2000 is in neither image, so it only reads 0xFF afterwards if the run erased it.
    chip.setProgramMemory(0x2000, pattern(0x100, 9)); // erased by the run
    const std::string a = writeImage("a.hex", kImageA);
    const std::string b = writeImage("b.hex", kImageB);
    useFiles({a, b});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);

    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    const std::vector<std::string> lines = messages();
    // The checksums are posted masked to the address size: 16 bits here, so the byte sums are
    // compared as sum & 0xFFFF.
    const unsigned long mask = target->getAddressSize();
    ASSERT_EQ(mask, 0xFFFFul);
    // Order of the messages: the erase, then for each file its line and checksum, then the overall
    // success.
    const std::vector<std::string> expected = {
        "Internal Flash Erase Successful..",
        "File Flashed with Verification: a.hex ",
        format("CheckSum::0x%X", static_cast<unsigned>(byteSum(kImageA) & mask)),
        "File Flashed with Verification: b.hex ",
        format("CheckSum::0x%X", static_cast<unsigned>(byteSum(kImageB) & mask)),
        "Successful Flashing...",
    };
    EXPECT_EQ(lines, expected) << joined(lines);
    EXPECT_EQ(flash(), flashWith({kImageA, kImageB}));
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
}

TEST_P(FlashEngineRoadTest, VerifyFindsTheSameImageAndTheFirstDifference) {
    const std::string a = writeImage("a.hex", kImageA);
    const std::string b = writeImage("b.hex", kImageB);
    // The chip holds exactly the image blocks, and the rest is erased, so the first verify must
    // agree everywhere.
    chip.setProgramMemory(0x0040, kImageA.at(0x0040));
    chip.setProgramMemory(0x01F0, kImageA.at(0x01F0));
    chip.setProgramMemory(0x1000, kImageB.at(0x1000));
    useFiles({a, b});
    ASSERT_TRUE(action([](FlashEngine& e) { return e.verify(); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Verify Successful..."});

    // The first file differs at 0x0205; the second is still compared and agrees.
    Image changed = kImageA;
    // Offset 0x15 into the block at 0x01F0 is address 0x0205, just past the page boundary. XOR
    // with 0x5A always changes the byte.
    changed[0x01F0][0x15] ^= 0x5A;
    const std::string c = writeImage("c.hex", changed);
    useFiles({c, b});
    EXPECT_FALSE(action([](FlashEngine& e) { return e.verify(); }));
    const std::vector<std::string> lines = messages();
    // Only two lines: the address is printed with six hex digits, and the expected byte is the
    // file's while the read byte is the chip's. No success line follows the failure.
    const std::vector<std::string> expected = {
        format("In File %s : Failed at Address = 0x000205", c.c_str()),
        format("Expected Data=0x%02X, Read Data=0x%02X", changed[0x01F0][0x15],
               kImageA.at(0x01F0)[0x15]),
    };
    EXPECT_EQ(lines, expected) << joined(lines);
    // Verify only reads, so the chip still holds the original images.
    EXPECT_EQ(flash(), flashWith({kImageA, kImageB}));
}

TEST_P(FlashEngineRoadTest, SerialNumberGoesIntoTheInformationPageAndIsReadBack) {
    const std::string a = writeImage("a.hex", kImageA);
    useFiles({a});
    // Bits can only be cleared: the serial's bytes need the erase, the others must come back.
    chip.setInfoPage(0x7E, {0x00, 0x00, 0x00, 0x00});
    Bytes expectedPage = chip.infoPage();
    expectedPage[0x7F] = 0x12;
    // 0x1234 in two bytes, high byte first: 0x12 at 0x7F and 0x34 at 0x80.
    expectedPage[0x80] = 0x34;
    data->setEraseBeforeBurn(true);
    data->setSerialInInfoPage(1);
    data->setSerialAddress(0x7F); // across the first row boundary
    data->setSerialSize(2);
    data->setSerialStep(1);
    data->setSerial(Int96(0x1234));

    ASSERT_TRUE(action([](FlashEngine& e) { return e.writeValue(true); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial Number written ..."});
    EXPECT_EQ(chip.infoPage(), expectedPage);
    // After a successful write the serial advances by its step: 0x1234 + 1 = 0x1235.
    EXPECT_EQ(data->getSerial(), Int96(0x1235));
    EXPECT_EQ(chip.registers(0xFFA, 1), Bytes{0x00}) << "information page left selected";

    ASSERT_TRUE(action([](FlashEngine& e) { return e.readValue(); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial read complete..."});
    // readValue loads the two bytes back into the serial, which undoes the advance: 0x1234.
    EXPECT_EQ(data->getSerial(), Int96(0x1234));
    // The information page write leaves the program array fully erased.
    EXPECT_EQ(flash(), flashWith({}));
}

TEST_P(FlashEngineRoadTest, AFaultDuringARunNeverEndsInSuccess) {
    struct Case {
        const char* name;
        std::function<void(bool)> set;
    };
    vexasim::LinkFaults& link = rig().linkFaults();
    vexasim::ChipFaults& chipFaults = chip.faults();
    // Builds a setter that arms the switch for every use or turns it off. It captures the switch
    // by reference, and the switches live in the rig for the whole test.
    const auto switchOf = [](vexasim::FaultSwitch& fault) {
        return [&fault](bool on) {
            if (on) {
                fault.always();
            } else {
                fault.off();
            }
        };
    };
    const Case cases[] = {
        {"corrupt answer", switchOf(link.corruptAnswer)},
        {"missing answer", switchOf(link.missingAnswer)},
        {"short answer", switchOf(link.shortAnswer)},
        {"dropped link", switchOf(link.dropLink)},
        {"power lost", [&](bool on) { chipFaults.powerLost = on; }},
        {"chip not responding", [&](bool on) { chipFaults.notResponding = on; }},
    };
    useFiles({writeImage("a.hex", kImageA), writeImage("b.hex", kImageB)});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);
    for (const Case& c : cases) {
        // The fault starts once the first block is written.
        bool armed = false;
        // The hook fires on each progress step. armed, reset for each case, makes it turn the
        // fault on only at the first step.
        progress.onStep([&c, &armed](int) {
            if (!armed) {
                armed = true;
                c.set(true);
            }
        });
        EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); })) << c.name;
        const std::vector<std::string> lines = messages();
        // The first message is left out of the check. A fault from the first step on cannot stop
        // what was posted before it, such as the erase's success line in a run with erase before
        // burn.
        EXPECT_FALSE(anySuccess(std::vector<std::string>(lines.begin() + 1, lines.end())))
            << c.name << ": " << joined(lines);
        progress.onStep(nullptr);
        c.set(false);
        // Makes sure the target is disconnected before the recovery run, whatever state the failed
        // run left it in.
        target->command(DISCONNECT_SIG);

        // The chip answers again: the next run programs it completely.
        ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); }))
            << c.name << ": " << joined(messages());
        // Drops the recovery run's messages, so the next case starts with an empty queue.
        messages();
        EXPECT_EQ(flash(), flashWith({kImageA, kImageB})) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cables, FlashEngineRoadTest,
                         ::testing::Values(Cable::Tcp, Cable::SerialDirect, Cable::SerialCable),
                         [](const ::testing::TestParamInfo<Cable>& info) {
                             return std::string(vexa::e2e::cableName(info.param));
                         });

// The rest runs over TCP/IP: the operations do not depend on the cable.
class FlashEngineTcpTest : public FlashEngineRoad {
protected:
    FlashEngineTcpTest() : FlashEngineRoad(Cable::Tcp) {}
};

TEST_F(FlashEngineTcpTest, ProgramWithoutVerifyNamesNoVerification) {
    useFiles({writeImage("a.hex", kImageA)});
    // Without erase the flash starts as the fixture leaves it, and only the image is written. The
    // middle message is not checked.
    data->setEraseBeforeBurn(false);
    data->setVerifyAfterWrite(false);
    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    const std::vector<std::string> lines = messages();
    ASSERT_EQ(lines.size(), 3u) << joined(lines);
    EXPECT_EQ(lines[0], "File Flashed: a.hex ");
    EXPECT_EQ(lines[2], "Successful Flashing...");
    EXPECT_EQ(flash(), flashWith({kImageA}));
}

TEST_F(FlashEngineTcpTest, EraseBlanksTheArrayAndKeepsTheInformationPage) {
    // The seeded ranges include the last page (0x3F00 to 0x3FFF), so the erase must reach the end
    // of the flash.
    chip.setProgramMemory(0x0100, pattern(0x300, 4));
    chip.setProgramMemory(0x3F00, pattern(0x100, 5));
    chip.setInfoPage(0x20, {0x01, 0x02});
    const Bytes page = chip.infoPage();
    useFiles({writeImage("a.hex", kImageA)});
    ASSERT_TRUE(action([](FlashEngine& e) { return e.erase(); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Internal Flash Erase Successful.."});
    EXPECT_EQ(flash(), flashWith({}));
    // The information page is not part of the erase: its bytes at 0x20 stay.
    EXPECT_EQ(chip.infoPage(), page);
}

TEST_F(FlashEngineTcpTest, BlocksEndingPastTheFlashAreRefused) {
    struct Case {
        uint32_t start;
        bool written;
    };
    // 16 bytes each: the last byte at 3FFF, at 4000 (one past the flash) and beyond.
    const Case cases[] = {{0x3FF0, true}, {0x3FF1, false}, {0x3FF8, false}};
    for (const Case& c : cases) {
        // Resets the flash to erased before each case, because the run does not erase.
        chip.setProgramMemory(0, Bytes(kFlashSize, 0xFF));
        const Image image = {{c.start, pattern(16, 6)}};
        useFiles({writeImage("end.hex", image)});
        data->setEraseBeforeBurn(false);
        const bool result = action([](FlashEngine& e) { return e.program(); });
        const std::vector<std::string> lines = messages();
        EXPECT_EQ(result, c.written) << std::hex << c.start << " " << joined(lines);
        if (c.written) {
            EXPECT_EQ(flash(), flashWith({image}));
        } else {
            const std::vector<std::string> expected = {
                "[ERROR] Invalid Address Range",
                format("Begin 0x%06lX End 0x%06lX ", static_cast<unsigned long>(c.start),
                       static_cast<unsigned long>(c.start + 15))};
            EXPECT_EQ(lines, expected) << std::hex << c.start;
            // A refused block leaves nothing written, not even the part that would have fit.
            EXPECT_EQ(flash(), flashWith({})) << std::hex << c.start;
        }
    }
}

TEST_F(FlashEngineTcpTest, ABrokenImageStopsTheRunBeforeTheErase) {
    chip.setProgramMemory(0x2000, pattern(0x40, 7));
    const Bytes before = flash();
    std::string broken = hexText(kImageB);
    // Flips the low bit of the character just before the first newline.
    broken[broken.find('\n') - 1] ^= 1; // the first record's checksum
    const std::string path = (root() / "broken.hex").string();
    std::ofstream(path, std::ios::binary) << broken;
    useFiles({writeImage("a.hex", kImageA), path});
    data->setEraseBeforeBurn(true);
    EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); }));
    const std::vector<std::string> lines = messages();
    // The run stops with one message naming the broken file. The seed at 0x2000 is still there,
    // although erase was asked for, so the files were checked before the erase.
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    EXPECT_FALSE(anySuccess(lines));
    EXPECT_EQ(flash(), before);
}

TEST_F(FlashEngineTcpTest, SerialNumberInTheNvdsIsWrittenReadBackAndAdvanced) {
    data->setUseNvds(true);
    data->setSerialInInfoPage(0);
    data->setSerialAddress(4);
    data->setSerialSize(2);
    data->setSerialStep(1);
    data->setSerial(Int96(0xABCD));
    ASSERT_TRUE(action([](FlashEngine& e) { return e.writeValue(true); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial Number written ..."});
    // 0xABCD is written high byte first at NVDS offsets 4 and 5.
    EXPECT_EQ(chip.nvds(4, 2), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(data->getSerial(), Int96(0xABCE));

    // Beyond the NVDS: nothing written, the serial unchanged.
    const uint32_t size = chip.model().nvdsSize;
    // The address is size-1 and the serial is 2 bytes, so the second byte would fall at size, one
    // past the NVDS.
    data->setSerialAddress(static_cast<int>(size - 1));
    EXPECT_FALSE(action([](FlashEngine& e) { return e.writeValue(true); }));
    // The posted value is the address plus the serial size: (size - 1) + 2 = size + 1.
    EXPECT_EQ(messages(), std::vector<std::string>{format("Address Out of Range::0x%06lX ",
                                                          static_cast<unsigned long>(size + 1))});
    EXPECT_EQ(data->getSerial(), Int96(0xABCE));
    // The last two NVDS bytes stay erased, so not even the first byte was written.
    EXPECT_EQ(chip.nvds(size - 2, 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(FlashEngineTcpTest, SerialNumberInFlashFollowsAProgrammingRun) {
    useFiles({writeImage("a.hex", kImageA)});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);
    data->setSerialEnable(true);
    data->setSerialAddress(0x3000);
    data->setSerialSize(4);
    // Step 2: after the write, 0x01020304 becomes 0x01020306.
    data->setSerialStep(2);
    data->setSerial(Int96(0x01020304));
    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    const std::vector<std::string> lines = messages();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Successful Flashing...");
    EXPECT_EQ(lines.back(), "Serial Number written ...");
    // The serial's four bytes are written high byte first at 0x3000, next to the image.
    EXPECT_EQ(flash(), flashWith({kImageA, {{0x3000, {0x01, 0x02, 0x03, 0x04}}}}));
    EXPECT_EQ(data->getSerial(), Int96(0x01020306));

    // Over a written serial without an erase the bits cannot be set again: refused, and the
    // serial stays the one that was to be written.
    data->setEraseBeforeBurn(false);
    // Over 01 02 03 04, the value 0F 0F 0F 0F would need bits set from 0 to 1.
    data->setSerial(Int96(0x0F0F0F0F));
    EXPECT_FALSE(action([](FlashEngine& e) { return e.writeValue(true); }));
    const std::vector<std::string> failed = messages();
    EXPECT_FALSE(anySuccess(failed)) << joined(failed);
    EXPECT_EQ(failed.back(), "Failed Serial Write ");
    // A failed write leaves the serial as set, without advancing it.
    EXPECT_EQ(data->getSerial(), Int96(0x0F0F0F0F));
}

// Program Value with Erase Before Program: a number that cannot be written where it is asked
// for leaves the chip as it was.
TEST_F(FlashEngineTcpTest, ASerialNumberOutOfRangeIsRefusedBeforeTheErase) {
    chip.setProgramMemory(0x2000, pattern(0x40, 8));
    const Bytes before = flash();
    data->setEraseBeforeBurn(true);
    data->setSerialInInfoPage(0);
    data->setUseNvds(false);
    // A 2-byte serial at 0x3FFF would end at 0x4000, one past the flash.
    data->setSerialAddress(0x3FFF);
    data->setSerialSize(2);
    data->setSerial(Int96(0x1234));
    EXPECT_FALSE(action([](FlashEngine& e) { return e.writeValue(true); }));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"[ERROR] Invalid Address Range",
                                        "Begin 0x003FFF End 0x004000 ", "Failed Serial Write "}));
    // The seed at 0x2000 is still there, so the erase never ran.
    EXPECT_EQ(flash(), before);
    EXPECT_EQ(data->getSerial(), Int96(0x1234));
}

// A session that broke off during a mass erase leaves the chip erasing: the next run waits
// for the controller before it unlocks it and erases.
TEST_F(FlashEngineTcpTest, AnEraseLeftRunningIsWaitedForBeforeTheNextOne) {
    chip.setProgramMemory(0x2000, pattern(0x40, 8));
    useFiles({writeImage("a.hex", kImageA)});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);
    // The controller is busy before the run starts. The run can only succeed if it waits for that
    // erase.
    chip.startMassErase();
    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    messages();
    EXPECT_EQ(flash(), flashWith({kImageA}));

    // An erase that never ends says why the run stops.
    chip.faults().eraseNeverFinishes = true;
    chip.startMassErase();
    EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); }));
    // The fault is cleared right after the run, before any expectation is checked.
    chip.faults().eraseNeverFinishes = false;
    EXPECT_EQ(messages(), (std::vector<std::string>{"ERROR::Flash Controller Still Busy ...",
                                                    "Failed to Erase Internal Flash ",
                                                    "Failed to Erase Flash"}));
}

TEST_F(FlashEngineTcpTest, SingleValuesInEachFormRoundTrip) {
    struct Case {
        int format; // 0 hexadecimal, 1 decimal, 2 IP address, 3 MAC address
        std::string text;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, "ABCD", {0xAB, 0xCD}},
        {1, "4660", {0x12, 0x34}},
        {2, "192.168.1.10", {192, 168, 1, 10}},
        {3, "00:11:22:33:44:55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    };
    // Each case writes to its own slot, 0x3800, 0x3810 and so on, so no case writes over another's
    // bytes.
    uint32_t address = 0x3800;
    for (const Case& c : cases) {
        // The window's steps around the two operations.
        data->setSerialSize(2);
        data->setSerial(Int96(0x77));
        const Int96 savedSerial = data->getSerial();
        const int savedSize = data->getSerialSize();
        data->setSerialAddress(static_cast<int>(address));
        // Hexadecimal and decimal keep 2 bytes; an IP address needs 4 bytes and a MAC address 6.
        if (c.format == 2) {
            data->setSerialSize(4);
        } else if (c.format == 3) {
            data->setSerialSize(6);
        }
        Int96 value;
        // The decimal text "4660" is 0x1234, so it is stored as 12 34.
        const bool parsed = c.format == 0   ? parseHex(c.text, value)
                            : c.format == 1 ? parseDecimal(c.text, value)
                            : c.format == 2 ? parseIpAddress(c.text, value)
                                            : parseMacAddress(c.text, value);
        ASSERT_TRUE(parsed) << c.text;
        data->setSerial(value);
        ASSERT_TRUE(action([](FlashEngine& e) { return e.writeValue(true); }))
            << c.text << " " << joined(messages());
        ASSERT_TRUE(action([](FlashEngine& e) { return e.readValue(); })) << c.text;
        // The value read back is rendered in the same form and must match the text it was parsed
        // from.
        std::string shown;
        switch (c.format) {
        case 0:
            data->getSerial().toHexString(shown);
            break;
        case 1:
            data->getSerial().toDecimalString(shown);
            break;
        case 2:
            formatIpAddress(data->getSerial(), shown);
            break;
        default:
            formatMacAddress(data->getSerial(), shown);
            break;
        }
        data->setSerial(savedSerial);
        data->setSerialSize(savedSize);
        EXPECT_EQ(shown, c.text);
        // The bytes appear high byte first at the case's address.
        EXPECT_EQ(chip.programMemory(static_cast<uint16_t>(address), c.bytes.size()), c.bytes)
            << c.text;
        EXPECT_EQ(messages(), (std::vector<std::string>{"Serial Number written ...",
                                                        "Serial read complete..."}))
            << c.text;
        address += 0x10;
    }
}

TEST_F(FlashEngineTcpTest, TheConnectedChipBelongsToTheProjectFamily) {
    // VEXA_STAGE_DIR must be set, because DefaultTargetConfigs.xml is copied from its bin
    // directory into the rig's root.
    const char* stage = std::getenv("VEXA_STAGE_DIR");
    ASSERT_NE(stage, nullptr);
    std::filesystem::copy_file(std::filesystem::path(stage) / "bin" / "DefaultTargetConfigs.xml",
                               root() / "bin" / "DefaultTargetConfigs.xml");
    // The setting is made on the target before the engine connects.
    ASSERT_TRUE(target->setString("1", "checkSiRev", "ControlReg"));
    FlashEngine engine;
    ASSERT_TRUE(engine.connectAndInspect()) << joined(messages());
    std::string family;
    std::string revision;
    // Called while the engine's session is still open. It must return 0 and fill in family "kJ4"
    // and some revision.
    EXPECT_EQ(target->checkCpuFamily(family, revision), 0);
    EXPECT_EQ(family, "kJ4");
    EXPECT_FALSE(revision.empty());
    engine.disconnect();
}

TEST_F(FlashEngineTcpTest, TheRunTakesTheActiveProjectsImagesAndOptions) {
    ProjectRegistry* registry = core().getProjectRegistry();
    // With the listener attached, loading a project fills in FlashData: the file list after
    // loadProject shows it.
    data->attachRegistryListener();
    const std::string image = writeImage("a.hex", kImageA);
    const std::string file = (root() / "stored.kvrproj").string();
    {
        Project* project = registry->createProject(file, kProjectTypeExecutable, "J4M16", true);
        ASSERT_NE(project, nullptr);
        data->addFlashFile(image);
        data->setEraseBeforeBurn(true);
        data->setSerialEnable(true);
        data->setSerialAddress(0x3000);
        data->setSerialSize(2);
        data->setSerialStep(1);
        data->setSerial(Int96(0x10));
        ASSERT_TRUE(project->save());
    }
    registry->closeAllProjects();
    // reset empties FlashData, so the files seen after loading can only come from the stored
    // project.
    data->reset();
    ASSERT_TRUE(data->getFiles().empty());

    Project* project = registry->loadProject(file, true);
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(data->getFiles(), std::vector<std::string>{image});
    ASSERT_TRUE(data->validateDevices());
    // Flash type and verify are set again after loading, as in SetUp.
    data->setFlashType(FlashData::kFlashInternal);
    data->setVerifyAfterWrite(true);
    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    messages();
    // The stored serial 0x10, in 2 bytes, is written as 00 10 at 0x3000.
    EXPECT_EQ(flash(), flashWith({kImageA, {{0x3000, {0x00, 0x10}}}}));

    // The advanced serial number is the project's change; saving stores it.
    EXPECT_TRUE(project->isModified());
    data->setSerialStep(5);
    ASSERT_TRUE(project->save());
    EXPECT_FALSE(project->isModified());
    std::string serial;
    std::string step;
    const Configuration& active = *project->getActiveConfiguration();
    active.getOptionValue(FlashData::kToolName, "sn", serial);
    active.getOptionValue(FlashData::kToolName, "snstep", step);
    // The serial is stored as 24 hex digits, 96 bits: here 0x11. The step is stored as "5".
    EXPECT_EQ(serial, "000000000000000000000011");
    EXPECT_EQ(step, "5");
}

// The erase command reaches the controller as another value (E2 as E3): the done bit reads
// clear, but the array was never erased. The run must not program over the old data.
TEST_F(FlashEngineTcpTest, AnEraseCommandTheChipTookAsAnotherIsNoErase) {
    chip.setProgramMemory(0x2000, pattern(0x40, 8));
    const Bytes before = flash();
    useFiles({writeImage("a.hex", kImageA)});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);
    // times(1): only the next erase command is garbled. The recovery run below gets a clean erase.
    chip.faults().garbledEraseCommand.times(1);
    EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); }));
    const std::vector<std::string> lines = messages();
    EXPECT_FALSE(anySuccess(lines)) << joined(lines);
    // The failure names 0x2000, where the seeded bytes remained because nothing was erased.
    EXPECT_TRUE(contains(lines, "Failed at Address = 0x002000")) << joined(lines);
    EXPECT_EQ(lines.back(), "Failed to Erase Flash") << joined(lines);
    // Nothing was programmed over the old data.
    EXPECT_EQ(flash(), before);

    // The next erase reaches the chip as sent.
    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    messages();
    EXPECT_EQ(flash(), flashWith({kImageA}));
}

// A block or a serial number the run cannot write where it belongs stops the run before the
// erase: the chip keeps everything it had.
TEST_F(FlashEngineTcpTest, ARangeThatCannotBeWrittenStopsTheRunBeforeTheErase) {
    struct Case {
        const char* name;
        Image image;
        int serialAddress; // negative: no serial number
        std::vector<std::string> posted;
    };
    Image pastTheEnd = kImageA;
    // A 16-byte block at 0x3FF8 ends at 0x4007, past the flash. Earlier blocks of the image would
    // fit.
    pastTheEnd[0x3FF8] = pattern(16, 6);
    const Case cases[] = {
        {"last block past the flash",
         pastTheEnd,
         -1,
         {"[ERROR] Invalid Address Range", "Begin 0x003FF8 End 0x004007 "}},
        {"serial number past the flash",
         kImageA,
         0x3FFF,
         {"[ERROR] Invalid Address Range", "Begin 0x003FFF End 0x004000 "}},
    };
    chip.setProgramMemory(0x2000, pattern(0x40, 8));
    chip.setInfoPage(0x20, {0x01, 0x02});
    const Bytes before = flash();
    const Bytes page = chip.infoPage();
    for (const Case& c : cases) {
        useFiles({writeImage("range.hex", c.image)});
        data->setEraseBeforeBurn(true);
        data->setVerifyAfterWrite(true);
        // The serial is enabled only for a case with an address. A negative address still sets
        // address 0 with the serial disabled.
        data->setSerialEnable(c.serialAddress >= 0);
        data->setSerialInInfoPage(0);
        data->setSerialAddress(c.serialAddress >= 0 ? c.serialAddress : 0);
        data->setSerialSize(2);
        EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); })) << c.name;
        // Only the two range messages are posted. Flash and information page stay as seeded, so
        // neither the erase nor any write ran.
        EXPECT_EQ(messages(), c.posted) << c.name;
        EXPECT_EQ(flash(), before) << c.name;
        EXPECT_EQ(chip.infoPage(), page) << c.name;
    }
}

// The serial write erases the information page and writes its other bytes back: a byte the
// controller lost is written again, and one that still does not come back is named.
TEST_F(FlashEngineTcpTest, TheInformationPageComesBackWholeOrTheLostBytesAreNamed) {
    chip.setInfoPage(0x7E, {0x00, 0x00, 0x00, 0x00});
    const Bytes kept = chip.infoPage();
    Bytes expectedPage = kept;
    expectedPage[0x7F] = 0x12;
    expectedPage[0x80] = 0x34;
    data->setEraseBeforeBurn(true);
    data->setSerialInInfoPage(1);
    data->setSerialAddress(0x7F);
    data->setSerialSize(2);
    data->setSerialStep(1);
    data->setSerial(Int96(0x1234));

    // One byte lost: the second restore brings it back.
    chip.faults().lostInfoDataWrite.times(1);
    ASSERT_TRUE(action([](FlashEngine& e) { return e.writeValue(true); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial Number written ..."});
    EXPECT_EQ(chip.infoPage(), expectedPage);

    // Every write lost: each kept byte is named with its address and value.
    chip.setInfoPage(0, kept);
    // The previous success advanced the serial to 0x1235, so it is set back.
    data->setSerial(Int96(0x1234));
    chip.faults().lostInfoDataWrite.always();
    EXPECT_FALSE(action([](FlashEngine& e) { return e.writeValue(true); }));
    chip.faults().lostInfoDataWrite.off();
    std::vector<std::string> expected;
    // Each kept byte that is not erased and is not one of the serial's two bytes is expected, in
    // address order, printed as 0xFE00 + offset. For example, offset 0x7E gives "0x00FE7E = 00".
    for (uint32_t offset = 0; offset < kept.size(); ++offset) {
        if (kept[offset] != 0xFF && offset != 0x7F && offset != 0x80) {
            expected.push_back(format("Information Page Not Restored: 0x%06lX = %02X",
                                      static_cast<unsigned long>(0xFE00 + offset),
                                      static_cast<unsigned>(kept[offset])));
        }
    }
    expected.push_back("Failed to Burn Serial Number");
    const std::vector<std::string> lines = messages();
    EXPECT_EQ(lines, expected) << joined(lines);
    // After the failed write, the serial is not advanced.
    EXPECT_EQ(data->getSerial(), Int96(0x1234));
}

TEST_F(FlashEngineTcpTest, AnEraseThatNeverEndsStopsTheRun) {
    chip.setProgramMemory(0x2000, pattern(0x40, 8));
    const Bytes before = flash();
    useFiles({writeImage("a.hex", kImageA)});
    data->setEraseBeforeBurn(true);
    chip.faults().eraseNeverFinishes = true;
    EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); }));
    EXPECT_EQ(messages(), (std::vector<std::string>{"ERROR::Flash Controller Still Busy ...",
                                                    "Failed to Erase Internal Flash ",
                                                    "Failed to Erase Flash"}));
    EXPECT_EQ(flash(), before); // nothing written behind the erase that never ended
    // Cleared after the expectations; EXPECT does not return early, so the later tests still get a
    // chip that finishes its erases.
    chip.faults().eraseNeverFinishes = false;
}

// The serial cable's own fault: a program frame that reaches the chip with one address bit
// changed, so the chip programs the block elsewhere.
class FlashEngineSerialCableTest : public FlashEngineRoad {
protected:
    FlashEngineSerialCableTest() : FlashEngineRoad(Cable::SerialCable) {}
};

TEST_F(FlashEngineSerialCableTest, AProgramFrameWrittenElsewhereFailsTheRunWithOrWithoutVerify) {
    useFiles({writeImage("a.hex", kImageA), writeImage("b.hex", kImageB)});
    data->setEraseBeforeBurn(true);
    // The switch sits on the pseudo-terminal's line, so it only exists for the serial cable.
    vexasim::FaultSwitch& flip = rig().pty->lineFaults().flipWriteAddress;
    for (const bool verify : {true, false}) {
        data->setVerifyAfterWrite(verify);
        // Armed for one use on each pass. The check after the run shows that the frame it garbled
        // was really sent.
        flip.times(1);
        EXPECT_FALSE(action([](FlashEngine& e) { return e.program(); })) << verify;
        EXPECT_FALSE(flip.armed()) << verify;
        std::vector<std::string> lines = messages();
        // The erase before the first write did happen.
        std::erase(lines, std::string("Internal Flash Erase Successful.."));
        EXPECT_FALSE(anySuccess(lines)) << verify << ": " << joined(lines);
        // Disconnects before the clean run, which must then leave both images complete.
        target->command(DISCONNECT_SIG);

        ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); }))
            << verify << ": " << joined(messages());
        messages();
        EXPECT_EQ(flash(), flashWith({kImageA, kImageB})) << verify;
    }
}

} // namespace

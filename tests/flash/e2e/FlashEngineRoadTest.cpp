// The flash engine against the simulated chip through the whole chain, as the flash window
// drives it: connect and inspect, one operation, the queued messages, disconnect. After
// each run the chip's memory is compared with what the run should have left.

#include "core/Int96.h"
#include "core/holder/Core.h"
#include "core/shared/Strings.h"
#include "flash/FlashData.h"
#include "flash/engine/FlashEngine.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectServices.h"
#include "target/TargetComm.h"
#include "tests/flash/e2e/FlashChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using vexa::e2e::Cable;
using vexa::e2e::FlashChain;
using Bytes = std::vector<uint8_t>;
using Image = std::map<uint32_t, Bytes>;

// All 16 KiB are what flash() reads back and what flashWith fills, so every image must lie below
// this size.
constexpr uint32_t kFlashSize = 0x4000; // J4M16

// Intel HEX text of the image, 16 data bytes a record.
std::string hexText(const Image& image) {
    std::string text;
    for (const auto& [start, bytes] : image) {
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            // The last record of a block is shorter: a 0x30-byte block gives records of 16, 16 and
            // 16 bytes, and a 0x40-byte block gives four.
            const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
            const uint32_t address = start + static_cast<uint32_t>(at);
            // An Intel HEX checksum covers the count, both address bytes, the record type (00,
            // adding nothing) and the data. Only the low 16 address bits are emitted and no
            // extended address record is written, so images must stay below 0x10000.
            unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFF);
            text += format(":%02X%04X00", static_cast<unsigned>(n), address & 0xFFFF);
            for (std::size_t i = 0; i < n; ++i) {
                text += format("%02X", bytes[at + i]);
                sum += bytes[at + i];
            }
            // Two's complement of the low byte, so all record bytes sum to zero mod 256. For a sum
            // of 0x100 this gives 0x00, not 0x100.
            text += format("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        }
    }
    // The end-of-file record closes the text.
    return text + ":00000001FF\n";
}

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes step by 7 mod 256. Seed 1 gives 01 08 0F 16, and because 7 is odd, no byte
        // repeats within 256.
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// The flash as a run leaves it: erased, then the images written.
Bytes flashWith(const std::vector<Image>& images, uint32_t size = kFlashSize) {
    // 0xFF is the erased value. Bytes outside every image stay 0xFF, and a later image overwrites
    // an earlier one where they overlap.
    Bytes flash(size, 0xFF);
    for (const Image& image : images) {
        for (const auto& [start, bytes] : image) {
            std::copy(bytes.begin(), bytes.end(), flash.begin() + start);
        }
    }
    return flash;
}

uint32_t byteSum(const Image& image) {
    uint32_t sum = 0;
    for (const auto& [start, bytes] : image) {
        for (uint8_t b : bytes) {
            // The sum does not wrap for these sizes; the test masks it with the target's address
            // size before comparing.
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

bool anySuccess(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        for (const char* success : kSuccessTexts) {
            if (line == success) {
                return true;
            }
        }
        // A prefix test, because the "File Flashed" lines end with the file name.
        if (line.rfind("File Flashed", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Used only in failure output, so every message of a run shows up in one line.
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

// Builds on the chain to the simulated chip. The project registry comes from the core, a J4M16
// executable project is opened, and the FlashData instance is set to internal flash.
class FlashEngineRoad : public FlashChain {
protected:
    FlashEngineRoad() = default;
    explicit FlashEngineRoad(Cable cable) : FlashChain(cable) {}

    void SetUp() override {
        FlashChain::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ProjectServices services = projectServices();
        // Swaps in the core's registry so the project created below is the one FlashData follows
        // when it validates devices.
        services.projects = core().getProjectRegistry();
        setProjectServices(services);
        m_project = services.projects->createProject((root() / "road.kvrproj").string(),
                                                     kProjectTypeExecutable, "J4M16", true);
        ASSERT_NE(m_project, nullptr);
        data = FlashData::instance();
        ASSERT_TRUE(data->validateDevices()) << data->familyName();
        data->setFlashType(FlashData::kFlashInternal);
        ASSERT_EQ(data->getFlashType(), FlashData::kFlashInternal);
        // Drops what setup posted so each test sees only its own run's messages.
        data->clearMessages();
    }

    void TearDown() override {
        // data is still null when an assertion in SetUp stopped before the instance was taken, and
        // then nothing is released.
        if (data != nullptr) {
            data->clearMessages();
            data->getFiles().clear();
            // Listeners are detached before release so the registry does not call into a released
            // instance while the chain shuts down.
            data->detachListeners();
            FlashData::release();
            data = nullptr;
        }
        FlashChain::TearDown();
    }

    std::string writeImage(const std::string& name, const Image& image) {
        const std::string path = (root() / name).string();
        std::ofstream(path, std::ios::binary) << hexText(image);
        return path;
    }

    void useFiles(const std::vector<std::string>& paths) {
        data->getFiles().clear();
        for (const std::string& path : paths) {
            data->addFlashFile(path);
        }
    }

    // The queued messages, emptied as the window does after each action.
    std::vector<std::string> messages() {
        std::vector<std::string> lines;
        // An empty string ends the queue, so an empty message would also end the list early.
        for (std::string line = data->firstMessage(); !line.empty(); line = data->nextMessage()) {
            lines.push_back(line);
        }
        data->clearMessages();
        return lines;
    }

    // The window's action: connect step, the operation, final disconnect.
    template <class Operation> bool action(Operation operation) {
        FlashEngine engine;
        // When connecting fails, the operation never runs and the result is false. In every case
        // disconnect runs last, which the tests check through the connection state.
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
    // This block lies outside both images. flashWith expects it back as 0xFF, so the erase before
    // burn must reach it.
    chip.setProgramMemory(0x2000, pattern(0x100, 9)); // erased by the run
    const std::string a = writeImage("a.hex", kImageA);
    const std::string b = writeImage("b.hex", kImageB);
    useFiles({a, b});
    data->setEraseBeforeBurn(true);
    data->setVerifyAfterWrite(true);

    ASSERT_TRUE(action([](FlashEngine& e) { return e.program(); })) << joined(messages());
    const std::vector<std::string> lines = messages();
    // Each checksum line carries the byte sum of the file ANDed with this value.
    const unsigned long mask = target->getAddressSize();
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
    // The chip is loaded with exactly both images, so the first verify must find no difference.
    chip.setProgramMemory(0x0040, kImageA.at(0x0040));
    chip.setProgramMemory(0x01F0, kImageA.at(0x01F0));
    chip.setProgramMemory(0x1000, kImageB.at(0x1000));
    useFiles({a, b});
    ASSERT_TRUE(action([](FlashEngine& e) { return e.verify(); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Verify Successful..."});

    // The first file differs at 0x0205; the second is still compared and agrees.
    Image changed = kImageA;
    // Offset 0x15 in the block at 0x01F0 is address 0x0205, the address the failure line names.
    // XOR with 0x5A always changes the byte.
    changed[0x01F0][0x15] ^= 0x5A;
    const std::string c = writeImage("c.hex", changed);
    useFiles({c, b});
    EXPECT_FALSE(action([](FlashEngine& e) { return e.verify(); }));
    const std::vector<std::string> lines = messages();
    const std::vector<std::string> expected = {
        format("In File %s : Failed at Address = 0x000205", c.c_str()),
        format("Expected Data=0x%02X, Read Data=0x%02X", changed[0x01F0][0x15],
               kImageA.at(0x01F0)[0x15]),
    };
    // No line for b.hex: only the failure of the first file is reported.
    EXPECT_EQ(lines, expected) << joined(lines);
    // Verify writes nothing, so the chip still holds the unchanged images and not the altered
    // file.
    EXPECT_EQ(flash(), flashWith({kImageA, kImageB}));
}

TEST_P(FlashEngineRoadTest, SerialNumberGoesIntoTheInformationPageAndIsReadBack) {
    const std::string a = writeImage("a.hex", kImageA);
    useFiles({a});
    // Bits can only be cleared: the serial's bytes need the erase, the others must come back.
    chip.setInfoPage(0x7E, {0x00, 0x00, 0x00, 0x00});
    // Starting from the page with 0x7E to 0x81 cleared, only 0x7F and 0x80 take the serial, high
    // byte first. 0x7E and 0x81 must come back as 0x00 after the erase.
    Bytes expectedPage = chip.infoPage();
    expectedPage[0x7F] = 0x12;
    expectedPage[0x80] = 0x34;
    data->setEraseBeforeBurn(true);
    data->setSerialInInfoPage(1);
    data->setSerialAddress(0x7F); // across the first row boundary
    data->setSerialSize(2);
    data->setSerialStep(1);
    // With a step of 1, a successful write moves the serial from 0x1234 to 0x1235. The read then
    // loads 0x1234 back from the page.
    data->setSerial(Int96(0x1234));

    ASSERT_TRUE(action([](FlashEngine& e) { return e.writeValue(true); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial Number written ..."});
    EXPECT_EQ(chip.infoPage(), expectedPage);
    EXPECT_EQ(data->getSerial(), Int96(0x1235));
    // A zero at register 0xFFA after the write means the information page was deselected.
    EXPECT_EQ(chip.registers(0xFFA, 1), Bytes{0x00}) << "information page left selected";

    ASSERT_TRUE(action([](FlashEngine& e) { return e.readValue(); })) << joined(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial read complete..."});
    EXPECT_EQ(data->getSerial(), Int96(0x1234));
    // Program memory is all 0xFF after both actions: neither one writes a.hex into it.
    EXPECT_EQ(flash(), flashWith({}));
}

INSTANTIATE_TEST_SUITE_P(Cables, FlashEngineRoadTest,
                         ::testing::Values(Cable::Tcp, Cable::SerialDirect, Cable::SerialCable),
                         [](const ::testing::TestParamInfo<Cable>& info) {
                             // Names each instance after its cable, so results show which link
                             // failed.
                             return std::string(vexa::e2e::cableName(info.param));
                         });

// The rest runs over TCP/IP: the operations do not depend on the cable.
class FlashEngineTcpTest : public FlashEngineRoad {
protected:
    FlashEngineTcpTest() : FlashEngineRoad(Cable::Tcp) {}
};

} // namespace

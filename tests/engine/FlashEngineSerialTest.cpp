/*
 * Tests writeValue and readValue of the serial number, either in the NVDS through "N#" addresses
 * or in the information page through "I#" controller registers. Range and size checks refuse a
 * value before any write. A written value is read back, and the stored serial advances by its step
 * only when the read-back matches. A refused set-up write, a differing answer, a missing answer
 * and an overlong answer each leave the serial as it was.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

namespace {

// Comparing hex strings lets EXPECT_EQ print both values readably when they differ.
std::string hexText(const Int96& value) {
    std::string digits;
    value.toHexString(digits, true);
    return digits;
}

class FlashEngineSerial : public FlashEngineFixture {
protected:
    // A serial number in the target's NVDS (40 bytes in the target file).
    void useNvds(int address, int size, int value) {
        useCpu("KJ9A");
        data().setFlashType(FlashData::kFlashInternal);
        data().setEraseBeforeBurn(false);
        data().setSerialInInfoPage(0);
        // With NVDS enabled, the serial goes to "N#" addresses instead of program flash.
        data().setUseNvds(true);
        data().setSerialAddress(address);
        data().setSerialSize(size);
        data().setSerialStep(1);
        data().setSerial(Int96(value));
        // A failed connect returns only from this helper, not from the test.
        ASSERT_TRUE(FlashEngine().connect());
    }
    std::vector<MemoryAccess> nvdsWrites() {
        std::vector<MemoryAccess> result;
        for (const MemoryAccess& a : writes()) {
            // Only NVDS accesses are kept; register set-up writes are left out.
            if (a.address.rfind("N#", 0) == 0) {
                result.push_back(a);
            }
        }
        return result;
    }
};

TEST_F(FlashEngineSerial, NvdsValuePastTheNvdsIsRefusedBeforeAnythingIsWritten) {
    useNvds(0x3F, 2, 0xABCD);
    EXPECT_FALSE(FlashEngine().writeValue(false));
    // The message reports address plus size, 0x3F + 2 = 0x41, and it is posted before any NVDS
    // write.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Address Out of Range::0x000041 "}));
    EXPECT_TRUE(nvdsWrites().empty());
    EXPECT_EQ(hexText(data().getSerial()), hexText(Int96(0xABCD)));
}

TEST_F(FlashEngineSerial, NvdsValueIsWrittenAsPairsAndReadBack) {
    useNvds(0x10, 2, 0xABCD);
    EXPECT_TRUE(FlashEngine().writeValue(false)) << ::testing::PrintToString(messages());
    const std::vector<MemoryAccess> written = nvdsWrites();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].address, "N#10");
    // Both bytes go in one write, high byte first, each as two hex digits and a space; count is
    // the byte count.
    EXPECT_EQ(written[0].value, "AB CD ");
    EXPECT_EQ(written[0].count, 2u);
    EXPECT_EQ(reads("N#10"), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Serial Number written ..."}));
    // After a matching read-back the serial grows by the step of 1, ABCD to ABCE.
    EXPECT_EQ(hexText(data().getSerial()), hexText(Int96(0xABCE)));
}

TEST_F(FlashEngineSerial, NvdsValueThatDoesNotReadBackIsNotCounted) {
    struct Case {
        const char* name;
        bool silent;
        std::vector<std::string> posted;
    };
    const std::vector<Case> cases = {
        {"differs", false, {"Failed to Burn Serial Number"}},
        {"no answer", true, {"ERROR::Communication Failure ...", "Failed to Verify Read Serial"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useNvds(0x10, 2, 0xABCD);
        if (c.silent) {
            silentReads = {"N#10"};
        } else {
            // Only the low byte differs from the written "AB CD", and that is enough to refuse the
            // value.
            pinnedReads["N#10"] = "AB 00";
        }
        EXPECT_FALSE(FlashEngine().writeValue(false));
        EXPECT_EQ(messages(), c.posted);
        EXPECT_EQ(hexText(data().getSerial()), hexText(Int96(0xABCD)));
    }
}

// The burn asked for by the user sets the controller up before the inspection: a set-up write
// the driver refused ends the burn there, though the inspection would set it up again.
TEST_F(FlashEngineSerial, ARefusedSetUpEndsTheBurn) {
    useNvds(0x10, 2, 0xABCD);
    // refusedOnce refuses only the first write of this register and value.
    refusedOnce = {"I#FF7=00"};
    // writeValue(true) runs the controller set-up first, so the refusal comes before any serial
    // byte is written.
    EXPECT_FALSE(FlashEngine().writeValue(true));
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR::Register Write Failed I#FF7 = 00"});
    ASSERT_FALSE(writes().empty());
    // The refused write is the last one recorded: the set-up stops at it.
    EXPECT_EQ(writes().back().address + "=" + writes().back().value, "I#FF7=00")
        << "nothing is written after the refused write";
    EXPECT_TRUE(nvdsWrites().empty());
    EXPECT_EQ(hexText(data().getSerial()), hexText(Int96(0xABCD)));
}

TEST_F(FlashEngineSerial, InformationPageRowShiftDependsOnTheCpu) {
    struct Case {
        const char* cpu;
        const char* row;
    };
    // Address 1A5 with row mask 180: 0x180 >> 8 = 1, >> 7 = 3.
    for (const Case& c : std::vector<Case>{{"KJ40T57", "01"}, {"KJ9C", "03"}}) {
        SCOPED_TRACE(c.cpu);
        TearDown();
        SetUp();
        useCpu(c.cpu);
        data().setFlashType(FlashData::kFlashInternal);
        data().setEraseBeforeBurn(false);
        data().setSerialInInfoPage(1);
        data().setSerialAddress(0x1A5);
        data().setSerialSize(1);
        data().setSerialStep(1);
        data().setSerial(Int96(0x5A));
        // Without byteBlast the page is read through the data register's window at F6.
        pinnedReads["I#F6"] = "5A";
        ASSERT_TRUE(FlashEngine().connect());
        EXPECT_TRUE(FlashEngine().writeValue(false)) << ::testing::PrintToString(messages());

        std::vector<std::string> controller;
        for (const MemoryAccess& a : writes()) {
            controller.push_back(a.address + "=" + a.value);
        }
        // The first seven writes program the byte: the unlock pair 5A A5 at FF8, FFA=80, the low
        // address byte 25 at FF4, the row at FF5, the data at FF6 and FFA=00. Register values are
        // written in lowercase hex.
        const std::vector<std::string> written(controller.begin(), controller.begin() + 7);
        EXPECT_EQ(written, (std::vector<std::string>{"I#FF8=5A", "I#FF8=A5", "I#FFA=80", "I#FF4=25",
                                                     std::string("I#FF5=") + c.row, "I#FF6=5a",
                                                     "I#FFA=00"}));
        // The read-back always takes the row as address >> 8.
        EXPECT_NE(std::find(controller.begin() + 7, controller.end(), "I#FF5=01"),
                  controller.end());
        // One read through the data register window, whose pinned answer 5A matches, so the serial
        // goes to 5B.
        EXPECT_EQ(reads("I#F6"), 1);
        EXPECT_EQ(messages(), (std::vector<std::string>{"Serial Number written ..."}));
        EXPECT_EQ(hexText(data().getSerial()), hexText(Int96(0x5B)));
    }
}

TEST_F(FlashEngineSerial, InformationPageValueOutsideThePageIsRefused) {
    useCpu("KJ9C");
    data().setFlashType(FlashData::kFlashInternal);
    data().setEraseBeforeBurn(false);
    data().setSerialInInfoPage(1);
    data().setSerialAddress(0x1FF);
    // The two bytes starting at 1FF run past the information page, so nothing is written, not even
    // the set-up.
    data().setSerialSize(2);
    ASSERT_TRUE(FlashEngine().connect());
    EXPECT_FALSE(FlashEngine().writeValue(false));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Failed to Write Serial Out of Range"}));
    EXPECT_TRUE(writes().empty());
}

} // namespace

namespace {

using FlashEngineSerialBounds = FlashEngineSerial;

// Only the number's own bytes are written and read back: bits of the value above them take
// no part in the comparison.
TEST_F(FlashEngineSerialBounds, TheReadBackComparesTheWrittenBytesOnly) {
    // 0x1ABCD has a bit above the two bytes; only AB CD is written and compared, so the write
    // succeeds.
    useNvds(0x10, 2, 0x1ABCD);
    EXPECT_TRUE(FlashEngine().writeValue(false)) << ::testing::PrintToString(messages());
    ASSERT_EQ(nvdsWrites().size(), 1u);
    EXPECT_EQ(nvdsWrites()[0].value, "AB CD ");
    EXPECT_EQ(messages(), std::vector<std::string>{"Serial Number written ..."});
}

TEST_F(FlashEngineSerialBounds, SizesPastTwelveBytesAreRefused) {
    // Thirteen bytes are more than the twelve that Int96's 96 bits can hold.
    useNvds(0, 13, 0xAB);
    EXPECT_FALSE(FlashEngine().writeValue(false));
    EXPECT_EQ(messages(), std::vector<std::string>{"Failed Serial Write "});
    EXPECT_TRUE(nvdsWrites().empty());
    // Messages are cleared so that only readValue's refusal is checked below.
    data().clearMessages();
    EXPECT_FALSE(FlashEngine().readValue());
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR::Communication Failure ..."});
    // The read is refused before any NVDS access.
    EXPECT_EQ(reads("N#0"), 0);
}

// The target layer may hand back up to ten characters a byte; the engine's buffer takes them
// (the sanitizer build sees any byte written past it) and refuses the answer by its length.
TEST_F(FlashEngineSerialBounds, AnOverlongAnswerStaysInsideTheBufferAndIsRefused) {
    useNvds(0x10, 2, 0xABCD);
    // Nineteen characters for a two-byte value that is written as "AB CD ".
    pinnedReads["N#10"] = std::string(19, 'A');
    EXPECT_FALSE(FlashEngine().writeValue(false));
    EXPECT_EQ(messages(), (std::vector<std::string>{"ERROR::Communication Failure ...",
                                                    "Failed to Verify Read Serial"}));
}

} // namespace

#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class FlashEngineSelect : public FlashEngineFixture {
protected:
    // A serial number of one byte in the information page.
    void useInfoPageSerial(const std::string& cpu, bool eraseBeforeBurn, int value) {
        useCpu(cpu);
        data().setFlashType(FlashData::kFlashInternal);
        data().setEraseBeforeBurn(eraseBeforeBurn);
        data().setSerialInInfoPage(1);
        data().setSerialAddress(0x10);
        data().setSerialSize(1);
        data().setSerialStep(1);
        data().setSerial(Int96(value));
    }
    // Two bytes FF FF at 0x100, as an erased chip holds them.
    std::string erasedImage(const std::string& name) {
        const std::string path = (m_root / name).string();
        writeFile(path, ":02010000FFFFFF\n:00000001FF\n");
        return path;
    }
};

// Without its page or flash selected the controller shows other bytes in the same window: a
// select the driver did not make fails the operation before a byte is taken as the page's.
TEST_F(FlashEngineSelect, ARefusedSelectFailsTheOperation) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<bool()> operation;
        const char* refused;
        std::vector<std::string> posted;
    };
    const std::vector<Case> cases = {
        {"serial read through the data register",
         [this] {
             useInfoPageSerial("KJ9C", false, 0);
             pinnedReads["I#F6"] = "5A";
         },
         [] { return FlashEngine().readValue(); },
         "I#FFA=80",
         {"ERROR::Register Write Failed I#FFA = 80"}},
        {"serial read from the program flash",
         [this] {
             useCpu("KJ9A");
             data().setFlashType(FlashData::kFlashInternal);
             data().setSerialInInfoPage(0);
             data().setSerialAddress(0x100);
             data().setSerialSize(2);
         },
         [] { return FlashEngine().readValue(); },
         "I#FFC=01",
         {"ERROR::Register Write Failed I#FFC = 01"}},
        {"serial written without an erase",
         [this] {
             useInfoPageSerial("KJ9C", false, 0x5A);
             pinnedReads["I#F6"] = "5A";
         },
         [] { return FlashEngine().writeValue(false); },
         "I#FFA=80",
         {"ERROR::Register Write Failed I#FFA = 80", "Failed to Burn Serial Number"}},
        // The page is kept before its erase: what was read must be the page.
        {"page kept before the erase",
         [this] { useInfoPageSerial("KJ9D", true, 0xFF); },
         [] { return FlashEngine().writeValue(false); },
         "I#FFA=80",
         {"ERROR::Register Write Failed I#FFA = 80", "ERROR::Communication Failure ..."}},
        {"verify against a file",
         [this] {
             useCpu("KJ9A");
             data().setFlashType(FlashData::kFlashInternal);
             ASSERT_TRUE(data().setFlashFile(erasedImage("erased.hex")));
         },
         [] { return FlashEngine().verify(); },
         "I#FFC=01",
         {"ERROR::Register Write Failed I#FFC = 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange();
        const Int96 serial = data().getSerial();
        ASSERT_TRUE(FlashEngine().connect());
        refusedOnce = {c.refused};
        EXPECT_FALSE(c.operation());
        EXPECT_EQ(messages(), c.posted);
        EXPECT_EQ(data().getSerial(), serial);
        // Nothing was erased behind the failure.
        for (const MemoryAccess& a : writes()) {
            EXPECT_NE(a.address + "=" + a.value, "I#FF8=E1");
        }
    }
}

// A read that fails ends the session: the files after it are not read, nor is the failure
// posted for each of them.
TEST_F(FlashEngineSelect, VerifyStopsAtTheFirstFailedRead) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    data().getFiles().clear();
    data().addFlashFile(erasedImage("first.hex"));
    data().addFlashFile(erasedImage("second.hex"));
    silentReads = {"C#100"};
    ASSERT_TRUE(FlashEngine().connect());
    EXPECT_FALSE(FlashEngine().verify());
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR::Communication Failure ..."});
    EXPECT_EQ(reads("C#100"), 1);
}

// A cancel ends the whole verify, not the file being read: it is said once and no later file
// is read.
TEST_F(FlashEngineSelect, VerifyEndsAtACancel) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    data().getFiles().clear();
    data().addFlashFile(erasedImage("first.hex"));
    data().addFlashFile(erasedImage("second.hex"));
    data().addFlashFile(erasedImage("third.hex"));
    ASSERT_TRUE(FlashEngine().connect());
    prompts.cancel = true;
    EXPECT_FALSE(FlashEngine().verify());
    EXPECT_EQ(messages(), std::vector<std::string>{"User cancelled."});
    // The block read before the cancel was seen, and nothing after it.
    int codeReads = 0;
    for (const MemoryAccess& a : accesses()) {
        codeReads += !a.write && a.address.rfind("C#", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(codeReads, 1);
}

// The serial number of a run is read back whatever the run's verify setting: a driver that
// reports the write done is not taken at its word.
TEST_F(FlashEngineSelect, TheSerialNumberOfARunWithoutVerifyIsReadBack) {
    useCpu("KJ9A");
    data().setFlashType(FlashData::kFlashInternal);
    ASSERT_TRUE(data().setFlashFile(erasedImage("erased.hex")));
    data().setEraseBeforeBurn(false);
    data().setVerifyAfterWrite(false);
    data().setSerialEnable(true);
    data().setSerialInInfoPage(0);
    data().setSerialAddress(0x200);
    data().setSerialSize(2);
    data().setSerialStep(1);
    data().setSerial(Int96(0x1234));
    // Every write reported done; the chip's flash keeps reading FF.
    flashStatus[300] = 0;
    EXPECT_FALSE(FlashEngine().program());
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "File Flashed: erased.hex ", "CheckSum::0x1FE",
                              "Successful Flashing...", "Failed at Address = 0x000200",
                              "Expected Data= 12, Read Data= FF", "Failed Serial Write "}));
    EXPECT_EQ(data().getSerial(), Int96(0x1234));
    EXPECT_EQ(reads("C#200"), 1);
}

} // namespace

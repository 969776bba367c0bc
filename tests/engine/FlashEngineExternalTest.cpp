/*
 * Drives FlashEngine's external-flash paths (page erase, block write, read-back verify and the
 * interrupt jump table) against the fixture's fake driver. It checks the flash records the driver
 * received, the posted messages and the last register writes. FlashEngineExternal selects CPU KJ9A
 * with the external device and connects. Subclasses swap the device's erase and write sequences by
 * overriding flashDevices(), which SetUp writes into the installation before any engine call.
 * Tests that loop over cases call TearDown and SetUp for each case, so every case starts with a
 * fresh model, fresh scripts and an empty message list.
 */
#include "tests/engine/FlashEngineFixture.h"

#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The external device of the fixture with its erase and write sequences replaced.
std::string withSequences(const std::string& sequences) {
    const std::string devices = kFlashDevices;
    // Everything from the erase sequence's opening tag up to the device's closing tag is replaced.
    // The Identify sequence, pages and IDs stay, so the new text must hold both the erase and the
    // write sequence; substr(end) keeps the closing tag itself.
    const std::size_t erase = devices.find("<Sequence name =\"erase\">");
    const std::size_t end = devices.find("</Flash_Device >");
    return devices.substr(0, erase) + sequences + devices.substr(end);
}

class FlashEngineExternal : public FlashEngineFixture {
protected:
    // Verify-after-write is turned off so that a write test sees only the flash record; the
    // read-back test turns it on again after this call.
    void useExternal() {
        useCpu("KJ9A");
        data().setDeviceValid(FlashData::kFlashDevices, true);
        data().setFlashType(FlashData::kFlashExternal);
        ASSERT_EQ(data().getFlashType(), FlashData::kFlashExternal);
        data().setVerifyAfterWrite(false);
        ASSERT_TRUE(FlashEngine().connect());
    }
    // Pins the manufacturer ID BF at each page start of the device and the device ID D7 one byte
    // after it (readDeviceOffset 1), so an inspection can identify the device in all three pages.
    void identifyEverywhere() {
        for (const char* start : {"C#0", "C#8000", "C#10000"}) {
            pinnedReads[start] = "BF";
        }
        for (const char* next : {"C#1", "C#8001", "C#10001"}) {
            pinnedReads[next] = "D7";
        }
    }
};

// The same device with an erase sequence of data only and a write sequence with addresses.
class FlashEngineExternalOtherSequences : public FlashEngineExternal {
protected:
    // The function-local static keeps the returned pointer valid after the call. The erase
    // sequence has no Address lines, so the engine sends code 304; the write sequence has them, so
    // it sends 302.
    const char* flashDevices() const override {
        static const std::string text =
            withSequences("<Sequence name =\"erase\">\n<Data>AA</Data>\n<Data>55</Data>\n"
                          "<Data>80</Data>\n</Sequence >\n"
                          "<Sequence name =\"write\">\n<Data>AA</Data>\n<Address>555</Address>\n"
                          "<Data>55</Data>\n<Address>2AA</Address>\n<Data>A0</Data>\n"
                          "<Address>XXX</Address>\n</Sequence >\n");
        return text.c_str();
    }
};

// Two 16 KB pages, both in the 64 KB bank that starts at 0x10000.
const uint32_t kStarts[] = {0x10000, 0x14000};
const uint32_t kEnds[] = {0x13FFF, 0x17FFF};
// Ten bytes, so a read block of 4 splits a read-back into 4, 4 and 2.
const uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};

TEST_F(FlashEngineExternal, EraseWithAddressesSendsTheListAndThePlaceholderIndex) {
    useExternal();
    // Code 305 is the erase that carries per-step addresses; status 0 lets it succeed.
    flashStatus[305] = 0;
    EXPECT_TRUE(FlashEngine().eraseExternal(kStarts, kEnds, 2));
    ASSERT_EQ(externalRecords().size(), 1u);
    const ExternalFlashRecord r = externalRecords()[0];
    EXPECT_EQ(r.code, 305u);
    EXPECT_EQ(r.dataLength, 2u) << "the page count";
    EXPECT_EQ(r.starts, std::vector<uint32_t>(std::begin(kStarts), std::end(kStarts)));
    EXPECT_EQ(r.ends, std::vector<uint32_t>(std::begin(kEnds), std::end(kEnds)));
    EXPECT_EQ(r.sequenceLength, 3u);
    // One data byte per step of the erase sequence, in the order they are listed.
    EXPECT_EQ(r.sequence, (std::vector<uint8_t>{0xAA, 0x80, 0x30}));
    // Addresses lie in the 64 KB bank of the first page; the placeholders are 0.
    EXPECT_EQ(r.sequenceAddresses, (std::vector<uint32_t>{0x10555, 0, 0}));
    EXPECT_EQ(r.words[0], 0x80u) << "UnlockVerifyValue";
    EXPECT_EQ(r.words[1], 0xC0u) << "UnlockVerifyMask";
    // The default erase sequence is AA@555, 80@XXX, 30@XXX, so the first XXX is step 1.
    EXPECT_EQ(r.words[2], 1u) << "index of the first placeholder";
    EXPECT_EQ(r.statusIn, 99u) << "nothing counts as done before the driver says so";
    EXPECT_EQ(messages(), (std::vector<std::string>{"External Flash Erase Successful.."}));
    EXPECT_EQ(writes().back().address + "=" + writes().back().value, "I#FFC=00")
        << "the internal flash is switched off again";
}

TEST_F(FlashEngineExternalOtherSequences, EraseWithoutAddressesSendsDataAndTheConstantTwo) {
    useExternal();
    flashStatus[304] = 0;
    EXPECT_TRUE(FlashEngine().eraseExternal(kStarts, kEnds, 2));
    ASSERT_EQ(externalRecords().size(), 1u);
    const ExternalFlashRecord r = externalRecords()[0];
    EXPECT_EQ(r.code, 304u);
    EXPECT_EQ(r.dataLength, 2u);
    EXPECT_EQ(r.starts, std::vector<uint32_t>(std::begin(kStarts), std::end(kStarts)));
    EXPECT_EQ(r.ends, std::vector<uint32_t>(std::begin(kEnds), std::end(kEnds)));
    EXPECT_EQ(r.sequence, (std::vector<uint8_t>{0xAA, 0x55, 0x80}));
    EXPECT_EQ(r.words[0], 0x80u);
    EXPECT_EQ(r.words[1], 0xC0u);
    // Without an address list the third word is 2, whatever the sequence holds; code 305 puts the
    // placeholder index there instead.
    EXPECT_EQ(r.words[2], 2u);
}

// After the erase the device is put back into reading mode at the first page. When that is
// refused the flash is erased all the same: the erase fails, and says so, with no success line.
TEST_F(FlashEngineExternal, AnEraseThatDoesNotReturnToReadingModeSaysTheFlashWasErased) {
    struct Case {
        const char* name;
        // The write the driver fails once, spelled "address=value" as the model's keys spell it.
        const char* refused;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"read-array command", "C#0=F0", "ERROR::Register Write Failed C#0 = F0"},
        {"internal flash switched off", "I#FFC=00", "ERROR::Register Write Failed I#FFC = 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the fixture gives each case its own core, model, scripts and message list.
        TearDown();
        SetUp();
        useExternal();
        identifyEverywhere();
        // Without an inspection no page is valid (see JumpTableOutsideTheFoundPagesIsRefused), so
        // there would be nothing to erase.
        ASSERT_TRUE(FlashEngine().connectAndInspect());
        flashStatus[305] = 0;
        // C#0=F0 is the read-array command at the first page start; I#FFC=00 switches the internal
        // flash off afterwards.
        refusedOnce = {c.refused};
        EXPECT_FALSE(FlashEngine().eraseExternalPages());
        ASSERT_EQ(externalRecords().size(), 1u) << "the erase was sent";
        EXPECT_EQ(messages(),
                  (std::vector<std::string>{
                      c.reason,
                      "ERROR::External Flash Erased, but it did not return to Reading Mode ..."}));
    }
}

TEST_F(FlashEngineExternal, WriteWithDataOnlySequence) {
    useExternal();
    flashStatus[301] = 0;
    EXPECT_TRUE(FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes));
    ASSERT_EQ(externalRecords().size(), 1u);
    const ExternalFlashRecord r = externalRecords()[0];
    EXPECT_EQ(r.code, 301u);
    EXPECT_EQ(r.addressText, "C#10010");
    EXPECT_EQ(r.data, std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes)));
    EXPECT_EQ(r.dataLength, sizeof kBytes);
    EXPECT_EQ(r.sequence, (std::vector<uint8_t>{0xAA, 0xA0}));
    // Code 301 carries no address list, so the record's sequenceAddresses stays empty.
    EXPECT_TRUE(r.sequenceAddresses.empty());
    EXPECT_EQ(r.words[0], 0x80u);
    EXPECT_EQ(r.words[1], 0xC0u);
    EXPECT_EQ(r.words[2], 2u);
    // 99 is the status the engine passes in; the scripted 0 replaces it only after it has been
    // recorded.
    EXPECT_EQ(r.statusIn, 99u);
}

TEST_F(FlashEngineExternalOtherSequences, WriteWithAddressesPutsThemInTheBankOfTheBlock) {
    useExternal();
    flashStatus[302] = 0;
    EXPECT_TRUE(FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes));
    ASSERT_EQ(externalRecords().size(), 1u);
    const ExternalFlashRecord r = externalRecords()[0];
    EXPECT_EQ(r.code, 302u);
    EXPECT_EQ(r.addressText, "C#10010");
    EXPECT_EQ(r.sequence, (std::vector<uint8_t>{0xAA, 0x55, 0xA0}));
    // 0x10010 lies in bank 0x10000, so 555 becomes 0x10555 and 2AA becomes 0x102AA; the XXX step
    // stays 0.
    EXPECT_EQ(r.sequenceAddresses, (std::vector<uint32_t>{0x10555, 0x102AA, 0}));
    EXPECT_EQ(r.words[2], 2u);
}

TEST_F(FlashEngineExternal, FailedOrIgnoredSignalsAreReported) {
    struct Case {
        const char* name;
        bool write;
        std::optional<uint16_t> status;
        std::vector<std::string> posted;
    };
    // When no status is scripted, the 99 the engine passed in comes back and is reported as a
    // communication error. 16 and 1 are scripted driver statuses.
    const std::vector<Case> cases = {
        {"write fails", true, uint16_t{16}, {"Error::Code (16) : ", "10 Sector Not Erased"}},
        {"write ignored",
         true,
         std::nullopt,
         {"Error::Code (99) : Communication error", "06 Flash Is Write Protected"}},
        {"erase fails", false, uint16_t{1}, {"Error::Code (1) : Target is running"}},
        {"erase ignored",
         false,
         std::nullopt,
         {"Error::Code (99) : Communication error", "06 Flash Is Write Protected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        useExternal();
        if (c.status) {
            flashStatus[c.write ? 301 : 305] = *c.status;
        }
        const bool result = c.write ? FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes)
                                    : FlashEngine().eraseExternal(kStarts, kEnds, 2);
        EXPECT_FALSE(result);
        EXPECT_EQ(messages(), c.posted);
        // Only a failed write is checked to leave the target disconnected.
        if (c.write) {
            EXPECT_EQ(target()->connectionState(), TargetComm::Disconnected);
        }
    }
}

TEST_F(FlashEngineExternal, WriteIsReadBackInReadBlocks) {
    readBlockSize = 4;
    useExternal();
    data().setVerifyAfterWrite(true);
    flashStatus[301] = 0;
    // Code-memory writes are treated as flash commands and are not stored, so the bytes are poked
    // for the read-back to match.
    for (std::size_t i = 0; i < sizeof kBytes; ++i) {
        char address[16];
        std::snprintf(address, sizeof address, "C#%zX", 0x10010 + i);
        poke(address, kBytes[i]);
    }
    EXPECT_TRUE(FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes));
    std::vector<std::string> reads;
    for (const MemoryAccess& a : accesses()) {
        if (!a.write) {
            reads.push_back(a.address + "/" + std::to_string(a.count));
        }
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"C#10010/4", "C#10014/4", "C#10018/2"}));
    EXPECT_EQ(writes().back().address + "=" + writes().back().value, "C#10010=F0")
        << "read-array mode before the read-back";

    // kBytes[7] is F0, so poking 00 at 0x10010 + 7 makes the second read-back differ at exactly
    // that byte.
    poke("C#10017", 0x00);
    // The first write's messages are cleared so that only the mismatch lines are compared.
    data().clearMessages();
    EXPECT_FALSE(FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Failed at Address = 0x010017",
                                                    "Expected Data= F0, Read Data= 00"}));
}

TEST_F(FlashEngineExternal, JumpTableEntriesPointFiveBytesApartFromTheBankStart) {
    useExternal();
    identifyEverywhere();
    ASSERT_TRUE(FlashEngine().connectAndInspect());
    flashStatus[301] = 0;
    // Each call writes 26 entries of 5 bytes, 130 in all, so the call for entry 26 starts at FF00
    // + 130 = FF82.
    ASSERT_TRUE(FlashEngine().writeJumpTable(0));
    ASSERT_TRUE(FlashEngine().writeJumpTable(26));
    const std::vector<ExternalFlashRecord> records = externalRecords();
    ASSERT_EQ(records.size(), 2u);
    // The table base 1FF00 is written at FF00: the base is taken within 64 KB.
    EXPECT_EQ(records[0].addressText, "C#FF00");
    EXPECT_EQ(records[1].addressText, "C#FF82");
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_EQ(records[call].data.size(), 130u);
        for (int i = 0; i < 26; ++i) {
            // Entry n points to 0x12000 + 5n. For example entry 27 (call 1, i 1) holds 5B C3 87 20
            // 01, which is 0x12087 little-endian.
            const uint32_t destination = 0x12000 + 5 * (26 * call + i);
            const std::vector<uint8_t> entry(records[call].data.begin() + 5 * i,
                                             records[call].data.begin() + 5 * i + 5);
            EXPECT_EQ(entry,
                      (std::vector<uint8_t>{0x5B, 0xC3, uint8_t(destination),
                                            uint8_t(destination >> 8), uint8_t(destination >> 16)}))
                << "entry " << i;
        }
    }
}

TEST_F(FlashEngineExternal, JumpTableOutsideTheFoundPagesIsRefused) {
    useExternal();
    // No inspection: no page is valid.
    EXPECT_FALSE(FlashEngine().writeJumpTable(0));
    // FF00 to FF81 is the 130-byte range of the first 26 entries.
    EXPECT_EQ(messages(), (std::vector<std::string>{"[ERROR] Invalid Address Range",
                                                    "Begin 0x00FF00 End 0x00FF81 "}));
    EXPECT_TRUE(externalRecords().empty());
}

} // namespace

namespace {

// Sequences with more addresses than data bytes.
class FlashEngineExternalUnpairedSequences : public FlashEngineExternal {
protected:
    // The erase has three Address lines for one Data byte and the write has two for one, so
    // neither pairs up step by step.
    const char* flashDevices() const override {
        static const std::string text =
            withSequences("<Sequence name =\"erase\">\n<Data>AA</Data>\n<Address>555</Address>\n"
                          "<Address>2AA</Address>\n<Address>XXX</Address>\n</Sequence >\n"
                          "<Sequence name =\"write\">\n<Data>AA</Data>\n<Address>555</Address>\n"
                          "<Address>2AA</Address>\n</Sequence >\n");
        return text.c_str();
    }
};

TEST_F(FlashEngineExternalUnpairedSequences, AreRefusedBeforeAnythingIsSent) {
    useExternal();
    // Statuses are scripted, so a refusal can come only from the sequences.
    flashStatus[302] = 0;
    flashStatus[305] = 0;
    EXPECT_FALSE(FlashEngine().eraseExternal(kStarts, kEnds, 2));
    EXPECT_FALSE(FlashEngine().writeExternal(0x10010, kBytes, sizeof kBytes));
    EXPECT_EQ(messages(), (std::vector<std::string>{"Failed to Read Erase Sequence Algorithm ",
                                                    "Failed to Read Write Sequence Algorithm "}));
    EXPECT_TRUE(externalRecords().empty());
}

} // namespace

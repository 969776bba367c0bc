// The flash programmer's road through the real libkJ4EID.so: connect, identify, block
// sizes, erase, write, read back, register-file writes, disconnect.

#include "core/shared/CommandMessage.h"
#include "tests/driver/fake/FakeTapdrvState.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The suite loads the library once, with a revision row and a J4M16.ini that describes the PC
// register. Each test resets the fake target.
class FlashRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_driver = new LoadedDriver(fakeDriverIni("[Revision]\n0110=B,0,1\n"));
        std::ofstream(s_driver->root().config() / "J4M16.ini") << "[Registers]\ngroups=CPU\n"
                                                                  "[CPU]\nPC=0,1,0,0,16,1,3\n";
        ASSERT_EQ(s_driver->load(), "");
    }

    static void TearDownTestSuite() {
        delete s_driver;
        s_driver = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_driver->handle(), nullptr);
        m_doCommand = s_driver->entry<DoCommandEntry>("DoCommand");
        ASSERT_NE(m_doCommand, nullptr);
        FakeTapdrvReset();
        upward_log::clear();
    }

    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m = record(code, args);
        m_doCommand(m.get());
        return m;
    }

    static LoadedDriver* s_driver;
    DoCommandEntry m_doCommand = nullptr;
};

LoadedDriver* FlashRoadTest::s_driver = nullptr;

TEST_F(FlashRoadTest, ConnectEraseWriteReadBackAndDisconnect) {
    char arguments[] = "CPU=J4M16 ICE=Ruzivurozu BSC=FW.TXT COMMTYPE=usb DEBUG=1 ";
    uint16_t status = 0xBEEF;
    // Code 0 opens the session over USB, and a status of 1 means it opened.
    run(0, {w(0), w(0), w(0), w(0), w(0), d(&status), d(arguments)});
    ASSERT_EQ(status, 1);
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(FakeTapdrvIsConnected(), 1);

    uint16_t revision = 0;
    // Codes 352 and 353 return the fake's defaults: revision 0x0110 and 512-byte blocks.
    run(352, {d(&revision)});
    EXPECT_EQ(revision, 0x0110);
    uint32_t sizes[2] = {};
    run(353, {d(&sizes[0]), d(&sizes[1]), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sizes[0], 512u);

    // Byte 0x100 is zeroed first, so reading 0xFF afterwards shows the mass erase really ran.
    FakeTapdrvMemory(0)[0x0100] = 0x00;
    run(303, {d("I#FF9"), w(0), w(32), d("I#FF8"), w(0x95), d("I#FF8"), w(1), w(0), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FakeTapdrvMemory(0)[0x0100], 0xFF);

    const uint8_t block[] = {0x01, 0x02, 0x03, 0x04};
    run(300, {d("C#0100"), d(block), w(4), d(&status)});
    EXPECT_EQ(status, 0);
    // The I# address writes space 2 at 0xFFA, while space 0 at the same offset keeps its erased
    // 0xFF.
    run(300, {d("I#FFA"), d(block), w(1), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FakeTapdrvMemory(2)[0xFFA], 0x01);
    EXPECT_EQ(FakeTapdrvMemory(0)[0x0FFA], 0xFF);

    // "01 02 03 04" is 11 characters plus the terminator, which fits in 16.
    char text[16] = "";
    run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_STREQ(text, "01 02 03 04");
    EXPECT_EQ(FakeTapdrvFlashMode(), 1);
    EXPECT_EQ(FakeTapdrvFlashUnlocked(), 0);

    // After disconnect the read fails its record with error 1 and sends no error text.
    run(6, {});
    EXPECT_EQ(FakeTapdrvIsConnected(), 0);
    auto refused = run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_EQ(refused->error, 1u);
    EXPECT_TRUE(upward_log::errors().empty());
}

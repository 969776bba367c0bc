// The flash programmer's road through the real libkJ4EID.so: connect, identify, block
// sizes, erase, write, read back, register-file writes, disconnect.

#include "core/shared/CommandMessage.h"
#include "tests/driver/fake/FakeTapdrvState.h"
#include "tests/driver/support/InstallRoot.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

extern "C" typedef void (*DoCommandEntry)(CommandMessage*);

struct RecordDeleter {
    void operator()(CommandMessage* m) const { ::operator delete(static_cast<void*>(m)); }
};
using Record = std::unique_ptr<CommandMessage, RecordDeleter>;

} // namespace

class FlashRoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new InstallRoot(fakeDriverIni("[Revision]\n0110=B,0,1\n"),
                                 {KJ4EID_PATH, FAKE_TAPDRV_PATH});
        std::ofstream(s_root->config() / "J4M16.ini") << "[Registers]\ngroups=CPU\n"
                                                         "[CPU]\nPC=0,1,0,0,16,1,3\n";
        const std::string library = (s_root->bin() / "libkJ4EID.so").string();
        s_handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << ::dlerror();
    }

    static void TearDownTestSuite() {
        if (s_handle != nullptr) {
            ::dlclose(s_handle);
            s_handle = nullptr;
        }
        delete s_root;
        s_root = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_handle, nullptr);
        m_doCommand = reinterpret_cast<DoCommandEntry>(::dlsym(s_handle, "DoCommand"));
        ASSERT_NE(m_doCommand, nullptr);
        FakeTapdrvReset();
        upward_log::clear();
    }

    struct Arg {
        bool word;
        uintptr_t value;
    };
    static Arg w(uint16_t v) { return {true, v}; }
    static Arg d(const void* p) { return {false, reinterpret_cast<uintptr_t>(p)}; }

    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m(static_cast<CommandMessage*>(::operator new(kCommandRecordSize)));
        initCommandMessage(m.get(), kCommandRecordSize, code);
        for (const Arg& a : args) {
            if (a.word) {
                putWordArg(m.get(), static_cast<uint16_t>(a.value));
            } else {
                putDwordArg(m.get(), a.value);
            }
        }
        m_doCommand(m.get());
        return m;
    }

    static InstallRoot* s_root;
    static void* s_handle;
    DoCommandEntry m_doCommand = nullptr;
};

InstallRoot* FlashRoadTest::s_root = nullptr;
void* FlashRoadTest::s_handle = nullptr;

TEST_F(FlashRoadTest, ConnectEraseWriteReadBackAndDisconnect) {
    char arguments[] = "CPU=J4M16 ICE=Ruzivurozu BSC=FW.TXT COMMTYPE=usb DEBUG=1 ";
    uint16_t status = 0xBEEF;
    run(0, {w(0), w(0), w(0), w(0), w(0), d(&status), d(arguments)});
    ASSERT_EQ(status, 1);
    EXPECT_TRUE(upward_log::errors().empty());
    EXPECT_EQ(FakeTapdrvIsConnected(), 1);

    uint16_t revision = 0;
    run(352, {d(&revision)});
    EXPECT_EQ(revision, 0x0110);
    uint32_t sizes[2] = {};
    run(353, {d(&sizes[0]), d(&sizes[1]), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sizes[0], 512u);

    FakeTapdrvMemory(0)[0x0100] = 0x00;
    run(303, {d("I#FF9"), w(0), w(32), d("I#FF8"), w(0x95), d("I#FF8"), w(1), w(0), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FakeTapdrvMemory(0)[0x0100], 0xFF);

    const uint8_t block[] = {0x01, 0x02, 0x03, 0x04};
    run(300, {d("C#0100"), d(block), w(4), d(&status)});
    EXPECT_EQ(status, 0);
    run(300, {d("I#FFA"), d(block), w(1), d(&status)});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FakeTapdrvMemory(2)[0xFFA], 0x01);
    EXPECT_EQ(FakeTapdrvMemory(0)[0x0FFA], 0xFF);

    char text[16] = "";
    run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_STREQ(text, "01 02 03 04");
    EXPECT_EQ(FakeTapdrvFlashMode(), 1);
    EXPECT_EQ(FakeTapdrvFlashUnlocked(), 0);

    run(6, {});
    EXPECT_EQ(FakeTapdrvIsConnected(), 0);
    auto refused = run(51, {d("C#0100"), d(text), w(4)});
    EXPECT_EQ(refused->error, 1u);
    EXPECT_TRUE(upward_log::errors().empty());
}

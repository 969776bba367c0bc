/*
 * Tests TargetComm end to end over the driver library loaded from the test installation. Each case
 * writes the demo target file into the installation's Targets folder, opens it by name, and drives
 * commands while FakeDriverHost records what reaches the driver. The cases check the argument text
 * built from the file at connect, results flowing back through record arguments, library texts
 * reaching the target's listeners, the record size holding the largest command, the library being
 * unloaded on disconnect or deletion, and a family check that connects only when it has to.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "core/InstallDir.h"
#include "driverif/DriverCallback.h"
#include "driverif/TargetComm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// drvComArg lists which TargetInterface values go into the connect argument text; DriverLog is one
// of them and is empty.
const char kDemoTarget[] = R"(<TargetFile>
<TargetName>DriverDemo</TargetName>
<version>1</version>
<cpuFamily>kJ4</cpuFamily>
<cpu>J4M16</cpu>
<AddressSize>10</AddressSize>
      <Category name ="TargetInterface">
   <CommType>USB</CommType>
   <driverName>FakeDriver</driverName>
   <ICE>Ruzivurozu</ICE>
   <BSC>kj4algo.ini</BSC>
   <SerialNumber>000000</SerialNumber>
   <DriverLog></DriverLog>
   <drvComArg>ICE</drvComArg>
   <drvComArg>BSC</drvComArg>
   <drvComArg>CommType</drvComArg>
   <drvComArg>SerialNumber</drvComArg>
   <drvComArg>DriverLog</drvComArg>
      </Category >
      <Category name ="ControlReg">
   <Model>S</Model>
   <KorvaneOptionBits>0:FF,1:7F</KorvaneOptionBits>
      </Category >
      <Category name ="TargetClock">
   <frequency>5529600</frequency>
   <clockSource>internal</clockSource>
      <Option name = "internal">
         <FrequencyOption>5529600</FrequencyOption>
      </Option >
      </Category >
      <Category name ="ExternalMemoryIO">
      <Option name = "CS0">
         <Lower>1</Lower>
         <Upper>2</Upper>
         <ControlRegister>8</ControlRegister>
         <BusMode>mux</BusMode>
      </Option >
      </Category >
      <Category name ="Memory">
   <NVDS>80</NVDS>
      <Option name = "CODE">
         <Lower>0</Lower>
         <Upper>3fff</Upper>
      </Option >
      </Category >
</TargetFile>
)";

// Lines may arrive from driver threads, so access is locked and lines() returns a copy.
class Listener : public ITargetCommListener {
public:
    void targetCommMessage(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TargetCommCommand : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset();
        useFakeInstallation();
        // create_directories does nothing when the folder exists, so every parallel process can
        // call it.
        std::filesystem::create_directories(getInstallDir(Targets));
        // Test cases run as parallel processes over one fake installation: the file is
        // written aside and renamed, so no reader ever sees it half-written.
        const std::string file = getInstallDir(Targets) + "DriverDemo.xml";
        // The process id keeps each process's temporary file apart from the others.
        const std::string aside = file + "." + std::to_string(::getpid());
        std::ofstream(aside) << kDemoTarget;
        std::filesystem::rename(aside, file);
        target = std::make_unique<TargetComm>("DriverDemo");
        ASSERT_TRUE(target->isValid());
        target->addListener(&listener);
    }
    // The target is released before the host reset, so its disconnect and unloading still meet
    // this test's host state.
    void TearDown() override {
        target.reset();
        host.reset();
    }

    FakeDriverHost& host = FakeDriverHost::instance();
    Listener listener;
    std::unique_ptr<TargetComm> target;
};

} // namespace

// Marking the target connected beforehand does not stop the connect: the init command still
// reaches the driver exactly once. The expected text is upper case and follows the file's order.
// ExternalMemoryIO becomes DRVR_CS_* lists and the Memory option becomes CODE=Lower:Upper; the
// double space before CODE is part of the expected text.
TEST_F(TargetCommCommand, ConnectSendsTheTargetFilesArgumentText) {
    target->setConnectionState(TargetComm::Connected);
    target->command(CONNECT_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Connected);
    ASSERT_EQ(host.initArguments.size(), 1u);
    EXPECT_EQ(host.initArguments[0],
              "CPUFAMILY=KJ4 CPU=J4M16 ADDRESSSIZE=10 "
              "COMMTYPE=USB ICE=RUZIVUROZU BSC=KJ4ALGO.INI SERIALNUMBER=000000 "
              "MODEL=S KORVANEOPTIONBITS=0:FF,1:7F "
              "FREQUENCY=5529600 CLOCKSOURCE=INTERNAL "
              "DRVR_CS_NAMES=CS0 DRVR_CS_RANGES=1:2 DRVR_CS_REGS=8 DRVR_CS_BUSMODES=MUX "
              "NVDS=80  CODE=0:3FFF");
    EXPECT_TRUE(listener.lines().empty()) << ::testing::PrintToString(listener.lines());
}

// STOP as the first command on a target marked connected leaves it disconnected and sends nothing
// to the driver.
TEST_F(TargetCommCommand, FirstCommandCreatesTheMachineInStateOne) {
    target->setConnectionState(TargetComm::Connected);
    target->command(STOP_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    EXPECT_TRUE(host.records().empty());
}

TEST_F(TargetCommCommand, CommandsReachTheDriverAndItsTextsReachTheListeners) {
    target->command(CONNECT_SIG);
    // For code 51 the hook skips the first dword argument and writes the reply into the next slot,
    // which is the caller's 64-byte array.
    host.onCommand = [](CommandMessage* m) {
        if (m->code == 51) {
            getDwordArg(m);
            std::strcpy(getPointerArg<char>(m), "12 34");
        }
    };
    char bytes[64] = "";
    target->command(GET_CHAR_SIG, "C#10", bytes, uint16_t(2));
    EXPECT_STREQ(bytes, "12 34");

    using SendFn = void (*)(uint16_t, const char*, const char*);
    // RTLD_NOLOAD succeeds only because the connect loaded the library. The text is sent from
    // inside it and must reach this test's listener as one line with an [ERROR] prefix.
    void* handle = nullptr;
    {
        const std::string path = getInstallDir(Bin) + "libFakeDriver.so";
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
    }
    auto send = reinterpret_cast<SendFn>(::dlsym(handle, "FakeDriver_sendMessage"));
    send(SCREEN_ERROR_TEXT, "cable lost", nullptr);
    ::dlclose(handle);
    EXPECT_EQ(listener.lines(), (std::vector<std::string>{"[ERROR] cable lost"}));

    // Disconnecting must unload the library, so no reference remains once the dlclose above has
    // run.
    target->command(DISCONNECT_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    EXPECT_FALSE(fakeDriverLoaded());
}

// The program's records are 128 bytes whatever the width of a pointer; the command with the
// most arguments has to fit, and the record's own bounds have to be where it ends.
TEST_F(TargetCommCommand, LargestCommandFitsTheRecordTheProgramBuilds) {
    target->command(CONNECT_SIG);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> sequence = {0xAA, 0x55, 0xA0};
    const std::vector<uint8_t> addresses = {0x55, 0x05, 0, 0, 0xAA, 0x02, 0, 0, 0x55, 0x05, 0, 0};
    struct Seen {
        std::string address;
        std::vector<uint8_t> data, sequence, addresses;
        std::vector<uint16_t> words;
        uint16_t status = 0;
        uint32_t size = 0;
        uint32_t error = 1;
        std::ptrdiff_t used = 0;
    } seen;
    // Reads code 302's arguments in the order the program writes them: address text, data pointer
    // and length, sequence and address pointers, sequence length, three words and a status
    // pointer. Each address takes four bytes, so 3 sequence entries cover all 12 address bytes.
    // used is the number of bytes the arguments took from the start of the argument area.
    host.onCommand = [&seen](CommandMessage* m) {
        if (m->code != 302) {
            return;
        }
        seen.address = getPointerArg<const char>(m);
        const auto* d = getPointerArg<const uint8_t>(m);
        const uint16_t dataLength = getWordArg(m);
        const auto* s = getPointerArg<const uint8_t>(m);
        const auto* a = getPointerArg<const uint8_t>(m);
        const uint16_t sequenceLength = getWordArg(m);
        seen.data.assign(d, d + dataLength);
        seen.sequence.assign(s, s + sequenceLength);
        seen.addresses.assign(a, a + sequenceLength * 4);
        seen.words = {dataLength, sequenceLength, getWordArg(m), getWordArg(m), getWordArg(m)};
        auto* status = getPointerArg<uint16_t>(m);
        // Reading before writing shows that the caller's 7 went in, and 0x1234 must come back out
        // in status.
        seen.status = *status;
        *status = 0x1234;
        seen.size = m->size;
        seen.error = m->error;
        seen.used = m->cursor - commandArguments(m);
    };
    uint16_t status = 7;
    target->command(FLASH_EXT_WRITE_ADDR_SIG, "C#1000", data.data(), uint16_t(data.size()),
                    sequence.data(), addresses.data(), uint16_t(sequence.size()), uint16_t(0x11),
                    uint16_t(0x22), uint16_t(0x33), &status);

    // size and error are taken from the record as the hook saw it: the full record size and no
    // overflow.
    EXPECT_EQ(seen.size, kCommandRecordSize);
    EXPECT_EQ(seen.error, 0u);
    EXPECT_EQ(seen.address, "C#1000");
    EXPECT_EQ(seen.data, data);
    EXPECT_EQ(seen.sequence, sequence);
    EXPECT_EQ(seen.addresses, addresses);
    EXPECT_EQ(seen.words, (std::vector<uint16_t>{5, 3, 0x11, 0x22, 0x33}));
    EXPECT_EQ(seen.status, 7);
    EXPECT_EQ(status, 0x1234);

    // The record as it arrived: its remaining room takes arguments up to its last byte,
    // and one argument more breaks it.
    const std::vector<ReceivedRecord> records = host.records();
    ASSERT_FALSE(records.empty());
    std::vector<uint8_t> bytes = records.back().bytes;
    ASSERT_EQ(bytes.size(), kCommandRecordSize);
    auto* record = reinterpret_cast<CommandMessage*>(bytes.data());
    // The copy is rewound to just after the real arguments, then filled with word arguments while
    // another word still fits.
    record->cursor = commandArguments(record) + seen.used;
    while (commandOverflowBy(record, kWordArgSize) == 0) {
        putWordArg(record, 0xEEEE);
    }
    EXPECT_EQ(record->error, 0u);
    EXPECT_EQ(record->cursor, commandEnd(record));
    putWordArg(record, 0xEEEE);
    EXPECT_EQ(record->error, 1u);
}

// Deleting a connected target must clear the global callback target and unload the library.
TEST_F(TargetCommCommand, DeletedTargetIsNoLongerTheCallbackTarget) {
    target->command(CONNECT_SIG);
    target.reset();
    EXPECT_EQ(callbackTarget(), nullptr);
    EXPECT_FALSE(fakeDriverLoaded());
}

// The family check reads the identifier through the driver, connecting only when the target
// is not connected yet, and finds it in the target's own silicon identifiers.
TEST_F(TargetCommCommand, FamilyCheckConnectsOnlyWhenNeeded) {
    // Adds a SiliconIDS category with option 410 and turns on checkSiRev under ControlReg, then
    // opens the file under a name that includes the process id.
    std::string text = kDemoTarget;
    text.replace(text.find("</TargetFile>"), std::string::npos,
                 "<Category name =\"SiliconIDS\">\n<Option name = \"410\">\n<Version>AB</Version>\n"
                 "</Option >\n</Category >\n</TargetFile>\n");
    text.replace(text.find("<Model>S</Model>"), 16, "<Model>S</Model>\n<checkSiRev>1</checkSiRev>");
    const std::string file =
        getInstallDir(Targets) + "FamilyCheck" + std::to_string(::getpid()) + ".xml";
    std::ofstream(file) << text;
    TargetComm checked(std::filesystem::path(file).stem().string());
    // The file is removed right after construction, so the rest of the test depends on the target
    // having read it already.
    std::filesystem::remove(file);
    ASSERT_TRUE(checked.isValid());
    uint16_t seen = 0;
    // The hook answers code 352 with 0x0410 and keeps the value it found in the slot first, which
    // must be 0xFFFF.
    host.onCommand = [&seen](CommandMessage* m) {
        if (m->code == 352) {
            auto* id = getPointerArg<uint16_t>(m);
            seen = *id;
            *id = 0x0410;
        }
    };

    std::string family;
    std::string revision;
    // Starting disconnected, the check must connect, send 352 exactly once between other commands,
    // and disconnect again. That is why 352 is neither the first nor the last code and at least
    // three codes are recorded.
    EXPECT_EQ(checked.checkCpuFamily(family, revision), 0);
    EXPECT_EQ(seen, 0xFFFF);
    EXPECT_EQ(family, "kJ4");
    EXPECT_EQ(revision, "AB");
    EXPECT_EQ(checked.connectionState(), TargetComm::Disconnected);
    const std::vector<uint32_t> disconnected = host.codes();
    ASSERT_GE(disconnected.size(), 3u);
    EXPECT_NE(disconnected.front(), 352u);
    EXPECT_EQ(std::count(disconnected.begin(), disconnected.end(), 352u), 1);
    EXPECT_NE(disconnected.back(), 352u);

    // Once the target is connected, the check must send only 352 and stay connected; the
    // three-argument form also returns the chip id as the four hex digits "0410".
    checked.command(CONNECT_SIG);
    ASSERT_EQ(checked.connectionState(), TargetComm::Connected);
    const std::size_t before = host.codes().size();
    revision.clear();
    std::string chip;
    EXPECT_EQ(checked.checkCpuFamily(family, revision, chip), 0);
    EXPECT_EQ(revision, "AB");
    EXPECT_EQ(chip, "0410");
    const std::vector<uint32_t> connected = host.codes();
    EXPECT_EQ(std::vector<uint32_t>(connected.begin() + before, connected.end()),
              std::vector<uint32_t>{352u});
    EXPECT_EQ(checked.connectionState(), TargetComm::Connected);
    checked.command(DISCONNECT_SIG);
}

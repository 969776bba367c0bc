#include "DriverTestSupport.h"

#include "core/InstallDir.h"
#include "target/DriverCallback.h"
#include "target/TargetComm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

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
        std::filesystem::create_directories(getInstallDir(Targets));
        // Test cases run as parallel processes over one fake installation: the file is
        // written aside and renamed, so no reader ever sees it half-written.
        const std::string file = getInstallDir(Targets) + "DriverDemo.xml";
        const std::string aside = file + "." + std::to_string(::getpid());
        std::ofstream(aside) << kDemoTarget;
        std::filesystem::rename(aside, file);
        target = std::make_unique<TargetComm>("DriverDemo");
        ASSERT_TRUE(target->isValid());
        target->addListener(&listener);
    }
    void TearDown() override {
        target.reset();
        host.reset();
    }

    FakeDriverHost& host = FakeDriverHost::instance();
    Listener listener;
    std::unique_ptr<TargetComm> target;
};

} // namespace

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

TEST_F(TargetCommCommand, FirstCommandCreatesTheMachineInStateOne) {
    target->setConnectionState(TargetComm::Connected);
    target->command(STOP_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    EXPECT_TRUE(host.records().empty());
}

TEST_F(TargetCommCommand, CommandsReachTheDriverAndItsTextsReachTheListeners) {
    target->command(CONNECT_SIG);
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

    target->command(DISCONNECT_SIG);
    EXPECT_EQ(target->connectionState(), TargetComm::Disconnected);
    EXPECT_FALSE(fakeDriverLoaded());
}

TEST_F(TargetCommCommand, DeletedTargetIsNoLongerTheCallbackTarget) {
    target->command(CONNECT_SIG);
    target.reset();
    EXPECT_EQ(callbackTarget(), nullptr);
    EXPECT_FALSE(fakeDriverLoaded());
}

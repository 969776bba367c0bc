#pragma once

// The real libkJ4EID.so over the real TCP/IP transport to the simulated cable and chip, in
// a throw-away installation with the staged configuration files.

#include "core/shared/CommandMessage.h"
#include "sim/SimChip.h"
#include "sim/TcpFrontEnd.h"
#include "tests/driver/library/LoadedDriver.h"
#include "tests/driver/support/UpwardLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sim_driver {

namespace fs = std::filesystem;

inline std::string stagedConfig(const std::string& name) {
    std::ifstream in(std::string(std::getenv("VEXA_STAGE_DIR")) + "/config/" + name,
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The loaded driver library over one of the real transports: the staged configuration
// files, the library loaded and its command entry found, a session ended after each test.
class LoadedDriverSimTest : public ::testing::Test {
protected:
    explicit LoadedDriverSimTest(const std::string& driverIni) : driver(driverIni) {}

    void loadDriver(const char* transportPath) {
        const fs::path config = driver.root().config();
        for (const char* file : {"kj4dtl.ini", "J4M16.ini", "target.ini", "iceboxes.ini"}) {
            std::ofstream(config / file, std::ios::binary) << stagedConfig(file);
        }
        driver.root().addLibrary(transportPath);
        ASSERT_EQ(driver.load(), "");
        m_doCommand = driver.entry<DoCommandEntry>("DoCommand");
        ASSERT_NE(m_doCommand, nullptr);
        upward_log::clear();
    }

    void TearDown() override {
        run(6, {});
        driver.unload();
    }

    Record run(uint32_t code, std::initializer_list<Arg> args) {
        Record m = record(code, args);
        m_doCommand(m.get());
        return m;
    }

    // INIT_TARGET with the target argument string; the status it answers.
    uint16_t initTarget(const std::string& arguments) {
        std::vector<char> text(arguments.begin(), arguments.end());
        text.push_back('\0');
        uint16_t status = 0xBEEF;
        run(0, {w(0), w(0), w(0), w(0), w(0), d(&status), d(text.data())});
        return status;
    }

    static std::string joinedErrors() {
        std::string all;
        for (const std::string& e : upward_log::errors()) {
            all += e + "|";
        }
        return all;
    }

    LoadedDriver driver;
    DoCommandEntry m_doCommand = nullptr;
};

// Over the TCP/IP transport to the simulated cable.
class SimDriverTest : public LoadedDriverSimTest {
protected:
    SimDriverTest()
        : LoadedDriverSimTest("[TapDrv]\nTapDrvSocket=TapdrvSock\n" + stagedConfig("driver.ini")) {}

    void SetUp() override {
        ASSERT_TRUE(tcp.start());
        // An algorithm file whose name marks an emulator set-up: only those write the
        // option bits of the target arguments.
        std::ofstream(driver.root().config() / "emul_kj4dtl.ini", std::ios::binary)
            << stagedConfig("kj4dtl.ini");
        loadDriver(TAPDRV_SOCK_PATH);
    }

    // INIT_TARGET with the target arguments; the status it answers.
    uint16_t connect(const std::string& extra = std::string(),
                     const std::string& firmware = "KJ4DTL.INI") {
        return initTarget(
            "CPU=J4M16 ICE=Ruzivurozu BSC=" + firmware +
            " COMMTYPE=TCPIP IPADDRESS=127.0.0.1 TCPPORT=" + std::to_string(tcp.port()) +
            " DEBUG=1 FREQUENCY=5529600 TARGETBAUD=57600 " + extra + " ");
    }

    vexasim::SimChip chip{vexasim::ChipModel::j4m16()};
    vexasim::TcpFrontEnd tcp{chip};
};

} // namespace sim_driver

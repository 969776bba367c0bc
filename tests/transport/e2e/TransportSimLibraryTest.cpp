// The real transport libraries, loaded as the driver library loads them, against the
// simulated cable and chip.

#include "core/shared/IceCommands.h"
#include "core/shared/KErrorHandling.h"
#include "core/shared/TargetRecords.h"
#include "platform/DynamicLibrary.h"
#include "sim/ComPorts.h"
#include "sim/SimUsbBus.h"
#include "tests/sim/SimRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;

using IceCommandFn = int (*)(int, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
using UseUsbBackendFn = void (*)(tapdrv::UsbBackend*);
using GetUsbSerialNumbersFn = int (*)(char*, char*);
using UpgradeUsbFirmwareFn = int (*)(const char*, const char*, char*);

// The test-only entry through which a test puts its simulated bus in libusb's place.
constexpr char kUseUsbBackend[] = "TapdrvTestOnlyUseUsbBackend";

// The driver library of the staged installation; it stays loaded for the whole run, as
// the transports that report events need it.
void* pinnedDriverLibrary() {
    static void* const pinned =
        ::dlopen((std::string(std::getenv("VEXA_STAGE_DIR")) + "/bin/libkJ4EID.so").c_str(),
                 RTLD_NOW | RTLD_NODELETE);
    return pinned;
}

std::string stage() {
    return std::getenv("VEXA_STAGE_DIR");
}

// A throw-away installation with a copy of one transport library, so that its driver.ini
// can name the simulator's pseudo-terminal as a COM port.
class Installation {
public:
    explicit Installation(const std::string& library) {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("vexa-e2e-" + std::to_string(random()));
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "logs");
        for (const char* file : {"driver.ini", "kj4dtl.ini", "ICEERROR_INI.ini"}) {
            if (fs::exists(stage() + "/config/" + file)) {
                fs::copy_file(stage() + "/config/" + file, m_root / "config" / file);
            }
        }
        fs::copy_file(stage() + "/bin/lib" + library + ".so",
                      m_root / "bin" / ("lib" + library + ".so"));
    }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    std::string bin() const { return (m_root / "bin").string(); }
    std::string driverIni() const { return (m_root / "config" / "driver.ini").string(); }
    std::string algorithmFile() const { return (m_root / "config" / "kj4dtl.ini").string(); }

private:
    fs::path m_root;
};

class TransportSimLibraryTest : public ::testing::TestWithParam<Cable> {
protected:
    void SetUp() override {
        // The TCP/IP and USB libraries report events through the driver library.
        ASSERT_NE(pinnedDriverLibrary(), nullptr) << ::dlerror();
        std::string error;
        ASSERT_TRUE(rig.start(install.driverIni(), error)) << error;
        ASSERT_TRUE(library.open(libraryOf(GetParam()), install.bin())) << library.errorText();
        ice = library.function<IceCommandFn>("IceCommand");
        ASSERT_NE(ice, nullptr);
        if (rig.usb) {
            auto useBackend = library.function<UseUsbBackendFn>(kUseUsbBackend);
            ASSERT_NE(useBackend, nullptr);
            useBackend(&rig.usb->bus());
        }
    }

    uint32_t call(int code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0,
                  intptr_t a5 = 0) {
        try {
            EXPECT_EQ(ice(code, a1, a2, a3, a4, a5), 0);
            return 0;
        } catch (const KORVANE__::KErrorHandling& error) {
            return error.errorCode();
        }
    }

    uint32_t connect() {
        rig.fillRecord(m_record);
        const std::string algorithm = install.algorithmFile();
        return call(0, reinterpret_cast<intptr_t>(m_record),
                    reinterpret_cast<intptr_t>(algorithm.c_str()));
    }

    std::string errorText(uint32_t code) {
        char text[1024] = {};
        EXPECT_EQ(call(255, static_cast<intptr_t>(code), reinterpret_cast<intptr_t>(text)), 0u);
        return text;
    }

    std::pair<int32_t, int32_t> blockSizes() {
        int32_t first = 0;
        int32_t second = 0;
        EXPECT_EQ(call(40, reinterpret_cast<intptr_t>(&first), reinterpret_cast<intptr_t>(&second)),
                  0u);
        return {first, second};
    }

    // ICE_INIT_TARGET for a chip on a 5.5296 MHz clock; the device id it reads.
    uint32_t initTarget(uint16_t* deviceId) {
        TargetInitRecord target{};
        target.systemClock = 5529600;
        target.romSize = 0x4000;
        target.targetBaud = static_cast<int32_t>(kTargetBaud);
        char firmware[64] = "";
        char cable[128] = "";
        return call(ICE_INIT_TARGET, reinterpret_cast<intptr_t>(&target),
                    reinterpret_cast<intptr_t>(deviceId), reinterpret_cast<intptr_t>(firmware),
                    reinterpret_cast<intptr_t>(cable), 0);
    }

    uint32_t readMemory(int space, uint32_t address, std::vector<uint8_t>& out) {
        return call(ICE_READ_MEMORY, space, address, static_cast<intptr_t>(out.size()),
                    reinterpret_cast<intptr_t>(out.data()));
    }

    uint32_t writeMemory(int space, uint32_t address, const std::vector<uint8_t>& data) {
        return call(ICE_WRITE_MEMORY, space, address, static_cast<intptr_t>(data.size()),
                    reinterpret_cast<intptr_t>(data.data()));
    }

    // A program write as the driver library sends it: unlock, flash mode off (the write
    // goes straight to the array), write, flash mode on, lock.
    uint32_t programDirect(uint32_t address, const std::vector<uint8_t>& data) {
        uint32_t result = call(ICE_FLASH_UNLOCK);
        if (result == 0) {
            call(ICE_SET_FLASH_MODE, 0);
            result = writeMemory(0, address, data);
            call(ICE_SET_FLASH_MODE, 1);
            const uint32_t locked = call(ICE_FLASH_LOCK);
            result = result != 0 ? result : locked;
        }
        return result;
    }

    uint32_t value32(int code) {
        uint32_t out = 0xDEAD;
        EXPECT_EQ(call(code, reinterpret_cast<intptr_t>(&out)), 0u) << code;
        return out;
    }

    uint16_t pc() {
        uint16_t out = 0;
        EXPECT_EQ(call(ICE_READ_PC, reinterpret_cast<intptr_t>(&out)), 0u);
        return out;
    }

    Installation install{libraryOf(GetParam())};
    SimRig rig{GetParam()};
    vexa::platform::DynamicLibrary library;
    IceCommandFn ice = nullptr;
    uint8_t m_record[260] = {};
};

TEST_P(TransportSimLibraryTest, ConnectReadsTheCableAndDisconnectLetsItGo) {
    ASSERT_EQ(connect(), 0u) << errorText(0);
    EXPECT_EQ(blockSizes(), rig.expectedBlockSizes());
    char name[200] = "x";
    EXPECT_EQ(call(35, reinterpret_cast<intptr_t>(name)), 0u);
    EXPECT_STREQ(name, GetParam() == Cable::SerialCable ? "12.01.05" : "");
    // The baud reload travels to the chip and back (it counts as 0 before the target
    // baud rate is known).
    double reload = -1;
    EXPECT_EQ(call(42, reinterpret_cast<intptr_t>(&reload)), 0u);
    EXPECT_EQ(reload, 0.0);
    EXPECT_EQ(call(1), 0u);
    // A second session on the same library.
    ASSERT_EQ(connect(), 0u);
    EXPECT_EQ(call(1), 0u);
}

TEST_P(TransportSimLibraryTest, AnUnreachableCableFailsTheConnectWithItsText) {
    if (GetParam() == Cable::Tcp) {
        rig.tcp->stop();
    } else if (GetParam() == Cable::Usb) {
        rig.usb->device().setPlugged(false);
    } else {
        rig.pty->stop();
        // The stopped pseudo-terminal's name may go to another test's terminal at once, so
        // the port is pointed at a device that never exists.
        ASSERT_TRUE(
            vexasim::writeComPortEntry(install.driverIni(), kComPort, "/dev/vexa-no-such-port"));
    }
    const uint32_t result = connect();
    if (GetParam() == Cable::Tcp) {
        EXPECT_EQ(result, 0x8001274Du);
        EXPECT_EQ(errorText(result).rfind("WINSOCK ERROR 10061: ", 0), 0u) << errorText(result);
    } else if (GetParam() == Cable::Usb) {
        EXPECT_EQ(result, 0x8008000Cu);
        EXPECT_EQ(
            errorText(result).rfind("USB Error 12: Device has not been open or intialized.", 0), 0u)
            << errorText(result);
    } else {
        EXPECT_EQ(result, 0x80030000u);
        EXPECT_NE(errorText(result).find("/dev/"), std::string::npos) << errorText(result);
    }
    EXPECT_EQ(call(1), 0u);
}

static std::vector<uint8_t> pattern(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return bytes;
}

TEST_P(TransportSimLibraryTest, EraseProgramAcrossPagesAndReadBack) {
    rig.chip.setProgramMemory(0x0000, std::vector<uint8_t>(0x4000, 0x5A));
    ASSERT_EQ(connect(), 0u);
    uint16_t id = 0;
    ASSERT_EQ(initTarget(&id), 0u) << errorText(0x80040016);
    EXPECT_EQ(id, 0x0410);

    ASSERT_EQ(call(ICE_FLASH_MASS_ERASE), 0u);
    EXPECT_EQ(rig.chip.programMemory(0x0000, 0x4000), std::vector<uint8_t>(0x4000, 0xFF));

    // Three blocks that run from page 0 over page 1 into page 2.
    const std::vector<uint8_t> first = pattern(0x30, 1);
    const std::vector<uint8_t> second = pattern(0x200, 2);
    const std::vector<uint8_t> third = pattern(0x51, 3);
    ASSERT_EQ(programDirect(0x01E0, first), 0u);
    ASSERT_EQ(programDirect(0x0210, second), 0u);
    ASSERT_EQ(programDirect(0x0410, third), 0u);
    std::vector<uint8_t> expected(0x0461 - 0x01E0, 0xFF);
    std::copy(first.begin(), first.end(), expected.begin());
    std::copy(second.begin(), second.end(), expected.begin() + 0x30);
    std::copy(third.begin(), third.end(), expected.begin() + 0x230);
    EXPECT_EQ(rig.chip.programMemory(0x01E0, expected.size()), expected);
    std::vector<uint8_t> back(expected.size());
    ASSERT_EQ(readMemory(0, 0x01E0, back), 0u);
    EXPECT_EQ(back, expected);

    // Programming over programmed bytes without an erase cannot set bits again: the
    // read-back names the first address that differs.
    const uint32_t failed = programDirect(0x0200, std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(failed, 0x8004000Au);
    EXPECT_NE(errorText(failed).find("\nERROR- Failed at address: 0x0200"), std::string::npos)
        << errorText(failed);

    // With the flash mode on, a write goes through its pages: read, erase, write back.
    ASSERT_EQ(call(ICE_SET_FLASH_MODE, 1), 0u);
    const std::vector<uint8_t> patch = pattern(0x20, 9);
    ASSERT_EQ(writeMemory(0, 0x03F0, patch), 0u) << errorText(0x8004000A);
    std::copy(patch.begin(), patch.end(), expected.begin() + (0x03F0 - 0x01E0));
    EXPECT_EQ(rig.chip.programMemory(0x01E0, expected.size()), expected);
    EXPECT_EQ(call(ICE_DISCONNECT), 0u);
}

TEST_P(TransportSimLibraryTest, NvdsWriteAndReadBack) {
    ASSERT_EQ(connect(), 0u);
    uint16_t id = 0;
    ASSERT_EQ(initTarget(&id), 0u);
    const std::vector<uint8_t> data = {0x10, 0x20, 0x30, 0x40, 0x55};
    ASSERT_EQ(writeMemory(4, 0x20, data), 0u) << errorText(0x8004001F);
    EXPECT_EQ(rig.chip.nvds(0x20, data.size()), data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(readMemory(4, 0x20, back), 0u);
    EXPECT_EQ(back, data);
    // The helper code placed at 0040 is gone again.
    EXPECT_EQ(rig.chip.programMemory(0x0040, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(call(ICE_DISCONNECT), 0u);
}

TEST_P(TransportSimLibraryTest, BreakpointStopsARunAndItsByteComesBack) {
    rig.chip.setProgramMemory(0x0300, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
    ASSERT_EQ(connect(), 0u);
    uint16_t id = 0;
    ASSERT_EQ(initTarget(&id), 0u);
    ASSERT_EQ(call(ICE_SET_BREAKPOINT, 0x0304), 0u);
    EXPECT_EQ(rig.chip.programMemory(0x0304, 1), std::vector<uint8_t>{0x00});
    // A read shows the program's own byte.
    std::vector<uint8_t> shown(6);
    ASSERT_EQ(readMemory(0, 0x0300, shown), 0u);
    EXPECT_EQ(shown, std::vector<uint8_t>(6, 0x01));

    ASSERT_EQ(call(ICE_WRITE_PC, 0x0300), 0u);
    ASSERT_EQ(call(ICE_GO), 0u);
    uint32_t stopped = 0;
    for (int i = 0; i < 500 && stopped == 0; ++i) {
        stopped = value32(ICE_POLL_BREAK);
    }
    EXPECT_EQ(stopped, 1u);
    EXPECT_EQ(pc(), 0x0304);
    EXPECT_EQ(value32(ICE_GET_TRACE_EVENT_STATUS), 0u); // a software breakpoint
    ASSERT_EQ(call(ICE_CLEAR_BREAKPOINT, 0x0304), 0u);
    EXPECT_EQ(rig.chip.programMemory(0x0300, 6), std::vector<uint8_t>(6, 0x01));
    EXPECT_EQ(call(ICE_DISCONNECT), 0u);
}

TEST_P(TransportSimLibraryTest, ResetStepRunStopAndTheStopModeQuery) {
    // No break opcode anywhere, so the program runs until it is stopped.
    rig.chip.setProgramMemory(0x0002, {0x05, 0x11});
    rig.chip.setProgramMemory(0x0500, std::vector<uint8_t>(64, 0x01));
    ASSERT_EQ(connect(), 0u);
    uint16_t id = 0;
    ASSERT_EQ(initTarget(&id), 0u);
    ASSERT_EQ(call(ICE_RESET_TARGET), 0u);
    EXPECT_EQ(rig.chip.pc(), 0x0511);
    // The PC query answers the library's copy, which the register image refreshes.
    uint8_t image[46] = {};
    ASSERT_EQ(call(ICE_GET_ALL_REGS, reinterpret_cast<intptr_t>(image)), 0u);
    EXPECT_EQ(pc(), 0x0511);
    uint16_t stepped = 0;
    ASSERT_EQ(call(ICE_STEP, reinterpret_cast<intptr_t>(&stepped)), 0u);
    EXPECT_EQ(stepped, 0x0512);
    EXPECT_EQ(rig.chip.pc(), 0x0512);
    ASSERT_EQ(call(ICE_GO), 0u);
    EXPECT_TRUE(rig.chip.isRunning());
    ASSERT_EQ(call(ICE_STOP), 0u);
    EXPECT_FALSE(rig.chip.isRunning());
    EXPECT_EQ(value32(ICE_QUERY_STOP_MODE), 0u);
    rig.chip.setStopMode(true);
    // Only the TCP/IP cable is asked; the serial transports answer "not in STOP mode".
    EXPECT_EQ(value32(ICE_QUERY_STOP_MODE), GetParam() == Cable::Tcp ? 1u : 0u);
    rig.chip.setStopMode(false);
    EXPECT_EQ(call(ICE_DISCONNECT), 0u);
}

TEST_P(TransportSimLibraryTest, ReadProtectedChipInitialisesAndSaysSo) {
    rig.chip.setProgramMemory(0x0100, {0x12, 0x34});
    rig.chip.setReadProtected(true);
    ASSERT_EQ(connect(), 0u);
    uint16_t id = 0;
    ASSERT_EQ(initTarget(&id), 0u);
    EXPECT_EQ(id, 0x0410);
    EXPECT_EQ(value32(ICE_IS_READ_PROTECTED), 1u);
    std::vector<uint8_t> back(2);
    ASSERT_EQ(readMemory(0, 0x0100, back), 0u);
    EXPECT_EQ(back, std::vector<uint8_t>(2, 0xFF));
    // A breakpoint cannot go into a protected chip.
    EXPECT_EQ(call(ICE_SET_BREAKPOINT, 0x0100), 0x80040004u);
    EXPECT_EQ(rig.chip.programMemory(0x0100, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(call(ICE_DISCONNECT), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllCables, TransportSimLibraryTest,
                         ::testing::Values(Cable::Tcp, Cable::SerialDirect, Cable::SerialCable,
                                           Cable::Usb),
                         [](const auto& info) { return cableName(info.param); });

// The driver library's cable utilities load the staged USB library for one call each;
// the test holds that library too, so that the simulated bus it installs stays in place.
TEST(UsbCableUtilities, TheDriverLibraryListsAndChoosesCablesThroughTheUsbLibrary) {
    void* driver = pinnedDriverLibrary();
    ASSERT_NE(driver, nullptr) << ::dlerror();
    vexa::platform::DynamicLibrary usb;
    ASSERT_TRUE(usb.open("TapdrvUsb", stage() + "/bin")) << usb.errorText();
    auto useBackend = usb.function<UseUsbBackendFn>(kUseUsbBackend);
    ASSERT_NE(useBackend, nullptr);
    auto serials = reinterpret_cast<GetUsbSerialNumbersFn>(::dlsym(driver, "GetUsbSerialNumbers"));
    auto upgrade = reinterpret_cast<UpgradeUsbFirmwareFn>(::dlsym(driver, "upgradeUSBFW"));
    ASSERT_NE(serials, nullptr);
    ASSERT_NE(upgrade, nullptr);

    // The installation's driver.ini: vendor 1209, product ids 4A01 and 4A02.
    vexasim::SimUsbBus bus;
    vexasim::SimUsbBus::Device& first = bus.plug(0x1209, 0x4A01, "SER01");
    bus.plug(0x1209, 0x4B00, "OTHERPID");
    bus.plug(0x1234, 0x4A02, "OTHERVENDOR");
    vexasim::SimUsbBus::Device& second = bus.plug(0x1209, 0x4A02, "ser02");
    useBackend(&bus);

    char list[256];
    char message[256] = "";
    EXPECT_EQ(serials(list, message), 1);
    EXPECT_STREQ(list, "SER01\nser02");
    EXPECT_STREQ(message, "");

    const fs::path firmware =
        fs::temp_directory_path() / ("vexa-e2e-cable-" + std::to_string(::getpid()) + ".fw");
    {
        std::ofstream file(firmware, std::ios::binary);
        file << "IMAGE" << std::string(16, '\0');
    }
    // A serial number that differs in case only chooses its cable, and the transport's
    // upgradeFirmware answers the hand-over.
    EXPECT_EQ(upgrade("SER02", firmware.c_str(), message), 1);
    EXPECT_STREQ(message, "");
    std::strcpy(message, "");
    EXPECT_EQ(upgrade("SER03", firmware.c_str(), message), 0);
    EXPECT_STREQ(message, "The specified Usb SerialNumber is not found. Please check the "
                          "settings or connection.\n");

    // Only a device of another product left: listed, but not a cable of ours.
    first.setPlugged(false);
    second.setPlugged(false);
    std::strcpy(list, "untouched");
    EXPECT_EQ(serials(list, message), 1);
    EXPECT_STREQ(list, "");
    EXPECT_STREQ(message, "Could not find USB device.");
    useBackend(nullptr);
    fs::remove(firmware);
}

} // namespace
} // namespace vexa::e2e

// The real transport libraries, loaded as the driver library loads them, against the
// simulated cable and chip.

#include "SimRig.h"
#include "core/shared/KErrorHandling.h"
#include "platform/DynamicLibrary.h"
#include "tests/sim/SimUsbBus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
        rig.start(install.driverIni());
        ASSERT_TRUE(library.open(libraryOf(GetParam()), install.bin())) << library.errorText();
        ice = library.function<IceCommandFn>("IceCommand");
        ASSERT_NE(ice, nullptr);
        if (rig.usb) {
            auto useBackend = library.function<UseUsbBackendFn>(kUseUsbBackend);
            ASSERT_NE(useBackend, nullptr);
            useBackend(&rig.usb->bus());
        }
    }

    uint32_t call(int code, intptr_t a1 = 0, intptr_t a2 = 0) {
        try {
            EXPECT_EQ(ice(code, a1, a2, 0, 0, 0), 0);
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
        std::ofstream(install.driverIni(), std::ios::app) << "COM7=/dev/vexa-no-such-port\n";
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

    const fs::path firmware = fs::temp_directory_path() / "vexa-e2e-cable.fw";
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

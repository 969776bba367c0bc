// The USB device layer on this machine's libusb, with no cable of ours attached.

#include "tests/transport/support/TransportFixture.h"

#include "transport/base/TransportErrors.h"
#include "transport/links/UsbDevice.h"
#include "transport/links/UsbLink.h"

#include <atomic>
#include <dlfcn.h>
#include <libusb.h>

namespace {

// Successful libusb starts and every libusb end in this process, counted by the interposed
// functions below. They are atomic because the transport may call libusb from threads of its own.
std::atomic<int> g_libusbStarts{0};
std::atomic<int> g_libusbEnds{0};

} // namespace

// The transport's calls of libusb's start and end, counted and passed on.
extern "C" int LIBUSB_CALL libusb_init(libusb_context** context) {
    using Init = int (*)(libusb_context**);
    // Defining libusb_init in the test binary takes precedence over the shared library's symbol.
    // RTLD_NEXT finds the real one, looked up only once. A failed start is passed on but not
    // counted.
    static const Init real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "libusb_init"));
    const int result = real(context);
    if (result == LIBUSB_SUCCESS) {
        ++g_libusbStarts;
    }
    return result;
}

extern "C" void LIBUSB_CALL libusb_exit(libusb_context* context) {
    using Exit = void (*)(libusb_context*);
    static const Exit real = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "libusb_exit"));
    // Counted before the real exit runs, so an end that fails inside libusb still counts.
    ++g_libusbEnds;
    real(context);
}

namespace tapdrv::testing {
namespace {

class LibusbTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        // The USB link reads its GUID, vendor 1209 and product 4A01 from this driver.ini.
        writeFile("config/driver.ini", "[TapDrv]\nUsbDriverGUID=6F1C2B9A-4E2D-4A8B-9C31-"
                                       "7D5E0A1B2C3D\nUsbVendorId=1209\nSupportUsbPids=4A01\n");
    }
};

TEST_F(LibusbTest, WithoutACableTheLinkSaysNotFound) {
    UsbLink link;
    ConnectionRecord record{};
    record.bytes[0] = kCableUsb;
    // The serial number goes at byte 4 of the record, eight bytes without a terminator.
    std::memcpy(record.bytes + 4, "VX4A0001", 8);
    const uint32_t result = link.open(&record);
    EXPECT_EQ(result, 0x8008000Cu);
    EXPECT_EQ(link.close(), kOk);
    EXPECT_STREQ(link.errorText(result), "USB Error 12: Device has not been open or intialized.");
}

// The first enumeration may start libusb. If the counter did not move, libusb cannot start here
// and the test skips. A second enumeration and a device open must then reuse that one context. So
// the starts stay at 1 and the ends at 0 until unloadTransport ends libusb once, and the next
// enumeration starts it a second time.
TEST_F(LibusbTest, LibusbStartsOncePerLibraryAndEndsAtUnload) {
    const int starts = g_libusbStarts;
    const int ends = g_libusbEnds;
    std::vector<UsbDeviceInfo> devices;
    enumerateUsbDevices("6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D", devices);
    if (g_libusbStarts == starts) {
        GTEST_SKIP() << "libusb does not start on this machine";
    }
    enumerateUsbDevices("6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D", devices);
    UsbDevice device;
    EXPECT_EQ(device.open("6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D", "VX4A0001"), kUsbNotOpen);
    EXPECT_EQ(g_libusbStarts - starts, 1);
    EXPECT_EQ(g_libusbEnds - ends, 0);

    unloadTransport();
    EXPECT_EQ(g_libusbEnds - ends, 1);
    enumerateUsbDevices("6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D", devices);
    EXPECT_EQ(g_libusbStarts - starts, 2);
}

} // namespace
} // namespace tapdrv::testing

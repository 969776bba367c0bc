// The USB serial list over the device layer: the cables of a simulated bus, and this
// machine's libusb with no cable of ours attached.

#include "tests/transport/support/TransportFixture.h"

#include "sim/SimUsbBus.h"
#include "transport/dispatch/UsbSerials.h"
#include "transport/links/UsbDevice.h"

namespace tapdrv::testing {
namespace {

using vexasim::SimUsbBus;

class UsbSerialsDeviceTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        // The GUID, vendor 1209 and product ids 4A01 and 4A02 decide which of the simulated cables
        // are listed.
        writeFile("config/driver.ini",
                  "[TapDrv]\nUsbDriverGUID=6F1C2B9A-4E2D-4A8B-9C31-"
                  "7D5E0A1B2C3D\nUsbVendorId=1209\nSupportUsbPids=4A01;4A02\n");
    }
    void TearDown() override {
        // The simulated bus is a local of each test, so the backend pointer must be cleared before
        // the bus goes away.
        setUsbBackend(nullptr);
        TransportTest::TearDown();
    }
};

TEST_F(UsbSerialsDeviceTest, SerialNumbersOfTheAttachedCablesInBusOrder) {
    SimUsbBus bus;
    bus.plug(0x1209, 0x4A02, "Second-Listed");
    bus.plug(0x1209, 0x4B00, "UNSUPPORTED");
    bus.plug(0x1234, 0x4A01, "FOREIGN");
    bus.plug(0x1209, 0x4A01, "ser03");
    bus.plug(0x1209, 0x4A01, "GONE").setPlugged(false);
    setUsbBackend(&bus);
    char serials[256];
    char message[256] = "";
    // Listed in plug order: Second-Listed and ser03. Dropped: product 4B00, vendor 1234 and the
    // unplugged cable. The result is 1 and the message stays empty.
    EXPECT_EQ(getUsbSerialNumbers(serials, message), 1);
    EXPECT_STREQ(serials, "Second-Listed\nser03");
    EXPECT_STREQ(message, "");
}

// No backend is set, so the real libusb enumeration runs. The serial list is emptied, not left as
// "untouched", and the result is 0.
TEST_F(UsbSerialsDeviceTest, WithoutACableOnLibusbTheListSaysNotFound) {
    char serials[256] = "untouched";
    char message[256] = "";
    EXPECT_EQ(getUsbSerialNumbers(serials, message), 0);
    EXPECT_STREQ(serials, "");
    EXPECT_STREQ(message, "USB enumeration failed. Device may not be connected or device "
                          "driver is not installed.");
}

} // namespace
} // namespace tapdrv::testing

/*
 * Exercises UsbDevice on a simulated bus (SimUsbBus): opening a cable by driver GUID, by the
 * vendor id in driver.ini and by serial number, checking its configuration descriptors before any
 * pipe exists, moving data through the IN and OUT pipes, and ending waits by time-out or by
 * cancel. Before each open, a test plugs simulated devices and sets how they behave: refused
 * opens, failing control requests, short writes, queued IN data or drops. It then compares the
 * returned codes and the device's transfer counters. The last test checks parseGuid on its own.
 */
#include "tests/transport/links/ScriptedPeer.h"
#include "tests/transport/support/TransportFixture.h"

#include "sim/SimUsbBus.h"
#include "transport/base/LinkClock.h"
#include "transport/links/UsbDevice.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tapdrv::testing {
namespace {

using vexasim::SimUsbBus;

// The bare 36-character form that driver.ini names and that open is given; the last test shows
// that only this form parses.
constexpr char kGuid[] = "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D";

// Joins descriptor pieces into one configuration and patches bytes 2 and 3, low byte first, with
// the joined size, so each case's declared total length matches its data unless the case writes
// those bytes itself. For example, header 9 + interface 9 + endpoints 7 + 7 gives 32, so byte 2
// becomes 32 and byte 3 becomes 0.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    // The total length in the configuration header.
    out[2] = static_cast<uint8_t>(out.size() & 0xFF);
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

// Descriptors in the USB layout, whose first byte is the descriptor's length and second its type;
// kInterface2 announces two endpoints, which kEndpointIn and kEndpointOut supply.
const std::vector<uint8_t> kConfigHeader = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
const std::vector<uint8_t> kInterface2 = {9, 4, 0, 0, 2, 0xFF, 0, 0, 0};
const std::vector<uint8_t> kEndpointIn = {7, 5, 0x81, 2, 0, 2, 0};
const std::vector<uint8_t> kEndpointOut = {7, 5, 0x02, 2, 0, 2, 0};

class UsbDeviceTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        // Every test opens with this GUID and vendor 1209; the product ids listed are the ones the
        // tests plug.
        writeFile("config/driver.ini", std::string("[TapDrv]\nUsbDriverGUID=") + kGuid +
                                           "\nUsbVendorId=1209\nSupportUsbPids=4A01;4A02\n");
    }

    // Devices plugged on this bus stay on it for the whole test, so loops unplug what they no
    // longer want found.
    SimUsbBus bus;
};

// Each case pairs a configuration with the open code and pipe count it must give; a configuration
// that fails any check leaves zero pipes, while an interface with no endpoints still opens with
// none.
TEST_F(UsbDeviceTest, ConfigurationsAreCheckedBeforeAnyPipeIsUsed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> configuration;
        uint32_t code;
        std::size_t pipes;
    } cases[] = {
        {"cable", vexasim::cableConfiguration(), kUsbOk, 2},
        {"interface without endpoints", concat({kConfigHeader, {9, 4, 0, 0, 0, 0xFF, 0, 0, 0}}),
         kUsbOk, 0},
        {"class descriptor before the interface",
         concat({kConfigHeader, {5, 0x24, 1, 2, 3}, kInterface2, kEndpointIn, kEndpointOut}),
         kUsbOk, 2},
        {"total length too small",
         {9, 2, 17, 0, 1, 1, 0, 0x80, 50, 1, 2, 3, 4, 5, 6, 7, 8},
         kUsbConfigurationSize,
         0},
        {"total length beyond the data",
         [] {
             // Only the declared total length changes; the descriptors stay those of the cable
             // configuration, and the open must report kUsbConfigurationSize.
             auto c = vexasim::cableConfiguration();
             c[2] = 40;
             return c;
         }(),
         kUsbConfigurationSize, 0},
        {"no interface", concat({kConfigHeader, kEndpointIn, kEndpointOut}), kUsbNoInterface, 0},
        {"zero-length descriptor", concat({kConfigHeader, {0, 4, 0, 0, 2, 0, 0, 0, 0}}),
         kUsbNoInterface, 0},
        {"short interface", concat({kConfigHeader, {8, 4, 0, 0, 2, 0xFF, 0, 0}, kEndpointIn}),
         kUsbInterfaceSize, 0},
        {"no endpoint after the interface",
         concat({kConfigHeader, kInterface2, {5, 0x24, 1, 2, 3}}), kUsbNoEndpoints, 0},
        {"fewer endpoints than announced", concat({kConfigHeader, kInterface2, kEndpointIn}),
         kUsbNoEndpoints, 0},
        {"other descriptor among the endpoints",
         concat({kConfigHeader, kInterface2, kEndpointIn, {5, 0x24, 1, 2, 3}}), kUsbBadEndpoint, 0},
        {"short endpoint", concat({kConfigHeader, kInterface2, kEndpointIn, {6, 5, 0x02, 2, 0, 2}}),
         kUsbEndpointSize, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plugs its own device whose serial number is the case name and opens by that
        // name, so devices from earlier cases cannot be chosen.
        SimUsbBus::Device& cable = bus.plug(0x1209, 0x4A01, c.name);
        cable.setConfiguration(c.configuration);
        UsbDevice device(bus);
        EXPECT_EQ(device.open(kGuid, c.name), c.code);
        EXPECT_EQ(device.pipeCount(), c.pipes);
        // Without pipes every transfer is refused; the device still closes cleanly.
        uint8_t buffer[8];
        // Starts at 99 so the check below proves that a refused read sets the count to 0 rather
        // than leaving it untouched.
        uint32_t count = 99;
        if (c.pipes == 0) {
            EXPECT_EQ(device.read(0, buffer, sizeof buffer, count, 10), kUsbNotOpen);
            EXPECT_EQ(count, 0u);
        }
        EXPECT_EQ(device.close(), kUsbOk);
        EXPECT_FALSE(device.isOpen());
        // Unplugged so that the next case's open by serial number finds only its own device.
        cable.setPlugged(false);
    }
}

TEST_F(UsbDeviceTest, OpenFindsTheCableBySerialNumber) {
    SimUsbBus::Device& other = bus.plug(0x1234, 0x4A01, "ser02"); // another vendor's device
    bus.plug(0x1209, 0x4A01, "SER01");
    SimUsbBus::Device& wanted = bus.plug(0x1209, 0x4A02, "Ser02");
    SimUsbBus::Device& busy = bus.plug(0x1209, 0x4A02, "BUSY");
    SimUsbBus::Device& deaf = bus.plug(0x1209, 0x4A02, "DEAF");
    // busy refuses the open and deaf fails its control request, so each of those error codes is
    // reached by serial number alone.
    busy.setOpenRefused(true);
    deaf.setControlFails(true);
    struct Case {
        std::string guid;
        std::string serial;
        uint32_t code;
    } cases[] = {
        {kGuid, "SER02", kUsbOk},
        {kGuid, "SER03", kUsbNoSerialNumber},
        {kGuid, "BUSY", kUsbOpenFailed},
        {kGuid, "DEAF", kUsbControlFailed},
        // A GUID text in another form names no class, so no cable is present.
        {std::string("{") + kGuid + "}", "SER02", kUsbNotOpen},
        {std::string(kGuid).substr(1), "SER02", kUsbNotOpen},
    };
    // A fresh UsbDevice per case; "SER02" matches "Ser02" despite the case difference, while the
    // 0x1234 device with serial "ser02" stays unopened because driver.ini names vendor 1209.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guid + " " + c.serial);
        UsbDevice device(bus);
        EXPECT_EQ(device.open(c.guid, c.serial), c.code);
    }
    // Only the first case reaches the wanted device; braced or shortened GUIDs never open it.
    EXPECT_EQ(wanted.opens(), 1);
    EXPECT_EQ(other.opens(), 0);

    // Without a cable of ours on the bus nothing is opened and nothing reports success.
    for (SimUsbBus::Device* device : {&wanted, &busy, &deaf}) {
        device->setPlugged(false);
    }
    // A device of our vendor that is on the bus but unplugged, which open must not treat as a
    // cable.
    bus.plug(0x1209, 0x4A01, "GONE").setPlugged(false);
    writeFile("config/driver.ini",
              std::string("[TapDrv]\nUsbDriverGUID=") + kGuid + "\nUsbVendorId=1234\n");
    UsbDevice device(bus);
    // With vendor 1234 in driver.ini, the other vendor's device with serial "ser02" now opens.
    EXPECT_EQ(device.open(kGuid, "ser02"), kUsbOk); // the vendor id of driver.ini decides
    writeFile("config/driver.ini", std::string("[TapDrv]\nUsbDriverGUID=") + kGuid + "\n");
    // Without UsbVendorId the same open fails, and that failure leaves the device unopened even
    // though the previous open succeeded, as the write below shows.
    EXPECT_EQ(device.open(kGuid, "ser02"), kUsbNotOpen);
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(device.write(1, &byte, 1, count, 10), kUsbNotOpen);
}

TEST_F(UsbDeviceTest, TransfersKeepToTheirPipesDirectionAndBoundaries) {
    SimUsbBus::Device& cable = bus.plug(0x1209, 0x4A01, "SER01");
    UsbDevice device(bus);
    ASSERT_EQ(device.open(kGuid, "SER01"), kUsbOk);
    uint8_t buffer[8] = {};
    uint32_t count = 99;
    // Pipe 0 is IN, pipe 1 is OUT; a refused transfer moves nothing.
    EXPECT_EQ(device.read(1, buffer, sizeof buffer, count, 10), kUsbWrongDirection);
    EXPECT_EQ(device.write(0, buffer, sizeof buffer, count, 10), kUsbWrongDirection);
    // A pipe index past the two that exist gives kUsbNotOpen, as for a device without pipes.
    EXPECT_EQ(device.read(2, buffer, sizeof buffer, count, 10), kUsbNotOpen);
    // The refusals are decided before the bus is touched, so neither transfer counter moves.
    EXPECT_EQ(cable.outTransfers(), 0);
    EXPECT_EQ(cable.inTransfers(), 0);

    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(device.write(1, data, sizeof data, count, 10), kUsbOk);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(cable.written(), std::string("\x01\x02\x03\x04\x05", 5));
    // The cable now takes at most three bytes per OUT transfer, so the five-byte write reports
    // kUsbShortWrite with count 3.
    cable.setOutLimit(3);
    EXPECT_EQ(device.write(1, data, sizeof data, count, 10), kUsbShortWrite);
    EXPECT_EQ(count, 3u);

    // A read takes at most one transfer, and what did not fit is the next read's.
    cable.queueIn("ABCDEF");
    cable.queueIn("GH");
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(device.read(0, buffer, 4, count, 10), kUsbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "ABCD");
    // Eight bytes of room, but only "EF" comes back: the rest of the first queued transfer is
    // delivered before "GH" is touched.
    EXPECT_EQ(device.read(0, buffer, sizeof buffer, count, 10), kUsbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "EF");
    EXPECT_EQ(device.read(0, buffer, sizeof buffer, count, 10), kUsbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "GH");

    // A cable that went away: both directions fail with their own codes.
    cable.drop();
    EXPECT_EQ(device.read(0, buffer, sizeof buffer, count, 10), kUsbReadFailed);
    EXPECT_EQ(device.write(1, data, sizeof data, count, 10), kUsbWriteFailed);
}

TEST_F(UsbDeviceTest, AWaitingReadEndsByItsTimeOutOrByTheCancel) {
    SimUsbBus::Device& cable = bus.plug(0x1209, 0x4A01, "SER01");
    UsbDevice device(bus);
    ASSERT_EQ(device.open(kGuid, "SER01"), kUsbOk);
    uint8_t buffer[8];
    uint32_t count = 0;

    // Ten seconds of link time pass in ten real milliseconds.
    FastLinkClock clock(1000);
    setLinkClock(&clock);
    const int64_t start = clock.nowMs();
    // The 10000 ms limit runs in link time, and the clock having advanced by at least that much
    // shows the read waited out its full limit.
    EXPECT_EQ(device.read(0, buffer, sizeof buffer, count, 10000), kUsbTimedOut);
    EXPECT_GE(clock.nowMs() - start, 10000);
    // The system clock again, for the unlimited read below.
    setLinkClock(nullptr);

    // The cancel ends a read that would wait without limit, and every later transfer.
    std::atomic<uint32_t> result{0};
    std::thread reader([&] {
        uint32_t got = 0;
        result = device.read(0, buffer, sizeof buffer, got, UsbDevice::kInfinite);
    });
    // Waits until the read is blocked in the bus, so the cancel is known to end a waiting read
    // rather than one not yet started.
    EXPECT_TRUE(eventually([&] { return cable.readsWaiting() == 1; }));
    device.signalCancel();
    reader.join();
    EXPECT_EQ(result, kUsbCancelled);
    const uint8_t byte = 0;
    // The cancel stays in force for the later write, yet close still succeeds.
    EXPECT_EQ(device.write(1, &byte, 1, count, 10), kUsbCancelled);
    EXPECT_EQ(device.close(), kUsbOk);
}

TEST(UsbGuid, OnlyTheBare36CharacterFormNamesAClass) {
    // Lowercase hex digits parse like uppercase ones.
    const Guid parsed = parseGuid("6f1c2b9a-4E2D-4A8B-9C31-7D5E0A1B2C3D");
    // The bytes follow the text's digit pairs in order, with no reordering within the first three
    // groups.
    const Guid expected = {0x6F, 0x1C, 0x2B, 0x9A, 0x4E, 0x2D, 0x4A, 0x8B,
                           0x9C, 0x31, 0x7D, 0x5E, 0x0A, 0x1B, 0x2C, 0x3D};
    EXPECT_EQ(parsed, expected);
    for (const char* text :
         {"{6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D}", "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3",
          "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3DE", "6F1C2B9A-4E2D-4A8B-9C3-17D5E0A1B2C3D",
          "6F1C2B9A 4E2D-4A8B-9C31-7D5E0A1B2C3D", "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3G", ""}) {
        // Braces, one digit too few or too many, a moved dash, a space for a dash, a non-hex digit
        // and empty text all give the default Guid{}.
        EXPECT_EQ(parseGuid(text), Guid{}) << text;
    }
}

} // namespace
} // namespace tapdrv::testing

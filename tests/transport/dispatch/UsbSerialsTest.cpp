/*
 * Tests getUsbSerialNumbers with the enumeration replaced by fakeEnumerate, which returns the
 * global cable list and g_enumerated and records the GUID it received. SetUp installs it with
 * three cables and TearDown removes it. Each test writes driver.ini first, because the GUID and
 * the supported product ids are read from that file on every call. list() fills the serial buffer
 * with 'x' beforehand, so that text the call did not write is visible in the result.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/dispatch/UsbSerials.h"

namespace tapdrv::testing {
namespace {

// These globals are shared between the tests and fakeEnumerate: the cables it hands out, whether
// it reports success, and the GUID it last received.
std::vector<UsbCableInfo> g_cables;
bool g_enumerated = true;
std::string g_guid;

bool fakeEnumerate(const std::string& guid, std::vector<UsbCableInfo>& cables) {
    g_guid = guid;
    cables = g_cables;
    return g_enumerated;
}

class UsbSerialsTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        g_cables = {
            {0x1209, 0x4A01, "SER01"}, {0x1209, 0x4B00, "OTHER"}, {0x1234, 0x4A02, "ser02"}};
        g_enumerated = true;
        setUsbEnumerator(&fakeEnumerate);
    }
    void TearDown() override {
        setUsbEnumerator(nullptr);
        TransportTest::TearDown();
    }

    int list(std::string& serials, std::string& message) {
        char serialBuffer[256];
        char messageBuffer[256] = "";
        std::memset(serialBuffer, 'x', sizeof serialBuffer);
        const int result = getUsbSerialNumbers(serialBuffer, messageBuffer);
        serials = serialBuffer;
        message = messageBuffer;
        return result;
    }
};

TEST_F(UsbSerialsTest, ListsCablesWhoseProductIdIsSupported) {
    writeFile("config/driver.ini", "[TapDrv]\nUsbDriverGUID=6F1C2B9A-4E2D-4A8B-9C31-"
                                   "7D5E0A1B2C3D\nSupportUsbPids=4a01;;4A02\n");
    std::string serials;
    std::string message;
    EXPECT_EQ(list(serials, message), 1);
    EXPECT_EQ(serials, "SER01\nser02");
    EXPECT_EQ(message, "");
    EXPECT_EQ(g_guid, "6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D");
}

TEST_F(UsbSerialsTest, OnlyTheSecondCableListedHasNoLeadingNewline) {
    writeFile("config/driver.ini", "[TapDrv]\nUsbDriverGUID=G\nSupportUsbPids=4A02\n");
    std::string serials;
    std::string message;
    // Only ser02 matches, and the list holds no newline, so separators go only between entries.
    EXPECT_EQ(list(serials, message), 1);
    EXPECT_EQ(serials, "ser02");
}

// However many cables are attached, the list stays inside its buffer and ends after a whole
// serial number.
TEST_F(UsbSerialsTest, ALongListIsCutAfterTheLastWholeEntryThatFits) {
    writeFile("config/driver.ini", "[TapDrv]\nUsbDriverGUID=G\nSupportUsbPids=4A01\n");
    g_cables.clear();
    // 40-character serial numbers: 61 of them and their separators take 2500 bytes.
    for (int i = 0; i < 80; ++i) {
        char serial[41];
        std::snprintf(serial, sizeof serial, "%040d", i);
        g_cables.push_back({0x1209, 0x4A01, serial});
    }
    // The list may use kUsbSerialListSize bytes; the 64 'x' bytes after them must stay untouched.
    std::vector<char> buffer(kUsbSerialListSize + 64, 'x');
    char message[256] = "";
    EXPECT_EQ(getUsbSerialNumbers(buffer.data(), message), 1);
    EXPECT_EQ(std::string(buffer.data() + kUsbSerialListSize, 64), std::string(64, 'x'));
    const std::string serials(buffer.data());
    ASSERT_LT(serials.size(), kUsbSerialListSize);
    // 60 serials of 40 digits plus 59 newlines make 60 * 41 - 1 = 2459 characters. A 61st entry
    // would bring the list to 2500, which does not fit, so the list stops after serial 59.
    EXPECT_EQ(serials.size(), 60u * 41 - 1);
    char last[41];
    std::snprintf(last, sizeof last, "%040d", 59);
    EXPECT_EQ(serials.substr(serials.size() - 40), last);
}

TEST_F(UsbSerialsTest, FailuresAreMessages) {
    struct Case {
        const char* ini;
        bool enumerated;
        int result;
        const char* message;
    } cases[] = {
        {"[TapDrv]\nSupportUsbPids=4A01\n", true, 0, "USB Driver GUID is not find in driver.ini"},
        {"[TapDrv]\nUsbDriverGUID=G\nSupportUsbPids=4A01\n", false, 0,
         "USB enumeration failed. Device may not be connected or device driver is not installed."},
        {"[TapDrv]\nUsbDriverGUID=G\nSupportUsbPids=;;\n", true, 0,
         "No USB product ID(s) in driver.ini! USB is not supported or missing product ID."},
        {"[TapDrv]\nUsbDriverGUID=G\nSupportUsbPids=1111\n", true, 1, "Could not find USB device."},
    };
    for (const Case& c : cases) {
        writeFile("config/driver.ini", c.ini);
        // g_enumerated keeps the value of the last row until the next test's SetUp resets it.
        g_enumerated = c.enumerated;
        std::string serials;
        std::string message;
        EXPECT_EQ(list(serials, message), c.result) << c.ini;
        EXPECT_EQ(serials, "");
        EXPECT_EQ(message, c.message);
    }
}

} // namespace
} // namespace tapdrv::testing

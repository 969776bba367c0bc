/*
 * Checks parse_target_arguments, which reads a blank-separated KEY=VALUE text into the shared
 * target session and returns 1 for a usable session or 0 for a refusal. Every case goes through
 * parse(), which first resets the session and the upward log and copies the text into a
 * NUL-terminated member buffer that the parser may change. Successful cases then inspect session
 * fields through a read-only accessor. Refusals compare the single logged message. Further tests
 * cover in-place upper-casing, a case-insensitive firmware lookup in the config folder, and the
 * choice among the USB serial numbers the fake transport reports.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/TargetArguments.h"

#include <functional>

class TargetArgumentsTest : public TargetCommandTest {
protected:
    // Clears the transport key at construction so the first test also starts without one, as
    // parse() ensures before every later parse.
    TargetArgumentsTest() { target_session().transportKey.clear(); }

    // Rebuilds the session from scratch on every call, so a value left by an earlier case cannot
    // satisfy the next case's checks.
    int parse(const std::string& arguments) {
        reset_session();
        target_session().transportKey.clear();
        upward_log::clear();
        // The text lives in a member buffer, not a temporary, because the parser upper-cases it in
        // place and TheTextIsUpperCasedInPlace reads the buffer after the call.
        m_text.assign(arguments.begin(), arguments.end());
        m_text.push_back('\0');
        return parse_target_arguments(m_text.data());
    }

    std::vector<char> m_text;
};

namespace {

// These are the three items every successful parse needs. The trailing blank lets further items be
// appended directly, and the USB type makes the fake transport supply the connection text.
const char* const kUsb = "ICE=BOX1 BSC=FW.TXT COMMTYPE=usb ";

// Returns a const view of the shared session, so the check lambdas cannot alter what they inspect.
const TargetSession& session() {
    return target_session();
}

} // namespace

TEST_F(TargetArgumentsTest, ItemsFillTheSession) {
    struct Case {
        std::string arguments;
        std::function<void()> check;
    };
    // This is the expected firmware path prefix: the config folder joined with the file name as
    // upper-cased by the parser.
    const std::string config = m_root.config().string();
    const Case cases[] = {
        {"cpu=x8 ice=box1 bsc=fw.txt commtype=usb",
         [&] {
             EXPECT_EQ(session().cpuName, "X8");
             EXPECT_EQ(session().iceName, "BOX1");
             EXPECT_EQ(session().firmwareFile, config + "/FW.TXT");
             EXPECT_EQ(session().commType, "USB");
             EXPECT_EQ(session().connection.kind(), ConnectionRecord::Usb);
             // No SERIALNUMBER item is given, so the connection text is the serial number the fake
             // transport enumerated.
             EXPECT_EQ(session().connection.text(), "FAKE0001");
             EXPECT_EQ(session().transportKey, "TapDrvUsb");
             EXPECT_EQ(session().transportLibrary, "FakeTapdrv");
         }},
        {std::string(kUsb),
         [] {
             // These are the defaults when the items are absent: CPU name Unknown, debug mode 1,
             // ROM size 4096, small model, driver log 0.
             EXPECT_EQ(session().cpuName, "Unknown");
             EXPECT_EQ(session().debugMode, 1);
             EXPECT_EQ(session().parameters.romSize, 4096u);
             EXPECT_EQ(session().largeModel, 0);
             EXPECT_EQ(session().driverLog.load(), 0);
         }},
        {std::string(kUsb) + "FREQUENCY=1000 TARGETCLOCK=2000 DAC=3 PINOUT=1f HASTRACE=1",
         [] {
             // With both FREQUENCY=1000 and TARGETCLOCK=2000 given, clockHz holds 2000. PINOUT is
             // read as hex, so 1f gives 0x1F.
             EXPECT_EQ(session().parameters.clockHz, 2000u);
             EXPECT_EQ(session().parameters.dac, 3u);
             EXPECT_EQ(session().parameters.pinout, 0x1Fu);
             EXPECT_EQ(session().hasTrace, 1);
         }},
        {std::string(kUsb) + "FREQUENCY=0x10 DRIVERLOG=2 ROMSIZE=0x2000 DEBUG=x MODEL=L",
         [] {
             // FREQUENCY accepts a 0x prefix, so 0x10 gives 16. ROMSIZE=0x2000 likewise gives
             // 8192.
             EXPECT_EQ(session().parameters.clockHz, 16u);
             // DRIVERLOG=2 leaves the log at 0, while DRIVERLOG=1 in the next case sets it.
             EXPECT_EQ(session().driverLog.load(), 0);
             EXPECT_EQ(session().parameters.romSize, 8192u);
             // DEBUG=x, a value that is no number, yields debug mode 0 rather than the default 1.
             // MODEL=L selects the large model and MODEL=S gives 0.
             EXPECT_EQ(session().debugMode, 0);
             EXPECT_EQ(session().largeModel, 1);
         }},
        {std::string(kUsb) + "DRIVERLOG=1 MODEL=S CLOCKSOURCE=Internal HIDEOPTIONBITSWARNING=1 "
                             "TARGETBAUD=57600 HASTARGETCONFIG=1 HASPROGRAMOPTIONBITS=1",
         [] {
             EXPECT_EQ(session().driverLog.load(), 1);
             EXPECT_EQ(session().largeModel, 0);
             // CLOCKSOURCE=Internal sets internalClock to 1.
             EXPECT_EQ(session().parameters.internalClock, 1u);
             EXPECT_EQ(session().hideOptionBitsWarning, 1);
             EXPECT_EQ(session().parameters.targetBaud, 57600u);
             EXPECT_EQ(session().parameters.hasTargetConfig, 1u);
             EXPECT_EQ(session().parameters.hasProgramOptionBits, 1u);
         }},
        {std::string(kUsb) + "KORVANEOPTIONBITS=0:FF,1:7F,2 QMVCLOCK=5",
         [] {
             const TargetParameters& p = session().parameters;
             // The option-bit item is a comma-separated list of address:value pairs. A bare
             // address like the trailing 2 gets value 0, so three entries result.
             EXPECT_EQ(p.optionBitCount, 3u);
             EXPECT_EQ(p.optionBitAddress[0], 0);
             EXPECT_EQ(p.optionBitValue[0], 0xFFu);
             EXPECT_EQ(p.optionBitAddress[1], 1);
             EXPECT_EQ(p.optionBitValue[1], 0x7Fu);
             EXPECT_EQ(p.optionBitAddress[2], 2);
             EXPECT_EQ(p.optionBitValue[2], 0u);
         }},
        {"ICE=BOX1 BSC=FW.TXT COMMTYPE=serial PORT=3 BAUD=57600",
         [] {
             const ConnectionRecord& c = session().connection;
             EXPECT_EQ(c.kind(), ConnectionRecord::Serial);
             // A serial connection stores PORT as a byte at kComOffset and BAUD as a 32-bit word
             // at kBaudOffset. Byte 4 stays zero.
             EXPECT_EQ(c.bytes[ConnectionRecord::kComOffset], 3);
             EXPECT_EQ(c.word32(ConnectionRecord::kBaudOffset), 57600u);
             EXPECT_EQ(c.bytes[4], 0);
             EXPECT_EQ(session().transportKey, "TapDrvSerial");
         }},
        {"ICE=BOX1 BSC=FW.TXT COMMTYPE=TCPIP IPADDRESS=127.0.0.1 TCPPORT=4040 PORT=7",
         [] {
             const ConnectionRecord& c = session().connection;
             EXPECT_EQ(c.kind(), ConnectionRecord::Tcpip);
             // For TCP/IP the connection text is the IP address and TCPPORT is a 32-bit word. The
             // extra PORT=7 leaves the TCP port at 4040.
             EXPECT_EQ(c.text(), "127.0.0.1");
             EXPECT_EQ(c.word32(ConnectionRecord::kTcpPortOffset), 4040u);
             EXPECT_EQ(session().transportKey, "TapDrvSocket");
         }},
        // A value that reads like another item is the value, never a key.
        {"BSC=CPU=Z9 ICE=BOX1 COMMTYPE=usb MODEL=DEBUG=0",
         [] {
             // BSC's value is CPU=Z9, so no CPU item is seen and the name stays Unknown.
             // MODEL=DEBUG=0 sets the large model and leaves debug mode at its default 1.
             EXPECT_EQ(session().cpuName, "Unknown");
             EXPECT_EQ(session().debugMode, 1);
             EXPECT_EQ(session().largeModel, 1);
         }},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the check with the argument text of its case.
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(parse(c.arguments), 1);
        EXPECT_TRUE(upward_log::errors().empty());
        c.check();
    }
}

TEST_F(TargetArgumentsTest, MissingOrUnsafeItemsEndTheParseWithTheirMessage) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    // DEVICE is not ICE, and CPU=ICE=BOX1 hides ICE inside CPU's value, so both lack an emulator
    // name. An empty BSC counts as missing, a path with .. is rejected, and COMMTYPE must be
    // present and a known type. The \n or \r ending of each message is compared exactly.
    const Case cases[] = {
        {"DEVICE=1 BSC=FW.TXT COMMTYPE=usb", "No Emulator Name is provided.\n"},
        {"CPU=ICE=BOX1 BSC=FW.TXT COMMTYPE=usb", "No Emulator Name is provided.\n"},
        {"ICE=BOX1 COMMTYPE=usb", "No Firwmare Name is provided.\n"},
        {"ICE=BOX1 BSC= COMMTYPE=usb", "No Firwmare Name is provided.\n"},
        {"ICE=BOX1 BSC=../../ETC/PASSWD COMMTYPE=usb",
         "The firmware file name ../../ETC/PASSWD is not valid.\n"},
        {"ICE=BOX1 BSC=FW.TXT", "No communication type specified.\r"},
        {"ICE=BOX1 BSC=FW.TXT COMMTYPE=parallel",
         "The file TapDrv name is not found in driver.ini. Please contact Korvane technical "
         "support\r"},
    };
    for (const Case& c : cases) {
        // Each refusal returns 0 and logs exactly one message, so the parse stops at its first
        // problem.
        EXPECT_EQ(parse(c.arguments), 0) << c.arguments;
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.message}) << c.arguments;
    }
    // A null argument pointer returns 0.
    EXPECT_EQ(parse_target_arguments(nullptr), 0);
}

TEST_F(TargetArgumentsTest, TcpPortIsNotTheSerialPort) {
    // Without its own PORT= item the serial branch names no transport.
    EXPECT_EQ(parse("ICE=BOX1 BSC=FW.TXT COMMTYPE=serial TCPPORT=4040 BAUD=9600"), 0);
    // TCPPORT is not taken as the COM port: the com byte stays 0 and the kind stays None, although
    // BAUD is still stored.
    EXPECT_EQ(session().connection.bytes[ConnectionRecord::kComOffset], 0);
    EXPECT_EQ(session().connection.kind(), ConnectionRecord::None);
    EXPECT_EQ(session().connection.word32(ConnectionRecord::kBaudOffset), 9600u);
}

TEST_F(TargetArgumentsTest, TheTextIsUpperCasedInPlace) {
    ASSERT_EQ(parse("cpu=j4m16 ice=box1 bsc=fw.txt commtype=usb"), 1);
    // Keys and values alike are upper-cased in the caller's own buffer.
    EXPECT_STREQ(m_text.data(), "CPU=J4M16 ICE=BOX1 BSC=FW.TXT COMMTYPE=USB");
}

TEST_F(TargetArgumentsTest, TheFirmwareFileIsFoundInTheConfigFolderIgnoringCase) {
    // The file on disk has mixed case while the argument arrives upper-cased, so the match ignores
    // case. The session keeps the name as it is spelled on disk.
    writeConfigFile("Cable.tpl", "x");
    ASSERT_EQ(parse("ICE=BOX1 BSC=cable.tpl COMMTYPE=usb"), 1);
    EXPECT_EQ(session().firmwareFile, (m_root.config() / "Cable.tpl").string());
}

TEST_F(TargetArgumentsTest, TheUsbCableIsChosenAmongTheAttachedOnes) {
    struct Case {
        const char* serials; // null: the enumeration fails
        const char* wanted;  // null: no SERIALNUMBER= item
        const char* chosen;  // null: refused with the message
        const char* message;
    };
    // A single attached cable is chosen even when the wanted serial is not attached. With several
    // cables, the wanted serial picks one ignoring case, but the text keeps the attached cable's
    // spelling (ab01). Several cables with no wanted serial, or with one not attached, are
    // refused. An empty list and a failed enumeration each give their own message.
    const Case cases[] = {
        {"AB01", nullptr, "AB01", nullptr},
        {"AB01", "ZZ99", "AB01", nullptr},
        {"ab01\nAB02", "AB01", "ab01", nullptr},
        {"AB01\nAB02", nullptr, nullptr,
         "More than one USB Ruzivurozu are found. Please check the settings to select the "
         "approriate one.\n"},
        {"AB01\nAB02", "AB03", nullptr,
         "The specified Ruzivurozu SerialNumber is not found. Please check the settings to "
         "select the approriate one.\n"},
        {"", nullptr, nullptr, "Could not find USB device.\n"},
        {nullptr, nullptr, nullptr,
         "USB enumeration failed. Device may not be connected or device driver is not "
         "installed.\n"},
    };
    for (const Case& c : cases) {
        // Sets the newline-separated serial list the fake transport will report; null makes its
        // enumeration fail.
        FakeTapdrvSetSerials(c.serials);
        std::string arguments = kUsb;
        if (c.wanted != nullptr) {
            arguments += std::string("SERIALNUMBER=") + c.wanted;
        }
        SCOPED_TRACE(arguments);
        // A refused cable choice fails the whole parse.
        EXPECT_EQ(parse(arguments), c.chosen ? 1 : 0);
        if (c.chosen) {
            EXPECT_EQ(session().connection.text(), c.chosen);
            EXPECT_TRUE(upward_log::errors().empty());
        } else {
            EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.message});
        }
    }
}

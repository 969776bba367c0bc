/*
 * Drives parse_target_arguments. It upper-cases the argument text in place, reads KEY=VALUE items
 * and fills the shared target session. It returns 1 on success. When a required item is missing or
 * a value cannot be used, it posts exactly one error upward and returns 0. Every case goes through
 * parse, which resets the session, transport key and log first. The USB serial numbers come from
 * the fake transport, so cable choice can be tested against different sets of attached devices.
 */
#include "tests/driver/TargetCommandTest.h"

#include "driver/session/TargetArguments.h"

#include <functional>

class TargetArgumentsTest : public TargetCommandTest {
protected:
    TargetArgumentsTest() { target_session().transportKey.clear(); }

    int parse(const std::string& arguments) {
        reset_session();
        target_session().transportKey.clear();
        upward_log::clear();
        // The text is copied with its terminator into a writable member buffer because the parser
        // rewrites it. TheTextIsUpperCasedInPlace reads that buffer afterwards.
        m_text.assign(arguments.begin(), arguments.end());
        m_text.push_back('\0');
        return parse_target_arguments(m_text.data());
    }

    std::vector<char> m_text;
};

namespace {

// These are the minimum items for a successful USB parse. The trailing space lets cases append
// more items directly.
const char* const kUsb = "ICE=BOX1 BSC=FW.TXT COMMTYPE=usb ";

const TargetSession& session() {
    return target_session();
}

} // namespace

TEST_F(TargetArgumentsTest, ItemsFillTheSession) {
    struct Case {
        std::string arguments;
        std::function<void()> check;
    };
    const std::string config = m_root.config().string();
    const Case cases[] = {
        {"cpu=x8 ice=box1 bsc=fw.txt commtype=usb",
         [&] {
             EXPECT_EQ(session().cpuName, "X8");
             EXPECT_EQ(session().iceName, "BOX1");
             // The firmware name is resolved against the config folder.
             EXPECT_EQ(session().firmwareFile, config + "/FW.TXT");
             EXPECT_EQ(session().commType, "USB");
             EXPECT_EQ(session().connection.kind(), ConnectionRecord::Usb);
             // The connection text is the serial that the fake reports for its single attached
             // device.
             EXPECT_EQ(session().connection.text(), "FAKE0001");
             EXPECT_EQ(session().transportKey, "TapDrvUsb");
             EXPECT_EQ(session().transportLibrary, "FakeTapdrv");
         }},
        {std::string(kUsb),
         [] {
             // Without the optional items the defaults hold: CPU Unknown, debug 1, ROM size 4096,
             // small model, log off.
             EXPECT_EQ(session().cpuName, "Unknown");
             EXPECT_EQ(session().debugMode, 1);
             EXPECT_EQ(session().parameters.romSize, 4096u);
             EXPECT_EQ(session().largeModel, 0);
             EXPECT_EQ(session().driverLog.load(), 0);
         }},
        {std::string(kUsb) + "FREQUENCY=1000 TARGETCLOCK=2000 DAC=3 PINOUT=1f HASTRACE=1",
         [] {
             // With both FREQUENCY and TARGETCLOCK given, systemClock holds the TARGETCLOCK value.
             // PINOUT is read as hex, so 1f becomes 0x1F.
             EXPECT_EQ(session().parameters.systemClock, 2000);
             EXPECT_EQ(session().parameters.dacValue, 3u);
             EXPECT_EQ(session().parameters.pinoutValue, 0x1Fu);
             EXPECT_EQ(session().hasTrace, 1);
         }},
        {std::string(kUsb) + "FREQUENCY=0x10 DRIVERLOG=2 ROMSIZE=0x2000 DEBUG=x MODEL=L",
         [] {
             // 0x10 is read as 16 and ROMSIZE=0x2000 as 8192. Only DRIVERLOG=1 turns the log on,
             // so 2 leaves it at 0. DEBUG=x gives 0, and MODEL=L selects the large model.
             EXPECT_EQ(session().parameters.systemClock, 16);
             EXPECT_EQ(session().driverLog.load(), 0);
             EXPECT_EQ(session().parameters.romSize, 8192u);
             EXPECT_EQ(session().debugMode, 0);
             EXPECT_EQ(session().largeModel, 1);
         }},
        {std::string(kUsb) + "DRIVERLOG=1 MODEL=S CLOCKSOURCE=Internal HIDEOPTIONBITSWARNING=1 "
                             "TARGETBAUD=57600 HASTARGETCONFIG=1 HASPROGRAMOPTIONBITS=1",
         [] {
             EXPECT_EQ(session().driverLog.load(), 1);
             EXPECT_EQ(session().largeModel, 0);
             EXPECT_EQ(session().parameters.internalClock, 1u);
             EXPECT_EQ(session().hideOptionBitsWarning, 1);
             EXPECT_EQ(session().parameters.targetBaud, 57600);
             EXPECT_EQ(session().parameters.useCableConfig, 1u);
             EXPECT_EQ(session().parameters.writeOptionBytes, 1u);
         }},
        {std::string(kUsb) + "KORVANEOPTIONBITS=0:FF,1:7F,2 QMVCLOCK=5",
         [] {
             const TargetParameters& p = session().parameters;
             // An entry without a colon still counts, with value 0, so "2" gives address 2 and a
             // total of three options.
             EXPECT_EQ(p.optionCount, 3u);
             EXPECT_EQ(p.optionAddresses[0], 0u);
             EXPECT_EQ(p.optionBytes[0], 0xFF);
             EXPECT_EQ(p.optionAddresses[1], 1u);
             EXPECT_EQ(p.optionBytes[1], 0x7F);
             EXPECT_EQ(p.optionAddresses[2], 2u);
             EXPECT_EQ(p.optionBytes[2], 0);
         }},
        {"ICE=BOX1 BSC=FW.TXT COMMTYPE=serial PORT=3 BAUD=57600",
         [] {
             const ConnectionRecord& c = session().connection;
             EXPECT_EQ(c.kind(), ConnectionRecord::Serial);
             // The serial record stores the port number as one byte at kComOffset and the baud as
             // a 32-bit word. The byte after the port stays 0.
             EXPECT_EQ(c.bytes[ConnectionRecord::kComOffset], 3);
             EXPECT_EQ(c.word32(ConnectionRecord::kBaudOffset), 57600u);
             EXPECT_EQ(c.bytes[4], 0);
             EXPECT_EQ(session().transportKey, "TapDrvSerial");
         }},
        {"ICE=BOX1 BSC=FW.TXT COMMTYPE=TCPIP IPADDRESS=127.0.0.1 TCPPORT=4040 PORT=7",
         [] {
             const ConnectionRecord& c = session().connection;
             EXPECT_EQ(c.kind(), ConnectionRecord::Tcpip);
             EXPECT_EQ(c.text(), "127.0.0.1");
             EXPECT_EQ(c.word32(ConnectionRecord::kTcpPortOffset), 4040u);
             EXPECT_EQ(session().transportKey, "TapDrvSocket");
         }},
        // A value that reads like another item is the value, never a key.
        {"BSC=CPU=Z9 ICE=BOX1 COMMTYPE=usb MODEL=DEBUG=0",
         [] {
             // The values CPU=Z9 and DEBUG=0 set nothing, so CPU and debug keep their defaults.
             // MODEL's value is not S, and the model becomes large.
             EXPECT_EQ(session().cpuName, "Unknown");
             EXPECT_EQ(session().debugMode, 1);
             EXPECT_EQ(session().largeModel, 1);
         }},
    };
    for (const Case& c : cases) {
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
    // Each case fails on a different item. The CPU value swallowing ICE= leaves no emulator name.
    // A firmware name with parent-folder steps is refused. A comm type without a transport entry
    // names the missing driver.ini key.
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
        EXPECT_EQ(parse(c.arguments), 0) << c.arguments;
        EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.message}) << c.arguments;
    }
    // A null text is refused with 0.
    EXPECT_EQ(parse_target_arguments(nullptr), 0);
}

TEST_F(TargetArgumentsTest, TcpPortIsNotTheSerialPort) {
    // Without its own PORT= item the serial branch names no transport.
    EXPECT_EQ(parse("ICE=BOX1 BSC=FW.TXT COMMTYPE=serial TCPPORT=4040 BAUD=9600"), 0);
    // The port byte stays 0 and the kind stays None, but BAUD is still written into the record.
    EXPECT_EQ(session().connection.bytes[ConnectionRecord::kComOffset], 0);
    EXPECT_EQ(session().connection.kind(), ConnectionRecord::None);
    EXPECT_EQ(session().connection.word32(ConnectionRecord::kBaudOffset), 9600u);
}

TEST_F(TargetArgumentsTest, TheTextIsUpperCasedInPlace) {
    ASSERT_EQ(parse("cpu=j4m16 ice=box1 bsc=fw.txt commtype=usb"), 1);
    EXPECT_STREQ(m_text.data(), "CPU=J4M16 ICE=BOX1 BSC=FW.TXT COMMTYPE=USB");
}

TEST_F(TargetArgumentsTest, TheFirmwareFileIsFoundInTheConfigFolderIgnoringCase) {
    writeConfigFile("Cable.tpl", "x");
    ASSERT_EQ(parse("ICE=BOX1 BSC=cable.tpl COMMTYPE=usb"), 1);
    // BSC is upper-cased to CABLE.TPL, matched against the folder ignoring case and stored with
    // the file's own spelling.
    EXPECT_EQ(session().firmwareFile, (m_root.config() / "Cable.tpl").string());
}

TEST_F(TargetArgumentsTest, TheUsbCableIsChosenAmongTheAttachedOnes) {
    struct Case {
        const char* serials; // null: the enumeration fails
        const char* wanted;  // null: no SERIALNUMBER= item
        const char* chosen;  // null: refused with the message
        const char* message;
    };
    // A single device is taken even when SERIALNUMBER names another one. Matching ignores case, so
    // AB01 picks ab01. With several devices, a missing or unmatched serial is refused. An empty
    // list and a failed enumeration each have their own message.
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
        FakeTapdrvSetSerials(c.serials);
        std::string arguments = kUsb;
        if (c.wanted != nullptr) {
            arguments += std::string("SERIALNUMBER=") + c.wanted;
        }
        SCOPED_TRACE(arguments);
        EXPECT_EQ(parse(arguments), c.chosen ? 1 : 0);
        if (c.chosen) {
            EXPECT_EQ(session().connection.text(), c.chosen);
            EXPECT_TRUE(upward_log::errors().empty());
        } else {
            EXPECT_EQ(upward_log::errors(), std::vector<std::string>{c.message});
        }
    }
}

TEST_F(TargetArgumentsTest, OptionBitsReachTheRecordAsValueBytesAndAddressWords) {
    ASSERT_EQ(parse(std::string(kUsb) + "KORVANEOPTIONBITS=85:6f,0:FF,FE:1 HASPROGRAMOPTIONBITS=1"),
              1);
    // The transport reads the record as bytes: the value bytes first, then the option
    // addresses as little-endian words, then the count.
    const auto* record = reinterpret_cast<const uint8_t*>(&session().parameters);
    const uint8_t values[] = {0x6F, 0xFF, 0x01};
    const uint32_t addresses[] = {0x85, 0x00, 0xFE};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(record[k], values[k]);
        // Address words start at byte 128, 4 bytes each. For example, k=2 reads bytes 136 to 139
        // and gets 0xFE.
        const uint8_t* word = record + 128 + 4 * k;
        EXPECT_EQ(word[0] | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24, addresses[k]);
    }
    // Byte 3 comes after the three values and stays 0.
    EXPECT_EQ(record[3], 0);
    // The option count is at byte 640. HASPROGRAMOPTIONBITS=1 lands at byte 664.
    EXPECT_EQ(record[640], 3);
    EXPECT_EQ(record[664], 1);
}

TEST_F(TargetArgumentsTest, OptionBitsThatDoNotFitTheirFieldsAreRefused) {
    // Each list breaks one rule. FF85 is too large for an address and 16F too large for a value
    // byte. G and X are not hex digits, and an empty entry between commas is refused.
    for (const char* list : {"FF85:6F", "85:16F", "85:6G", "X:1", "1:2,,:3"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(parse(std::string(kUsb) + "KORVANEOPTIONBITS=" + list), 0);
        EXPECT_EQ(
            upward_log::errors(),
            std::vector<std::string>{"The option bits " + std::string(list) + " are not valid.\n"});
    }
}

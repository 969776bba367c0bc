/*
 * Checks where the driver finds its configuration and how it reads driver.ini. The config folder
 * sits beside the module's own folder. Comma lists are split with trimming. Each reader falls back
 * to a default and sees every rewrite of the file. Tests that override the module path with
 * set_driver_module_path_for_testing reset it with an empty path at the end.
 */
#include "tests/driver/DriverTestFixture.h"

#include <ctime>

TEST(DriverConfig, ConfigFolderIsBesideTheLibrarysOwnFolder) {
    set_driver_module_path_for_testing("/opt/A/B/bin/libkJ4EID.so");
    // The config folder is the parent of the module folder plus "config": /opt/A/B/bin/ gives
    // /opt/A/B/config.
    EXPECT_EQ(driver_module_folder(), "/opt/A/B/bin/");
    EXPECT_EQ(config_folder(), "/opt/A/B/config");
    set_driver_module_path_for_testing("/libkJ4EID.so");
    // A module at the root has no parent folder, so the result is the relative name config.
    EXPECT_EQ(config_folder(), "config");
    set_driver_module_path_for_testing("");
}

TEST(DriverConfig, RealModuleIsFoundFromTheCoresOwnCode) {
    // Linked statically, the core lives in this test program.
    const std::string folder = driver_module_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(config_folder().find("/config"), std::string::npos);
}

TEST(DriverConfig, SplitTrimmedKeepsInnerEmptyPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Empty text yields no pieces and a trailing comma adds none. Leading and inner empty pieces
    // are kept, and spaces around each piece are trimmed.
    const Case cases[] = {
        {"", {}},          {"  alone  ", {"alone"}},     {"a , b,,c,", {"a", "b", "", "c"}},
        {",x", {"", "x"}}, {"B, x ,1", {"B", "x", "1"}},
    };
    for (const Case& c : cases) {
        // The vector starts with "kept" to show that split_trimmed appends to it rather than
        // replacing its contents.
        std::vector<std::string> out{"kept"};
        split_trimmed(c.text, ',', out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << '"' << c.text << '"';
    }
}

class DriverIniTest : public DriverCoreTest {};

TEST_F(DriverIniTest, ReadersUseDefaultsForMissingOrBlankValues) {
    m_root.writeDriverIni("[VUR]\nBanner=   \n");
    // A Banner made only of spaces counts as missing, so the default text is returned.
    EXPECT_EQ(read_banner(), "Interface Driver");
    EXPECT_EQ(read_version(), "0.0");
    EXPECT_EQ(read_driver_ini_int(kSectionVur, kKeyHideOptBitsError, 0), 0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A missing Year falls back to the current local year.
    EXPECT_EQ(read_year(), local.tm_year + 1900);
}

TEST_F(DriverIniTest, ReadersSeeEveryChangeOfTheFile) {
    // Section and key names match regardless of case: [vur] and banner are found.
    m_root.writeDriverIni("[vur]\nbanner=Bench Driver\nVersion=3.1\nYear=2031\n"
                          "HideOptBitsError=1\n[Revision]\n1a2b=B,x,1\n");
    EXPECT_EQ(read_banner(), "Bench Driver");
    EXPECT_EQ(read_version(), "3.1");
    EXPECT_EQ(read_year(), 2031);
    EXPECT_EQ(read_driver_ini_int(kSectionVur, kKeyHideOptBitsError, 0), 1);
    EXPECT_EQ(read_driver_ini(kSectionRevision, "1a2b"), "B,x,1");
    m_root.writeDriverIni("[VUR]\nBanner=Other\n");
    EXPECT_EQ(read_banner(), "Other");
    // Readers reread the file, so after the rewrite the old Revision key is gone.
    EXPECT_EQ(read_driver_ini(kSectionRevision, "1a2b"), "");
}

TEST(DriverIniInstalled, NamesTheThreeTransports) {
    const std::string source = std::getenv("VEXA_SOURCE_DIR") ? std::getenv("VEXA_SOURCE_DIR") : "";
    // VEXA_SOURCE_DIR must point at the source tree so the installed driver.ini beside install/bin
    // is read.
    ASSERT_FALSE(source.empty());
    set_driver_module_path_for_testing(source + "/install/bin/libkJ4EID.so");
    EXPECT_EQ(read_driver_ini(kSectionTapDrv, kKeyTapDrvUsb), "TapdrvUsb");
    EXPECT_EQ(read_driver_ini(kSectionTapDrv, kKeyTapDrvSerial), "TapdrvSP");
    EXPECT_EQ(read_driver_ini(kSectionTapDrv, kKeyTapDrvSocket), "TapdrvSock");
    EXPECT_FALSE(read_driver_ini(kSectionTapDrv, "UsbDriverGUID").empty());
    EXPECT_FALSE(read_driver_ini(kSectionTapDrv, "SupportUsbPids").empty());
    set_driver_module_path_for_testing("");
}

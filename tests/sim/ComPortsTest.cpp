/*
 * Checks that comPortLine gives the COMn=device text, and that writeComPortEntry works on a copy
 * of the staged driver.ini in a per-process temporary folder: it puts the entry under COMPORTS,
 * replaces an earlier value for the same port and leaves other sections in place.
 */
#include "sim/ComPorts.h"

#include "core/shared/IniFile.h"
#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vexasim {
namespace {

TEST(ComPortsTest, EntryNamesTheDeviceForTheHost) {
    EXPECT_EQ(comPortLine(3, "/dev/pts/7"), "COM3=/dev/pts/7");

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vexa-sim-com-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string ini = (folder / "driver.ini").string();
    std::filesystem::copy_file(testing::stagedConfig("driver.ini"), ini,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(writeComPortEntry(ini, 4, "/dev/pts/9"));
    // The second write to COM4 must replace the first rather than add a key, so the read gives
    // /dev/pts/11.
    ASSERT_TRUE(writeComPortEntry(ini, 4, "/dev/pts/11"));
    std::string value;
    EXPECT_TRUE(IniFile(ini).getString("COMPORTS", "COM4", "", value));
    EXPECT_EQ(value, "/dev/pts/11");
    EXPECT_TRUE(IniFile(ini).getString("TapDrv", "TapDrvSerial", "", value)) << "rest kept";
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vexasim

/*
 * Finds the driver library's own file, or a path set by tests, and derives the library folder and
 * the "config" folder beside it. Every read of driver.ini constructs an IniFile on that folder.
 * Also defines the section, key and argument-string names the rest of the driver shares. It
 * supplies defaults for the banner, version and year, and a trimmed separator split.
 */
#include "driver/session/DriverConfig.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "platform/ModulePath.h"

#include <ctime>
#include <mutex>

const char* const kDriverIniName = "driver.ini";

const char* const kSectionTapDrv = "TapDrv";
const char* const kSectionVur = "VUR";
const char* const kSectionHelperFunctions = "Helper Functions";
const char* const kSectionRevision = "Revision";

const char* const kKeyTapDrvUsb = "TapDrvUsb";
const char* const kKeyTapDrvSerial = "TapDrvSerial";
const char* const kKeyTapDrvSocket = "TapDrvSocket";
const char* const kKeyTapDrvParallel = "TapDrvParallel";
const char* const kKeyBanner = "Banner";
const char* const kKeyVersion = "Version";
const char* const kKeyYear = "Year";
const char* const kKeyHideOptBitsError = "HideOptBitsError";

const char* const kArgCpu = "CPU=";
const char* const kArgIce = " ICE=";
const char* const kArgBsc = "BSC=";
const char* const kArgTcpPort = "TCPPORT=";
const char* const kArgPort = "PORT=";
const char* const kArgLpt = "LPT=";
const char* const kArgIpAddress = "IPADDRESS=";
const char* const kArgBaud = "BAUD=";
const char* const kArgModel = "MODEL=";
const char* const kArgFrequency = "FREQUENCY=";
const char* const kArgDriverLog = "DRIVERLOG=";
const char* const kArgDac = "DAC=";
const char* const kArgPinout = "PINOUT=";
const char* const kArgKorvaneOptionBits = "KORVANEOPTIONBITS=";
const char* const kArgHasProgramOptionBits = "HASPROGRAMOPTIONBITS=";
const char* const kArgHasTargetConfig = "HASTARGETCONFIG=";
const char* const kArgTargetClock = "TARGETCLOCK=";
const char* const kArgClockSource = "CLOCKSOURCE=";
const char* const kArgRomSize = "ROMSIZE=";
const char* const kArgDebug = "DEBUG=";
const char* const kArgSerialNumber = "SERIALNUMBER=";
const char* const kArgCommType = "COMMTYPE=";
const char* const kArgTargetBaud = "TARGETBAUD=";
const char* const kArgHasTrace = "HASTRACE=";
const char* const kArgHideOptionBitsWarning = "HIDEOPTIONBITSWARNING=";

const char* const kCommTypeSerial = "serial";
const char* const kCommTypeTcpip = "tcpip";
const char* const kCommTypeUsb = "usb";

namespace {

// Guards overridePath, which tests set while other threads may read it in driverModulePath.
std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

std::string& overridePath() {
    static std::string path;
    return path;
}

// Any address inside this library finds the library's own file.
void anchor() {}

// A non-empty override wins. Otherwise the platform looks up the file that contains anchor's
// address. The lock is released before that lookup.
std::string driverModulePath() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (!overridePath().empty()) {
            return overridePath();
        }
    }
    return vexa::platform::modulePathOf(reinterpret_cast<const void*>(&anchor));
}

} // namespace

void set_driver_module_path_for_testing(const std::string& path) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    overridePath() = path;
}

std::string driver_module_folder() {
    return vexa::platform::folderOf(driverModulePath());
}

std::string config_folder() {
    return vexa::platform::folderBeside(driverModulePath(), "config");
}

// The default "" is passed, so an absent key reads as an empty string.
std::string read_driver_ini(const std::string& section, const std::string& key) {
    std::string value;
    IniFile(config_folder(), kDriverIniName).getString(section, key, "", value);
    return value;
}

int read_driver_ini_int(const std::string& section, const std::string& key, int def) {
    return IniFile(config_folder(), kDriverIniName).getInt(section, key, def);
}

// An empty value, whether absent or blank in the file, becomes "Interface Driver".
std::string read_banner() {
    const std::string banner = read_driver_ini(kSectionVur, kKeyBanner);
    return banner.empty() ? "Interface Driver" : banner;
}

// An empty value becomes "0.0".
std::string read_version() {
    const std::string version = read_driver_ini(kSectionVur, kKeyVersion);
    return version.empty() ? "0.0" : version;
}

// A non-empty Year key is read as an int with default 0. Otherwise the current local calendar year
// is returned.
int read_year() {
    if (!read_driver_ini(kSectionVur, kKeyYear).empty()) {
        return read_driver_ini_int(kSectionVur, kKeyYear, 0);
    }
    // The calendar counts years from 1900; the notice shows the year itself.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// Traced with "a, b,,c," and ',': separators at 1, 4, 5 and 7 give "a", "b", "" and "c". start
// then equals the size, so nothing follows. An empty text appends nothing.
void split_trimmed(const std::string& text, char separator, std::vector<std::string>& out) {
    std::size_t start = 0;
    for (std::size_t sep = text.find(separator, start); sep != std::string::npos;
         sep = text.find(separator, start)) {
        std::string piece = text.substr(start, sep - start);
        out.push_back(trim(piece, " "));
        start = sep + 1;
    }
    // A rest made only of blanks still passes this test and is appended as an empty piece after
    // trimming.
    if (start < text.size()) {
        std::string rest = text.substr(start);
        out.push_back(trim(rest, " "));
    }
}

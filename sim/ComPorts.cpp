/*
 * Builds the COM<n>=device line of the [COMPORTS] section and writes that key into a driver ini
 * file through IniFile.
 */
#include "sim/ComPorts.h"

#include "core/shared/IniFile.h"

namespace vexasim {

namespace {
const char kSection[] = "COMPORTS";

std::string keyOf(int n) {
    return "COM" + std::to_string(n);
}
} // namespace

std::string comPortLine(int n, const std::string& device) {
    return keyOf(n) + "=" + device;
}

bool writeComPortEntry(const std::string& driverIniPath, int n, const std::string& device) {
    IniFile file(driverIniPath);
    return file.setString(kSection, keyOf(n), device);
}

} // namespace vexasim

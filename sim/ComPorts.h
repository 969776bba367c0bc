#pragma once

#include <string>

namespace vexasim {

// The line of section [COMPORTS] of driver.ini that makes COM<n> the given device.
std::string comPortLine(int n, const std::string& device);
// Writes that entry into the driver.ini at the path; false when it cannot be written.
bool writeComPortEntry(const std::string& driverIniPath, int n, const std::string& device);

} // namespace vexasim

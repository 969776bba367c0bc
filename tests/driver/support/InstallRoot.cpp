/*
 * Builds a throw-away installation for one test: a randomly named folder under the system temp
 * directory, holding a bin folder with copies of the given libraries and a config folder with
 * driver.ini. writeDriverIni replaces the file on each call. The destructor removes the whole tree
 * and ignores any error.
 */
#include "tests/driver/support/InstallRoot.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

InstallRoot::InstallRoot(const std::string& driverIni, const std::vector<std::string>& libraries) {
    std::random_device random;
    // A random suffix gives each instance a folder name of its own.
    m_root = fs::temp_directory_path() / ("kj4eid-test-" + std::to_string(random()));
    fs::create_directories(bin());
    fs::create_directories(config());
    writeDriverIni(driverIni);
    for (const std::string& library : libraries) {
        addLibrary(library);
    }
}

InstallRoot::~InstallRoot() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void InstallRoot::writeDriverIni(const std::string& text) const {
    std::ofstream out(config() / "driver.ini", std::ios::binary | std::ios::trunc);
    out << text;
}

void InstallRoot::addLibrary(const std::string& path, const std::string& asName) const {
    const fs::path source(path);
    // An empty asName keeps the source file's name, and an existing copy is overwritten.
    const fs::path target = bin() / (asName.empty() ? source.filename().string() : asName);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

// All three transport entries name the fake library, and extra is appended after the VUR section.
std::string fakeDriverIni(const std::string& extra) {
    return "[TapDrv]\n"
           "TapDrvUsb=FakeTapdrv\n"
           "TapDrvSerial=FakeTapdrv\n"
           "TapDrvSocket=FakeTapdrv\n"
           "[VUR]\n"
           "Banner=Test Driver\n"
           "Version=9.8\n" +
           extra;
}

#include "flash/FlashDeviceDocuments.h"

#include "core/InstallDir.h"
#include "platform/FileLookup.h"

namespace {

// Installation files are found ignoring case; a missing file still gets its expected
// path so the document reports it as not found.
std::string configFile(const char* name) {
    const std::string folder = getInstallDir(Config);
    const std::string found = vexa::platform::findFileNoCase(folder, name);
    return found.empty() ? folder + name : found;
}

} // namespace

CpuFlashDeviceDocument::CpuFlashDeviceDocument() {
    load(configFile(kFileName).c_str(), "flash", "Family", "Processor");
}

CpuFlashDeviceDocument::~CpuFlashDeviceDocument() = default;

FlashDeviceDocument::FlashDeviceDocument() {
    load(configFile(kFileName).c_str(), "Flash", "Manufacture", "Flash_Device", "Sequence");
}

FlashDeviceDocument::~FlashDeviceDocument() = default;

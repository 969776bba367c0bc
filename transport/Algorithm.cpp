#include "transport/Algorithm.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "platform/FileLookup.h"
#include "platform/ModulePath.h"
#include "transport/TransportErrors.h"
#include "transport/TransportState.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tapdrv {

namespace {

// The file that template lookups read, fixed by the first lookup after the library
// loaded. Heap-held so that unload frees it whatever the order of static destructors.
IniFile* g_algorithmFile = nullptr;

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The algorithm file as named; when that exact name is missing, the same name in the
// same folder ignoring case (the driver library may pass it upper-cased).
std::string resolveAlgorithmPath(const std::string& path) {
    if (path.empty() || fileExists(path)) {
        return path;
    }
    const std::string folder = vexa::platform::folderOf(path);
    const std::string found =
        vexa::platform::findFileNoCase(folder.empty() ? "." : folder, path.substr(folder.size()));
    return found.empty() ? path : found;
}

IniFile iniFor(const std::string& path) {
    return IniFile(resolveAlgorithmPath(path.empty() ? transportState().algorithmFilePath : path));
}

} // namespace

uint32_t findAlgorithm(const std::string& name, std::string& text) {
    if (g_algorithmFile == nullptr) {
        g_algorithmFile = new IniFile(iniFor(std::string()));
    }
    std::vector<std::string> keys;
    if (g_algorithmFile->getKeyNames(name, keys) == 0) {
        return kErrAlgorithmNotFound;
    }
    text.clear();
    for (const std::string& key : keys) {
        std::string value;
        g_algorithmFile->getString(name, key, std::string(), value);
        text += value;
    }
    if (text.empty()) {
        return kErrAlgorithmNotFound;
    }
    toUpper(text);
    for (std::size_t at = text.find("%S"); at != std::string::npos; at = text.find("%S", at)) {
        text[at + 1] = 's';
    }
    return kOk;
}

std::string readAlgorithmString(const std::string& section, const std::string& key,
                                const std::string& path) {
    std::string value;
    iniFor(path).getString(section, key, std::string(), value);
    return value;
}

int32_t readAlgorithmInt(const std::string& section, const std::string& key, int32_t def,
                         const std::string& path) {
    return iniFor(path).getInt(section, key, def);
}

bool hasAlgorithmSection(const std::string& section, const std::string& path) {
    return iniFor(path).hasSection(section);
}

void setAlgorithmFileName(const std::string& name) {
    TransportState& state = transportState();
    state.algorithmFilePath = name;
    state.algorithmFileName = name;
    toLower(state.algorithmFileName);
}

bool isEmulatorFile() {
    return transportState().algorithmFileName.find("emul_") != std::string::npos;
}

std::string installationAnchor() {
    // The library's own file: in every installation it lies in bin beside the program,
    // and a test that loads a copy of it from another installation gets that one.
    static const char anchor = 0;
    const std::string module = vexa::platform::modulePathOf(&anchor);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const bool linkedIntoProgram = n > 0 && module == std::string(self, static_cast<size_t>(n));
    return module.empty() || linkedIntoProgram ? vexa::platform::programPath() : module;
}

std::string configFolder() {
    return vexa::platform::folderBeside(installationAnchor(), "config");
}

int32_t readDriverIniInt(const std::string& key, int32_t def) {
    return IniFile(configFolder(), ini::DRIVER_INI).getInt(ini::TAPDRV, key, def);
}

std::string readDriverIniString(const std::string& key) {
    std::string value;
    IniFile(configFolder(), ini::DRIVER_INI).getString(ini::TAPDRV, key, std::string(), value);
    return value;
}

void resetAlgorithmFile() {
    delete g_algorithmFile;
    g_algorithmFile = nullptr;
}

} // namespace tapdrv

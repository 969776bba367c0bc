#include "transport/base/Algorithm.h"

#include "core/shared/IniCache.h"
#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "platform/FileLookup.h"
#include "platform/ModulePath.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"

#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tapdrv {

namespace {

// Template texts built from one reading of the algorithm file, the file fixed by the first
// lookup after the library loaded. Every command looks its template up, most of them once
// per block, so a text is built once per change of the file.
struct TemplateTexts {
    explicit TemplateTexts(IniFile algorithmFile) : file(std::move(algorithmFile)) {}

    const IniFile file;
    std::shared_ptr<const vexa::ini::Sections> reading;
    struct Text {
        uint32_t result;
        // A template whose keys all hold nothing leaves an empty text, a missing one
        // leaves the caller's text as it was.
        bool hasKeys;
        std::string text;
    };
    std::unordered_map<std::string, Text> texts;
};

// The texts behind their lock. Link threads and command handlers may make the first lookup
// at once, and the unload hook frees the texts after the static destructors may have run:
// so the holder is there before any thread comes (constant-initialised) and is never
// destroyed, and the texts are made, used and freed only under its lock.
struct TemplateHolder {
    std::mutex mutex;
    TemplateTexts* texts = nullptr;
};
static_assert(std::is_trivially_destructible_v<TemplateHolder>);

TemplateHolder& templateHolder() {
    static constinit TemplateHolder holder;
    return holder;
}

uint32_t buildTemplate(const IniFile& file, const std::string& name, std::string& text,
                       bool& hasKeys) {
    std::vector<std::string> keys;
    hasKeys = file.getKeyNames(name, keys) != 0;
    if (!hasKeys) {
        return kErrAlgorithmNotFound;
    }
    text.clear();
    for (const std::string& key : keys) {
        std::string value;
        file.getString(name, key, std::string(), value);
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
    TemplateHolder& holder = templateHolder();
    const std::lock_guard<std::mutex> lock(holder.mutex);
    if (holder.texts == nullptr) {
        holder.texts = new TemplateTexts(iniFor(std::string()));
    }
    TemplateTexts& texts = *holder.texts;
    // The reading the texts below were built from is current exactly when the file is
    // unchanged; a text built while the file changed is dropped at the next look-up.
    auto reading = vexa::ini::load(texts.file.path());
    if (texts.reading != reading) {
        texts.reading = std::move(reading);
        texts.texts.clear();
    } else if (const auto it = texts.texts.find(name); it != texts.texts.end()) {
        if (it->second.hasKeys) {
            text = it->second.text;
        }
        return it->second.result;
    }
    std::string built;
    bool hasKeys = false;
    const uint32_t result = buildTemplate(texts.file, name, built, hasKeys);
    if (hasKeys) {
        text = built;
    }
    texts.texts.emplace(name, TemplateTexts::Text{result, hasKeys, std::move(built)});
    return result;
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
    TemplateHolder& holder = templateHolder();
    const std::lock_guard<std::mutex> lock(holder.mutex);
    delete holder.texts;
    holder.texts = nullptr;
}

} // namespace tapdrv

/*
 * Keeps comma-separated define lists in step with the library settings and gathers the library
 * folders of each module. replaceListItem is the one edit behind every define change. buildDefines
 * first removes every define it could have added, then adds those of the selected ports and UARTs
 * and of the memory model, so repeated calls replace rather than pile up. The path getters read
 * each module's data from its library file section through applyLibraryPaths and merge the lists,
 * in module order, without duplicates.
 */
#include "core/FileName.h"
#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "project/library/LibraryIni.h"
#include "project/library/LibrarySettings.h"

#include <algorithm>

namespace {

const char* const kModelSmall = "_MODEL_SMALL";
const char* const kModelLarge = "_MODEL_LARGE";
// Appended to every define in the assembler form of the list.
const char* const kAsmItemSuffix = "=1";

void appendItem(std::string& list, const std::string& item) {
    if (!list.empty()) {
        list += ',';
    }
    list += item;
}

// Keeps first-seen order, so items repeated within the input are also added only once.
void appendMissing(std::vector<std::string>& out, const std::vector<std::string>& items) {
    for (const std::string& item : items) {
        if (std::find(out.begin(), out.end(), item) == out.end()) {
            out.push_back(item);
        }
    }
}

// The define of a port (its table holds the define itself) and of a UART.
const std::string& defineOf(const std::string& portDefine) {
    // The two overloads let the one generic lambda in buildDefines read either table.
    return portDefine;
}

const std::string& defineOf(const UartInfo& uart) {
    return uart.defineText;
}

void fillList(std::vector<std::string>& out, const LibraryIni& file, const std::string& module,
              const char* key, const std::string& prefix, bool folderWhenEmpty) {
    out.clear();
    // The pieces of the key's value, separated by ';', keep their order and each gets the prefix.
    for (const std::string& piece : splitIniList(file.getString(module, key), ';')) {
        out.push_back(prefix + piece);
    }
    // With nothing listed, a path list falls back to the bare prefix folder; the base-name list
    // passes false and stays empty.
    if (out.empty() && folderWhenEmpty) {
        out.push_back(prefix);
    }
}

// Hands the library data of each module to `use`, read for the cpu (the settings' own when
// none is named); nothing when the settings use no library.
template <class Use>
void forEachModule(const LibrarySettings& settings, const std::string& cpu,
                   const std::vector<const char*>& modules, Use use) {
    if (!settings.usesLibrary()) {
        return;
    }
    const std::string& name = cpu.empty() ? settings.getCpu() : cpu;
    for (const char* module : modules) {
        ModuleLibraryData data;
        settings.applyLibraryPaths(module, data, name);
        use(data);
    }
}

} // namespace

void replaceListItem(std::string& list, const std::string& oldItem, const std::string& newItem) {
    // Both items are compared and written in upper case, while other pieces keep their own case.
    // Example: list "a,b=1,c" with old "B=1" and new "" gives "a,c"; list "a" with old "" and new
    // "x" gives "a,X".
    std::string oldUpper = oldItem;
    std::string newUpper = newItem;
    toUpper(oldUpper);
    toUpper(newUpper);
    std::vector<std::string> pieces;
    split(list, pieces, ",");

    std::string result;
    bool found = false;
    bool holdsNew = false;
    for (std::string piece : pieces) {
        if (equalsNoCase(piece, oldUpper)) {
            // A match takes the new item's place, so a replacement keeps the old position; with an
            // empty new item the piece is dropped below.
            found = true;
            piece = newUpper;
        }
        // Empty pieces, whether replaced or already in the list, never reach the result.
        if (piece.empty()) {
            continue;
        }
        // The new item appears once, at its first place.
        if (!newUpper.empty() && equalsNoCase(piece, newUpper)) {
            if (holdsNew) {
                continue;
            }
            holdsNew = true;
        }
        appendItem(result, piece);
    }
    // Appended at the end only when there was no old item to replace and the new one is not
    // already present.
    if (!found && !newUpper.empty() && !holdsNew) {
        appendItem(result, newUpper);
    }
    list = result;
}

void getLibraryDummyPath(std::string& out, const std::string& cpu) {
    out.clear();
    const LibraryIni file = LibraryIni::forSection(cpu, "VKR");
    const std::string dummy = file.getString("VKR", "dummy_pathname");
    // Without a dummy_pathname entry, the result stays empty rather than becoming the bare library
    // folder.
    if (!dummy.empty()) {
        out = getInstallDir(Lib) + dummy;
        toBackslashes(out);
    }
}

void LibrarySettings::buildDefineList(std::string& list, bool deviceInit,
                                      const std::string& memoryModel) {
    buildDefines(list, deviceInit, memoryModel, std::string());
}

void LibrarySettings::buildAsmDefineList(std::string& list, bool deviceInit,
                                         const std::string& memoryModel) {
    buildDefines(list, deviceInit, memoryModel, kAsmItemSuffix);
}

void LibrarySettings::buildDefines(std::string& list, bool deviceInit,
                                   const std::string& memoryModel, const std::string& suffix) {
    // The settings are loaded before their tables are read.
    loadWhenNeeded();
    // An empty define text contributes no item in either form.
    const auto remove = [&](const std::string& define) {
        if (!define.empty()) {
            replaceListItem(list, define + suffix, std::string());
        }
    };
    const auto add = [&](const std::string& define) {
        if (!define.empty()) {
            replaceListItem(list, std::string(), define + suffix);
        }
    };

    // Removal covers every define this method can add, in this suffix's form, so only the current
    // selection survives. Defines the settings don't know stay in the list.
    for (const auto& [name, define] : m_portDefines) {
        remove(define);
    }
    for (const auto& [name, info] : m_uartInfo) {
        remove(info.defineText);
    }
    remove(m_defineDevinit);
    remove(m_definePortUsed);
    remove(m_defineUartUsed);
    remove(kModelSmall);
    remove(kModelLarge);

    // Without the library, the list ends up free of every library define.
    if (!usesLibrary()) {
        return;
    }
    // Each selected port or UART the tables know adds its define; the first of all adds the
    // device initialisation define before it (when asked for), the first of each list the
    // list's "used" define after it.
    bool devinitAdded = false;
    const auto addSelected = [&](const std::string& selection, const auto& table,
                                 const std::string& usedDefine) {
        bool usedAdded = false;
        std::vector<std::string> items;
        split(selection, items, ",");
        for (const std::string& item : items) {
            // Selections the table doesn't know add nothing and trigger neither the device
            // initialisation define nor the used define. Example: ports "A,B", both known, with
            // deviceInit give the device initialisation define, A's define, the port-used define,
            // then B's.
            const auto found = table.find(item);
            if (found == table.end()) {
                continue;
            }
            if (deviceInit && !devinitAdded) {
                add(m_defineDevinit);
                devinitAdded = true;
            }
            add(defineOf(found->second));
            if (!usedAdded) {
                add(usedDefine);
                usedAdded = true;
            }
        }
    };
    addSelected(m_ports, m_portDefines, m_definePortUsed);
    addSelected(m_uarts, m_uartInfo, m_defineUartUsed);
    if (!memoryModel.empty()) {
        // Only the first letter counts, so "Small" and "s" both select the small model; any other
        // letter adds neither model define.
        const char model = memoryModel.front();
        if (model == 'S' || model == 's') {
            add(kModelSmall);
        } else if (model == 'L' || model == 'l') {
            add(kModelLarge);
        }
    }
}

void LibrarySettings::applyLibraryPaths(const std::string& module, ModuleLibraryData& data,
                                        const std::string& cpu) const {
    const LibraryIni file = LibraryIni::forSection(cpu, module);
    // Includes, libraries and sources count from their own install folders; base names take no
    // prefix.
    fillList(data.includePaths, file, module, "include_subpaths", getInstallDir(Include), true);
    fillList(data.libPaths, file, module, "lib_subpaths", getInstallDir(Lib), true);
    fillList(data.libBaseNames, file, module, "lib_basenames", std::string(), false);
    fillList(data.sourcePaths, file, module, "source_subpaths", getInstallDir(Src), true);
}

void LibrarySettings::getModuleLibraryData(std::vector<std::string>& includePaths,
                                           const std::string& cpu) const {
    includePaths.clear();
    // The include data of both modules is gathered whatever the selection, and none when no
    // library is used.
    forEachModule(
        *this, cpu, {kLibraryModuleGpio, kLibraryModuleUart},
        [&](const ModuleLibraryData& data) { appendMissing(includePaths, data.includePaths); });
}

void LibrarySettings::getLibraryLinkData(std::vector<std::string>& libPaths,
                                         std::vector<std::string>& libBaseNames,
                                         const std::string& cpu) const {
    libPaths.clear();
    libBaseNames.clear();
    forEachModule(*this, cpu, {kLibraryModuleGpio, kLibraryModuleUart},
                  [&](const ModuleLibraryData& data) {
                      appendMissing(libPaths, data.libPaths);
                      appendMissing(libBaseNames, data.libBaseNames);
                  });
}

void LibrarySettings::getLibrarySourcePaths(std::vector<std::string>& sourcePaths,
                                            const std::string& cpu) const {
    sourcePaths.clear();
    // Only the modules the settings select.
    std::vector<const char*> modules;
    // Unlike the include and link data, a module with nothing selected contributes no sources.
    if (!m_ports.empty()) {
        modules.push_back(kLibraryModuleGpio);
    }
    if (!m_uarts.empty()) {
        modules.push_back(kLibraryModuleUart);
    }
    forEachModule(*this, cpu, modules, [&](const ModuleLibraryData& data) {
        appendMissing(sourcePaths, data.sourcePaths);
    });
}

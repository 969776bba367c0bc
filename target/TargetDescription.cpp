/*
 * Loads target.ini into the singleton when it is constructed: general names, tool settings, memory
 * spaces with their per-space sections, memory models with per-model frame and stack data, and
 * memory groups, completed so that every named space belongs to some group. A failed step sets
 * m_loadFailed and appends a message, which isLoaded, errorText and loadFailureMessage report. The
 * static accessors take a handle for the call and return values by value, with out-of-range
 * indexes turned into defaults by at(). selectCpu, called on an instance, refreshes the per-CPU
 * state: memory keys, default ranges parsed from hexadecimal pairs, tool overrides and OTP
 * settings, which rangeLower, rangeUpper and the OTP accessors then read.
 */
#include "target/TargetDescription.h"

#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "target/TargetDescriptionFiles.h"
#include "target/TargetDescriptionQueries.h"

#include <cstdio>

using namespace TargetFiles;

namespace {

using Handle = ki::SingletonHandle<TargetDescription>;

// Splits at the separator, drops empty pieces and trims spaces from each piece.
void splitList(std::vector<std::string>& list, const std::string& text, char separator,
               bool clear) {
    // With clear false the pieces are appended to what the list already holds; every caller here
    // passes true.
    if (clear) {
        list.clear();
    }
    // An empty text yields no pieces, so an absent list key leaves the list empty.
    if (text.empty()) {
        return;
    }
    std::vector<std::string> pieces;
    split(text, pieces, std::string(1, separator));
    for (std::string& piece : pieces) {
        list.push_back(trim(piece, " "));
    }
}

// Reads a hexadecimal number the way "%X" does: leading blanks, then digits up to the
// first character that is not one.
bool scanHex(const std::string& text, uint32_t& value) {
    unsigned int v = 0;
    // Example: " 1FFFh" gives 0x1FFF; "zz" fails and leaves value untouched.
    if (std::sscanf(text.c_str(), "%X", &v) != 1) {
        return false;
    }
    value = v;
    return true;
}

std::string firstCharacter(const std::string& text) {
    return text.empty() ? std::string() : text.substr(0, 1);
}

// Out-of-range indexes, including the -1 that indexOfNoCase returns for a missing name, yield a
// default-constructed T: 0, an empty string or vector, or an empty MemorySpace.
template <class T> T at(const std::vector<T>& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size()
               ? list[static_cast<std::size_t>(index)]
               : T();
}

} // namespace

TargetDescription::TargetDescription() {
    // Any exception from load marks the description as failed; errorText then holds only the
    // messages appended before it was thrown.
    try {
        load();
    } catch (...) {
        m_loadFailed = 1;
    }
}

TargetDescription::~TargetDescription() = default;

int TargetDescription::indexOfNoCase(const std::vector<std::string>& list,
                                     const std::string& text) {
    // Compares upper-cased copies, so the list itself is left unchanged; with duplicates the first
    // match wins.
    std::string wanted = text;
    toUpper(wanted);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string item = list[i];
        if (toUpper(item) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TargetDescription::appendError(const std::string& message) {
    m_errorText += message;
    // Each message ends up on its own line; an empty one adds a bare newline.
    if (message.empty() || message.back() != '\n') {
        m_errorText += '\n';
    }
}

void TargetDescription::load() {
    m_errorText.clear();
    m_memoryTypeKeys = {kKeyRomType, kKeyIoType};

    const ConfigIni ini(kTargetIni);
    // A file with no sections at all is reported the same as a missing one.
    if (ini.sectionNames().empty()) {
        m_loadFailed = 1;
        appendError("File not found.");
        return;
    }

    m_displayTarget = ini.getString(kSectionGeneral, kKeyDisplayTarget, "");
    // An absent or empty display target falls back to the built-in family name, which registryRoot
    // also uses when no registry key is set.
    if (m_displayTarget.empty()) {
        m_displayTarget = kBuiltInFamily;
    }
    m_registryKey = ini.getString(kSectionGeneral, kKeyRegistryKey, "");

    readTools(ini);

    // On any early return below, the later members keep their defaults, so a failed load leaves
    // models, groups, version and maximum instruction size unread, the last one 0 rather than the
    // file default of 1.
    m_spaceNames.clear();
    const std::string spaceList = ini.getString(kSectionMemory, kKeySpaceNames, kNoValue);
    if (spaceList == kNoValue) {
        m_loadFailed = 1;
        appendError("Memory space names not found.");
        return;
    }
    splitList(m_spaceNames, spaceList, ',', true);
    // Address sizes and space records are parallel to m_spaceNames and indexed by a space's
    // position there.
    m_addressSizes.assign(m_spaceNames.size(), 0);
    m_memorySpaces.assign(m_spaceNames.size(), MemorySpace());

    m_memoryTypeNames[0] = ini.getString(kSectionMemory, kKeyRomType, kNoValue);
    m_memoryTypeNames[1] = ini.getString(kSectionMemory, kKeyIoType, kNoValue);

    for (const std::string& space : m_spaceNames) {
        const std::string section = memorySpaceSection(space);
        const std::size_t index = static_cast<std::size_t>(indexOfNoCase(m_spaceNames, space));
        m_addressSizes[index] = ini.getInt(section, kKeyAddressSize, 0);
        MemorySpace& record = m_memorySpaces[index];
        record.name = space;
        record.prefix = firstCharacter(ini.getString(section, kKeyPrefix, kNoValue));
        // The section's mask value becomes the top four bits, so a mask of 2 gives 0x20000000;
        // only its low four bits survive the shift.
        record.spaceBits = static_cast<uint32_t>(ini.getInt(section, kKeyMask, 0)) << 28;
        record.mauSize = ini.getInt(section, kKeyMauSize, 0);
        record.alias = ini.getString(section, kKeyAlias, "");
        // A space is in the link configuration unless its section sets the key to something other
        // than 1; an absent key means included.
        record.inLinkConfig = ini.getInt(section, kKeyLinkConfigFile, 1) == 1;
    }

    m_modelNames.clear();
    const std::string modelList = ini.getString(kSectionMemoryModel, kKeyModelTypes, kNoValue);
    if (modelList == kNoValue) {
        m_loadFailed = 1;
        appendError("Memory Model names not found.");
        return;
    }
    splitList(m_modelNames, modelList, ',', true);
    m_showModel = ini.getInt(kSectionMemoryModel, kKeyShowModel, 0) != 0;
    const std::size_t models = m_modelNames.size();
    // All per-model vectors are sized to the model list and indexed by a model's position in
    // m_modelNames.
    m_modelLetters.assign(models, std::string());
    m_modelSpacePrefixes.assign(models, std::string());
    m_framePtrRegs.assign(models, {});
    m_stackPointers.assign(models, {});
    m_framePtrOffsets.assign(models, 0);
    m_framePtrSizes.assign(models, 0);
    m_returnPcOffsets.assign(models, 0);

    for (std::size_t i = 0; i < models; ++i) {
        const std::string& model = m_modelNames[i];
        const std::string section = modelSection(model);
        // Models are looked up by this first letter, so of two models with the same initial only
        // the first is ever found by modelIndex.
        m_modelLetters[i] = firstCharacter(model);
        m_framePtrOffsets[i] = ini.getInt(section, kKeyFramePtrOffset, 0);
        m_framePtrSizes[i] = ini.getInt(section, kKeyFramePtrSize, 0);
        m_returnPcOffsets[i] = ini.getInt(section, kKeyReturnPcOffset, 0);
        // The prefix always gets a trailing '#', so a model without one yields just "#".
        m_modelSpacePrefixes[i] = ini.getString(section, kKeySpacePrefix, "") + "#";
        std::vector<std::string> list;
        splitList(list, ini.getString(section, kKeyFramePtrRegs, ""), ',', true);
        if (!list.empty()) {
            m_framePtrRegs[i] = list;
        }
        splitList(list, ini.getString(section, kKeyStackPointers, ""), ',', true);
        if (!list.empty()) {
            m_stackPointers[i] = list;
        }
    }

    m_memoryGroups.clear();
    const std::string groupList = ini.getString(kSectionMemoryGroups, kKeyNames, "");
    // Groups are keyed by name, so a name listed twice still leaves one group.
    if (!groupList.empty()) {
        std::vector<std::string> groups;
        splitList(groups, groupList, ',', true);
        for (const std::string& name : groups) {
            const std::string section = memoryGroupSection(name);
            MemoryGroup& group = m_memoryGroups[name];
            group.displayPrefix = ini.getString(section, kKeyDisplayPrefix, kNoValue);
            group.workingPrefix = ini.getString(section, kKeyWorkingPrefix, kNoValue);
            std::vector<std::string> spaces;
            splitList(spaces, ini.getString(section, kKeySpaces, ""), ',', true);
            group.spaces.insert(spaces.begin(), spaces.end());
        }
    }
    // Runs after the listed groups are read, so only spaces left out of them get a group of their
    // own.
    completeMemoryGroups();

    m_version = ini.getString(kSectionMisc, kKeyVersion, kDefaultVersion);
    // Defaults to 1 when the disassembly key is absent.
    m_maxInstructionSize = ini.getInt(kSectionDisassembly, kKeyMaxInstructionSize, 1);
}

int TargetDescription::readTools(const ConfigIni& ini) {
    // Settings are keyed by a tool's position in m_toolNames; keys matching no tool name are
    // ignored but still counted in the result.
    const std::vector<std::string> keys = ini.keyNames(kSectionTools);
    if (!keys.empty()) {
        m_toolNames = {kToolCompiler,  kToolAssembler, kToolLinker,
                       kToolLibrarian, kToolSimulator, kToolVur};
        for (const std::string& key : keys) {
            const int index = indexOfNoCase(m_toolNames, key);
            if (index >= 0) {
                // Entries are never cleared, so a later read overwrites only the tools its file
                // names and the rest keep earlier values.
                m_toolSettings[index] = ini.getString(kSectionTools, key, kNoValue);
            }
        }
    }
    return static_cast<int>(keys.size());
}

void TargetDescription::completeMemoryGroups() {
    // Each space that is neither a group name nor a member of any group becomes a one-space group
    // named after it, with its bare prefix (no '#') as both display and working prefix.
    for (const MemorySpace& space : m_memorySpaces) {
        if (space.name.empty() || m_memoryGroups.count(space.name) != 0) {
            continue;
        }
        bool listed = false;
        for (const auto& entry : m_memoryGroups) {
            if (entry.second.spaces.count(space.name) != 0) {
                listed = true;
                break;
            }
        }
        if (!listed) {
            MemoryGroup& group = m_memoryGroups[space.name];
            group.displayPrefix = space.prefix;
            group.workingPrefix = space.prefix;
            group.spaces = {space.name};
        }
    }
}

// True unless load failed or threw.
bool TargetDescription::isLoaded() {
    Handle h;
    return h->m_loadFailed == 0;
}

std::string TargetDescription::errorText() {
    Handle h;
    return h->m_errorText;
}

std::string TargetDescription::loadFailureMessage() {
    // Lines use CR LF, while the error text keeps the bare newlines appendError puts after each
    // message.
    return std::string("Unable to initialize target specific parameters.\r\n") +
           "The required file [" + getInstallDir(Config) + kTargetIni +
           "] is missing or invalid.\r\n\r\n" + "The following errors were encountered:\r\n\r\n" +
           errorText() + "\r\nShutting down...";
}

std::string TargetDescription::displayTarget() {
    Handle h;
    return h->m_displayTarget;
}

std::string TargetDescription::registryRoot() {
    Handle h;
    // With no registry key the display target is used, so display target X gives the registry
    // base, then X, then a backslash.
    return std::string(kRegistryBase) +
           (h->m_registryKey.empty() ? h->m_displayTarget : h->m_registryKey) + "\\";
}

std::string TargetDescription::toolSetting(int toolIndex) {
    Handle h;
    // operator[] on the map: an index with no setting inserts and returns an empty string;
    // memoryTypeName behaves the same.
    return h->m_toolSettings[toolIndex];
}

std::string TargetDescription::memoryTypeName(int index) {
    Handle h;
    return h->m_memoryTypeNames[index];
}

std::vector<std::string> TargetDescription::spaceNames() {
    Handle h;
    return h->m_spaceNames;
}

int TargetDescription::spaceIndex(const std::string& spaceName) {
    Handle h;
    // Case-insensitive; -1 for an unknown name, which addressSize and spacePrefix turn into 0 and
    // an empty string.
    return indexOfNoCase(h->m_spaceNames, spaceName);
}

int32_t TargetDescription::addressSize(int spaceIndex) {
    Handle h;
    return at(h->m_addressSizes, spaceIndex);
}

int32_t TargetDescription::addressSizeOf(const std::string& spaceName) {
    Handle h;
    return addressSize(spaceIndex(spaceName));
}

std::string TargetDescription::spacePrefix(int spaceIndex) {
    Handle h;
    if (spaceIndex < 0 || static_cast<std::size_t>(spaceIndex) >= h->m_memorySpaces.size()) {
        return std::string();
    }
    // Unlike MemorySpace::prefix the result carries the '#': prefix P gives "P#", and an empty
    // prefix gives "#".
    return h->m_memorySpaces[static_cast<std::size_t>(spaceIndex)].prefix + "#";
}

std::string TargetDescription::spacePrefixOf(const std::string& spaceName) {
    Handle h;
    return spacePrefix(spaceIndex(spaceName));
}

std::vector<MemorySpace> TargetDescription::memorySpaces() {
    Handle h;
    return h->m_memorySpaces;
}

MemorySpace TargetDescription::memorySpace(const std::string& spaceName) {
    Handle h;
    return at(h->m_memorySpaces, indexOfNoCase(h->m_spaceNames, spaceName));
}

std::string TargetDescription::spaceNameOfPrefix(const std::string& prefix) {
    Handle h;
    for (std::size_t i = 0; i < h->m_memorySpaces.size(); ++i) {
        // The prefix passed in must include the '#'; matching ignores case, so "p#" finds a space
        // with prefix P, and "#" finds the first space without one.
        if (equalsNoCase(h->m_memorySpaces[i].prefix + "#", prefix)) {
            return at(h->m_spaceNames, static_cast<int>(i));
        }
    }
    return std::string();
}

bool TargetDescription::memorySpaceOfPrefix(const std::string& prefix, MemorySpace& space) {
    Handle h;
    for (const MemorySpace& record : h->m_memorySpaces) {
        if (equalsNoCase(record.prefix + "#", prefix)) {
            space = record;
            return true;
        }
    }
    return false;
}

std::string TargetDescription::version() {
    Handle h;
    return h->m_version;
}

std::vector<std::string> TargetDescription::modelNames() {
    Handle h;
    return h->m_modelNames;
}

int TargetDescription::modelIndexOf(const std::string& modelLetter) const {
    return indexOfNoCase(m_modelLetters, modelLetter);
}

int TargetDescription::modelIndex(const std::string& modelLetter) {
    Handle h;
    return h->modelIndexOf(modelLetter);
}

std::string TargetDescription::modelSpacePrefix(const std::string& modelLetter) {
    Handle h;
    // Looks up by the model's first letter, not its full name.
    return at(h->m_modelSpacePrefixes, h->modelIndexOf(modelLetter));
}

std::vector<std::string> TargetDescription::framePtrRegs(const std::string& modelLetter) {
    Handle h;
    return at(h->m_framePtrRegs, h->modelIndexOf(modelLetter));
}

std::vector<std::string> TargetDescription::framePtrRegs(int modelIndex) {
    Handle h;
    return at(h->m_framePtrRegs, modelIndex);
}

std::vector<std::string> TargetDescription::stackPointers(const std::string& modelLetter) {
    Handle h;
    return at(h->m_stackPointers, h->modelIndexOf(modelLetter));
}

std::vector<std::string> TargetDescription::stackPointers(int modelIndex) {
    Handle h;
    return at(h->m_stackPointers, modelIndex);
}

int32_t TargetDescription::framePtrOffset(const std::string& modelLetter) {
    Handle h;
    return at(h->m_framePtrOffsets, h->modelIndexOf(modelLetter));
}

int32_t TargetDescription::framePtrOffset(int modelIndex) {
    Handle h;
    return at(h->m_framePtrOffsets, modelIndex);
}

int32_t TargetDescription::framePtrSize(const std::string& modelLetter) {
    Handle h;
    return at(h->m_framePtrSizes, h->modelIndexOf(modelLetter));
}

int32_t TargetDescription::framePtrSize(int modelIndex) {
    Handle h;
    return at(h->m_framePtrSizes, modelIndex);
}

int32_t TargetDescription::returnPcOffset(const std::string& modelLetter) {
    Handle h;
    return at(h->m_returnPcOffsets, h->modelIndexOf(modelLetter));
}

int32_t TargetDescription::returnPcOffset(int modelIndex) {
    Handle h;
    return at(h->m_returnPcOffsets, modelIndex);
}

int32_t TargetDescription::maxInstructionSize() {
    Handle h;
    return h->m_maxInstructionSize;
}

std::vector<std::string> TargetDescription::memoryGroupNames() {
    Handle h;
    std::vector<std::string> names;
    // Names come out in the map's sorted order, not the order in the file.
    for (const auto& entry : h->m_memoryGroups) {
        names.push_back(entry.first);
    }
    return names;
}

MemoryGroup TargetDescription::memoryGroup(const std::string& groupName) {
    Handle h;
    // An unknown name inserts an empty group, which memoryGroupNames lists from then on.
    return h->m_memoryGroups[groupName];
}

void TargetDescription::selectCpu(const std::string& cpuName) {
    m_currentCpu = cpuName;
    readCpuMemoryKeys(cpuName, m_cpuMemoryKeys, false);

    const ConfigIni cpuIni(cpuName + kCpuIniExtension);
    // A CPU file without tool keys leaves the tool names as they were, and target.ini is read
    // again to restore its settings.
    if (readTools(cpuIni) <= 0) {
        readTools(ConfigIni(kTargetIni));
    }

    const std::vector<std::string> values = readCpuMemoryDefaults(cpuName, m_cpuMemoryKeys);
    m_cpuRangeLowers.clear();
    m_cpuRangeUppers.clear();
    // A value that is not two hexadecimal numbers keeps 0 for the bound it lacks, so the
    // bounds stay parallel to the keys.
    for (const std::string& value : values) {
        std::vector<std::string> pieces;
        // Example: "1000-1FFF" gives 0x1000 and 0x1FFF; "8000" gives lower 0x8000 and upper 0; an
        // empty value gives 0 for both.
        splitList(pieces, value, '-', true);
        uint32_t lower = 0;
        uint32_t upper = 0;
        if (!pieces.empty() && !scanHex(pieces[0], lower)) {
            lower = 0;
        }
        if (pieces.size() > 1 && !scanHex(pieces[1], upper)) {
            upper = 0;
        }
        m_cpuRangeLowers.push_back(lower);
        m_cpuRangeUppers.push_back(upper);
    }

    // The CPU is an OTP device when its file sets the flag nonzero; otherwise m_otpDefault may
    // name another device.
    m_otpDevice = cpuIni.getInt(kSectionOtp, kKeyOtpDevice, 0) != 0;
    m_otpDefault = cpuIni.getString(kSectionOtp, kKeyOtpDefault, "");
}

std::string TargetDescription::currentCpu() {
    Handle h;
    return h->m_currentCpu;
}

std::vector<std::string> TargetDescription::cpuMemoryKeys() {
    Handle h;
    return h->m_cpuMemoryKeys;
}

int TargetDescription::cpuMemoryKeyIndex(const std::string& key) {
    Handle h;
    return indexOfNoCase(h->m_cpuMemoryKeys, key);
}

uint32_t TargetDescription::rangeBound(const std::string& key, bool fromFile, bool upper) const {
    // An empty key has no range and gives 0 without reading any file.
    if (key.empty()) {
        return 0;
    }
    if (fromFile) {
        // fromFile reads the current CPU's ini again on each call rather than using the ranges
        // cached by selectCpu.
        const std::string value =
            ConfigIni(m_currentCpu + kCpuIniExtension).getString(kSectionMemoryRanges, key, "");
        const std::size_t dash = value.find('-');
        uint32_t bound = 0;
        // A side that is no hexadecimal number falls back to the CPU's default range.
        if (dash != std::string::npos &&
            scanHex(upper ? value.substr(dash + 1) : value.substr(0, dash), bound)) {
            return bound;
        }
    }
    const int index = indexOfNoCase(m_cpuMemoryKeys, key);
    // A key unknown to the CPU gives index -1 and so 0.
    return at(upper ? m_cpuRangeUppers : m_cpuRangeLowers, index);
}

uint32_t TargetDescription::rangeLower(const std::string& key, bool fromFile) {
    Handle h;
    return h->rangeBound(key, fromFile, false);
}

uint32_t TargetDescription::rangeUpper(const std::string& key, bool fromFile) {
    Handle h;
    return h->rangeBound(key, fromFile, true);
}

bool TargetDescription::isOtpCapable() {
    Handle h;
    // A CPU is OTP-capable when it is an OTP device itself or names a default OTP device.
    return h->m_otpDevice || !h->m_otpDefault.empty();
}

std::string TargetDescription::otpDeviceName() {
    Handle h;
    // The current CPU when it is flagged as an OTP device, else the configured default, which is
    // empty when neither is set.
    return h->m_otpDevice ? h->m_currentCpu : h->m_otpDefault;
}

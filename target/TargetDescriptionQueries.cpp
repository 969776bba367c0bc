/*
 * Answers single questions by opening one description file per call: a CPU's own .ini file,
 * target.ini or iceboxes.ini. Small helpers split comma or dash lists into trimmed pieces, match
 * key names ignoring case and collect values in upper case. cpuIni puts the target description's
 * current CPU in place of an empty name, while namedCpuIni uses the name as given. Missing files,
 * sections or keys come back as empty text, empty lists, false or the default that each function
 * passes.
 */
#include "target/TargetDescriptionQueries.h"

#include "core/shared/Strings.h"
#include "target/TargetDescription.h"
#include "target/TargetDescriptionFiles.h"

#include <cstdio>

using namespace TargetFiles;

namespace {

// Pieces are appended rather than assigned, so one list can gather several texts, and each piece
// loses its surrounding spaces.
void appendTrimmedPieces(std::vector<std::string>& list, const std::string& text,
                         const std::string& separators) {
    std::vector<std::string> pieces;
    split(text, pieces, separators);
    for (std::string& piece : pieces) {
        list.push_back(trim(piece, " "));
    }
}

// Reads leading hex digits, so "1F" gives 31 and "zz" fails; text after the digits is ignored.
bool scanHex(const std::string& text, unsigned int& value) {
    return std::sscanf(text.c_str(), "%X", &value) == 1;
}

// The file of a CPU whose empty name stands for the current CPU.
ConfigIni cpuIni(const std::string& cpu) {
    return ConfigIni(cpuIniFileName(cpu));
}

// The file of a named CPU: an empty name is not replaced.
ConfigIni namedCpuIni(const std::string& cpu) {
    return ConfigIni(cpu + kCpuIniExtension);
}

bool keyListed(const std::vector<std::string>& keys, const std::string& key) {
    for (const std::string& k : keys) {
        if (equalsNoCase(k, key)) {
            return true;
        }
    }
    return false;
}

// keepEmpty decides whether a key with an empty value still takes a slot. readCpuEmulators keeps
// such keys, and readFamilyCpus drops them.
std::vector<std::string> upperCasedValues(const ConfigIni& ini, const std::string& section,
                                          const std::vector<std::string>& keys, bool keepEmpty) {
    std::vector<std::string> values;
    for (const std::string& key : keys) {
        std::string value = ini.getString(section, key, "");
        if (keepEmpty || !value.empty()) {
            values.push_back(toUpper(value));
        }
    }
    return values;
}

} // namespace

std::string cpuIniFileName(const std::string& cpu) {
    return (cpu.empty() ? TargetDescription::currentCpu() : cpu) + kCpuIniExtension;
}

std::string cpuIniPath(const std::string& cpu) {
    return configFilePath(cpuIniFileName(cpu));
}

bool readCpuIniString(const std::string& section, const std::string& key, std::string& out,
                      const std::string& cpu) {
    // A missing key and an empty value both give false, and out is overwritten in either case.
    out = cpuIni(cpu).getString(section, key, "");
    return !out.empty();
}

int readCpuIniInt(const std::string& section, const std::string& key, const std::string& cpu) {
    // -1 comes back when the file, section or key is missing.
    return cpuIni(cpu).getInt(section, key, -1);
}

bool cpuIniHasKey(const std::string& section, const std::string& key, const std::string& cpu) {
    return keyListed(cpuIni(cpu).keyNames(section), key);
}

bool internalClockSupported(const std::string& cpu) {
    // Only the value 1 counts; a 2, or a missing key read as -1, gives false.
    return readCpuIniInt(kSectionGeneralUpper, kKeyInternalClockSupported, cpu) == 1;
}

std::string supportedRevision(const std::string& cpu) {
    std::string revisions;
    if (!readCpuIniString(kSectionGeneralUpper, kKeySupportRevs, revisions, cpu)) {
        return std::string();
    }
    // Entries have the form "name:hex", and each entry with a positive number replaces the
    // candidate, so the last one wins. For example, "aa:0, ab:1, ac:2" gives "AC". Entries without
    // exactly one colon are skipped.
    std::string candidate;
    std::vector<std::string> entries;
    split(revisions, entries, ",");
    for (const std::string& entry : entries) {
        std::vector<std::string> parts;
        split(entry, parts, ":");
        if (parts.size() != 2) {
            continue;
        }
        unsigned int number = 0;
        if (scanHex(trim(parts[1], " "), number) && number > 0) {
            candidate = trim(parts[0], " ");
        }
    }
    return toUpper(candidate);
}

bool readCpuMemoryKeys(const std::string& cpu, std::vector<std::string>& keys, bool ranges) {
    // ranges picks Memory Ranges instead of Memory Defaults, and the result is true only when that
    // section has at least one key.
    keys = namedCpuIni(cpu).keyNames(ranges ? kSectionMemoryRanges : kSectionMemoryDefaults);
    return !keys.empty();
}

std::string readCpuMemoryValue(const std::string& cpu, const std::string& key, bool ranges) {
    return namedCpuIni(cpu).getString(ranges ? kSectionMemoryRanges : kSectionMemoryDefaults, key,
                                      "");
}

std::vector<std::string> readCpuMemoryDefaults(const std::string& cpu,
                                               const std::vector<std::string>& keys) {
    const ConfigIni ini = namedCpuIni(cpu);
    std::vector<std::string> values;
    for (const std::string& key : keys) {
        // Gives one value per requested key in the same order, with empty text where the section
        // lacks the key, so values[i] pairs with keys[i].
        values.push_back(ini.getString(kSectionMemoryDefaults, key, ""));
    }
    return values;
}

int romSizeOfCpu(const std::string& cpu) {
    // Reads the Memory Defaults entry of the memory type with index 0 as a "lower-upper" range and
    // returns upper plus one. The lower bound is not used. For example, "0-FFFF" gives 65536.
    const std::string range = readCpuMemoryValue(cpu, TargetDescription::memoryTypeName(0), false);
    std::vector<std::string> pieces;
    appendTrimmedPieces(pieces, range, "-");
    unsigned int upper = 0;
    // Anything other than exactly two pieces, or an upper bound that is not hex, gives -1.
    if (pieces.size() != 2 || !scanHex(pieces[1], upper)) {
        return -1;
    }
    return static_cast<int>(upper + 1);
}

bool hasInternalRam(const std::string& cpu) {
    // Here and in the next three functions only the value 1 counts, and a missing key reads as 0.
    return namedCpuIni(cpu).getInt(kSectionGeneral, kKeyHasInternalRam, 0) == 1;
}

bool hasMaccRam(const std::string& cpu) {
    return namedCpuIni(cpu).getInt(kSectionGeneral, kKeyHasMaccRam, 0) == 1;
}

bool hasFlashRam(const std::string& cpu) {
    return namedCpuIni(cpu).getInt(kSectionGeneral, kKeyHasFlashRam, 0) == 1;
}

bool hasExternalMem(const std::string& cpu) {
    return namedCpuIni(cpu).getInt(kSectionGeneral, kKeyHasExternalMem, 0) == 1;
}

bool readPeripherals(const std::string& cpu, std::vector<std::string>& peripherals) {
    peripherals.clear();
    // kNoValue as the default tells a missing key from an empty one. A missing key gives false,
    // and an empty key gives true with no pieces.
    const std::string list = namedCpuIni(cpu).getString(kSectionGeneral, kKeyPeripherals, kNoValue);
    if (list == kNoValue) {
        return false;
    }
    appendTrimmedPieces(peripherals, list, ",");
    return true;
}

bool readPeripheralModules(const std::string& cpu, const std::string& peripheral,
                           std::vector<std::string>& modules) {
    modules.clear();
    std::vector<std::string> peripherals;
    if (!readPeripherals(cpu, peripherals)) {
        return false;
    }
    // The peripheral has to appear in General's Peripherals list first. The listed spelling, not
    // the caller's, names its key in the Peripherals section.
    for (const std::string& listed : peripherals) {
        if (!equalsNoCase(listed, peripheral)) {
            continue;
        }
        const std::string list = namedCpuIni(cpu).getString(kSectionPeripherals, listed, kNoValue);
        // A listed peripheral that has no module key gives false, and so does a peripheral that is
        // not listed.
        if (list == kNoValue) {
            return false;
        }
        appendTrimmedPieces(modules, list, ",");
        return true;
    }
    return false;
}

bool readCpuEmulators(const std::string& cpu, std::vector<std::string>& emulators) {
    const ConfigIni ini = namedCpuIni(cpu);
    const std::vector<std::string> keys = ini.keyNames(kSectionEmulators);
    // An empty section leaves emulators untouched. Otherwise every key's value is returned in
    // upper case, empty ones included.
    if (keys.empty()) {
        return false;
    }
    emulators = upperCasedValues(ini, kSectionEmulators, keys, true);
    return true;
}

void readOtpOptions(const std::string& cpu, std::vector<std::string>& names,
                    std::vector<int>& values) {
    const ConfigIni ini = namedCpuIni(cpu);
    names = ini.keyNames(kSectionOtpOptions);
    values.clear();
    // values stays index-aligned with names.
    for (const std::string& name : names) {
        values.push_back(ini.getInt(kSectionOtpOptions, name, 0));
    }
}

void readOtpTopMarkNames(const std::string& cpu, std::vector<std::string>& names) {
    names = namedCpuIni(cpu).keyNames(kSectionOtpTopMarks);
}

int readOtpTopMark(const std::string& cpu, const std::string& key) {
    return namedCpuIni(cpu).getInt(kSectionOtpTopMarks, key, 0);
}

int otpOptionBytes(const std::string& cpu) {
    return namedCpuIni(cpu).getInt(kSectionOtp, kKeyOtpOptionBytes, 0);
}

int otpReadOption(const std::string& cpu) {
    return namedCpuIni(cpu).getInt(kSectionOtp, kKeyOtpReadOption, 0);
}

bool readCpuFamilies(std::vector<std::string>& families) {
    families.clear();
    // The family names keep their blanks: only empty pieces are dropped.
    split(ConfigIni(kTargetIni).getString(kSectionCpus, kKeyFamilies, ""), families, ",");
    // Always true, even when target.ini lists no families, so callers have to check the list.
    return true;
}

bool readFamilyCpus(std::vector<std::string>& cpus, const std::string& family) {
    const ConfigIni ini(kTargetIni);
    const std::string section = familyCpusSection(family);
    const std::vector<std::string> keys = ini.keyNames(section);
    if (keys.empty()) {
        return false;
    }
    // Only the values are used; CPUs with empty values are left out and the rest are upper-cased.
    cpus = upperCasedValues(ini, section, keys, false);
    return true;
}

bool familyOfCpu(const std::string& cpu, std::string& family) {
    std::vector<std::string> families;
    readCpuFamilies(families);
    // Families are searched in target.ini order, and the first one that lists the CPU (compared
    // ignoring case) wins. target.ini is reopened for each family.
    for (const std::string& candidate : families) {
        std::vector<std::string> cpus;
        if (!readFamilyCpus(cpus, candidate)) {
            continue;
        }
        for (const std::string& listed : cpus) {
            if (equalsNoCase(listed, cpu)) {
                family = candidate;
                return true;
            }
        }
    }
    return false;
}

bool readTargetIniString(const std::string& section, const std::string& key, std::string& out) {
    out = ConfigIni(kTargetIni).getString(section, key, "");
    return !out.empty();
}

int readTargetIniInt(const std::string& section, const std::string& key) {
    return ConfigIni(kTargetIni).getInt(section, key, -1);
}

int comPortCount() {
    // When target.ini gives no count, each kind of port defaults to 4.
    return ConfigIni(kTargetIni).getInt(kSectionCommunication, kKeyComPorts, 4);
}

int parallelPortCount() {
    return ConfigIni(kTargetIni).getInt(kSectionCommunication, kKeyParallelPorts, 4);
}

bool hasIcebox(const std::string& box) {
    // A box exists when iceboxes.ini has a section with its name, compared ignoring case.
    return keyListed(ConfigIni(kIceboxesIni).sectionNames(), box);
}

std::string iceboxFirmwareName(const std::string& box) {
    return ConfigIni(kIceboxesIni).getString(box, kKeyFirmwareName, "");
}

int iceboxRomSize(const std::string& box) {
    return ConfigIni(kIceboxesIni).getInt(box, kKeyRomSize, 0);
}

bool iceboxOtpSupport(const std::string& box) {
    return ConfigIni(kIceboxesIni).getInt(box, kKeyOtpSupport, 0) != 0;
}

bool iceboxHasRegBusAccess(const std::string& box) {
    return ConfigIni(kIceboxesIni).getInt(box, kKeyHasAccessToRegBus, 0) != 0;
}

bool readIceboxCpus(const std::string& box, std::vector<std::string>& cpus) {
    const ConfigIni ini(kIceboxesIni);
    const std::vector<std::string> keys = ini.keyNames(box);
    if (keys.empty()) {
        return false;
    }
    // Both the marker and each key are upper-cased, so keys such as "Part1CpuList" and "cpulist2"
    // both count. Their lists are joined in key order.
    std::string marker = kKeyPartCpuList;
    toUpper(marker);
    cpus.clear();
    for (const std::string& key : keys) {
        std::string upper = key;
        if (toUpper(upper).find(marker) == std::string::npos) {
            continue;
        }
        const std::string value = ini.getString(box, key, "");
        if (!value.empty()) {
            appendTrimmedPieces(cpus, value, ",");
        }
    }
    // True whenever the section has keys, even when no key matches and cpus stays empty.
    return true;
}

bool readIceboxOtpCpus(const std::string& box, std::vector<std::string>& cpus) {
    std::vector<std::string> boxCpus;
    if (!readIceboxCpus(box, boxCpus)) {
        return false;
    }
    for (const std::string& cpu : boxCpus) {
        // Each CPU's own file decides: a non-zero OTPDevice in its OTP section marks it as an OTP
        // device. cpus is never cleared here.
        if (namedCpuIni(cpu).getInt(kSectionOtp, kKeyOtpDevice, 0) != 0) {
            cpus.push_back(cpu);
        }
    }
    return true;
}

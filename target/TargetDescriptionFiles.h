#pragma once

#include "core/shared/IniFile.h"

#include <optional>
#include <string>
#include <vector>

// Names of the installation's CPU and target description files, their sections and keys.
// Nothing in the program writes these files; section and key names compare ignoring case.
namespace TargetFiles {

// Files of the configuration folder.
inline constexpr const char* kTargetIni = "target.ini";
inline constexpr const char* kIceboxesIni = "iceboxes.ini";
inline constexpr const char* kCpuIniExtension = ".ini";

// The default that marks a key as absent where a reader has to tell the two apart.
inline constexpr const char* kNoValue = "__no_value__";

// The family text built into the program: the display target when target.ini gives none.
inline constexpr const char* kBuiltInFamily = "kJ4";
inline constexpr const char* kRegistryBase = "Software\\Korvane\\Vexa II\\";

// target.ini
inline constexpr const char* kSectionGeneral = "General";
inline constexpr const char* kKeyDisplayTarget = "Display Target";
inline constexpr const char* kKeyRegistryKey = "Registry Key";

inline constexpr const char* kSectionTools = "Tools";
inline constexpr const char* kToolCompiler = "COMPILER";
inline constexpr const char* kToolAssembler = "ASSEMBLER";
inline constexpr const char* kToolLinker = "LINKER";
inline constexpr const char* kToolLibrarian = "LIBRARIAN";
inline constexpr const char* kToolSimulator = "SIMULATOR";
inline constexpr const char* kToolVur = "VUR";

inline constexpr const char* kSectionMemory = "Memory";
inline constexpr const char* kKeySpaceNames = "SpaceNames";
inline constexpr const char* kKeyRomType = "ROMTYPE";
inline constexpr const char* kKeyIoType = "IOTYPE";

inline constexpr const char* kSectionMemorySpacePrefix = "Memory_"; // + space name
inline constexpr const char* kKeyAddressSize = "AddressSize";
inline constexpr const char* kKeyMauSize = "MauSize";
inline constexpr const char* kKeyMask = "Mask";
inline constexpr const char* kKeyPrefix = "Prefix";
inline constexpr const char* kKeyAlias = "Alias";
inline constexpr const char* kKeyLinkConfigFile = "linkcfgfile";

inline constexpr const char* kSectionMemoryModel = "MemoryModel";
inline constexpr const char* kKeyModelTypes = "ModelTypes";
inline constexpr const char* kKeyShowModel = "ShowModel";

inline constexpr const char* kSectionModelSuffix = "_Model"; // model name +
inline constexpr const char* kKeyFramePtrOffset = "FramePtrOffset";
inline constexpr const char* kKeyFramePtrSize = "FramePtrSize";
inline constexpr const char* kKeyReturnPcOffset = "ReturnPCOffset";
inline constexpr const char* kKeySpacePrefix = "SpacePrefix";
inline constexpr const char* kKeyFramePtrRegs = "FramePtrRegs";
inline constexpr const char* kKeyStackPointers = "StackPointers";

inline constexpr const char* kSectionMemoryGroups = "Memory Groups";
inline constexpr const char* kKeyNames = "Names";
inline constexpr const char* kSectionMemoryGroupPrefix = "MemoryGroup_"; // + group name
inline constexpr const char* kKeyDisplayPrefix = "DisplayPrefix";
inline constexpr const char* kKeyWorkingPrefix = "WorkingPrefix";
inline constexpr const char* kKeySpaces = "Spaces";

inline constexpr const char* kSectionMisc = "Misc";
inline constexpr const char* kKeyVersion = "Version";
inline constexpr const char* kDefaultVersion = "1.0";

inline constexpr const char* kSectionDisassembly = "Disassembly";
inline constexpr const char* kKeyMaxInstructionSize = "MaxInstructionSize";

inline constexpr const char* kSectionCommunication = "Communication";
inline constexpr const char* kKeyComPorts = "Com Ports";
inline constexpr const char* kKeyParallelPorts = "Parallel Ports";

inline constexpr const char* kSectionCpus = "CPUS";
inline constexpr const char* kKeyFamilies = "families";
inline constexpr const char* kSectionFamilyCpusPrefix = "CPUS_"; // + family name

inline constexpr const char* kSectionDefaults = "Defaults";
inline constexpr const char* kKeyDefaultCpu = "cpu";
inline constexpr const char* kKeyDefaultTarget = "target";

inline constexpr const char* kSectionFlash = "Flash";
inline constexpr const char* kKeyDefaultFrequency = "DefaultFrequency";

inline constexpr const char* kSectionSupportSwitches = "SupportSwitches";

// CPU files ("<cpu>.ini")
inline constexpr const char* kSectionMemoryDefaults = "Memory Defaults";
inline constexpr const char* kSectionMemoryRanges = "Memory Ranges";
// kSectionGeneral also carries these (the section is written "GENERAL" for the last two).
inline constexpr const char* kKeyHasInternalRam = "HasInternalRam";
inline constexpr const char* kKeyHasMaccRam = "HasMaccRam";
inline constexpr const char* kKeyHasFlashRam = "HasFlashRam";
inline constexpr const char* kKeyHasExternalMem = "HasExternalMem";
inline constexpr const char* kKeyPeripherals = "Peripherals";
inline constexpr const char* kSectionGeneralUpper = "GENERAL";
inline constexpr const char* kKeyInternalClockSupported = "InternalClockSupported";
inline constexpr const char* kKeySupportRevs = "SupportRevs";
inline constexpr const char* kSectionPeripherals = "Peripherals";
inline constexpr const char* kSectionOtp = "OTP";
inline constexpr const char* kKeyOtpDevice = "OTPDevice";
inline constexpr const char* kKeyOtpDefault = "OTPDefault";
inline constexpr const char* kKeyOtpOptionBytes = "OTPOptionBytes";
inline constexpr const char* kKeyOtpReadOption = "OTPReadOption";
inline constexpr const char* kSectionOtpOptions = "OTP Options";
inline constexpr const char* kSectionOtpTopMarks = "OTP TopMarks";
inline constexpr const char* kSectionEmulators = "Emulators";
inline constexpr const char* kSectionRtl = "RTL";
inline constexpr const char* kKeySourceSubpaths = "source_subpaths";
inline constexpr const char* kKeyIncludeSubpaths = "include_subpaths";
inline constexpr const char* kSectionRevAA = "revAA";
inline constexpr const char* kKeyRevDefault = "default";
// The driver library's register table.
inline constexpr const char* kSectionRegisters = "Registers";
inline constexpr const char* kKeyRegisterGroups = "groups";

// iceboxes.ini (one section per debug box)
inline constexpr const char* kKeyFirmwareName = "FirmwareName";
inline constexpr const char* kKeyRomSize = "ROMSize";
inline constexpr const char* kKeyOtpSupport = "OTPSupport";
inline constexpr const char* kKeyHasAccessToRegBus = "HasAccessToRegBus";
inline constexpr const char* kKeyPartCpuList = "CpuList"; // any key whose name holds it
inline constexpr const char* kKeyPinoutTable = "PinoutTable";

inline std::string memorySpaceSection(const std::string& space) {
    return kSectionMemorySpacePrefix + space;
}
inline std::string modelSection(const std::string& model) {
    return model + kSectionModelSuffix;
}
inline std::string memoryGroupSection(const std::string& group) {
    return kSectionMemoryGroupPrefix + group;
}
inline std::string familyCpusSection(const std::string& family) {
    return kSectionFamilyCpusPrefix + family;
}

// Name of the environment variable that replaces the standard include folders.
inline std::string includePathVariable() {
    return std::string(kBuiltInFamily) + "_include";
}

// Full path of a file of the configuration folder, found ignoring case. A file that does
// not exist gives the path it would have; a name that could leave the folder (a separator
// or "..") gives an empty path, which every reader here treats as a missing file.
std::string configFilePath(const std::string& fileName);

// One description file of the configuration folder, opened through IniFile; a file whose
// name was refused reads like a missing one. Every read parses the file again.
class ConfigIni {
public:
    explicit ConfigIni(const std::string& fileName);

    const std::string& path() const { return m_path; }
    std::string getString(const std::string& section, const std::string& key,
                          const std::string& def) const;
    int getInt(const std::string& section, const std::string& key, int def) const;
    std::vector<std::string> sectionNames() const;
    std::vector<std::string> keyNames(const std::string& section) const;

private:
    std::string m_path;
    std::optional<IniFile> m_file;
};

} // namespace TargetFiles

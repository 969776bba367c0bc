#pragma once

#include "core/Singleton.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TargetFiles {
class ConfigIni;
}

// One address space of the target description.
struct MemorySpace {
    std::string name;
    std::string prefix;     // one letter, or empty
    uint32_t spaceBits = 0; // the space's number in the top four bits of an address
    int32_t mauSize = 0;
    std::string alias;
    bool inLinkConfig = false;
};

struct MemoryGroup {
    std::string displayPrefix;
    std::string workingPrefix;
    std::set<std::string> spaces;
};

// The installation's target description, loaded from the configuration folder's
// target.ini when the singleton is created; the current CPU part follows selectCpu.
// The static accessors hold a reference for their own duration only, so callers that
// need the description to stay loaded (and keep a selected CPU) hold a
// ki::SingletonHandle<TargetDescription>.
class TargetDescription : public ki::SingletonBase<TargetDescription> {
public:
    // Start-up
    static bool isLoaded();
    static std::string errorText();
    // The whole text shown when the application refuses to start.
    static std::string loadFailureMessage();

    // Loaded description
    static std::string displayTarget();
    static std::string registryRoot();
    static std::string toolSetting(int toolIndex);
    static std::string memoryTypeName(int index);
    static std::vector<std::string> spaceNames();
    static int spaceIndex(const std::string& spaceName);
    static int32_t addressSize(int spaceIndex);
    static int32_t addressSizeOf(const std::string& spaceName);
    static std::string spacePrefix(int spaceIndex);
    static std::string spacePrefixOf(const std::string& spaceName);
    static std::vector<MemorySpace> memorySpaces();
    static MemorySpace memorySpace(const std::string& spaceName);
    static std::string spaceNameOfPrefix(const std::string& prefix);
    static bool memorySpaceOfPrefix(const std::string& prefix, MemorySpace& space);
    static std::string version();
    static std::vector<std::string> modelNames();
    static int modelIndex(const std::string& modelLetter);
    static std::string modelSpacePrefix(const std::string& modelLetter);
    static std::vector<std::string> framePtrRegs(const std::string& modelLetter);
    static std::vector<std::string> framePtrRegs(int modelIndex);
    static std::vector<std::string> stackPointers(const std::string& modelLetter);
    static std::vector<std::string> stackPointers(int modelIndex);
    static int32_t framePtrOffset(const std::string& modelLetter);
    static int32_t framePtrOffset(int modelIndex);
    static int32_t framePtrSize(const std::string& modelLetter);
    static int32_t framePtrSize(int modelIndex);
    static int32_t returnPcOffset(const std::string& modelLetter);
    static int32_t returnPcOffset(int modelIndex);
    static int32_t maxInstructionSize();
    static std::vector<std::string> memoryGroupNames();
    static MemoryGroup memoryGroup(const std::string& groupName);

    // Current CPU
    void selectCpu(const std::string& cpuName);
    static std::string currentCpu();
    static std::vector<std::string> cpuMemoryKeys();
    static int cpuMemoryKeyIndex(const std::string& key);
    static uint32_t rangeLower(const std::string& key, bool fromFile);
    static uint32_t rangeUpper(const std::string& key, bool fromFile);
    static bool isOtpCapable();
    static std::string otpDeviceName();

    // Position of a text in a list, both compared upper-cased; -1 when absent.
    static int indexOfNoCase(const std::vector<std::string>& list, const std::string& text);

private:
    friend class ki::SingletonBase<TargetDescription>;

    TargetDescription();
    virtual ~TargetDescription();

    void load();
    int readTools(const TargetFiles::ConfigIni& ini);
    void completeMemoryGroups();
    void appendError(const std::string& message);
    int modelIndexOf(const std::string& modelLetter) const;
    uint32_t rangeBound(const std::string& key, bool fromFile, bool upper) const;

    std::string m_displayTarget;
    std::string m_registryKey;
    std::map<int, std::string> m_toolSettings;
    std::map<int, std::string> m_memoryTypeNames;
    std::vector<std::string> m_spaceNames;
    std::vector<int32_t> m_addressSizes;
    std::vector<std::string> m_modelNames;
    std::vector<std::string> m_modelLetters;
    std::vector<std::string> m_modelSpacePrefixes;
    std::vector<std::vector<std::string>> m_framePtrRegs;
    std::vector<std::vector<std::string>> m_stackPointers;
    std::vector<int32_t> m_framePtrOffsets;
    std::vector<int32_t> m_framePtrSizes;
    std::vector<int32_t> m_returnPcOffsets;
    std::string m_version;
    std::vector<MemorySpace> m_memorySpaces;
    int32_t m_loadFailed = 0;
    std::string m_errorText;
    std::vector<std::string> m_toolNames;
    std::vector<std::string> m_memoryTypeKeys;
    std::string m_currentCpu;
    std::vector<std::string> m_cpuMemoryKeys;
    std::vector<uint32_t> m_cpuRangeLowers;
    std::vector<uint32_t> m_cpuRangeUppers;
    bool m_otpDevice = false;
    std::string m_otpDefault;
    int32_t m_maxInstructionSize = 0;
    bool m_showModel = false;
    std::map<std::string, MemoryGroup> m_memoryGroups;
};

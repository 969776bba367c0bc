/*
 * Tests the TargetDescription singleton. It covers loading target.ini when a Handle is first
 * created, the error text and failure message when a required part is absent, and the static
 * accessors for address spaces, memory models, memory groups and tool settings. It also covers
 * selectCpu, which reads the chosen CPU's ini for memory ranges, OTP settings and tools that take
 * precedence over target.ini's. Loaded data lives as long as the Handles do: once the last Handle
 * is gone, the next one loads the file again and starts with no CPU. Static accessors called with
 * no Handle still answer but leave no instance behind.
 */
#include "target/TargetDescription.h"
#include "target/TargetDescriptionFiles.h"
#include "tests/target/TargetDescriptionTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Handle = ki::SingletonHandle<TargetDescription>;
using Strings = std::vector<std::string>;

using TargetDescriptionTest = TempInstallation;

// One failing load: a case name used as the test suffix, the target.ini text or nullptr for no
// file, and the exact error text expected.
struct LoadFailureCase {
    const char* name;
    const char* targetIni; // nullptr: no file at all
    const char* errorText;
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetDescriptionLoadFailureTest : public TempInstallation,
                                         public ::testing::WithParamInterface<LoadFailureCase> {};

// Loading stops at the first missing part and reports only that part's message. Text with no
// section header counts as no file. A file with only General reports the space names. A SpaceNames
// value equal to the absent marker counts as missing. Space names without ModelTypes report the
// model names.
TEST_P(TargetDescriptionLoadFailureTest, StopsAtFirstGapWithItsMessage) {
    const LoadFailureCase& c = GetParam();
    if (c.targetIni != nullptr) {
        writeConfig("target.ini", c.targetIni);
    }
    Handle h;
    EXPECT_FALSE(TargetDescription::isLoaded());
    EXPECT_EQ(TargetDescription::errorText(), c.errorText);
}

// The last argument names each instance after its case, so a failure shows, for example, NoModels.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetDescriptionLoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"Missing", nullptr, "File not found.\n"},
        LoadFailureCase{"Empty", "", "File not found.\n"},
        LoadFailureCase{"OnlyComments", "; nothing here\nkey=value\n", "File not found.\n"},
        LoadFailureCase{"OnlyGeneral", "[General]\nDisplay Target=Abc\n",
                        "Memory space names not found.\n"},
        LoadFailureCase{"SpaceNamesIsTheAbsentMarker",
                        "[Memory]\nSpaceNames=__no_value__\n[MemoryModel]\nModelTypes=S\n",
                        "Memory space names not found.\n"},
        LoadFailureCase{"NoModels", "[Memory]\nSpaceNames=ROM\n",
                        "Memory Model names not found.\n"}),
    [](const ::testing::TestParamInfo<LoadFailureCase>& info) { return info.param.name; });

// The load fails on the missing model names, but the display target and space names read before
// that point stay available. The model names, groups and version stay empty.
TEST_F(TargetDescriptionTest, FailedLoadKeepsWhatWasReadBefore) {
    writeConfig("target.ini", "[General]\nDisplay Target=Abc\n[Memory]\nSpaceNames=ROM, RAM\n");
    Handle h;
    EXPECT_FALSE(TargetDescription::isLoaded());
    EXPECT_EQ(TargetDescription::displayTarget(), "Abc");
    EXPECT_EQ(TargetDescription::spaceNames(), (Strings{"ROM", "RAM"}));
    EXPECT_TRUE(TargetDescription::modelNames().empty());
    EXPECT_TRUE(TargetDescription::memoryGroupNames().empty());
    EXPECT_EQ(TargetDescription::version(), "");
}

// With no target.ini, the message places the config folder path plus "/target.ini" and the error
// text between fixed lines joined with \r\n.
TEST_F(TargetDescriptionTest, LoadFailureMessageNamesTheFileAndTheErrors) {
    Handle h;
    EXPECT_EQ(TargetDescription::loadFailureMessage(),
              "Unable to initialize target specific parameters.\r\n"
              "The required file [" +
                  (m_root / "config").string() +
                  "/target.ini] is missing or invalid.\r\n\r\n"
                  "The following errors were encountered:\r\n\r\n"
                  "File not found.\n\r\nShutting down...");
}

TEST_F(TargetDescriptionTest, TargetIniIsFoundIgnoringCase) {
    // The file is written as TARGET.INI, so it is found ignoring case; the static isLoaded call
    // loads it without a Handle.
    writeConfig("TARGET.INI", kMinimalTargetIni);
    EXPECT_TRUE(TargetDescription::isLoaded());
}

// The registry root is a fixed path followed by the display target, or by Registry Key when that
// key is set, and ends with a backslash. The inner block closes its Handle, so the rewritten file
// is loaded by the second Handle.
TEST_F(TargetDescriptionTest, DisplayTargetAndRegistryRoot) {
    writeConfig("target.ini", kMinimalTargetIni);
    {
        Handle h;
        EXPECT_TRUE(TargetDescription::isLoaded());
        EXPECT_EQ(TargetDescription::errorText(), "");
        EXPECT_EQ(TargetDescription::displayTarget(), "kJ4");
        EXPECT_EQ(TargetDescription::registryRoot(), "Software\\Korvane\\Vexa II\\kJ4\\");
    }
    writeConfig("target.ini", std::string("[General]\nDisplay Target=Marlo\nRegistry Key=Abc\n") +
                                  kMinimalTargetIni);
    Handle h;
    EXPECT_EQ(TargetDescription::displayTarget(), "Marlo");
    EXPECT_EQ(TargetDescription::registryRoot(), "Software\\Korvane\\Vexa II\\Abc\\");
}

TEST_F(TargetDescriptionTest, AddressSpaces) {
    writeConfig("target.ini", "[Memory]\n"
                              "SpaceNames=ROM, RData,IO\n"
                              "ROMTYPE=ROM\n"
                              "[Memory_ROM]\n"
                              "Prefix=Rom\n"
                              "AddressSize=16\n"
                              "MauSize=8\n"
                              "Alias=Program\n"
                              "linkcfgfile=2\n"
                              "[Memory_RData]\n"
                              "Prefix=R\n"
                              "Mask=3\n"
                              "[Memory_IO]\n"
                              "Mask=15\n"
                              "linkcfgfile=1\n"
                              "[MemoryModel]\n"
                              "ModelTypes=Small\n");
    Handle h;
    // Spaces keep the order of SpaceNames. spaceIndex ignores case and returns -1 for a name that
    // is not listed.
    EXPECT_EQ(TargetDescription::spaceNames(), (Strings{"ROM", "RData", "IO"}));
    EXPECT_EQ(TargetDescription::spaceIndex("rdata"), 1);
    EXPECT_EQ(TargetDescription::spaceIndex("XRAM"), -1);
    // A prefix is the first letter of the Prefix value followed by "#". ROM's "Rom" and RData's
    // "R" both give "R#", and the lookup of "r#" returns ROM, the first match ignoring case. IO
    // has no Prefix and gets "_#". Indexes 3 and -1 are out of range and give "".
    EXPECT_EQ(TargetDescription::spacePrefixOf("rdata"), "R#");
    EXPECT_EQ(TargetDescription::spaceNameOfPrefix("r#"), "ROM");
    EXPECT_EQ(TargetDescription::spacePrefix(2), "_#");
    EXPECT_EQ(TargetDescription::spacePrefix(3), "");
    EXPECT_EQ(TargetDescription::spacePrefix(-1), "");
    // addressSizeOf matches "Rom" to ROM ignoring case. A space without AddressSize, or an index
    // out of range, gives 0.
    EXPECT_EQ(TargetDescription::addressSizeOf("Rom"), 16);
    EXPECT_EQ(TargetDescription::addressSize(1), 0);
    EXPECT_EQ(TargetDescription::addressSize(7), 0);
    // Index 0 returns the ROMTYPE value, index 1 the absent marker, and index 2 the empty string.
    EXPECT_EQ(TargetDescription::memoryTypeName(0), "ROM");
    EXPECT_EQ(TargetDescription::memoryTypeName(1), "__no_value__");
    EXPECT_EQ(TargetDescription::memoryTypeName(2), "");

    // spaceBits is Mask shifted into the top four bits: 3 << 28 = 0x30000000, 15 << 28 =
    // 0xF0000000, and no Mask gives 0. ROM's linkcfgfile=2 gives false, while RData, with no such
    // key, gives true.
    const MemorySpace rom = TargetDescription::memorySpace("rom");
    EXPECT_EQ(rom.name, "ROM");
    EXPECT_EQ(rom.prefix, "R");
    EXPECT_EQ(rom.mauSize, 8);
    EXPECT_EQ(rom.alias, "Program");
    EXPECT_FALSE(rom.inLinkConfig);
    EXPECT_EQ(rom.spaceBits, 0u);
    const MemorySpace rdata = TargetDescription::memorySpace("RDATA");
    EXPECT_EQ(rdata.spaceBits, 0x30000000u);
    EXPECT_TRUE(rdata.inLinkConfig);
    EXPECT_EQ(TargetDescription::memorySpace("IO").spaceBits, 0xF0000000u);

    // An unknown name gives a MemorySpace with every field at its empty or zero value.
    const MemorySpace none = TargetDescription::memorySpace("nothing");
    EXPECT_EQ(none.name, "");
    EXPECT_EQ(none.prefix, "");
    EXPECT_EQ(none.spaceBits, 0u);
    EXPECT_FALSE(none.inLinkConfig);

    MemorySpace found;
    // "_#" is IO's prefix, the one made for a space with no Prefix key.
    ASSERT_TRUE(TargetDescription::memorySpaceOfPrefix("_#", found));
    EXPECT_EQ(found.name, "IO");
    EXPECT_FALSE(TargetDescription::memorySpaceOfPrefix("Q#", found));
    EXPECT_EQ(TargetDescription::memorySpaces().size(), 3u);
}

TEST_F(TargetDescriptionTest, MemoryModels) {
    writeConfig("target.ini", "[Memory]\n"
                              "SpaceNames=ROM\n"
                              "[MemoryModel]\n"
                              "ModelTypes=Small, Large\n"
                              "ShowModel=1\n"
                              "[Small_Model]\n"
                              "FramePtrOffset=1\n"
                              "FramePtrSize=2\n"
                              "ReturnPCOffset=3\n"
                              "SpacePrefix=R\n"
                              "FramePtrRegs=R14, R15\n"
                              "StackPointers=SP\n"
                              "[Large_Model]\n"
                              "FramePtrSize=4\n"
                              "FramePtrRegs= , \n");
    Handle h;
    // A single letter, in either case, finds the model starting with it: "l" is Large at index 1.
    EXPECT_EQ(TargetDescription::modelNames(), (Strings{"Small", "Large"}));
    EXPECT_EQ(TargetDescription::modelIndex("l"), 1);
    EXPECT_EQ(TargetDescription::modelIndex("Q"), -1);
    // A model's space prefix is SpacePrefix followed by "#". Large has no SpacePrefix and gets "#"
    // alone; an unknown model gets "".
    EXPECT_EQ(TargetDescription::modelSpacePrefix("s"), "R#");
    EXPECT_EQ(TargetDescription::modelSpacePrefix("L"), "#");
    EXPECT_EQ(TargetDescription::modelSpacePrefix("Q"), "");
    // Registers can be asked for by model name or by index. Large's " , " splits into no names,
    // and index 2 is out of range, so both lists are empty.
    EXPECT_EQ(TargetDescription::framePtrRegs("S"), (Strings{"R14", "R15"}));
    EXPECT_EQ(TargetDescription::framePtrRegs(0), (Strings{"R14", "R15"}));
    EXPECT_EQ(TargetDescription::stackPointers("S"), (Strings{"SP"}));
    EXPECT_TRUE(TargetDescription::stackPointers(1).empty());
    EXPECT_TRUE(TargetDescription::framePtrRegs(2).empty());
    EXPECT_EQ(TargetDescription::framePtrOffset("S"), 1);
    EXPECT_EQ(TargetDescription::framePtrSize(1), 4);
    EXPECT_EQ(TargetDescription::returnPcOffset("S"), 3);
    // An unknown model or a negative index gives 0. The version and maximum instruction size come
    // from no key in this file.
    EXPECT_EQ(TargetDescription::returnPcOffset("Q"), 0);
    EXPECT_EQ(TargetDescription::framePtrOffset(-1), 0);
    EXPECT_EQ(TargetDescription::version(), "1.0");
    EXPECT_EQ(TargetDescription::maxInstructionSize(), 1);
}

TEST_F(TargetDescriptionTest, MemoryGroupsAreCompletedWithUngroupedSpaces) {
    writeConfig("target.ini", "[Memory]\n"
                              "SpaceNames=ROM, RAM, IO\n"
                              "[Memory_ROM]\nPrefix=C\n"
                              "[Memory_RAM]\nPrefix=R\n"
                              "[Memory_IO]\nPrefix=I\n"
                              "[MemoryModel]\nModelTypes=S\n"
                              "[Memory Groups]\nNames=Data\n"
                              "[MemoryGroup_Data]\nSpaces=RAM\nDisplayPrefix=D\n");
    Handle h;
    // Named groups come first. Each space that belongs to no group is then added as a group of its
    // own, and these come out as IO before ROM even though ROM is listed first.
    EXPECT_EQ(TargetDescription::memoryGroupNames(), (Strings{"Data", "IO", "ROM"}));
    const MemoryGroup io = TargetDescription::memoryGroup("IO");
    // An added group uses its space's Prefix as both display and working prefix. The named Data
    // group has no working prefix key and holds the absent marker.
    EXPECT_EQ(io.displayPrefix, "I");
    EXPECT_EQ(io.workingPrefix, "I");
    EXPECT_EQ(io.spaces, (std::set<std::string>{"IO"}));
    const MemoryGroup data = TargetDescription::memoryGroup("Data");
    EXPECT_EQ(data.displayPrefix, "D");
    EXPECT_EQ(data.workingPrefix, "__no_value__");
    EXPECT_EQ(data.spaces, (std::set<std::string>{"RAM"}));
    // Looked up by exact name; an unknown name is added empty.
    EXPECT_TRUE(TargetDescription::memoryGroup("data").spaces.empty());
    // The lookup of "data" created a new empty group, which now shows in the names.
    EXPECT_EQ(TargetDescription::memoryGroupNames(), (Strings{"Data", "IO", "ROM", "data"}));
}

TEST_F(TargetDescriptionTest, ToolKeysAreMatchedByNameIgnoringCase) {
    // Keys are matched to tool names ignoring case: vur is index 5 and compiler is index 0. EID is
    // not a tool name and is dropped. Index 2 has no key and gives "".
    writeConfig("target.ini",
                std::string("[Tools]\nvur=abc\nEID=ignored\ncompiler=cc\n") + kMinimalTargetIni);
    Handle h;
    EXPECT_EQ(TargetDescription::toolSetting(5), "abc");
    EXPECT_EQ(TargetDescription::toolSetting(0), "cc");
    EXPECT_EQ(TargetDescription::toolSetting(2), "");
}

TEST_F(TargetDescriptionTest, ToolKeyOutsideTheSixNamesIsSkipped) {
    // The tool at index 5 is "VUR": a key "eid" names no tool.
    writeConfig("target.ini", std::string("[Tools]\neid=abc\n") + kMinimalTargetIni);
    Handle h;
    EXPECT_EQ(TargetDescription::toolSetting(5), "");
}

// The CPU's Tools section takes precedence for each tool it names, and target.ini fills in the
// rest. Under WITH, the linker still comes from target.ini.
TEST_F(TargetDescriptionTest, CpuToolsTakePrecedenceAndTargetIniAppliesWithoutThem) {
    writeConfig("target.ini", std::string("[Tools]\nCOMPILER=cc\nLINKER=ld\n") + kMinimalTargetIni);
    writeConfig("WITH.ini", "[Tools]\nCompiler=cc2\nSimulator=sim2\n");
    writeConfig("WITHOUT.ini", "[Memory Defaults]\nROM=0-FF\n");
    Handle h;
    h->selectCpu("WITH");
    EXPECT_EQ(TargetDescription::toolSetting(0), "cc2");
    EXPECT_EQ(TargetDescription::toolSetting(2), "ld");
    EXPECT_EQ(TargetDescription::toolSetting(4), "sim2");
    // WITHOUT has no Tools section, so the compiler reverts to target.ini's cc. The simulator
    // still reads sim2, since target.ini names none.
    h->selectCpu("WITHOUT");
    EXPECT_EQ(TargetDescription::toolSetting(0), "cc");
    EXPECT_EQ(TargetDescription::toolSetting(4), "sim2");
}

TEST_F(TargetDescriptionTest, SelectCpuReadsRangesAndOtpSettings) {
    writeConfig("target.ini", kMinimalTargetIni);
    // The file is written as abc1.ini and selected as ABC1, so the CPU file is found ignoring
    // case.
    writeConfig("abc1.ini", "[Memory Defaults]\n"
                            "ROM=0-FFFF\n"
                            "BAD=zz\n"
                            "RAM= 100 - 3FF \n"
                            "[Memory Ranges]\n"
                            "ROM=10-1FFFF\n"
                            "RAM=nothex-7FF\n"
                            "[OTP]\n"
                            "OTPDevice=2\n");
    Handle h;
    EXPECT_EQ(TargetDescription::currentCpu(), "");
    h->selectCpu("ABC1");
    EXPECT_EQ(TargetDescription::currentCpu(), "ABC1");
    // Every Memory Defaults key is listed in file order, including the malformed BAD. The key
    // index lookup ignores case.
    EXPECT_EQ(TargetDescription::cpuMemoryKeys(), (Strings{"ROM", "BAD", "RAM"}));
    EXPECT_EQ(TargetDescription::cpuMemoryKeyIndex("ram"), 2);
    EXPECT_EQ(TargetDescription::rangeUpper("rom", false), 0xFFFFu);
    EXPECT_EQ(TargetDescription::rangeLower("ROM", false), 0u);
    // A malformed value keeps the ranges parallel to the keys.
    EXPECT_EQ(TargetDescription::rangeUpper("BAD", false), 0u);
    // Values are hex ranges with spaces trimmed: " 100 - 3FF " gives 0x100 and 0x3FF.
    EXPECT_EQ(TargetDescription::rangeLower("RAM", false), 0x100u);
    EXPECT_EQ(TargetDescription::rangeUpper("RAM", false), 0x3FFu);
    EXPECT_EQ(TargetDescription::rangeLower("ROM", true), 0x10u);
    EXPECT_EQ(TargetDescription::rangeUpper("ROM", true), 0x1FFFFu);
    // A side that is not a number falls back to the default range.
    EXPECT_EQ(TargetDescription::rangeLower("RAM", true), 0x100u);
    EXPECT_EQ(TargetDescription::rangeUpper("RAM", true), 0x7FFu);
    // An empty name or an unknown key gives 0 instead of failing.
    EXPECT_EQ(TargetDescription::rangeUpper("", false), 0u);
    EXPECT_EQ(TargetDescription::rangeUpper("XRAM", true), 0u);
    // OTPDevice=2 marks the CPU as OTP capable, and the device name is then the CPU's own name.
    EXPECT_TRUE(TargetDescription::isOtpCapable());
    EXPECT_EQ(TargetDescription::otpDeviceName(), "ABC1");
}

TEST_F(TargetDescriptionTest, OtpDefaultNamesTheDeviceOfAFlashCpu) {
    writeConfig("target.ini", kMinimalTargetIni);
    // F1 is not an OTP device itself, but its OTPDefault names one, so it counts as capable and
    // reports P1. F2 has neither and reports no device.
    writeConfig("F1.ini", "[OTP]\nOTPDevice=0\nOTPDefault=P1\n");
    writeConfig("F2.ini", "[OTP]\nOTPDevice=0\n");
    Handle h;
    h->selectCpu("F1");
    EXPECT_TRUE(TargetDescription::isOtpCapable());
    EXPECT_EQ(TargetDescription::otpDeviceName(), "P1");
    h->selectCpu("F2");
    EXPECT_FALSE(TargetDescription::isOtpCapable());
    EXPECT_EQ(TargetDescription::otpDeviceName(), "");
}

TEST_F(TargetDescriptionTest, MissingCpuFileClearsTheCpuPart) {
    writeConfig("target.ini", std::string("[Tools]\nLINKER=ld\n") + kMinimalTargetIni);
    writeConfig("A.ini", "[Memory Defaults]\nROM=0-FF\n[OTP]\nOTPDevice=1\n[Tools]\nLINKER=ld2\n");
    Handle h;
    // A successful select first fills the ranges, so the next select can be seen to clear them.
    h->selectCpu("A");
    ASSERT_EQ(TargetDescription::rangeUpper("ROM", false), 0xFFu);
    h->selectCpu("MISSING");
    // The name is taken even though its file is missing, while keys, ranges and OTP state are
    // cleared.
    EXPECT_EQ(TargetDescription::currentCpu(), "MISSING");
    EXPECT_TRUE(TargetDescription::cpuMemoryKeys().empty());
    EXPECT_EQ(TargetDescription::rangeUpper("ROM", false), 0u);
    EXPECT_FALSE(TargetDescription::isOtpCapable());
    // target.ini's tools apply again.
    EXPECT_EQ(TargetDescription::toolSetting(2), "ld");
}

// The file is rewritten while h is alive, but the loaded value stays "One". Once h is destroyed no
// instance exists, and the next Handle reads "Two" and starts with no CPU selected.
TEST_F(TargetDescriptionTest, ANewInstanceLoadsTheFileAgain) {
    writeConfig("target.ini", std::string("[General]\nDisplay Target=One\n") + kMinimalTargetIni);
    {
        Handle h;
        writeConfig("target.ini",
                    std::string("[General]\nDisplay Target=Two\n") + kMinimalTargetIni);
        EXPECT_EQ(TargetDescription::displayTarget(), "One");
        h->selectCpu("X");
    }
    EXPECT_FALSE(TargetDescription::exists());
    Handle h;
    EXPECT_EQ(TargetDescription::displayTarget(), "Two");
    EXPECT_EQ(TargetDescription::currentCpu(), "");
}

TEST_F(TargetDescriptionTest, StaticAccessorsHoldNoReference) {
    writeConfig("target.ini", kMinimalTargetIni);
    // A static accessor called with no Handle loads and answers, but leaves no instance behind.
    EXPECT_EQ(TargetDescription::displayTarget(), "kJ4");
    EXPECT_FALSE(TargetDescription::exists());
    Handle h;
    // One Handle gives a count of 1, and a static call made while it lives adds no reference.
    EXPECT_EQ(TargetDescription::referenceCount(), 1u);
    TargetDescription::spaceNames();
    EXPECT_EQ(TargetDescription::referenceCount(), 1u);
}

// The variable name is the family name kJ4 followed by "_include", with no temporary installation
// set up for this test.
TEST(TargetDescriptionFiles, IncludePathVariableIsBuiltFromTheFamily) {
    EXPECT_EQ(TargetFiles::includePathVariable(), "kJ4_include");
}

} // namespace

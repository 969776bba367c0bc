// The description files authored for the installation, read from the staged tree.
#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "target/TargetDescription.h"
#include "target/TargetDescriptionQueries.h"
#include "tests/target/TargetDescriptionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using Handle = ki::SingletonHandle<TargetDescription>;
using Strings = std::vector<std::string>;

// Every CPU's ROM size must be a whole number of 512-byte pages: 0x4000 is 32 of them, 0x10000 is
// 128, 0x8000 is 64.
constexpr uint32_t kPageSize = 512;

// SetUp points the installation root at the staged tree; tests that need altered files switch back
// to the temporary m_root, copy the staged config there and then change it.
class TargetDescriptionInstallTest : public TempInstallation {
protected:
    void SetUp() override {
        TempInstallation::SetUp();
        m_stage = stageDir();
        // Stops the test, printing the folder, when the staged tree has no target.ini.
        ASSERT_TRUE(std::filesystem::exists(m_stage / "config" / "target.ini")) << m_stage;
        useRoot(m_stage);
    }

    // Every CPU of every family in target.ini.
    static Strings allCpus() {
        Strings families;
        readCpuFamilies(families);
        Strings all;
        for (const std::string& family : families) {
            Strings cpus;
            // A family whose CPU list cannot be read is skipped without failing; CPUs come family
            // by family in the order read.
            if (readFamilyCpus(cpus, family)) {
                all.insert(all.end(), cpus.begin(), cpus.end());
            }
        }
        return all;
    }

    std::filesystem::path m_stage;
};

TEST_F(TargetDescriptionInstallTest, DescriptionLoads) {
    Handle h;
    EXPECT_TRUE(TargetDescription::isLoaded()) << TargetDescription::errorText();
    EXPECT_EQ(TargetDescription::errorText(), "");
    EXPECT_EQ(TargetDescription::displayTarget(), "kJ4");
    EXPECT_EQ(TargetDescription::registryRoot(), "Software\\Korvane\\Vexa II\\kJ4\\");
    EXPECT_EQ(TargetDescription::toolSetting(5), "kJ4EID");
    EXPECT_EQ(TargetDescription::memoryTypeName(0), "ROM");
    EXPECT_EQ(TargetDescription::memoryTypeName(1), "IODATA");
    EXPECT_EQ(TargetDescription::modelNames(), (Strings{"Small", "Large"}));
    EXPECT_EQ(TargetDescription::framePtrRegs("L"), (Strings{"RR14"}));
    EXPECT_EQ(TargetDescription::memoryGroupNames(), (Strings{"CODE", "Data", "NVDS", "XRAM"}));
}

TEST_F(TargetDescriptionInstallTest, SpacesMatchTheDriverAddressWord) {
    // The driver's address word carries CODE 0, XRAM 1, RDATA 2, EDATA 3, NVDS 4 in its
    // top four bits, and its address texts use the letters C, X, R, E and N.
    struct Expected {
        const char* name;
        uint32_t bits;
        const char* prefix;
    };
    const Expected expected[] = {{"CODE", 0x00000000u, "C#"},
                                 {"XRAM", 0x10000000u, "X#"},
                                 {"RDATA", 0x20000000u, "R#"},
                                 {"EDATA", 0x30000000u, "E#"},
                                 {"NVDS", 0x40000000u, "N#"}};
    Handle h;
    // Checking the count first makes an extra or missing space fail, not only a wrong entry in the
    // table.
    ASSERT_EQ(TargetDescription::spaceNames().size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(TargetDescription::memorySpace(e.name).spaceBits, e.bits);
        EXPECT_EQ(TargetDescription::spacePrefixOf(e.name), e.prefix);
        EXPECT_EQ(TargetDescription::spaceNameOfPrefix(e.prefix), e.name);
    }
}

TEST_F(TargetDescriptionInstallTest, FamiliesAndTheirCpus) {
    Strings families;
    ASSERT_TRUE(readCpuFamilies(families));
    EXPECT_EQ(families, (Strings{"kJ4", "kJ40"}));
    Strings cpus;
    ASSERT_TRUE(readFamilyCpus(cpus, "kJ4"));
    EXPECT_EQ(cpus, (Strings{"J4M16", "J4M64"}));
    ASSERT_TRUE(readFamilyCpus(cpus, "kJ40"));
    EXPECT_EQ(cpus, (Strings{"J40B32"}));
    std::string family;
    // The lower-case name still finds its family, so the lookup ignores case.
    EXPECT_TRUE(familyOfCpu("j4m64", family));
    EXPECT_EQ(family, "kJ4");
    EXPECT_TRUE(familyOfCpu("J40B32", family));
    EXPECT_EQ(family, "kJ40");

    std::string defaultCpu;
    ASSERT_TRUE(readTargetIniString("Defaults", "cpu", defaultCpu));
    // The default CPU of target.ini must belong to one of the families.
    EXPECT_TRUE(familyOfCpu(defaultCpu, family));
}

TEST_F(TargetDescriptionInstallTest, FlashSizesOfTheCpus) {
    EXPECT_EQ(romSizeOfCpu("J4M16"), 0x4000);
    EXPECT_EQ(romSizeOfCpu("J4M64"), 0x10000);
    EXPECT_EQ(romSizeOfCpu("J40B32"), 0x8000);
    for (const std::string& cpu : allCpus()) {
        SCOPED_TRACE(cpu);
        ASSERT_TRUE(std::filesystem::exists(cpuIniPath(cpu)));
        EXPECT_GT(romSizeOfCpu(cpu), 0);
        // The signed size is cast before the remainder; a -1 would become 0xFFFFFFFF, whose
        // remainder by 512 is 511, so it fails here as well as above.
        EXPECT_EQ(static_cast<uint32_t>(romSizeOfCpu(cpu)) % kPageSize, 0u);
        EXPECT_TRUE(hasFlashRam(cpu));
        EXPECT_NE(supportedRevision(cpu), "");
    }
    EXPECT_TRUE(internalClockSupported("J4M16"));
    EXPECT_FALSE(internalClockSupported("J40B32"));
    EXPECT_TRUE(hasExternalMem("J40B32"));
    EXPECT_FALSE(hasExternalMem("J4M64"));
}

TEST_F(TargetDescriptionInstallTest, SelectingAnUpperCasedCpuReadsItsRanges) {
    Handle h;
    h->selectCpu("J4M64");
    EXPECT_EQ(TargetDescription::rangeLower("ROM", false), 0u);
    // Range lookups accept the memory name in any case, "rom" as well as "ROM".
    EXPECT_EQ(TargetDescription::rangeUpper("rom", false), 0xFFFFu);
    EXPECT_EQ(TargetDescription::rangeUpper("NVDS", false), 0xFFu);
    EXPECT_EQ(TargetDescription::rangeUpper("EDATA", true), 0xEFFu);
    EXPECT_FALSE(TargetDescription::isOtpCapable());
    h->selectCpu("J40B32");
    // The tool settings follow the CPU last selected: kj40cc for J40B32, back to kj4cc after
    // J4M16.
    EXPECT_EQ(TargetDescription::toolSetting(0), "kj40cc");
    EXPECT_EQ(TargetDescription::rangeUpper("XRAM", true), 0xFFFFu);
    h->selectCpu("J4M16");
    EXPECT_EQ(TargetDescription::toolSetting(0), "kj4cc");
}

// Both readings of a CPU file must list the same memory keys, and for each key the range asked
// with true must enclose the one asked with false.
TEST_F(TargetDescriptionInstallTest, DefaultRangesLieInsideTheAllowedRanges) {
    for (const std::string& cpu : allCpus()) {
        Strings keys;
        ASSERT_TRUE(readCpuMemoryKeys(cpu, keys, false)) << cpu;
        Strings rangeKeys;
        ASSERT_TRUE(readCpuMemoryKeys(cpu, rangeKeys, true)) << cpu;
        EXPECT_EQ(keys, rangeKeys) << cpu;
        Handle h;
        h->selectCpu(cpu);
        for (const std::string& key : keys) {
            SCOPED_TRACE(cpu + " " + key);
            EXPECT_LE(TargetDescription::rangeLower(key, false),
                      TargetDescription::rangeUpper(key, false));
            EXPECT_LE(TargetDescription::rangeLower(key, true),
                      TargetDescription::rangeLower(key, false));
            EXPECT_GE(TargetDescription::rangeUpper(key, true),
                      TargetDescription::rangeUpper(key, false));
        }
    }
}

TEST_F(TargetDescriptionInstallTest, DebugBoxesAndEmulatorsNameEachOther) {
    const Strings cpus = allCpus();
    const auto known = [&cpus](const std::string& cpu) {
        for (const std::string& c : cpus) {
            // CPUs listed by a box are matched against the known CPUs without regard to case.
            if (equalsNoCase(c, cpu)) {
                return true;
            }
        }
        return false;
    };
    for (const std::string& cpu : cpus) {
        Strings emulators;
        ASSERT_TRUE(readCpuEmulators(cpu, emulators)) << cpu;
        for (const std::string& box : emulators) {
            SCOPED_TRACE(cpu + " " + box);
            ASSERT_TRUE(hasIcebox(box));
            EXPECT_NE(iceboxFirmwareName(box), "");
            EXPECT_GT(iceboxRomSize(box), 0);
            Strings boxCpus;
            ASSERT_TRUE(readIceboxCpus(box, boxCpus));
            for (const std::string& listed : boxCpus) {
                EXPECT_TRUE(known(listed)) << listed;
            }
            // std::find compares exactly, so each box must list its CPU with the same case as
            // target.ini.
            EXPECT_NE(std::find(boxCpus.begin(), boxCpus.end(), cpu), boxCpus.end());
        }
    }
}

// The register table that the driver library loads from a CPU file: seven fields per
// register, standard registers alone in the first set, and register-file and option-bit
// addresses that rise by at most one inside a block.
TEST_F(TargetDescriptionInstallTest, RegisterTablesAreWellFormed) {
    // Fields 0 and 6 are hexadecimal and 2, 4 and 5 decimal; fields 1 and 3 go unchecked. Flag bit
    // 2 closes a block, and in the first set only the last register may carry it.
    for (const std::string& cpu : allCpus()) {
        SCOPED_TRACE(cpu);
        const IniFile ini(cpuIniPath(cpu));
        std::string groupList;
        ASSERT_TRUE(ini.getString("Registers", "groups", "", groupList));
        Strings groups;
        split(groupList, groups, ",");
        ASSERT_FALSE(groups.empty());
        bool sawPc = false;
        Strings standard;
        for (std::size_t set = 0; set < groups.size(); ++set) {
            SCOPED_TRACE(groups[set]);
            Strings names;
            ASSERT_GT(ini.getKeyNames(groups[set], names), 0);
            // Both block counters restart with each set, so blocks never span two sets.
            std::size_t inBlock = 0;
            uint32_t previous = 0;
            for (std::size_t i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i]);
                std::string value;
                ini.getString(groups[set], names[i], "", value);
                Strings fields;
                split(value, fields, ",");
                ASSERT_EQ(fields.size(), 7u);
                const uint32_t address = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
                const int number = std::stoi(fields[2]);
                const int width = std::stoi(fields[4]);
                const int kind = std::stoi(fields[5]);
                const int flags = std::stoi(fields[6], nullptr, 16);
                EXPECT_GE(width, 1);
                EXPECT_LE(width, 24);
                EXPECT_LE(kind, 2);
                if (set == 0) {
                    EXPECT_EQ(kind, 1);
                    EXPECT_TRUE((flags & 2) == 0 || i + 1 == names.size());
                    standard.push_back(names[i]);
                    sawPc = sawPc || (names[i] == "PC" && number == 0 && width == 16);
                } else {
                    EXPECT_NE(kind, 1);
                }
                if (kind == 2) {
                    EXPECT_LE(address & 0xFFFFFFu, 1u) << "option bytes start CODE";
                    // The value in bits 24 to 27 plus the width may not exceed 8: 3 with width 5
                    // passes, 4 with width 5 fails.
                    EXPECT_LE(((address >> 24) & 0xF) + static_cast<uint32_t>(width), 8u);
                }
                ++inBlock;
                if (inBlock >= 2 && kind != 1) {
                    // The step is unsigned, so a falling address wraps to a huge value and fails
                    // just as a gap of two does: 0x10 after 0x11 gives 0xFFFFFFFF.
                    const uint32_t step = (address & 0xFFFFFFu) - (previous & 0xFFFFFFu);
                    EXPECT_LE(step, 1u);
                }
                previous = address;
                if ((flags & 2) != 0) {
                    // After a block ends, its next entry is the first of a new block and is not
                    // compared with the one before.
                    inBlock = 0;
                }
            }
        }
        EXPECT_TRUE(sawPc);
        for (const char* needed : {"SP", "R15", "RR14"}) {
            EXPECT_NE(std::find(standard.begin(), standard.end(), needed), standard.end())
                << needed;
        }
    }
}

TEST_F(TargetDescriptionInstallTest, MissingTargetIniStopsTheStart) {
    useRoot(m_root);
    copyStagedConfig();
    std::filesystem::remove(configPath("target.ini"));
    Handle h;
    EXPECT_FALSE(TargetDescription::isLoaded());
    // The whole message is matched, the temporary folder's path and the mix of \r\n and \n
    // separators included.
    EXPECT_EQ(TargetDescription::loadFailureMessage(),
              "Unable to initialize target specific parameters.\r\n"
              "The required file [" +
                  (m_root / "config").string() +
                  "/target.ini] is missing or invalid.\r\n\r\n"
                  "The following errors were encountered:\r\n\r\n"
                  "File not found.\n\r\nShutting down...");
}

// The staged target.ini with every line that starts with the given key removed.
std::string stagedTargetIniWithout(const std::filesystem::path& stage, const std::string& key) {
    std::ifstream in(stage / "config" / "target.ini");
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that begin with the key in exactly that case at the first column are dropped;
        // indented lines stay.
        if (line.rfind(key, 0) != 0) {
            out << line << "\n";
        }
    }
    return out.str();
}

TEST_F(TargetDescriptionInstallTest, TargetIniWithoutSpacesOrModelsIsRefused) {
    useRoot(m_root);
    copyStagedConfig();
    writeConfig("target.ini", stagedTargetIniWithout(m_stage, "SpaceNames="));
    {
        Handle h;
        EXPECT_FALSE(TargetDescription::isLoaded());
        EXPECT_EQ(TargetDescription::errorText(), "Memory space names not found.\n");
        // Values read before the failing step stay filled: the display target after a refusal for
        // spaces, all five space names after a refusal for models.
        EXPECT_EQ(TargetDescription::displayTarget(), "kJ4");
    }
    writeConfig("target.ini", stagedTargetIniWithout(m_stage, "ModelTypes="));
    Handle h;
    EXPECT_FALSE(TargetDescription::isLoaded());
    EXPECT_EQ(TargetDescription::errorText(), "Memory Model names not found.\n");
    EXPECT_EQ(TargetDescription::spaceNames().size(), 5u);
}

TEST_F(TargetDescriptionInstallTest, CpuFileWithoutMemoryRangesGivesNoRanges) {
    useRoot(m_root);
    copyStagedConfig();
    writeConfig("J4M16.ini", "[General]\nHasFlashRam=1\n");
    Handle h;
    ASSERT_TRUE(TargetDescription::isLoaded());
    h->selectCpu("J4M16");
    EXPECT_TRUE(TargetDescription::cpuMemoryKeys().empty());
    EXPECT_EQ(TargetDescription::rangeUpper("ROM", true), 0u);
    // The CPU whose file lacks ranges gives -1 while the unchanged J4M64 file still gives its full
    // size.
    EXPECT_EQ(romSizeOfCpu("J4M16"), -1);
    EXPECT_EQ(romSizeOfCpu("J4M64"), 0x10000);
}

} // namespace

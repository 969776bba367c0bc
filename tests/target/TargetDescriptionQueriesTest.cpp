/*
 * Exercises the free query functions that read target.ini, the per-CPU ini files and iceboxes.ini
 * inside a temporary installation made by the TempInstallation fixture. Each test first writes its
 * ini text with writeConfig and then calls the queries, so the files on disk are the only input.
 * ChangesOnDiskAreSeenAtTheNextCall shows that a rewritten file is read again on the next call.
 * Where a query depends on the current CPU, the test holds a Handle to the TargetDescription
 * singleton and calls selectCpu before querying. Parameterized suites trace how SupportRevs lists
 * and Memory Defaults ranges are parsed.
 */
#include "target/TargetDescriptionQueries.h"
#include "target/TargetDescription.h"
#include "tests/target/TargetDescriptionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Handle = ki::SingletonHandle<TargetDescription>;
using Strings = std::vector<std::string>;

using TargetDescriptionQueriesTest = TempInstallation;

// An empty CPU name stands for the selected CPU. Before any selectCpu there is none, so the name
// is just ".ini". After ABC1 is selected it becomes "ABC1.ini", and cpuIniPath places it in the
// config folder under m_root.
TEST_F(TargetDescriptionQueriesTest, CpuFileNameFollowsTheCurrentCpu) {
    writeConfig("target.ini", kMinimalTargetIni);
    EXPECT_EQ(cpuIniFileName(""), ".ini");
    EXPECT_EQ(cpuIniFileName("J4M16"), "J4M16.ini");
    // The Handle keeps the singleton alive, so the CPU chosen on the next line stays current for
    // the rest of the test.
    Handle h;
    h->selectCpu("ABC1");
    EXPECT_EQ(cpuIniFileName(""), "ABC1.ini");
    EXPECT_EQ(cpuIniPath(""), (m_root / "config" / "ABC1.ini").string());
}

TEST_F(TargetDescriptionQueriesTest, CpuFileIsFoundIgnoringCase) {
    writeConfig("target.ini", kMinimalTargetIni);
    // The file is written in lower case and queried as "J4X", so the file lookup ignores case. The
    // second section differs from the first only in case, so its key is not seen.
    writeConfig("j4x.ini", "[General]\nHasFlashRam=1\n[GENERAL]\nInternalClockSupported=1\n");
    EXPECT_EQ(cpuIniPath("J4X"), (m_root / "config" / "j4x.ini").string());
    EXPECT_TRUE(hasFlashRam("J4X"));
    // "General" and "GENERAL" are one section: the first of the two wins.
    EXPECT_FALSE(internalClockSupported("J4X"));
}

// The readCpuIni* readers take an empty name as the current CPU, while hasInternalRam and similar
// readers look for a file literally named by the empty string.
TEST_F(TargetDescriptionQueriesTest, EmptyCpuNameMeansTheCurrentCpuOnlyWhereSaid) {
    writeConfig("target.ini", kMinimalTargetIni);
    writeConfig("ABC1.ini", "[S]\nText=hello\nNumber=42\n[revAA]\ndefault=0\n"
                            "[General]\nHasInternalRam=1\n");
    Handle h;
    h->selectCpu("ABC1");
    std::string text = "untouched";
    EXPECT_TRUE(readCpuIniString("S", "Text", text, ""));
    EXPECT_EQ(text, "hello");
    // A missing key returns false and also clears the out string, so the earlier "hello" does not
    // survive.
    EXPECT_FALSE(readCpuIniString("S", "Missing", text, ""));
    EXPECT_EQ(text, "");
    // Section and key names are matched ignoring case; a missing integer key reads as -1.
    EXPECT_EQ(readCpuIniInt("s", "number", ""), 42);
    EXPECT_EQ(readCpuIniInt("S", "Missing", ""), -1);
    // A stored 0 comes back as 0, distinct from the -1 of a missing key.
    EXPECT_EQ(readCpuIniInt("revAA", "default", ""), 0);
    EXPECT_TRUE(cpuIniHasKey("S", "NUMBER", ""));
    EXPECT_FALSE(cpuIniHasKey("S", "Nothing", ""));
    // The named-CPU readers do not stand the current CPU in for an empty name.
    EXPECT_TRUE(hasInternalRam("ABC1"));
    EXPECT_FALSE(hasInternalRam(""));
}

// evil.ini is written directly under m_root, one level above the config folder, so only a name
// that climbs out with ".." could reach it.
TEST_F(TargetDescriptionQueriesTest, NamesThatWouldLeaveTheFolderReadNothing) {
    writeConfig("target.ini", kMinimalTargetIni);
    {
        std::ofstream out(m_root / "evil.ini");
        out << "[S]\nKey=5\n";
    }
    // Both separator styles are refused: the read gives -1 instead of 5, and cpuIniPath gives an
    // empty path.
    EXPECT_EQ(readCpuIniInt("S", "Key", "../evil"), -1);
    EXPECT_EQ(readCpuIniInt("S", "Key", "..\\evil"), -1);
    EXPECT_EQ(cpuIniPath("../evil"), "");
}

TEST_F(TargetDescriptionQueriesTest, ChangesOnDiskAreSeenAtTheNextCall) {
    writeConfig("target.ini", "[Communication]\nCom Ports=2\n");
    EXPECT_EQ(comPortCount(), 2);
    // The same file is rewritten between two calls, and the second call returns the new count
    // without any reload step.
    writeConfig("target.ini", "[Communication]\nCom Ports=6\n");
    EXPECT_EQ(comPortCount(), 6);
    // With no parallel port key in the file, the count falls back to 4.
    EXPECT_EQ(parallelPortCount(), 4);
}

// One parameter set: the SupportRevs text written to C.ini and the revision name expected from
// supportedRevision.
struct RevisionCase {
    const char* supportRevs;
    const char* expected;
};

// Lets gtest print the SupportRevs text in test names and failure output.
void PrintTo(const RevisionCase& c, std::ostream* os) {
    *os << '"' << c.supportRevs << '"';
}

class TargetDescriptionRevisionTest : public TempInstallation,
                                      public ::testing::WithParamInterface<RevisionCase> {};

// Entries are "name:number" pairs. The result is the name of the last pair whose number is
// non-zero, in upper case, or empty if no pair qualifies.
TEST_P(TargetDescriptionRevisionTest, LastEntryWithANonZeroNumberWins) {
    writeConfig("C.ini", std::string("[GENERAL]\nSupportRevs=") + GetParam().supportRevs + "\n");
    EXPECT_EQ(supportedRevision("C"), GetParam().expected);
}

// "aa:1, bb:0, cc:2" gives CC, the last non-zero pair. "aa:1,bb:0" gives AA because bb's 0 does
// not count. A pair with two colons, or a list containing a bare name, gives nothing. In " ab : A
// ,zz:x" spaces are trimmed, A counts as non-zero and x does not, so AB is returned.
INSTANTIATE_TEST_SUITE_P(Cases, TargetDescriptionRevisionTest,
                         ::testing::Values(RevisionCase{"aa:1, bb:0, cc:2", "CC"},
                                           RevisionCase{"aa:1,bb:0", "AA"},
                                           RevisionCase{"aa:0", ""}, RevisionCase{"aa:1:2, bb", ""},
                                           RevisionCase{" ab : A ,zz:x", "AB"},
                                           RevisionCase{"", ""}));

// One parameter set: the Flash range text in Memory Defaults and the expected size.
struct RomSizeCase {
    const char* value;
    int expected;
};

void PrintTo(const RomSizeCase& c, std::ostream* os) {
    *os << '"' << c.value << '"';
}

class TargetDescriptionRomSizeTest : public TempInstallation,
                                     public ::testing::WithParamInterface<RomSizeCase> {};

// target.ini sets ROMTYPE to Flash, so romSizeOfCpu reads the Flash key of C.ini. The result is
// the upper bound of the range plus one.
TEST_P(TargetDescriptionRomSizeTest, UpperBoundOfTheProgramRangePlusOne) {
    writeConfig(
        "target.ini",
        std::string("[Memory]\nROMTYPE=Flash\nSpaceNames=ROM\n[MemoryModel]\nModelTypes=S\n"));
    writeConfig("C.ini", std::string("[Memory Defaults]\nFlash=") + GetParam().value + "\n");
    EXPECT_EQ(romSizeOfCpu("C"), GetParam().expected);
}

// "0-FFFF" gives 0xFFFF + 1 = 0x10000. "0 - 3fff" shows that spaces and lower-case hex are
// accepted, giving 0x4000. A lone number, three parts, a non-hex bound or an empty value all give
// -1.
INSTANTIATE_TEST_SUITE_P(Cases, TargetDescriptionRomSizeTest,
                         ::testing::Values(RomSizeCase{"0-FFFF", 0x10000},
                                           RomSizeCase{"0 - 3fff", 0x4000}, RomSizeCase{"FFFF", -1},
                                           RomSizeCase{"0-1-2", -1}, RomSizeCase{"0-xyz", -1},
                                           RomSizeCase{"", -1}));

// Without a ROM type named in target.ini, the ROM key is not used in its place, so the size stays
// unknown (-1).
TEST_F(TargetDescriptionQueriesTest, RomSizeWithoutRomTypeIsUnknown) {
    writeConfig("target.ini", kMinimalTargetIni);
    writeConfig("C.ini", "[Memory Defaults]\nROM=0-FFFF\n");
    EXPECT_EQ(romSizeOfCpu("C"), -1);
}

// The families list is split on commas, empty entries are dropped and a leading space is kept, so
// " F3" is read from the section "CPUS_ F3".
TEST_F(TargetDescriptionQueriesTest, Families) {
    writeConfig("target.ini", "[CPUS]\n"
                              "families=F1,F2, F3,,\n"
                              "[CPUS_F1]\n"
                              "a=x1\n"
                              "[CPUS_F2]\n"
                              "one=abc1\n"
                              "two=\n"
                              "three=x1\n"
                              "[CPUS_ F3]\n"
                              "a=Y\n");
    // The previous list contents are replaced, not appended to.
    Strings families{"old"};
    EXPECT_TRUE(readCpuFamilies(families));
    EXPECT_EQ(families, (Strings{"F1", "F2", " F3"}));

    Strings cpus{"kept"};
    // An unknown family returns false and leaves the list as it was.
    EXPECT_FALSE(readFamilyCpus(cpus, "F9"));
    EXPECT_EQ(cpus, (Strings{"kept"}));
    // The family name is matched ignoring case. The CPU values come back in upper case, and the
    // empty value of "two" is dropped.
    EXPECT_TRUE(readFamilyCpus(cpus, "f2"));
    EXPECT_EQ(cpus, (Strings{"ABC1", "X1"}));

    std::string family = "untouched";
    EXPECT_TRUE(familyOfCpu("abc1", family));
    EXPECT_EQ(family, "F2");
    // A CPU listed under two families belongs to the first.
    EXPECT_TRUE(familyOfCpu("X1", family));
    EXPECT_EQ(family, "F1");
    // "y" matches the value "Y", and the family is returned with its leading space.
    EXPECT_TRUE(familyOfCpu("y", family));
    EXPECT_EQ(family, " F3");
    family = "untouched";
    // When no family lists the CPU, the out string is left untouched.
    EXPECT_FALSE(familyOfCpu("nobody", family));
    EXPECT_EQ(family, "untouched");
}

TEST_F(TargetDescriptionQueriesTest, FamiliesOfAnInstallationWithoutThem) {
    // With no target.ini written, the read still succeeds and the old list is emptied.
    Strings families{"old"};
    EXPECT_TRUE(readCpuFamilies(families));
    EXPECT_TRUE(families.empty());
}

TEST_F(TargetDescriptionQueriesTest, TargetIniValues) {
    writeConfig("target.ini", "[Defaults]\ncpu=J4M16\ntarget=\n[Flash]\nDefaultFrequency=20.0\n");
    std::string text = "x";
    // Section and key names are matched ignoring case. An empty value ("target=") reads as false,
    // and a missing integer key reads as -1.
    EXPECT_TRUE(readTargetIniString("defaults", "CPU", text));
    EXPECT_EQ(text, "J4M16");
    EXPECT_FALSE(readTargetIniString("Defaults", "target", text));
    EXPECT_EQ(readTargetIniInt("Defaults", "missing"), -1);
    // With no Communication section, the COM port count defaults to 4.
    EXPECT_EQ(comPortCount(), 4);
}

TEST_F(TargetDescriptionQueriesTest, MemoryKeysAndValues) {
    writeConfig("C.ini", "[Memory Defaults]\nROM=0-3FFF\nRAM=\nNVDS=0-7F\n"
                         "[Memory Ranges]\nROM=0-FFFF\n");
    Strings keys{"old"};
    // Passing false reads the keys of Memory Defaults in file order, including RAM whose value is
    // empty. Passing true reads Memory Ranges instead.
    EXPECT_TRUE(readCpuMemoryKeys("C", keys, false));
    EXPECT_EQ(keys, (Strings{"ROM", "RAM", "NVDS"}));
    EXPECT_TRUE(readCpuMemoryKeys("C", keys, true));
    EXPECT_EQ(keys, (Strings{"ROM"}));
    // For a CPU with no file, the read returns false and the list is cleared rather than kept.
    EXPECT_FALSE(readCpuMemoryKeys("D", keys, true));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(readCpuMemoryValue("C", "rom", true), "0-FFFF");
    EXPECT_EQ(readCpuMemoryValue("C", "rom", false), "0-3FFF");
    // One value is returned per requested key, in request order. An empty value and a missing key
    // (XRAM) both give "".
    EXPECT_EQ(readCpuMemoryDefaults("C", {"NVDS", "RAM", "XRAM", "ROM"}),
              (Strings{"0-7F", "", "", "0-3FFF"}));
}

// Only the exact value 1 sets a General flag: 2, "yes" and a missing key all read as false.
TEST_F(TargetDescriptionQueriesTest, GeneralFlagsArePlainOnes) {
    writeConfig("C.ini", "[General]\nHasInternalRam=1\nHasMaccRam=2\nHasExternalMem=yes\n");
    EXPECT_TRUE(hasInternalRam("C"));
    EXPECT_FALSE(hasMaccRam("C"));
    EXPECT_FALSE(hasFlashRam("C"));
    EXPECT_FALSE(hasExternalMem("C"));
}

TEST_F(TargetDescriptionQueriesTest, Peripherals) {
    // Peripheral names are split on commas and trimmed. D.ini holds the absent marker, which reads
    // as no list: false and an emptied list.
    writeConfig("C.ini", "[General]\nPeripherals=Timers , uart\n"
                         "[Peripherals]\nTimers=T0, T1\n");
    writeConfig("D.ini", "[General]\nPeripherals=__no_value__\n");
    Strings list{"old"};
    EXPECT_TRUE(readPeripherals("C", list));
    EXPECT_EQ(list, (Strings{"Timers", "uart"}));
    EXPECT_FALSE(readPeripherals("D", list));
    EXPECT_TRUE(list.empty());

    list = {"old"};
    // The peripheral name is matched ignoring case. UART is listed but has no key in the
    // Peripherals section, so the read returns false and clears the list. D.ini has no such
    // section at all.
    EXPECT_TRUE(readPeripheralModules("C", "TIMERS", list));
    EXPECT_EQ(list, (Strings{"T0", "T1"}));
    EXPECT_FALSE(readPeripheralModules("C", "UART", list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(readPeripheralModules("C", "ADC", list));
    EXPECT_FALSE(readPeripheralModules("D", "Timers", list));
}

TEST_F(TargetDescriptionQueriesTest, EmulatorsAndOtpSections) {
    writeConfig("C.ini", "[Emulators]\na=ruzi\nb=\nc=Pod\n"
                         "[OTP]\nOTPOptionBytes=2\n"
                         "[OTP Options]\nWdt=1\nOsc=x\n"
                         "[OTP TopMarks]\nTop=255\nLow=1\n");
    Strings list{"old"};
    // Emulator values are upper-cased and the empty one is kept, unlike family CPUs. A missing
    // file returns false and leaves the list as it was.
    EXPECT_TRUE(readCpuEmulators("C", list));
    EXPECT_EQ(list, (Strings{"RUZI", "", "POD"}));
    list = {"kept"};
    EXPECT_FALSE(readCpuEmulators("D", list));
    EXPECT_EQ(list, (Strings{"kept"}));

    Strings names{"old"};
    std::vector<int> values{9};
    // Names and values come back in parallel, in file order, replacing the old contents. The
    // non-numeric "x" reads as 0.
    readOtpOptions("C", names, values);
    EXPECT_EQ(names, (Strings{"Wdt", "Osc"}));
    EXPECT_EQ(values, (std::vector<int>{1, 0}));
    readOtpTopMarkNames("C", names);
    EXPECT_EQ(names, (Strings{"Top", "Low"}));
    // The top-mark key is matched ignoring case; an unknown key gives 0, as does the absent OTP
    // read-option key.
    EXPECT_EQ(readOtpTopMark("C", "top"), 255);
    EXPECT_EQ(readOtpTopMark("C", "none"), 0);
    EXPECT_EQ(otpOptionBytes("C"), 2);
    EXPECT_EQ(otpReadOption("C"), 0);
}

TEST_F(TargetDescriptionQueriesTest, DebugBoxes) {
    // The box section is looked up ignoring case. ROMSize is 0 when absent. OTPSupport=2 counts as
    // true here, unlike the General flags, which need exactly 1.
    writeConfig("iceboxes.ini", "[Box1]\n"
                                "FirmwareName=fw.bin\n"
                                "ROMSize=65536\n"
                                "OTPSupport=2\n"
                                "CpuList1=X1, X2\n"
                                "Other=Z9\n"
                                "cpulist2=X3\n"
                                "MyCPULISTs=\n"
                                "[Box2]\n"
                                "HasAccessToRegBus=1\n");
    writeConfig("X2.ini", "[OTP]\nOTPDevice=1\n");
    writeConfig("X3.ini", "[OTP]\nOTPDevice=0\n");
    EXPECT_TRUE(hasIcebox("BOX1"));
    EXPECT_FALSE(hasIcebox("Box3"));
    EXPECT_EQ(iceboxFirmwareName("box1"), "fw.bin");
    EXPECT_EQ(iceboxRomSize("Box1"), 65536);
    EXPECT_EQ(iceboxRomSize("Box2"), 0);
    EXPECT_TRUE(iceboxOtpSupport("Box1"));
    EXPECT_FALSE(iceboxOtpSupport("Box2"));
    EXPECT_FALSE(iceboxHasRegBusAccess("Box1"));
    EXPECT_TRUE(iceboxHasRegBusAccess("Box2"));

    Strings cpus{"old"};
    // The CpuList1 and cpulist2 values are joined in key order, and the Other key adds nothing.
    // Box2 has no CPU list yet still returns true with an emptied list, while the missing Box3
    // returns false and keeps the list.
    EXPECT_TRUE(readIceboxCpus("Box1", cpus));
    EXPECT_EQ(cpus, (Strings{"X1", "X2", "X3"}));
    cpus = {"kept"};
    EXPECT_FALSE(readIceboxCpus("Box3", cpus));
    EXPECT_EQ(cpus, (Strings{"kept"}));
    EXPECT_TRUE(readIceboxCpus("Box2", cpus));
    EXPECT_TRUE(cpus.empty());

    Strings otp{"first"};
    // This read appends to the existing list rather than replacing it. Only X2 is added: X3's
    // OTPDevice is 0 and X1 has no file.
    EXPECT_TRUE(readIceboxOtpCpus("Box1", otp));
    EXPECT_EQ(otp, (Strings{"first", "X2"}));
}

} // namespace

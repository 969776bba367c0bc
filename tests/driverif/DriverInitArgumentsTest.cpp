/*
 * Checks the text DriverLibrary::buildInitArguments makes from a target's settings tree, without
 * loading any library. One golden text covers a full sample target. Smaller targets show that
 * missing chip selects or a missing argument list shrink the text. A parameterized suite shows
 * that a value or key able to add or override an item of the space-separated KEY=VALUE text is
 * left out and reported in one line.
 */
#include "tests/driverif/DriverTestSupport.h"

#include "driverif/DriverLibrary.h"

#include <gtest/gtest.h>

namespace {

std::string argumentsOf(FakeTarget& target) {
    // The library is built only to produce the text, and buildInitArguments must report success
    // even when items are left out.
    DriverLibrary library(&target, nullptr);
    std::string text;
    EXPECT_TRUE(library.buildInitArguments(text));
    return text;
}

} // namespace

TEST(DriverInitArguments, SampleTargetGivesTheGoldenText) {
    FakeTarget target;
    fillSampleTarget(target);
    // Compared byte for byte: values appear upper-cased, chip-select lists are joined with &, and
    // every item, including the last, is followed by a space.
    EXPECT_EQ(argumentsOf(target),
              "CPUFAMILY=J4M CPU=J4M100 ENDIAN=LITTLE ADDRESSSIZE=FFFF "
              "COMMTYPE=USB SERIALNUMBER=000123 ICE=RUZIVUROZU "
              "CHECKSIREV=1 FREQUENCY=20000000 CLOCKSOURCE=INTERNAL OSCFREQENCY=8 "
              "DRVR_CS_NAMES=CS0&CS1 DRVR_CS_RANGES=1:2&2:4 DRVR_CS_REGS=8&0 "
              "DRVR_CS_BUSMODES=MUX "
              "NVDS=1  CODE=0:FFFF DATA=0:FF");
    EXPECT_TRUE(target.lines().empty());
}

TEST(DriverInitArguments, NoChipSelectsGiveNoChipSelectPart) {
    FakeTarget target;
    target.root.add("cpu", "x8");
    target.root.child("TargetInterface").add("drvComArg", "ice").add("ice", "box1");
    target.root.child("ExternalMemoryIO");
    // Because drvComArg names ice, its value goes in as ICE=BOX1. An ExternalMemoryIO with no
    // children adds no DRVR_CS items.
    EXPECT_EQ(argumentsOf(target), "CPU=X8 ICE=BOX1 ");
}

TEST(DriverInitArguments, MissingArgumentListIsReportedAndPassesNoInterfaceKey) {
    FakeTarget target;
    target.root.add("cpu", "x8");
    target.root.child("TargetInterface").add("ice", "box1");
    // Without drvComArg only CPU appears, and exactly one line, matched word for word, reports the
    // missing list.
    EXPECT_EQ(argumentsOf(target), "CPU=X8 ");
    EXPECT_EQ(target.lines(), (std::vector<std::string>{"Failed to read driver arguement list."}));
}

struct UnsafeCase {
    const char* name;
    std::function<void(FakeTarget&)> add;
    std::string expected;
};

void PrintTo(const UnsafeCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsafeSettings : public ::testing::TestWithParam<UnsafeCase> {};

// A setting cannot add or override items of the argument text: such an item is left out
// and the listeners are told.
TEST_P(UnsafeSettings, AreLeftOutAndReported) {
    FakeTarget target;
    target.root.add("cpu", "x8");
    // drvComArg names SerialNumber, so a SerialNumber value set by a case is read as an interface
    // item.
    target.root.child("TargetInterface").add("drvComArg", "SerialNumber");
    GetParam().add(target);
    EXPECT_EQ(argumentsOf(target), GetParam().expected);
    ASSERT_EQ(target.lines().size(), 1u);
    EXPECT_NE(target.lines()[0].find("left out"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeSettings,
    ::testing::Values(
        UnsafeCase{"BlankInValue",
                   [](FakeTarget& t) {
                       // The blank would let this value append a second ICE item of its own.
                       t.root.child("TargetInterface").add("SerialNumber", "1 ICE=EVIL");
                   },
                   "CPU=X8 "},
        UnsafeCase{"EqualsInValue", [](FakeTarget& t) { t.root.add("model", "S=1"); }, "CPU=X8 "},
        UnsafeCase{"EqualsInKey",
                   [](FakeTarget& t) { t.root.child("ControlReg").add("BSC=x", "1"); }, "CPU=X8 "},
        UnsafeCase{"TabInValue", [](FakeTarget& t) { t.root.child("PLL").add("osc", "1\tX"); },
                   "CPU=X8 "},
        UnsafeCase{"SeparatorInChipSelect",
                   [](FakeTarget& t) {
                       // The chip select whose name holds the & separator is dropped. CS1 alone
                       // remains, and since it has no register value, DRVR_CS_REGS is empty.
                       SettingsElement& io = t.root.child("ExternalMemoryIO");
                       io.child("A&B").add("Lower", "1").add("Upper", "2");
                       io.child("CS1").add("Lower", "2").add("Upper", "3").add("BusMode", "m");
                   },
                   "CPU=X8 DRVR_CS_NAMES=CS1 DRVR_CS_RANGES=2:3 DRVR_CS_REGS= "
                   "DRVR_CS_BUSMODES=M "},
        UnsafeCase{"BlankInMemorySpace",
                   [](FakeTarget& t) {
                       t.root.child("Memory").child("Code").add("Lower", "0 X=1").add("Upper", "F");
                   },
                   "CPU=X8 "}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return info.param.name; });

/*
 * Exercises TargetComm against target files written into a temporary installation. It covers typed
 * reads and writes of keys inside optional sections and subsections, walks over keys and
 * subsections, facts derived from settings, byte order, listeners, connection state, reload, name
 * checks and saving. Each TEST_F gets a fresh installation whose targets folder holds the Demo
 * file built from kBody, so edits made by one test never reach another. Most tests construct
 * TargetComm by name, which loads that file, then compare getter results against values traced
 * from kBody.
 */
#include "driverif/TargetComm.h"
#include "tests/driverif/TargetCommTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>

namespace {

using Lines = std::vector<std::string>;

// Body of the Demo target. Top-level keys cover the number-parsing cases below. TargetInterface
// repeats BaudrateOption for list reads. ExternalMemoryIO holds three subsections whose Lower,
// Upper and ControlRegister drive the chip-select tests, and Memory is a section with no content
// for the empty-result cases. Spacing around '=' and before '>' varies, and the loader still
// accepts it.
const char kBody[] = "<cpuFamily>kJ4</cpuFamily>\n"
                     "<cpu>J4M16</cpu>\n"
                     "<Hex>1A</Hex>\n"
                     "<Prefixed> 0x10</Prefixed>\n"
                     "<Minus>-1</Minus>\n"
                     "<AllOnes>ffffffff</AllOnes>\n"
                     "<TooBig>123456789</TooBig>\n"
                     "<Letters>zz</Letters>\n"
                     "<Empty></Empty>\n"
                     "      <Category name =\"TargetInterface\">\n"
                     "   <CommType>simulator</CommType>\n"
                     "   <BaudrateOption>9600</BaudrateOption>\n"
                     "   <BaudrateOption>57600</BaudrateOption>\n"
                     "   <port>1</port>\n"
                     "      </Category >\n"
                     "      <Category name =\"ExternalMemoryIO\">\n"
                     "      <Option name = \"CS0\">\n"
                     "         <Lower>0</Lower>\n"
                     "         <Upper>1</Upper>\n"
                     "         <ControlRegister>8</ControlRegister>\n"
                     "      </Option >\n"
                     "      <Option name = \"CS1\">\n"
                     "         <Lower>1</Lower>\n"
                     "         <Upper>2</Upper>\n"
                     "         <ControlRegister>f7</ControlRegister>\n"
                     "      </Option >\n"
                     "      <Option name = \"CS2\">\n"
                     "         <Lower>ffff</Lower>\n"
                     "         <Upper>10000</Upper>\n"
                     "      </Option >\n"
                     "      </Category >\n"
                     "      <Category name =\"Memory\">\n"
                     "      </Category >\n";

// Adds the Demo target to each fresh installation. The base SetUp must run first because it
// creates the targets folder that writeTarget writes into.
class TargetCommTest : public TargetInstallation {
protected:
    void SetUp() override {
        TargetInstallation::SetUp();
        writeTarget("Demo", targetText("Demo", kBody));
    }
};

// Appends every message to a shared log, prefixed with its tag, so one log shows the order in
// which several listeners were told.
struct Recorder : ITargetCommListener {
    explicit Recorder(std::string tag, std::vector<std::string>* log) : tag(tag), log(log) {}
    void targetCommMessage(const std::string& line) override { log->push_back(tag + line); }
    std::string tag;
    std::vector<std::string>* log;
};

} // namespace

TEST_F(TargetCommTest, NumbersAreHexadecimalWithThirtyTwoBitResults) {
    TargetComm target("Demo");
    ASSERT_TRUE(target.isValid());
    struct Case {
        const char* key;
        unsigned long asUnsigned;
        long asSigned;
    };
    // Expected results per key, traced from kBody. "1A" gives 26 both ways, and " 0x10" tolerates
    // the space and the prefix. "-1" wraps to 0xFFFFFFFF unsigned but stays -1 signed. "ffffffff"
    // is 0xFFFFFFFF unsigned but caps at INT32_MAX signed rather than wrapping to -1. "123456789"
    // has more than eight hex digits and caps at both limits. "zz" has no hex digit yet still
    // succeeds with 0.
    const Case cases[] = {
        {"Hex", 0x1A, 0x1A},
        {"Prefixed", 0x10, 0x10},
        {"Minus", 0xFFFFFFFFul, -1},
        {"AllOnes", 0xFFFFFFFFul, INT32_MAX},
        {"TooBig", 0xFFFFFFFFul, INT32_MAX},
        {"Letters", 0, 0},
    };
    for (const Case& c : cases) {
        // Each output starts at 7, which differs from every expected value, so a read that
        // returned true without writing would be caught.
        unsigned long ul = 7;
        unsigned int ui = 7;
        long l = 7;
        int i = 7;
        EXPECT_TRUE(target.getULong(ul, c.key)) << c.key;
        EXPECT_TRUE(target.getUInt(ui, c.key)) << c.key;
        EXPECT_TRUE(target.getLong(l, c.key)) << c.key;
        EXPECT_TRUE(target.getInt(i, c.key)) << c.key;
        EXPECT_EQ(ul, c.asUnsigned) << c.key;
        EXPECT_EQ(ui, c.asUnsigned) << c.key;
        EXPECT_EQ(l, c.asSigned) << c.key;
        EXPECT_EQ(i, c.asSigned) << c.key;
    }
    // Empty and missing values leave the variable untouched.
    for (const char* key : {"Empty", "Missing"}) {
        unsigned long ul = 7;
        int i = 7;
        std::string s = "kept";
        EXPECT_FALSE(target.getULong(ul, key));
        EXPECT_FALSE(target.getInt(i, key));
        EXPECT_FALSE(target.getString(s, key));
        EXPECT_EQ(ul, 7u);
        EXPECT_EQ(i, 7);
        EXPECT_EQ(s, "kept");
    }
    // Key and section names match regardless of case: kBody spells them port and TargetInterface.
    unsigned int port = 0;
    EXPECT_TRUE(target.getUInt(port, "Port", "targetinterface"));
    EXPECT_EQ(port, 1u);
}

TEST_F(TargetCommTest, ListsKeysAndSubsections) {
    TargetComm target("Demo");
    // The list starts with a stale entry to show that getList replaces the contents rather than
    // appending; both duplicate BaudrateOption values come back in file order.
    Lines list{"stale"};
    EXPECT_TRUE(target.getList(list, "BaudrateOption", "TargetInterface"));
    EXPECT_EQ(list, (Lines{"9600", "57600"}));
    // Without a section only top-level keys are searched, so this fails. Unlike the numeric
    // getters, getList empties its output on failure.
    EXPECT_FALSE(target.getList(list, "BaudrateOption"));
    EXPECT_TRUE(list.empty());

    // getKeyValues clears the map, then fills it with one subsection's keys, which std::map orders
    // by name. Memory has no keys, so that call fails and leaves the map empty.
    std::map<std::string, std::string> values{{"stale", "x"}};
    EXPECT_TRUE(target.getKeyValues(values, "ExternalMemoryIO", "CS1"));
    EXPECT_EQ(values, (std::map<std::string, std::string>{
                          {"ControlRegister", "f7"}, {"Lower", "1"}, {"Upper", "2"}}));
    EXPECT_FALSE(target.getKeyValues(values, "Memory"));
    EXPECT_TRUE(values.empty());

    std::string key;
    Lines keys;
    // firstKey and nextKey walk every key of the section in file order, duplicates included. The
    // position lives inside the TargetComm, so nextKey takes no section. When the walk ends, key
    // is set to the empty string.
    for (bool more = target.firstKey(key, "TargetInterface"); more; more = target.nextKey(key)) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (Lines{"CommType", "BaudrateOption", "BaudrateOption", "port"}));
    EXPECT_EQ(key, "");

    // No message exists until a lookup fails; the failing Memory lookup below is what sets it.
    EXPECT_EQ(target.message(), "");
    // With a section, getSubsectionNames lists its Option names; without one, it lists the
    // top-level Category names. Both come in file order.
    EXPECT_TRUE(target.getSubsectionNames(list, "ExternalMemoryIO"));
    EXPECT_EQ(list, (Lines{"CS0", "CS1", "CS2"}));
    EXPECT_TRUE(target.getSubsectionNames(list));
    EXPECT_EQ(list, (Lines{"TargetInterface", "ExternalMemoryIO", "Memory"}));
    EXPECT_FALSE(target.getSubsectionNames(list, "Memory"));
    EXPECT_EQ(target.message(), "Unable to Find Requested Data");

    // A second TargetComm starts with no message, so the message checked after this walk can only
    // come from nextSubsection running past CS2.
    TargetComm walker("Demo");
    std::string name;
    Lines names;
    for (bool more = walker.firstSubsection(name, "ExternalMemoryIO"); more;
         more = walker.nextSubsection(name, "ExternalMemoryIO")) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (Lines{"CS0", "CS1", "CS2"}));
    EXPECT_EQ(name, "");
    EXPECT_EQ(walker.message(), "Unable to Find Requested Data");
}

// The setters only change keys that already exist, and a failed set leaves isModified false.
// createString always appends, creating the section and subsection as needed, and marks the target
// modified.
TEST_F(TargetCommTest, SetChangesExistingKeysAndCreateAppends) {
    TargetComm target("Demo");
    EXPECT_FALSE(target.isModified());
    EXPECT_FALSE(target.setString("x", "NewKey", "TargetInterface"));
    Lines list;
    EXPECT_FALSE(target.getList(list, "NewKey", "TargetInterface"));
    EXPECT_FALSE(target.isModified());

    EXPECT_TRUE(target.createString("first", "NewKey", "TargetInterface"));
    EXPECT_TRUE(target.createString("second", "NewKey", "TargetInterface"));
    std::string value;
    // With duplicate keys, getString returns the first while getList returns all of them.
    EXPECT_TRUE(target.getString(value, "NewKey", "TargetInterface"));
    EXPECT_EQ(value, "first");
    EXPECT_TRUE(target.getList(list, "NewKey", "TargetInterface"));
    EXPECT_EQ(list, (Lines{"first", "second"}));
    EXPECT_TRUE(target.isModified());

    EXPECT_TRUE(target.createString("v", "k", "NewSection", "NewOption"));
    EXPECT_TRUE(target.getString(value, "k", "NewSection", "NewOption"));
    EXPECT_EQ(value, "v");

    // Each setter overwrites the existing port key. Numbers are stored as lowercase hex without a
    // prefix, and negatives as 32-bit two's complement (-1 becomes ffffffff, -2 fffffffe).
    // setString trims surrounding spaces.
    const struct {
        std::function<bool()> set;
        const char* stored;
    } cases[] = {
        {[&] { return target.setInt(255, "port", "TargetInterface"); }, "ff"},
        {[&] { return target.setInt(-1, "port", "TargetInterface"); }, "ffffffff"},
        {[&] { return target.setLong(-2, "port", "TargetInterface"); }, "fffffffe"},
        {[&] { return target.setULong(0xABCDEFul, "port", "TargetInterface"); }, "abcdef"},
        {[&] { return target.setString(" 19200 ", "port", "TargetInterface"); }, "19200"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.set());
        EXPECT_TRUE(target.getString(value, "port", "TargetInterface"));
        EXPECT_EQ(value, c.stored);
    }
    // Setting in a section that does not exist fails rather than creating it.
    EXPECT_FALSE(target.setInt(1, "port", "Nowhere"));
}

// A missing file gives an invalid, empty target, and creating TargetName makes it valid. save then
// writes exactly the layout targetText builds, so a later load by the same name succeeds.
TEST_F(TargetCommTest, FreshTargetBecomesValidWhenSettingsAreCreated) {
    TargetComm target("Fresh");
    EXPECT_FALSE(target.isValid());
    std::string value;
    EXPECT_FALSE(target.getString(value, "TargetName"));
    EXPECT_TRUE(target.createString("Fresh", "TargetName"));
    EXPECT_TRUE(target.isValid());
    ASSERT_TRUE(target.save());
    EXPECT_FALSE(target.isModified());
    EXPECT_EQ(readFile(targetPath("Fresh")), targetText("Fresh"));
    EXPECT_TRUE(TargetComm("Fresh").isValid());
}

TEST_F(TargetCommTest, TargetFacts) {
    TargetComm target("Demo");
    // Without an AddressSize key the result falls back to 0xFFFF. The created value "10" is read
    // as hex, giving 0x10.
    EXPECT_EQ(target.getAddressSize(), 0xFFFFu);
    EXPECT_TRUE(target.createString("10", "AddressSize"));
    EXPECT_EQ(target.getAddressSize(), 0x10u);

    // isSimulator follows the current CommType, so the set below changes the answer at once.
    EXPECT_TRUE(target.isSimulator());
    EXPECT_TRUE(target.setString("USB", "CommType", "TargetInterface"));
    EXPECT_FALSE(target.isSimulator());

    // CS0, with ControlRegister 8, counts as enabled, while CS1, with f7, does not. CS2 has no
    // register and CS9 has no subsection, and both count as disabled.
    EXPECT_TRUE(target.isChipSelectEnabled("CS0"));
    EXPECT_FALSE(target.isChipSelectEnabled("CS1"));
    EXPECT_FALSE(target.isChipSelectEnabled("CS2"));
    EXPECT_FALSE(target.isChipSelectEnabled("CS9"));

    // Lower and Upper count 64 KiB blocks, with Upper exclusive. 0x1FFFF is block 1, inside CS1's
    // [1, 2), while 0x20000 is block 2, matches nothing and gives an empty name. CS2's ffff to
    // 10000 covers the top block up to 0xFFFFFFFF. CS1 is returned although it is disabled, so
    // enablement plays no part here.
    const std::pair<unsigned long, const char*> addresses[] = {
        {0x0, "CS0"},  {0xFFFF, "CS0"},       {0x10000, "CS1"},      {0x1FFFF, "CS1"},
        {0x20000, ""}, {0xFFFF0000ul, "CS2"}, {0xFFFFFFFFul, "CS2"},
    };
    for (const auto& [address, chipSelect] : addresses) {
        EXPECT_EQ(target.chipSelectForAddress(address), chipSelect) << std::hex << address;
    }
    // A target whose file does not exist has no chip selects, so every address maps to the empty
    // name.
    TargetComm none("Missing");
    EXPECT_EQ(none.chipSelectForAddress(0), "");
}

TEST_F(TargetCommTest, ByteOrderFollowsEndian) {
    const std::uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    // The file is rewritten and reloaded each round. Empty and "little" mean little-endian, and
    // "big" in either case means big-endian. The three conversions order bytes by that setting:
    // 0x11223344 becomes 11 22 33 44 for big and 44 33 22 11 for little.
    for (const char* endian : {"", "little", "BIG", "big"}) {
        writeTarget("E", targetText("E", std::string("<ENDIAN>") + endian + "</ENDIAN>\n"));
        TargetComm target("E");
        const bool big = std::string(endian) == "BIG" || std::string(endian) == "big";
        EXPECT_EQ(target.isBigEndian(), big) << endian;
        EXPECT_EQ(target.fromTargetLong(bytes), big ? 0x11223344u : 0x44332211u) << endian;
        std::uint8_t out[4] = {};
        target.toTargetLong(0x11223344u, out);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4),
                  big ? std::vector<std::uint8_t>({0x11, 0x22, 0x33, 0x44})
                      : std::vector<std::uint8_t>({0x44, 0x33, 0x22, 0x11}))
            << endian;
        std::uint8_t shortOut[2] = {};
        target.toTargetShort(0xA1B2, shortOut);
        EXPECT_EQ(shortOut[0], big ? 0xA1 : 0xB2) << endian;
        EXPECT_EQ(shortOut[1], big ? 0xB2 : 0xA1) << endian;
    }
    // The last round left "big" in E's file. The key is written here as Endian rather than ENDIAN,
    // and the value in capitals, so both the name and the value match without regard to case.
    // isBigEndian follows the change immediately.
    TargetComm target("E");
    ASSERT_TRUE(target.isBigEndian());
    EXPECT_TRUE(target.setString("LITTLE", "Endian"));
    EXPECT_FALSE(target.isBigEndian());
}

TEST_F(TargetCommTest, ListenersInOrderWithoutDuplicates) {
    TargetComm target("Demo");
    std::vector<std::string> log;
    Recorder a("a:", &log);
    Recorder b("b:", &log);
    // A null listener is refused. Adding a listener a second time returns true but adds no second
    // entry, so a is told once per message. Removing null is ignored.
    EXPECT_FALSE(target.addListener(nullptr));
    EXPECT_TRUE(target.addListener(&a));
    EXPECT_TRUE(target.addListener(&b));
    EXPECT_TRUE(target.addListener(&a));
    target.notifyListeners("one");
    target.removeListener(&a);
    target.removeListener(nullptr);
    target.notifyListeners("two");
    EXPECT_EQ(log, (Lines{"a:one", "b:one", "b:two"}));

    // A listener that removes the next one while it is being told.
    struct Remover : ITargetCommListener {
        TargetComm* target;
        ITargetCommListener* other;
        void targetCommMessage(const std::string&) override { target->removeListener(other); }
    } remover;
    remover.target = &target;
    remover.other = &b;
    // The order becomes remover, then b, so remover takes b out in the middle of notification. The
    // expected empty log shows that b is then not told.
    target.removeListener(&b);
    target.addListener(&remover);
    target.addListener(&b);
    log.clear();
    target.notifyListeners("three");
    EXPECT_TRUE(log.empty());
}

TEST_F(TargetCommTest, ConnectionStateStartsDisconnected) {
    TargetComm target("Demo");
    EXPECT_EQ(target.connectionState(), TargetComm::Disconnected);
    target.setConnectionState(TargetComm::Running);
    // The test requires Running to have the value 4.
    EXPECT_EQ(target.connectionState(), 4);
}

TEST_F(TargetCommTest, ReloadDropsUnsavedSettings) {
    TargetComm target("Demo");
    EXPECT_TRUE(target.setString("USB", "CommType", "TargetInterface"));
    // reload rereads the file, dropping the unsaved CommType change and the modified flag.
    target.reload();
    std::string value;
    EXPECT_TRUE(target.getString(value, "CommType", "TargetInterface"));
    EXPECT_EQ(value, "simulator");
    EXPECT_FALSE(target.isModified());
}

TEST_F(TargetCommTest, NamesThatLeaveTheTargetsFolderAreRefused) {
    // A file that "../Outside" would reach from the targets folder.
    writeFile(m_root / "Outside.xml", targetText("Outside"));
    // isValidName and filePath agree case by case: filePath is empty exactly for rejected names.
    // Rejected are empty or whitespace-only names, any "..", even inside a name, either slash,
    // absolute paths and an embedded NUL. A single dot and inner spaces are allowed.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"Demo", true},
        {"J4M16 USB", true},
        {"a.b", true},
        {"", false},
        {" ", false},
        {"\t \t", false},
        {"../Outside", false},
        {"..", false},
        {"a..b", false},
        {"a/b", false},
        {"a\\b", false},
        {"/tmp/x", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TargetComm::isValidName(c.name), c.valid) << c.name;
        EXPECT_EQ(TargetComm::filePath(c.name).empty(), !c.valid) << c.name;
        // A rejected name gives an invalid target and saveAs refuses it, so Outside.xml beside the
        // targets folder is neither loaded nor overwritten.
        if (!c.valid) {
            TargetComm target(c.name);
            EXPECT_FALSE(target.isValid()) << c.name;
            TargetComm demo("Demo");
            EXPECT_FALSE(demo.saveAs(c.name)) << c.name;
        }
    }
    EXPECT_EQ(TargetComm::filePath("Demo"), targetPath("Demo").string());
    // A TargetName that would leave the folder is not saved under.
    writeTarget("Sneaky", targetText("../Sneaky"));
    // save writes under the TargetName inside the file, not under the name used to open it. A
    // TargetName of ../Sneaky is therefore refused, and nothing appears in the root.
    TargetComm sneaky("Sneaky");
    ASSERT_TRUE(sneaky.isValid());
    EXPECT_FALSE(sneaky.save());
    EXPECT_FALSE(std::filesystem::exists(m_root / "Sneaky.xml"));
}

TEST_F(TargetCommTest, SaveWritesTheTargetFileUnderItsTargetName) {
    TargetComm target("Demo");
    const std::string original = readFile(targetPath("Demo"));
    // Saving an unchanged target reproduces the file byte for byte.
    ASSERT_TRUE(target.save());
    EXPECT_EQ(readFile(targetPath("Demo")), original);

    // After TargetName changes, save writes Copy.xml and leaves Demo.xml as it was.
    EXPECT_TRUE(target.setString("Copy", "TargetName"));
    ASSERT_TRUE(target.save());
    EXPECT_TRUE(TargetComm("Copy").isValid());
    EXPECT_EQ(readFile(targetPath("Demo")), original);

    // A file without TargetName loads, but there is no name to save under, so save fails.
    writeTarget("Nameless", "<TargetFile>\n<cpu>J4M16</cpu>\n</TargetFile>");
    TargetComm nameless("Nameless");
    EXPECT_FALSE(nameless.save());
}

TEST_F(TargetCommTest, SaveAsCreatesAMissingTargetsFolder) {
    TargetComm target("Demo");
    // With the targets folder deleted, saveAs must create it again before writing.
    std::filesystem::remove_all(targetsDir());
    ASSERT_TRUE(target.saveAs("Again"));
    EXPECT_TRUE(std::filesystem::is_regular_file(targetPath("Again")));
}

// A failed save returns false, keeps isModified true so the edits remain unsaved, and leaves
// whatever occupies the destination unchanged.
TEST_F(TargetCommTest, FailedSaveKeepsTheOldFileAndReportsFailure) {
    {
        // The target's path is taken by a folder.
        TargetComm target("Demo");
        target.setString("changed", "cpu");
        std::filesystem::create_directory(targetPath("Blocked"));
        EXPECT_FALSE(target.saveAs("Blocked"));
        EXPECT_TRUE(target.isModified());
        EXPECT_TRUE(std::filesystem::is_directory(targetPath("Blocked")));
    }
    {
        // A file stands where the targets folder should be.
        const std::string original = readFile(targetPath("Demo"));
        TargetComm target("Demo");
        target.setString("changed", "cpu");
        std::filesystem::rename(targetsDir(), m_root / "moved");
        // With a plain file where the folder was, the folder cannot be created and nothing can be
        // written.
        writeFile(targetsDir(), "not a folder");
        EXPECT_FALSE(target.save());
        EXPECT_TRUE(target.isModified());
        EXPECT_EQ(readFile(targetsDir()), "not a folder");
        EXPECT_EQ(readFile(m_root / "moved" / "Demo.xml"), original);
    }
}

TEST(TargetCommAssertion, ReportsThePlaceAndEndsTheProgram) {
    // assertionFailed must print the file and line and exit with code 255 in the death-test child.
    // stdin is pointed at /dev/null first, so any read from it meets end of file at once.
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            assertionFailed("DriverHsm.cpp", 42);
        },
        ::testing::ExitedWithCode(255), "Assertion failed in DriverHsm.cpp, line 42");
}

/*
 * Checks how OptionSet builds a Configuration's tools and options from a stack of INI sources.
 * Sources are added with addSource, then read by load or applyTo. needsLoad stays true until a
 * load succeeds. fillTool fills one Tool from one section. The static helpers
 * parseOptionDefinition and replaceListItem are tested directly. The last test loads the
 * installation's own files, found through VEXA_SOURCE_DIR.
 */
#include "project/model/OptionSet.h"
#include "project/model/Configuration.h"
#include "tests/project/model/ProjectTestSupport.h"

#include "core/shared/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

using projecttest::TempFolder;
using projecttest::writeFile;

namespace {

// Collects the tool names in the order getNames reports them.
std::vector<std::string> toolNames(const Configuration& configuration) {
    std::vector<std::string> names;
    configuration.getToolList()->getNames(names);
    return names;
}

// Each test gets a fresh temp folder holding base.ini and layer.ini, removed when the fixture is
// destroyed.
class OptionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // base.ini holds fields padded with spaces, a repeated usecrun key, a two-field "short"
        // line, an empty label for "level", and a lowercase [linker] section that repeats Linker.
        writeFile(m_dir.file("base.ini"), "[Linker]\n"
                                          "of = StrOption ,  Output file ,  RELINK , ./app\n"
                                          "usecrun=BoolOption,Use runtime,RELINK,false\n"
                                          "usecrun=BoolOption,Duplicate,RECC,true\n"
                                          "short=X,Y\n"
                                          "[Compiler]\n"
                                          "size=IntOption,Size,RECC\n"
                                          "level=IntOption,,RECC,5\n"
                                          "[linker]\n"
                                          "ignored=StrOption,x,RECC,1\n");
        // layer.ini redefines Compiler's "size" and adds an option and a section that base.ini
        // does not have.
        writeFile(m_dir.file("layer.ini"), "[Compiler]\n"
                                           "size=BoolOption, Size,  REBUILDALL, yes\n"
                                           "extra=StrOption,x,RECC,1\n"
                                           "[Librarian]\n"
                                           "outfile=StrOption,x,RELINK,a.lib\n");
    }

    TempFolder m_dir;
};

} // namespace

TEST_F(OptionFiles, FirstSourceDecidesToolsAndOptionsLaterOnesRedefine) {
    OptionSet set;
    set.addSource(m_dir.file("base.ini"));
    set.addSource(m_dir.file("layer.ini"));
    // Nothing has been read yet, so a load is still pending.
    EXPECT_TRUE(set.needsLoad());
    Configuration configuration("Debug");
    EXPECT_TRUE(set.applyTo(configuration));
    // applyTo loaded the sources itself, so needsLoad turns false.
    EXPECT_FALSE(set.needsLoad());
    // The INI sections compare ignoring case, so "linker" is the first "Linker".
    EXPECT_EQ(toolNames(configuration), (std::vector<std::string>{"Compiler", "Linker"}));

    const Option* of = configuration.findOption("Linker", "of");
    ASSERT_NE(of, nullptr);
    EXPECT_EQ(of->getValue(), "./app");
    // The INI action RELINK maps to ChangeBuild.
    EXPECT_EQ(of->getChangeAction(), ChangeBuild);
    const Option* usecrun = configuration.findOption("Linker", "usecrun");
    ASSERT_NE(usecrun, nullptr);
    EXPECT_EQ(usecrun->getType(), OptionBoolean);
    // The first usecrun line wins, and its value "false" on a boolean is held as the empty string.
    EXPECT_EQ(usecrun->getValue(), "");
    EXPECT_EQ(usecrun->getChangeAction(), ChangeBuild);
    // "short" has only two fields, so no option is made for it.
    EXPECT_EQ(configuration.findOption("Linker", "short"), nullptr);
    EXPECT_EQ(configuration.findOption("Linker", ""), nullptr);

    const Option* size = configuration.findOption("Compiler", "size");
    ASSERT_NE(size, nullptr);
    // The later source replaced the type, the action (REBUILDALL gives ChangeRebuild) and the
    // value of "size".
    EXPECT_EQ(size->getType(), OptionBoolean);
    EXPECT_EQ(size->getChangeAction(), ChangeRebuild);
    EXPECT_EQ(size->getValue(), "yes");
    const Option* level = configuration.findOption("Compiler", "level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getChangeAction(), ChangeNone); // the empty label is no field
    EXPECT_EQ(level->getValue(), "");
    // layer.ini cannot add options: "extra" exists only there.
    EXPECT_EQ(configuration.findOption("Compiler", "extra"), nullptr);
}

TEST_F(OptionFiles, MissingFilesAndSectionsGiveFalse) {
    OptionSet set;
    set.addSource(m_dir.file("base.ini"));
    set.addSource(m_dir.file("missing.ini"));
    // One missing source makes load fail, and needsLoad then stays true.
    EXPECT_FALSE(set.load());
    EXPECT_TRUE(set.needsLoad());
    Tool tool("Nowhere");
    tool.getOptionList()->add(Option("stale", 0, 0));
    // With no matching section, fillTool still clears the tool's old options before it returns
    // false.
    EXPECT_FALSE(set.fillTool(tool, ""));
    EXPECT_EQ(tool.getOptionList()->size(), 0u);
    Tool linker("LINKER");
    EXPECT_FALSE(set.fillTool(linker, "")); // section names compare byte for byte
    // The second argument names the section to use in place of the tool's own name. base.ini's
    // sections are still readable after the failed load, and they give "of" and "usecrun".
    EXPECT_TRUE(set.fillTool(linker, "Linker"));
    EXPECT_EQ(linker.getOptionList()->size(), 2u);

    OptionSet empty;
    Configuration configuration;
    configuration.getToolList()->add(Tool("Old"));
    // A set with no sources applies successfully and replaces the tool list with an empty one.
    EXPECT_TRUE(empty.applyTo(configuration));
    EXPECT_EQ(configuration.getToolList()->size(), 0u);
}

TEST(OptionSet, ParsesDefinitionsAndEditsCommaLists) {
    Option option("keep", OptionInteger, ChangeCompile);
    // Too few fields make the parse fail and leave the option untouched, so its name stays "keep".
    EXPECT_FALSE(OptionSet::parseOptionDefinition(option, "x", "X,Y"));
    EXPECT_EQ(option.getName(), "keep");
    ASSERT_TRUE(OptionSet::parseOptionDefinition(option, "erase",
                                                 "BoolOption,Erase before burn,RELINK,false"));
    EXPECT_EQ(option.getType(), OptionBoolean);
    EXPECT_EQ(option.getValue(), "");
    EXPECT_EQ(option.getChangeAction(), ChangeBuild);

    struct Case {
        const char* list;
        const char* oldItem;
        const char* newItem;
        const char* result;
    };
    // Items match ignoring case. A new item is stored upper-cased, and an item not found is
    // appended. An empty new item deletes the match, and empty entries are dropped. For example,
    // "_A,_B" with "_b" replaced by "_c" gives "_A,_C".
    const Case cases[] = {
        {"_A,_B", "_c", "_c", "_A,_B,_C"},
        {"_A,_B", "_b", "_c", "_A,_C"},
        {"_A,_B", "_b", "", "_A"},
        {"", "_C", "_C", "_C"},
        {"_x,,_cpu1", "_CPU1", "_CPU1", "_x,_CPU1"},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        OptionSet::replaceListItem(list, c.oldItem, c.newItem);
        EXPECT_EQ(list, c.result) << c.list << " " << c.oldItem << " " << c.newItem;
    }
}

// The installation's own files: every configuration gets the flash programmer's options.
TEST(OptionSet, InstallationFilesLoad) {
    // The installation's config folder is built from the environment variable, and the file names
    // below are joined to it.
    const std::string config = std::string(std::getenv("VEXA_SOURCE_DIR")) + "/install/config/";
    const IniFile configs(config + "configs.ini");
    std::string defaults;
    ASSERT_TRUE(configs.getString("Default Options List", "file", "", defaults));
    std::vector<std::string> names;
    // The test expects exactly two configurations to be listed.
    ASSERT_EQ(configs.getKeyNames("Configurations", names), 2);

    for (const std::string& name : names) {
        std::string files;
        configs.getString("Configurations", name, "", files);
        OptionSet set;
        // Sources layer in this order: the default list, the configuration's own file, then the
        // flash programmer's file.
        set.addSource(config + defaults);
        set.addSource(config + files);
        set.addSource(config + "J4M64.options");
        ASSERT_TRUE(set.load()) << name;
        Configuration configuration(name);
        ASSERT_TRUE(set.applyTo(configuration));
        for (const char* option : {"erasebeforeburn", "eraseinfopage", "offset", "snenable",
                                   "snformat", "usenvds", "sn", "snsize", "snstep", "snstepformat",
                                   "snaddress", "snbigendian", "singleval", "singlevalformat"}) {
            EXPECT_TRUE(configuration.hasOption("FlashProgrammer", option)) << option;
        }
        int number = 0;
        configuration.getOptionInt("FlashProgrammer", "snsize", number);
        EXPECT_EQ(number, 1);
        long address = 0;
        configuration.getOptionLong("FlashProgrammer", "snaddress", address);
        EXPECT_EQ(address, 65008);
        std::string single;
        configuration.getOptionValue("FlashProgrammer", "singleval", single);
        EXPECT_EQ(single, "ff");
        // The configuration's own file layers over the defaults.
        configuration.getOptionInt("Compiler", "optimize", number);
        // Only Release sets optimize to 2. The other configuration expects 0.
        EXPECT_EQ(number, name == "Release" ? 2 : 0) << name;
        for (const char* key : {"ROM", "RDATA", "EDATA", "IODATA", "NVDS"}) {
            EXPECT_TRUE(configuration.hasOption("Linker", key)) << key;
        }
    }
}

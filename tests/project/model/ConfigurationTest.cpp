/*
 * Tests Configuration, which holds a ToolList of Tools, each with an OptionList. Options are
 * looked up by tool and option name ignoring case, and name lists refuse duplicates ignoring case.
 * It also covers deep copies and self-assignment, copying single options between configurations,
 * and the written document layout that must read back to equal objects.
 */
#include "project/model/Configuration.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Debug with a Linker tool (usecrun boolean, of string) and a FlashProgrammer tool (snsize
// integer).
Configuration makeConfiguration() {
    Configuration configuration("Debug");
    Tool linker("Linker");
    linker.getOptionList()->add(Option("usecrun", OptionBoolean, ChangeBuild));
    linker.getOptionList()->add(Option("of", OptionString, ChangeBuild));
    Tool flash("FlashProgrammer");
    flash.getOptionList()->add(Option("snsize", OptionInteger, ChangeNone));
    configuration.getToolList()->add(linker);
    configuration.getToolList()->add(flash);
    return configuration;
}

} // namespace

TEST(Configuration, OptionsAreFoundIgnoringCaseAndMissingOnesChangeNothing) {
    Configuration configuration = makeConfiguration();
    EXPECT_TRUE(configuration.setOptionBool("LINKER", "UseCRun", false));
    std::string text;
    EXPECT_TRUE(configuration.getOptionValue("linker", "usecrun", text));
    EXPECT_EQ(text, "false");
    // setOptionBool on an integer option stores "1", while on the boolean option it stored
    // "false".
    EXPECT_TRUE(configuration.setOptionBool("FlashProgrammer", "snsize", true));
    configuration.getOptionValue("FlashProgrammer", "snsize", text);
    EXPECT_EQ(text, "1");

    EXPECT_FALSE(configuration.setOptionValue("Compiler", "revaa", "x"));
    EXPECT_FALSE(configuration.setOptionInt("Linker", "revaa", 1));
    text = "stale";
    // A failed lookup still resets its output: text becomes "" and number becomes 0.
    EXPECT_FALSE(configuration.getOptionValue("Linker", "revaa", text));
    EXPECT_EQ(text, "");
    int number = 5;
    EXPECT_FALSE(configuration.getOptionInt("Linker", "revaa", number));
    EXPECT_EQ(number, 0);
}

TEST(Configuration, ListsRefuseDuplicateNamesIgnoringCase) {
    ConfigurationList list;
    EXPECT_TRUE(list.add(Configuration("Debug")));
    EXPECT_FALSE(list.add(Configuration("debug")));
    EXPECT_TRUE(list.add(Configuration("Release")));
    list.remove("DEBUG");
    std::vector<std::string> names;
    list.getNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Release"});

    ToolList tools;
    EXPECT_TRUE(tools.add(Tool("Linker")));
    EXPECT_FALSE(tools.addTool(Tool("LINKER")));
    // When a document lists the same tool twice in different case, reading keeps only one.
    ASSERT_TRUE(tools.read("<tools>\n<tool name=\"Linker\">\n</tool>\n<tool name=\"linker\">\n"
                           "</tool>\n</tools>\n",
                           ""));
    EXPECT_EQ(tools.size(), 1u);
}

TEST(Configuration, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    Configuration source = makeConfiguration();
    // The copy owns its own tools, so changing it leaves source's "of" empty.
    Configuration copy(source);
    copy.setOptionValue("Linker", "of", "changed");
    std::string text;
    source.getOptionValue("Linker", "of", text);
    EXPECT_EQ(text, "");

    Configuration& same = source;
    // Self-assignment, both whole and of a single tool or list, must not drop the contents.
    source = same;
    ASSERT_NE(source.getToolList(), nullptr);
    EXPECT_EQ(source.getToolList()->size(), 2u);

    Tool& tool = *source.getToolList()->find("Linker");
    Tool& sameTool = tool;
    tool = sameTool;
    EXPECT_EQ(tool.getOptionList()->size(), 2u);
    source.getToolList()->assign(*source.getToolList());
    EXPECT_EQ(source.getToolList()->size(), 2u);

    Configuration target("Other");
    // Assignment copies the name too, and target gets a separate tool list.
    target = source;
    EXPECT_EQ(target.getName(), "Debug");
    EXPECT_NE(target.getToolList(), source.getToolList());
}

TEST(Configuration, CopyOptionsTakesWholeOptionsAndSkipsMissingTools) {
    Configuration source = makeConfiguration();
    source.setOptionValue("Linker", "of", "./app");
    Configuration target("Release");
    Tool linker("Linker");
    target.getToolList()->add(linker);
    // The whole Option is copied, change action included, into a tool that lacked it. The Compiler
    // pair has no source tool and is skipped without failing the call.
    EXPECT_TRUE(target.copyOptions(&source, {{"Linker", "of"}, {"Compiler", "define"}}));
    const Option* copied = target.findOption("linker", "OF");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getValue(), "./app");
    EXPECT_EQ(copied->getChangeAction(), ChangeBuild);
    EXPECT_FALSE(target.copyOptions(nullptr, {}));
}

TEST(Configuration, ElementsRoundTripWithAwkwardValues) {
    ConfigurationList list;
    Configuration configuration = makeConfiguration();
    // An empty integer is written as "0"; a value keeps the comparison exact.
    configuration.setOptionInt("FlashProgrammer", "snsize", 4);
    int i = 0;
    for (const char* awkward : projecttest::kAwkwardValues) {
        // The index suffix keeps tool names distinct, since the list refuses names that differ
        // only in case.
        Tool tool(std::string(awkward) + std::to_string(i++));
        Option option(awkward, OptionString, ChangeCompile);
        option.setValue(awkward);
        tool.getOptionList()->add(option);
        configuration.getToolList()->add(tool);
    }
    list.add(configuration);
    list.add(Configuration("Release /configuration/ <x>"));

    // Writing, reading and writing again must give identical text, including for names with "/",
    // "<" and ">".
    std::string first;
    ASSERT_TRUE(list.write(first));
    ConfigurationList back;
    ASSERT_TRUE(back.read(first, "modified")) << first;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(1)->getName(), "Release /configuration/ <x>");
    const ToolList& tools = *back.at(0)->getToolList();
    ASSERT_EQ(tools.size(), configuration.getToolList()->size());
    for (std::size_t t = 0; t < tools.size(); ++t) {
        EXPECT_TRUE(*tools.at(t) == *configuration.getToolList()->at(t)) << t;
    }
    std::string second;
    back.write(second);
    EXPECT_EQ(second, first);
}

TEST(Configuration, WritesTheDocumentLayout) {
    Configuration configuration("Debug");
    Tool tool("Linker");
    Option option("of", OptionString, ChangeBuild);
    option.setValue("./app");
    tool.getOptionList()->add(option);
    configuration.getToolList()->add(tool);
    std::string out;
    ASSERT_TRUE(configuration.write(out));
    // The configuration element has a space before ">"; the tool element does not.
    EXPECT_EQ(out, "<configuration name=\"Debug\" >\n"
                   "<tools>\n"
                   "<tool name=\"Linker\">\n"
                   "<options>\n"
                   "<option name=\"of\" type=\"string\" change-action=\"build\">./app</option>\n"
                   "</options>\n"
                   "</tool>\n"
                   "</tools>\n"
                   "</configuration>\n");
}

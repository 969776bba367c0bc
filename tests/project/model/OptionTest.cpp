/*
 * Tests Option's conversions between its boolean, integer and string types. It also tests the
 * single-line element that Option writes and reads, and OptionList's editing, reading, comparison
 * and copying. The conversion suite is table driven. Each row gives a type, a setter applied
 * through a lambda, and the expected results of getValue, getValueText, getInt, getLong and
 * getBool.
 */
#include "project/model/Option.h"
#include "tests/project/model/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// held is what getValue returns, and text is what getValueText returns, which may differ from the
// held string.
struct Conversion {
    const char* what;
    int32_t type;
    std::function<void(Option&)> set;
    const char* held;
    const char* text;
    int asInt;
    long asLong;
    bool asBool;
};

// Lets gtest name a failing parameter row by its description and type name instead of by raw
// bytes.
void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.what << " (" << optionTypeName(c.type) << ")";
}

class OptionConversion : public ::testing::TestWithParam<Conversion> {};

// These build the setter for a row. value captures the pointer, so it is given only string
// literals.
auto value(const char* text) {
    return [text](Option& o) { o.setValue(text); };
}
auto integer(int n) {
    return [n](Option& o) { o.setInt(n); };
}
auto flag(bool b) {
    return [b](Option& o) { o.setBool(b); };
}

} // namespace

// Builds a fresh option of the row's type, applies the row's setter, then compares every getter.
TEST_P(OptionConversion, SetterAndGettersAgree) {
    const Conversion& c = GetParam();
    Option option("opt", c.type, ChangeNone);
    c.set(option);
    EXPECT_EQ(option.getValue(), c.held);
    EXPECT_EQ(option.getValueText(), c.text);
    EXPECT_EQ(option.getInt(), c.asInt);
    EXPECT_EQ(option.getLong(), c.asLong);
    EXPECT_EQ(option.getBool(), c.asBool);
}

// For booleans, "FALSE", "0", 0 and false are all held as "", shown as "false". Any nonzero int is
// held as "true", and other text is kept as it is. For integers, the text is kept, and getInt
// reads the leading digits ("12abc" gives 12), which clamp at 2147483647. Any non-empty text other
// than "0" is true. For strings, " 42x" reads as 42, and "0" still counts as true. setBool(true)
// stores "true", whose number is 0.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, OptionConversion,
    ::testing::Values(
        // boolean
        Conversion{"text FALSE", OptionBoolean, value("FALSE"), "", "false", 0, 0, false},
        Conversion{"text 0", OptionBoolean, value("0"), "", "false", 0, 0, false},
        Conversion{"text yes", OptionBoolean, value("yes"), "yes", "yes", 1, 1, true},
        Conversion{"int 7", OptionBoolean, integer(7), "true", "true", 1, 1, true},
        Conversion{"int 0", OptionBoolean, integer(0), "", "false", 0, 0, false},
        Conversion{"bool true", OptionBoolean, flag(true), "true", "true", 1, 1, true},
        Conversion{"bool false", OptionBoolean, flag(false), "", "false", 0, 0, false},
        // integer
        Conversion{"text 12abc", OptionInteger, value("12abc"), "12abc", "12abc", 12, 12, true},
        Conversion{"text abc", OptionInteger, value("abc"), "abc", "abc", 0, 0, true},
        Conversion{"text   ", OptionInteger, value("   "), "   ", "   ", 0, 0, true},
        Conversion{"text 0", OptionInteger, value("0"), "0", "0", 0, 0, false},
        Conversion{"text huge", OptionInteger, value("99999999999"), "99999999999", "99999999999",
                   2147483647, 2147483647, true},
        Conversion{"empty", OptionInteger, value(""), "", "", 0, 0, false},
        Conversion{"int -5", OptionInteger, integer(-5), "-5", "-5", -5, -5, true},
        Conversion{"bool true", OptionInteger, flag(true), "1", "1", 1, 1, true},
        Conversion{"bool false", OptionInteger, flag(false), "0", "0", 0, 0, false},
        // string
        Conversion{"text 0", OptionString, value("0"), "0", "0", 0, 0, true},
        Conversion{"text  42x", OptionString, value(" 42x"), " 42x", " 42x", 42, 42, true},
        Conversion{"text abc", OptionString, value("abc"), "abc", "abc", 0, 0, true},
        Conversion{"int 3", OptionString, integer(3), "3", "3", 3, 3, true},
        Conversion{"bool true", OptionString, flag(true), "true", "true", 0, 0, true},
        Conversion{"bool false", OptionString, flag(false), "", "", 0, 0, false}));

// Action 9 matches no name and is written as "none". A boolean holding "" is written "false", and
// an empty integer is written "0". The space in the path is written unchanged.
TEST(OptionElement, WritesTheDocumentLineExactly) {
    Option flag("erase", OptionBoolean, ChangeBuild);
    Option number("size", OptionInteger, 9);
    Option text("name", OptionString, ChangeRebuild);
    Option path("of", OptionString, ChangeAssemble);
    path.setValue("./out/file 1");
    for (const auto& [option, line] : std::vector<std::pair<Option, const char*>>{
             {flag,
              "<option name=\"erase\" type=\"boolean\" change-action=\"build\">false</option>\n"},
             {number, "<option name=\"size\" type=\"integer\" change-action=\"none\">0</option>\n"},
             {text, "<option name=\"name\" type=\"string\" change-action=\"rebuild\"></option>\n"},
             {path, "<option name=\"of\" type=\"string\" change-action=\"assemble\">./out/file "
                    "1</option>\n"}}) {
        std::string out;
        EXPECT_TRUE(option.write(out));
        EXPECT_EQ(out, line);
    }
}

// Each awkward string is used as an option name and as a value, including as a boolean's value.
// The list must read back equal and write byte for byte the same.
TEST(OptionElement, AwkwardValuesAndNamesRoundTrip) {
    for (const char* awkward : projecttest::kAwkwardValues) {
        OptionList list;
        Option named(awkward, OptionString, ChangeCompile);
        named.setValue(awkward);
        ASSERT_TRUE(list.add(named));
        Option flag("f", OptionBoolean, ChangeNone);
        flag.setValue(awkward);
        ASSERT_TRUE(list.add(flag));
        std::string first;
        ASSERT_TRUE(list.write(first));
        OptionList back;
        ASSERT_TRUE(back.read(first, "ctx")) << first;
        EXPECT_TRUE(back == list) << first;
        std::string second;
        back.write(second);
        EXPECT_EQ(second, first);
    }
}

// On reading, type and action names match ignoring case. An unknown type falls back to string, and
// an unknown action falls back to none ("relink" is not an element action name). Boolean "FALSE"
// becomes "" but "0" stays "0". String text is trimmed at both ends. A missing change-action or a
// capitalised tag name fails.
TEST(OptionElement, ReadsTheValueAndNameTables) {
    struct Case {
        const char* element;
        bool ok;
        int32_t type;
        int32_t action;
        const char* value;
    };
    const Case cases[] = {
        {"<option name=\"a\" type=\"INTEGER\" change-action=\"Rebuild\">5</option>", true,
         OptionInteger, ChangeRebuild, "5"},
        {"<option name=\"a\" type=\"int\" change-action=\"relink\">5</option>", true, OptionString,
         ChangeNone, "5"},
        {"<option name=\"a\" type=\"boolean\" change-action=\"none\">FALSE</option>", true,
         OptionBoolean, ChangeNone, ""},
        {"<option name=\"a\" type=\"boolean\" change-action=\"none\">0</option>", true,
         OptionBoolean, ChangeNone, "0"},
        {"<option name=\"a\" type=\"string\" change-action=\"none\">  x  y  </option>", true,
         OptionString, ChangeNone, "x  y"},
        {"<option name=\"a\" type=\"string\">5</option>", false, 0, 0, ""},
        {"<Option name=\"a\" type=\"string\" change-action=\"none\">5</Option>", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // A default option per case, so no earlier case's state carries over.
        Option option;
        EXPECT_EQ(option.read(c.element, ""), c.ok) << c.element;
        if (c.ok) {
            EXPECT_EQ(option.getType(), c.type) << c.element;
            EXPECT_EQ(option.getChangeAction(), c.action) << c.element;
            EXPECT_EQ(option.getValue(), c.value) << c.element;
        }
    }
}

TEST(OptionList, ReadFailsOnABrokenOptionAndKeepsTheFirstOfEqualNames) {
    OptionList list;
    EXPECT_TRUE(
        list.read("<options>\n"
                  "<option name=\"Define\" type=\"string\" change-action=\"none\">1</option>\n"
                  "<option name=\"define\" type=\"string\" change-action=\"none\">2</option>\n"
                  "</options>\n",
                  ""));
    // Names compare ignoring case, so the second "define" is dropped and the read still succeeds.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0)->getValue(), "1");

    EXPECT_FALSE(list.read("<options>\n"
                           "<option name=\"a\" type=\"string\" change-action=\"none\">1</option>\n"
                           "<option name=\"b\" type=\"string\">2</option>\n"
                           "</options>\n",
                           ""));
    // Reading starts from an empty list. The earlier "Define" is gone, and "a", read before the
    // broken element, is kept.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.read("<options>\n<Option name=\"a\" type=\"string\" "
                           "change-action=\"none\">1</Option>\n</options>\n",
                           ""));
}

TEST(OptionList, EditsByNameIgnoringCaseAndKeepsPositions) {
    OptionList list;
    ASSERT_TRUE(list.add(Option("define", OptionString, ChangeNone)));
    ASSERT_TRUE(list.add(Option("size", OptionInteger, ChangeNone)));
    // add refuses a name that differs only in case.
    EXPECT_FALSE(list.add(Option("Define", OptionString, ChangeNone)));
    // replace finds the name ignoring case, keeps the slot and takes the new option's name and
    // type.
    EXPECT_TRUE(list.replace("DEFINE", Option("Define", OptionBoolean, ChangeBuild)));
    EXPECT_EQ(list.at(0)->getName(), "Define");
    EXPECT_EQ(list.find("SIZE"), list.at(1));

    OptionList other;
    other.add(Option("extra", OptionString, ChangeNone));
    // replaceAll fails and changes nothing when the other list has a name this list lacks. merge
    // adds it instead.
    EXPECT_FALSE(list.replaceAll(other));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.merge(other));
    EXPECT_EQ(list.size(), 3u);

    // Same options in another order are a different list.
    OptionList a;
    OptionList b;
    a.add(Option("x", 0, 0));
    a.add(Option("y", 0, 0));
    b.add(Option("y", 0, 0));
    b.add(Option("x", 0, 0));
    EXPECT_TRUE(a != b);

    // A value moves between types through its text.
    Option source("size", OptionBoolean, ChangeNone);
    // The boolean's text "false" is copied into the integer option, and its type stays integer.
    EXPECT_TRUE(list.setValueFrom("size", source));
    EXPECT_EQ(list.find("size")->getValue(), "false");
    EXPECT_EQ(list.find("size")->getType(), OptionInteger);
}

TEST(OptionList, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    OptionList list;
    Option option("a", OptionString, ChangeNone);
    option.setValue("1");
    list.add(option);
    OptionList copy(list);
    // Changing the copy leaves the original's value at "1", so the options are not shared.
    copy.find("a")->setValue("2");
    EXPECT_EQ(list.find("a")->getValue(), "1");

    OptionList& same = list;
    // Assigning, replacing and merging from the list itself must leave its one option intact.
    list = same;
    list.assign(same);
    EXPECT_TRUE(list.replaceAll(same));
    EXPECT_TRUE(list.merge(same));
    EXPECT_TRUE(list.replace("a", *list.find("a")));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.find("a")->getValue(), "1");
}

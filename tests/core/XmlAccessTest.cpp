/*
 * Exercises the query and edit calls of XmlDocument on one fixed two-level target document,
 * written afresh into a temp folder for each test. The tests pin key and path matching, repeated
 * keys, hex parsing, adding, updating and clearing entries, and creating elements only down to the
 * document depth. They also pin the two cursors that first/next calls share: one for child names
 * per path depth, and one for the entries of a single element. Because one call leaves cursor
 * state that the next call consumes, the order of calls inside each test matters.
 */
#include "tests/core/XmlTestDocument.h"

#include <gtest/gtest.h>

using namespace xmltest;

namespace {

using Lines = std::vector<std::string>;

// The text holds a key with blanks, repeated BaudrateOption entries split by cpu, malformed Hex
// values, two Memory categories and, in the first Memory, an Option with an empty name followed by
// Hidden.
const char kText[] = "<TargetFile>\n"
                     "<TargetName>Demo</TargetName>\n"
                     "<  Spaced Key  >s</  Spaced Key  >\n"
                     "<Empty></Empty>\n"
                     "<BaudrateOption>9600</BaudrateOption>\n"
                     "<cpu>J4M16</cpu>\n"
                     "<BaudrateOption>19200</BaudrateOption>\n"
                     "<BaudrateOption>57600</BaudrateOption>\n"
                     "<Hex>1A</Hex>\n"
                     "<Hex>zz</Hex>\n"
                     "<Hex> 0x10</Hex>\n"
                     "<Hex>100000000</Hex>\n"
                     "<Category name=\"Memory\">\n"
                     "<NVDS>1</NVDS>\n"
                     "<Option name=\"Code\">\n"
                     "<Lower>0</Lower>\n"
                     "</Option>\n"
                     "<Option name=\"\">\n"
                     "</Option>\n"
                     "<Option name=\"Hidden\">\n"
                     "</Option>\n"
                     "</Category>\n"
                     "<Category name=\"Memory\">\n"
                     "<Second>2</Second>\n"
                     "</Category>\n"
                     "<Category name=\"Clock\">\n"
                     "<PhaseLockedLoop>1</PhaseLockedLoop>\n"
                     "</Category>\n"
                     "</TargetFile>";

class XmlAccess : public ::testing::Test {
protected:
    // Using ASSERT in SetUp stops the test before its body if the document fails to load.
    void SetUp() override {
        writeFile(m_dir.file("t.xml"), kText);
        m_doc = std::make_unique<TwoLevelDocument>(m_dir.file("t.xml"));
        ASSERT_TRUE(m_doc->isValid());
    }

    TempFolder m_dir;
    std::unique_ptr<TwoLevelDocument> m_doc;
};

} // namespace

// Keys match once blanks are removed and case is ignored, so "Target Name" finds TargetName. Path
// names are trimmed too, as " Memory " shows, and a missing key or path gives an empty string.
TEST_F(XmlAccess, KeysMatchIgnoringBlanksAndCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TargetName", "Demo"}, {"Target Name", "Demo"}, {"targetname", "Demo"}, {"SpacedKey", "s"},
        {"spaced key", "s"},    {"Empty", ""},           {"Missing", ""},        {"cpu", "J4M16"},
    };
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(std::string(m_doc->getAttribute(key)), value) << key;
    }
    EXPECT_EQ(std::string(m_doc->getAttribute("NVDS", " Memory ")), "1");
    EXPECT_EQ(std::string(m_doc->getAttribute("Lower", "memory", "CODE")), "0");
    EXPECT_EQ(std::string(m_doc->getAttribute("NVDS", "Nowhere")), "");
}

TEST_F(XmlAccess, RepeatedKeysAreListsInOrder) {
    Lines values;
    ASSERT_TRUE(m_doc->getAttributeValues(values, "BaudrateOption"));
    EXPECT_EQ(values, (Lines{"9600", "19200", "57600"}));
    EXPECT_EQ(m_doc->countAttributes("BaudrateOption"), 3);
    EXPECT_EQ(m_doc->countAttributes("BaudrateOption", "Nowhere"), 0);
    // A missing key makes getAttributeValues return false and leaves the vector empty.
    EXPECT_FALSE(m_doc->getAttributeValues(values, "Missing"));
    EXPECT_TRUE(values.empty());

    XmlDocument::HexList hex;
    ASSERT_TRUE(m_doc->getHexValues(hex, "Hex"));
    // The expected values show how the entries parse: "1A" gives 26, "zz" gives 0, " 0x10" gives
    // 16, and the nine-digit "100000000" saturates at 0xFFFFFFFF.
    EXPECT_EQ(hex, (XmlDocument::HexList{26, 0, 16, 0xFFFFFFFFu}));

    // Walking and changing the values of one key with the entry cursor.
    EXPECT_EQ(std::string(m_doc->getAttribute("BaudrateOption")), "9600");
    // getAttribute leaves the entry cursor on 9600, and updateNextAttribute writes the trimmed
    // 38400 over 19200 and moves the cursor there. The next value is therefore 57600, and after
    // that comes "" once the walk has ended.
    EXPECT_TRUE(m_doc->updateNextAttribute(" 38400 "));
    EXPECT_EQ(std::string(m_doc->nextAttributeValue()), "57600");
    EXPECT_EQ(std::string(m_doc->nextAttributeValue()), "");
    EXPECT_EQ(std::string(m_doc->nextAttributeValue()), "");
    // Past the end there is no entry to update, so the call fails.
    EXPECT_FALSE(m_doc->updateNextAttribute("1"));
    m_doc->getAttributeValues(values, "BaudrateOption");
    EXPECT_EQ(values, (Lines{"9600", "38400", "57600"}));
}

TEST_F(XmlAccess, AddUpdateAndClear) {
    EXPECT_FALSE(m_doc->isModified());
    // updateAttribute does not create a missing key and leaves the modified flag unset.
    EXPECT_FALSE(m_doc->updateAttribute("x", "NewKey"));
    EXPECT_EQ(m_doc->countAttributes("NewKey"), 0);
    EXPECT_FALSE(m_doc->isModified());

    // Both the value and the key are trimmed on add.
    EXPECT_TRUE(m_doc->addAttribute(" one ", " NewKey "));
    EXPECT_TRUE(m_doc->addAttribute("two", "NewKey"));
    EXPECT_TRUE(m_doc->isModified());
    EXPECT_EQ(m_doc->countAttributes("NewKey"), 2);
    EXPECT_EQ(std::string(m_doc->getAttribute("NewKey")), "one");
    // Only the first NewKey entry changes.
    EXPECT_TRUE(m_doc->updateAttribute(" three ", "NewKey"));
    Lines values;
    m_doc->getAttributeValues(values, "NewKey");
    EXPECT_EQ(values, (Lines{"three", "two"}));

    // A missing path is created; a path deeper than the document cannot hold entries.
    EXPECT_TRUE(m_doc->addAttribute("v", "k", "NewSection", "NewOption"));
    EXPECT_EQ(std::string(m_doc->getAttribute("k", "NewSection", "NewOption")), "v");
    // The add fails because C would sit below the deepest level, but the A/B elements it passed
    // through stay created.
    EXPECT_FALSE(m_doc->addAttribute("v", "k", "A", "B", "C"));
    EXPECT_NE(m_doc->findElement("A", "B"), nullptr);
    EXPECT_EQ(m_doc->findElement("A", "B", "C"), nullptr);

    // Clock's entries are removed, so listing its first name gives "".
    EXPECT_TRUE(m_doc->clearAttributes("Clock"));
    EXPECT_EQ(std::string(m_doc->firstAttributeName("Clock")), "");
    EXPECT_FALSE(m_doc->clearAttributes("Nowhere"));
}

TEST_F(XmlAccess, CreateElementStopsAtTheDocumentDepth) {
    // An empty path names the root, which exists already, so the call succeeds.
    EXPECT_TRUE(m_doc->createElement());
    // Success is reported even though Three lies past the depth and is not made.
    EXPECT_TRUE(m_doc->createElement("One", "Two", "Three"));
    EXPECT_NE(m_doc->findElement("One"), nullptr);
    EXPECT_NE(m_doc->findElement("One", "Two"), nullptr);
    EXPECT_EQ(m_doc->findElement("One", "Two", "Three"), nullptr);
    // Existing elements are not made again.
    EXPECT_TRUE(m_doc->createElement("One", "Two"));
    Lines names;
    m_doc->getChildNames(names, "One");
    EXPECT_EQ(names, (Lines{"Two"}));

    FlatDocument flat(m_dir.file("t.xml"));
    // FlatDocument has no levels below its root, so no element can be created.
    EXPECT_FALSE(flat.createElement("Memory"));
}

TEST_F(XmlAccess, FindElementDescendsIntoTheFirstMatchOnly) {
    // getAttribute descends only into the first Memory, which lacks Second.
    EXPECT_EQ(std::string(m_doc->getAttribute("NVDS", "Memory")), "1");
    EXPECT_EQ(std::string(m_doc->getAttribute("Second", "Memory")), "");
    // hasAttributeFrom searches from the first match onward through later siblings: the second
    // Memory and Clock are reached, but Memory is not reached from Clock.
    EXPECT_TRUE(m_doc->hasAttributeFrom("Second", "Memory"));
    EXPECT_TRUE(m_doc->hasAttributeFrom("PhaseLockedLoop", "Memory"));
    EXPECT_FALSE(m_doc->hasAttributeFrom("NVDS", "Clock"));
    EXPECT_FALSE(m_doc->hasAttributeFrom("Empty"));
}

TEST_F(XmlAccess, ChildCursorPerPathDepth) {
    // next before first yields "" at both depths.
    EXPECT_EQ(std::string(m_doc->nextChildName()), "");
    EXPECT_EQ(std::string(m_doc->nextChildName("Memory")), "");

    EXPECT_EQ(std::string(m_doc->firstChildName()), "Memory");
    EXPECT_EQ(std::string(m_doc->firstChildName("Memory")), "Code");
    // The cursor of depth 0 is independent of the cursor of depth 1.
    EXPECT_EQ(std::string(m_doc->nextChildName()), "Memory");
    EXPECT_EQ(std::string(m_doc->nextChildName()), "Clock");
    EXPECT_EQ(std::string(m_doc->nextChildName()), "");
    EXPECT_EQ(std::string(m_doc->nextChildName("Memory")), "");

    Lines names{"stale"};
    // The stale content is replaced, not appended to.
    EXPECT_TRUE(m_doc->getChildNames(names, "Memory"));
    EXPECT_EQ(names, (Lines{"Code"})); // stops at the child with an empty name
    // Clock has no children, so the call fails and the list ends empty.
    EXPECT_FALSE(m_doc->getChildNames(names, "Clock"));
    EXPECT_TRUE(names.empty());

    // Child names match ignoring blanks and case. hasChild also finds Hidden beyond the
    // empty-named child and leaves the depth-1 cursor there.
    EXPECT_TRUE(m_doc->hasChild("co de", "Memory"));
    EXPECT_FALSE(m_doc->hasChild("Data", "Memory"));
    EXPECT_TRUE(m_doc->hasChild("hidden", "Memory"));
    EXPECT_EQ(std::string(m_doc->nextChildName("Memory")), ""); // Hidden is the last
}

TEST_F(XmlAccess, EntryCursorWalksOneElement) {
    std::string key;
    std::string value;
    Lines names;
    ASSERT_TRUE(m_doc->getAttributeNames(names, "Memory", "Code"));
    EXPECT_EQ(names, (Lines{"Lower"}));
    // Memory's entries hold NVDS only; Option children are not entries.
    ASSERT_TRUE(m_doc->firstAttribute(key, value, "Memory"));
    EXPECT_EQ(key + "=" + value, "NVDS=1");
    EXPECT_FALSE(m_doc->nextAttribute(key, value));
    EXPECT_EQ(std::string(m_doc->nextAttributeName()), "");
    // Hidden has no entries, so the walk cannot start.
    EXPECT_FALSE(m_doc->firstAttribute(key, value, "Memory", "Hidden"));
    EXPECT_FALSE(m_doc->getAttributeNames(names, "Nowhere"));
    EXPECT_TRUE(names.empty());
}

TEST_F(XmlAccess, RemovedEntriesEndTheWalk) {
    EXPECT_EQ(std::string(m_doc->getAttribute("BaudrateOption")), "9600");
    // Clearing the root's entries ends the walk that getAttribute started.
    ASSERT_TRUE(m_doc->clearAttributes());
    EXPECT_EQ(std::string(m_doc->nextAttributeValue()), "");
    EXPECT_EQ(std::string(m_doc->nextAttributeName()), "");

    EXPECT_EQ(std::string(m_doc->firstAttributeName("Clock")), "PhaseLockedLoop");
    // The new set replaces Clock's old entries and ends the entry walk. The listing comes back as
    // a, then b, with " 2 " trimmed.
    ASSERT_TRUE(m_doc->setAttributes({{"b", " 2 "}, {"a", "1"}}, "Clock"));
    EXPECT_EQ(std::string(m_doc->nextAttributeName()), "");
    Lines names;
    m_doc->getAttributeNames(names, "Clock");
    EXPECT_EQ(names, (Lines{"a", "b"}));
    EXPECT_EQ(std::string(m_doc->getAttribute("b", "Clock")), "2");

    // A missing Fresh/Opt path is created, but a path one level too deep fails.
    EXPECT_TRUE(m_doc->setAttributes({{"x", "1"}}, "Fresh", "Opt"));
    EXPECT_EQ(std::string(m_doc->getAttribute("x", "Fresh", "Opt")), "1");
    EXPECT_FALSE(m_doc->setAttributes({{"x", "1"}}, "A", "B", "C"));
}

TEST_F(XmlAccess, AttributeMapKeepsFirstOccurrenceAndExistingPairs) {
    XmlDocument::StringMap map{{"cpu", "kept"}, {"Other", "o"}};
    // Pairs already in the map are kept, and for a repeated key only its first value is added.
    ASSERT_TRUE(m_doc->getAttributeMap(map));
    EXPECT_EQ(map["cpu"], "kept");
    EXPECT_EQ(map["Other"], "o");
    EXPECT_EQ(map["BaudrateOption"], "9600");
    EXPECT_EQ(map["Hex"], "1A");
    // Hidden has no entries, so the call fails.
    EXPECT_FALSE(m_doc->getAttributeMap(map, "Memory", "Hidden"));
}

/*
 * Tests the text-level XML helpers, which work on offsets and spans within a string: finding tags,
 * parsing attributes, listing an element's children including its text pieces, extracting element
 * text, and escaping or unescaping values.
 */
#include "project/XmlElementText.h"
#include "tests/project/ProjectTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::string nameAt(const std::string& text, uint32_t start = 0) {
    std::string name = "<none>";
    xmlFindTag(text, start, name);
    return name;
}

} // namespace

TEST(XmlElementText, FindsTagsPastCommentsAndRefusesBrokenTags) {
    EXPECT_EQ(nameAt("<!-- c --><project type=\"x\">"), "project");
    EXPECT_EQ(nameAt("<!DOCTYPE p><a>"), "<none>"); // skipped up to a later comment: none
    // A second "<" before the first tag closes makes that tag broken.
    EXPECT_EQ(nameAt("<a <b>"), "<none>");
    EXPECT_EQ(nameAt("<file/>"), "file");
    // A closing tag reports its name with the slash.
    EXPECT_EQ(nameAt("</file>"), "/file");
    // Start offset 3 is the end of "<a>", so no tag is left.
    EXPECT_EQ(nameAt("<a>", 3), "<none>");
}

TEST(XmlElementText, ParsesAttributesAsTheFormatWritesThem) {
    struct Case {
        const char* tag;
        bool ok;
        XmlAttributes expected;
    };
    // Values must be double-quoted; a repeated name keeps its first value, a bare name fails, a
    // name with "=" and no value is skipped, and entities in values are decoded.
    const Case cases[] = {
        {"<tool name=\"Linker\" >", true, {{"name", "Linker"}}},
        {"<files>", true, {}},
        {"<a x=1>", false, {}},
        {"<a x=\"1\" x=\"2\">", true, {{"x", "1"}}},
        {"<a x=\"1\"\n   y=\"2\">", true, {{"x", "1"}, {"y", "2"}}},
        {"<a x=\"1\" stray>", false, {{"x", "1"}}},
        {"<a x=\"1\" dangling=>", true, {{"x", "1"}}},
        {"<a x=\"a&lt;b &amp; &quot;c&quot;\">", true, {{"x", "a<b & \"c\""}}},
    };
    for (const Case& c : cases) {
        XmlAttributes attributes;
        EXPECT_EQ(xmlParseAttributes(c.tag, 0, attributes), c.ok) << c.tag;
        // Attributes are compared only on success, so the expectations of failing rows are not
        // checked.
        if (c.ok) {
            EXPECT_EQ(attributes, c.expected) << c.tag;
        }
    }
}

TEST(XmlElementText, ListsChildrenAndTextPieces) {
    const std::string text = "<pathname>  abc  </pathname>";
    XmlChildren children;
    ASSERT_TRUE(xmlListChildren(text, 0, children));
    ASSERT_EQ(children.size(), 1u);
    // Blanks around the text are trimmed.
    EXPECT_EQ(xmlSlice(text, children[0].span), "abc");

    const std::string nested = "<options>\n<option name=\"a\"/>\n</options>";
    ASSERT_TRUE(xmlListChildren(nested, 0, children));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].name, "option");
    EXPECT_EQ(children[1].name, kXmlTextName); // the line feed after the last child
    EXPECT_TRUE(xmlFindText(xmlSlice(nested, children[0].span), 0).empty());

    const std::string trailing = "<a><b/> abc\n</a>";
    ASSERT_TRUE(xmlListChildren(trailing, 0, children));
    ASSERT_EQ(children.size(), 2u);
    // After a child the leading blank goes but the line feed stays.
    EXPECT_EQ(xmlSlice(trailing, children[1].span), "abc\n");

    // A comment as the last child makes listing fail.
    EXPECT_FALSE(xmlListChildren("<a><b>x</b><!-- last --></a>", 0, children));
}

// A "/" followed by the element's name inside a value does not end the element.
TEST(XmlElementText, EndTagIsNotFoundInsideValues) {
    const std::string text = "<pathname>/data/pathname/x</pathname>";
    const XmlSpan span = xmlFindText(text, 0);
    EXPECT_EQ(xmlTextOf(text, span), "/data/pathname/x");
    std::string name;
    // 28 is the whole string: "</options>" is not taken as the end of <option>.
    EXPECT_EQ(xmlFindElement("<option>a</options></option>", 0, name).length, 28u);
}

TEST(XmlElementText, EscapedTextAndAttributesReadBackUnchanged) {
    for (const char* value : projecttest::kAwkwardValues) {
        const std::string element = "<v>" + xmlEscapeText(value) + "</v>";
        EXPECT_EQ(xmlTextOf(element, xmlFindText(element, 0)), value) << element;
        XmlAttributes attributes;
        ASSERT_TRUE(
            xmlParseAttributes("<v a=\"" + xmlEscapeAttribute(value) + "\">", 0, attributes))
            << value;
        EXPECT_EQ(attributes["a"], value);
    }
    // Plain values keep their bytes, so ordinary documents keep their layout.
    EXPECT_EQ(xmlEscapeText("Debug build 2, x=1"), "Debug build 2, x=1");
    // Unknown entities and a bare "&" stay; numeric references are decoded.
    EXPECT_EQ(xmlUnescape("a & b &unknown; &#65;"), "a & b &unknown; A");
}

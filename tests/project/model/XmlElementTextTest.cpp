#include "project/model/XmlElementText.h"
#include "tests/project/model/ProjectTestSupport.h"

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
    EXPECT_EQ(nameAt("<a <b>"), "<none>");
    EXPECT_EQ(nameAt("<file/>"), "file");
    EXPECT_EQ(nameAt("</file>"), "/file");
    EXPECT_EQ(nameAt("<a>", 3), "<none>");
}

TEST(XmlElementText, ParsesAttributesAsTheFormatWritesThem) {
    struct Case {
        const char* tag;
        bool ok;
        XmlAttributes expected;
    };
    const Case cases[] = {
        {"<tool name=\"Linker\" >", true, {{"name", "Linker"}}},
        {"<files>", true, {}},
        {"<a x=1>", false, {}},
        {"<a x=\"1\" x=\"2\">", true, {{"x", "1"}}},
        {"<a x=\"1\"\n   y=\"2\">", true, {{"x", "1"}, {"y", "2"}}},
        {"<a x=\"1\" stray>", false, {{"x", "1"}}},
        {"<a x=\"1\" dangling=>", true, {{"x", "1"}}},
        // Only what the writer encodes is decoded: "&amp;" is text as it stands.
        {"<a x=\"a&lt;b &amp; &quot;c&quot;\">", true, {{"x", "a<b &amp; \"c\""}}},
    };
    for (const Case& c : cases) {
        XmlAttributes attributes;
        EXPECT_EQ(xmlParseAttributes(c.tag, 0, attributes), c.ok) << c.tag;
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
    EXPECT_EQ(xmlSlice(trailing, children[1].span), "abc\n");

    EXPECT_FALSE(xmlListChildren("<a><b>x</b><!-- last --></a>", 0, children));
}

// A "/" followed by the element's name inside a value does not end the element.
TEST(XmlElementText, EndTagIsNotFoundInsideValues) {
    const std::string text = "<pathname>/data/pathname/x</pathname>";
    const XmlSpan span = xmlFindText(text, 0);
    EXPECT_EQ(xmlTextOf(text, span), "/data/pathname/x");
    std::string name;
    EXPECT_EQ(xmlFindElement("<option>a</options></option>", 0, name).length, 28u);
}

TEST(XmlElementText, EncodedTextAndAttributesReadBackUnchanged) {
    for (const char* value : projecttest::kAwkwardValues) {
        const std::string element = "<v>" + xmlEncodeText(value, "v") + "</v>";
        EXPECT_EQ(xmlTextOf(element, xmlFindText(element, 0)), value) << element;
        XmlAttributes attributes;
        ASSERT_TRUE(
            xmlParseAttributes("<v a=\"" + xmlEncodeAttribute(value) + "\">", 0, attributes))
            << value;
        EXPECT_EQ(attributes["a"], value);
    }
}

// Only what the element cannot carry is encoded; other tools read the rest as it stands.
TEST(XmlElementText, OnlyWhatTheElementCannotCarryIsEncoded) {
    const struct {
        const char* value;
        const char* text;      // in the element named option
        const char* attribute; // as an attribute value
    } cases[] = {
        {"C:\\R&D\\main.c", "C:\\R&D\\main.c", "C:\\R&D\\main.c"},
        {"a>b", "a>b", "a&gt;b"},
        // A literal "&" that would begin a reference the reader decodes is written "&amp;".
        {"&amp; &#10; &quot;", "&amp; &#10; &quot;", "&amp; &#10; &amp;quot;"},
        {"x&lt;y &#32;", "x&amp;lt;y &amp;#32;", "x&amp;lt;y &amp;#32;"},
        {"two\nlines", "two\nlines", "two\nlines"},
        {"a<b", "a&lt;b", "a&lt;b"},
        {"x/option y/Option", "x&#47;option y/Option", "x/option y/Option"},
        {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
        {" a b  ", "&#32;a b&#32;&#32;", "&#32;a b&#32;&#32;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmlEncodeText(c.value, "option"), c.text) << c.value;
        EXPECT_EQ(xmlEncodeAttribute(c.value), c.attribute) << c.value;
    }
    // A reference the writer never makes stays as it stands.
    EXPECT_EQ(xmlDecodeText("&amp; &#65; &gt; &#32;x&#47;file", "option"),
              "&amp; &#65; &gt; &#32;x&#47;file");
    EXPECT_EQ(xmlDecodeAttribute("&amp; &#10; x&#32;y"), "&amp; &#10; x&#32;y");
}

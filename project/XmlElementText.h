#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Scanning of project-document text without building a tree. Every element reader gets
// the text of its own element and finds its tag, attributes, children and text here.
// Missing things come back as the empty span, malformed ones as false; nothing throws.
//
// The writers escape "&", "<", ">" (and a double quote inside attributes), so text never
// holds a "<" that is not markup; an end tag is therefore found as "</" and its name,
// never at a "/" inside a value.

struct XmlSpan {
    uint32_t position = 0;
    uint32_t length = 0;

    bool empty() const { return length == 0; }
    bool operator==(const XmlSpan& other) const = default;
};

// An element child carries its tag name; a piece of text carries the name "&text".
struct XmlChild {
    std::string name;
    XmlSpan span;
};

using XmlChildren = std::vector<XmlChild>;
// Attribute names compare with their case; the first of two equal names wins.
using XmlAttributes = std::map<std::string, std::string>;

extern const char* const kXmlTextName;

XmlSpan xmlFindTag(const std::string& text, uint32_t start, std::string& name);
// Attribute values are unescaped.
bool xmlParseAttributes(const std::string& text, uint32_t start, XmlAttributes& attributes);
XmlSpan xmlFindElement(const std::string& text, uint32_t start, std::string& name);
XmlSpan xmlFindEndTag(const std::string& text, const std::string& name, uint32_t start);
XmlSpan xmlFindComment(const std::string& text, uint32_t start);
bool xmlListChildren(const std::string& text, uint32_t start, XmlChildren& children);
XmlSpan xmlFindText(const std::string& text, uint32_t start);

// The piece of text a span covers, as it stands.
std::string xmlSlice(const std::string& text, const XmlSpan& span);
// The unescaped text that a text child's span covers.
std::string xmlTextOf(const std::string& text, const XmlSpan& span);

// Escapes for element text (&, <, >, line breaks) and for attribute values (also ").
std::string xmlEscapeText(const std::string& value);
std::string xmlEscapeAttribute(const std::string& value);
// Decodes the named and numeric references; a bare "&" stays as it stands.
std::string xmlUnescape(const std::string& text);

// The common first steps of an element reader: the first tag must be named exactly
// name; its attributes and its children are read when asked for. False on any failure.
bool xmlOpenElement(const std::string& text, const char* name, XmlAttributes* attributes,
                    XmlChildren* children);

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Scanning of project-document text without building a tree. Every element reader gets
// the text of its own element and finds its tag, attributes, children and text here.
// Missing things come back as the empty span, malformed ones as false; nothing throws.
//
// The document is shared with other tools that read its text as it stands, so the writers
// encode only what an element cannot carry: in element text a "<", a "/" followed by the
// element's own name and blanks at either end; in attribute values a double quote, "<",
// ">" and blanks at either end. A literal "&" is written as "&amp;" only where the reader
// would take it as the start of a reference it decodes, so every value reads back as
// written; any other "&", as in "R&D", is written and read as it stands (core/XmlDocument,
// whose files only this program reads, escapes every one). An end tag is found as "</",
// its name, blanks and ">", never at a "/" inside a value.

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
// Attribute values are decoded (xmlDecodeAttribute).
bool xmlParseAttributes(const std::string& text, uint32_t start, XmlAttributes& attributes);
XmlSpan xmlFindElement(const std::string& text, uint32_t start, std::string& name);
XmlSpan xmlFindEndTag(const std::string& text, const std::string& name, uint32_t start);
XmlSpan xmlFindComment(const std::string& text, uint32_t start);
bool xmlListChildren(const std::string& text, uint32_t start, XmlChildren& children);
XmlSpan xmlFindText(const std::string& text, uint32_t start);

// The piece of text a span covers, as it stands.
std::string xmlSlice(const std::string& text, const XmlSpan& span);
// The decoded text that a text child's span covers; text is the element's own text, from
// its start tag on, whose name the decoding needs.
std::string xmlTextOf(const std::string& text, const XmlSpan& span);

// Element text of the element named element, and its decoding. Only "&lt;", "&#47;" before
// the element's name, "&#32;" at either end and "&amp;" where a literal "&" would begin one
// of these are decoded; any other "&" stays.
std::string xmlEncodeText(const std::string& value, const std::string& element);
std::string xmlDecodeText(const std::string& text, const std::string& element);
// Attribute values, and their decoding: only "&quot;", "&lt;", "&gt;", "&#32;" at either
// end and "&amp;" where a literal "&" would begin one of these are decoded.
std::string xmlEncodeAttribute(const std::string& value);
std::string xmlDecodeAttribute(const std::string& text);

// The common first steps of an element reader: the first tag must be named exactly
// name; its attributes and its children are read when asked for. False on any failure.
bool xmlOpenElement(const std::string& text, const char* name, XmlAttributes* attributes,
                    XmlChildren* children);

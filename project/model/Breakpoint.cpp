/*
 * Writes a breakpoint to the project document's XML and reads it back, using the XmlElementText
 * helpers. write emits the two flags as attributes and five fields as child elements. read
 * requires both attributes, then fills each known child that has text, and leaves the other fields
 * at their current values. The active flag, lookup text and saved line are never written or read,
 * and apply and remove only clear the active flag.
 */
#include "project/model/Breakpoint.h"

#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

namespace {

const char* const kBreakpointTag = "breakpoint";

const char* flagText(bool flag) {
    return flag ? "true" : "false";
}

// Leaf text as written; an element without text leaves the field alone.
bool leafText(const std::string& elementText, const XmlSpan& span, std::string& out) {
    // Cuts the child out of the element so that the text search can start at offset 0.
    const std::string child = xmlSlice(elementText, span);
    const XmlSpan text = xmlFindText(child, 0);
    if (text.empty()) {
        return false;
    }
    out = xmlTextOf(child, text);
    return true;
}

} // namespace

Breakpoint::~Breakpoint() {
    remove();
}

bool Breakpoint::operator==(const Breakpoint& other) const {
    return m_line == other.m_line && m_address == other.m_address &&
           m_pathname == other.m_pathname && m_command == other.m_command &&
           m_preserveType == other.m_preserveType;
}

bool Breakpoint::apply() {
    m_active = false;
    return false;
}

bool Breakpoint::remove() {
    m_active = false;
    return true;
}

bool Breakpoint::write(std::string& out) const {
    out += "<";
    out += kBreakpointTag;
    out += " temporary=\"";
    out += flagText(m_temporary);
    out += "\" enabled=\"";
    out += flagText(m_enabled);
    out += "\" >\n";
    out += "<line-number>" + fromInt(m_line) + "</line-number>\n";
    // Path and command are escaped as text, while numbers and flags need no escaping.
    out += "<pathname>" + xmlEncodeText(m_pathname, "pathname") + "</pathname>\n";
    out += "<address>" + fromInt(m_address) + "</address>\n";
    out += "<command>" + xmlEncodeText(m_command, "command") + "</command>\n";
    out += "<preserve-type>" + fromInt(m_preserveType) + "</preserve-type>\n";
    out += "</";
    out += kBreakpointTag;
    out += ">\n";
    return true;
}

bool Breakpoint::read(const std::string& elementText, const std::string& /*context*/) {
    XmlAttributes attributes;
    XmlChildren children;
    // A wrong tag fails before any field changes.
    if (!xmlOpenElement(elementText, kBreakpointTag, &attributes, nullptr)) {
        return false;
    }
    const auto temporary = attributes.find("temporary");
    if (temporary == attributes.end()) {
        return false;
    }
    // Any value other than "true" in some case reads as false, "1" or "yes" included.
    m_temporary = equalsNoCase(temporary->second, "true");
    const auto enabled = attributes.find("enabled");
    if (enabled == attributes.end()) {
        return false;
    }
    m_enabled = equalsNoCase(enabled->second, "true");
    // When this fails, false is returned after both flags were already updated.
    if (!xmlListChildren(elementText, 0, children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        std::string text;
        // Text nodes between children and children with empty text are skipped, so an empty
        // command element keeps the old command. Unknown child names are ignored.
        if (equalsNoCase(child.name, kXmlTextName) || !leafText(elementText, child.span, text)) {
            continue;
        }
        // Numbers: blanks, a sign and the digits up to the first other character; no
        // digits give 0 and values beyond 32 bits the nearer limit.
        if (equalsNoCase(child.name, "line-number")) {
            m_line = toInt(text);
        } else if (equalsNoCase(child.name, "pathname")) {
            m_pathname = text;
        } else if (equalsNoCase(child.name, "address")) {
            m_address = toInt(text);
        } else if (equalsNoCase(child.name, "command")) {
            m_command = text;
        } else if (equalsNoCase(child.name, "preserve-type")) {
            m_preserveType = toInt(text);
        }
    }
    // Missing children are not errors: an element with only its two attributes reads as true.
    return true;
}

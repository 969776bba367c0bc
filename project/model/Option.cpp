/*
 * Holds named, typed settings as text, with a change action naming what a change to the setting
 * calls for: build, assemble, compile, rebuild or none. A boolean's false is stored as empty text,
 * and the getters and setters convert between text, integer and boolean by the option's type. Type
 * and change action appear in XML as names; unknown names read as string and none, so only missing
 * attributes fail a read. OptionList owns copies of its options, finds them by name ignoring case,
 * and offers deep copying, whole-option replacement, merging and value-only transfer between
 * lists.
 */
#include "project/model/Option.h"

#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

#include <cctype>

namespace {

const char* const kOptionTag = "option";
const char* const kOptionsTag = "options";

// What "%d" accepts at the start of a text: blanks, a sign, then at least one digit.
bool startsWithNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // E.g. " -12x" passes, "+" and the empty text do not.
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

} // namespace

std::string optionTypeName(int32_t type) {
    switch (type) {
    case OptionInteger:
        return "integer";
    case OptionBoolean:
        return "boolean";
    default:
        return "string";
    }
}

// Unknown or empty text reads as a string option rather than failing.
int32_t parseOptionType(const std::string& text) {
    if (equalsNoCase(text, "integer")) {
        return OptionInteger;
    }
    if (equalsNoCase(text, "boolean")) {
        return OptionBoolean;
    }
    return OptionString;
}

std::string changeActionName(int32_t action) {
    switch (action) {
    case ChangeBuild:
        return "build";
    case ChangeAssemble:
        return "assemble";
    case ChangeCompile:
        return "compile";
    case ChangeRebuild:
        return "rebuild";
    default:
        return "none";
    }
}

// Unknown or empty text reads as ChangeNone.
int32_t parseChangeAction(const std::string& text) {
    static const struct {
        const char* name;
        int32_t action;
    } kNames[] = {{"build", ChangeBuild},
                  {"assemble", ChangeAssemble},
                  {"compile", ChangeCompile},
                  {"rebuild", ChangeRebuild}};
    for (const auto& entry : kNames) {
        if (equalsNoCase(text, entry.name)) {
            return entry.action;
        }
    }
    return ChangeNone;
}

Option::Option(const std::string& name, int32_t type, int32_t changeAction)
    : m_name(name), m_type(type), m_changeAction(changeAction) {}

Option& Option::operator=(const Option& other) {
    // Compares all four fields; an equal option, itself included, is left as it is.
    if (*this == other) {
        return *this;
    }
    m_value = other.m_value;
    m_type = other.m_type;
    m_changeAction = other.m_changeAction;
    m_name = other.m_name;
    return *this;
}

bool Option::operator==(const Option& other) const {
    return m_value == other.m_value && m_type == other.m_type &&
           m_changeAction == other.m_changeAction && m_name == other.m_name;
}

void Option::setValue(const std::string& text) {
    // For a boolean, "false" or "0" in any case is stored as empty; any other text, "no" among
    // them, is kept and reads as true.
    if (m_type == OptionBoolean && (equalsNoCase(text, "false") || equalsNoCase(text, "0"))) {
        m_value.clear();
    } else {
        m_value = text;
    }
}

void Option::setInt(int value) {
    if (m_type == OptionBoolean) {
        // A boolean stores "true" for any nonzero value and empty for zero; other types store the
        // decimal text.
        m_value = value != 0 ? "true" : "";
    } else {
        m_value = fromInt(value);
    }
}

void Option::setBool(bool value) {
    if (m_type == OptionInteger) {
        m_value = value ? "1" : "0";
    } else {
        m_value = value ? "true" : "";
    }
}

std::string Option::getValueText() const {
    if (!m_value.empty()) {
        return m_value;
    }
    // An empty integer shows as empty, not "0"; only a boolean shows "false".
    return m_type == OptionBoolean ? "false" : "";
}

// A value that does not start with a number reads as 0; out-of-range numbers give the
// nearer 32-bit limit.
int Option::getInt() const {
    if (m_value.empty()) {
        return 0;
    }
    if (m_type == OptionBoolean) {
        // Any value other than "false" gives 1, e.g. a "0" read from XML, which setValue would
        // have cleared.
        return equalsNoCase(m_value, "false") ? 0 : 1;
    }
    return toInt(m_value);
}

long Option::getLong() const {
    if (m_value.empty()) {
        return 0;
    }
    if (m_type == OptionBoolean) {
        return equalsNoCase(m_value, "false") ? 0 : 1;
    }
    return toLong(m_value);
}

bool Option::getBool() const {
    // An integer whose text starts like a number is false only when it reads as 0; any other
    // non-empty value is true, e.g. a string option holding "0".
    if (m_type == OptionInteger && startsWithNumber(m_value)) {
        return toInt(m_value) != 0;
    }
    return !m_value.empty();
}

bool Option::write(std::string& out) const {
    out += "<";
    out += kOptionTag;
    out += " name=\"" + xmlEncodeAttribute(m_name) + "\" type=\"" + optionTypeName(m_type) +
           "\" change-action=\"" + changeActionName(m_changeAction) + "\">";
    // An empty value is written as "false" for booleans, "0" for integers and nothing for strings.
    if (!m_value.empty()) {
        out += xmlEncodeText(m_value, kOptionTag);
    } else if (m_type == OptionBoolean) {
        out += "false";
    } else if (m_type == OptionInteger) {
        out += "0";
    }
    out += "</";
    out += kOptionTag;
    out += ">\n";
    return true;
}

bool Option::read(const std::string& elementText, const std::string& /*context*/) {
    XmlAttributes attributes;
    XmlChildren children;
    // Name, type and change action are all required; a missing one returns false, keeping fields
    // set before it.
    if (!xmlOpenElement(elementText, kOptionTag, &attributes, nullptr)) {
        return false;
    }
    const auto name = attributes.find("name");
    if (name == attributes.end()) {
        return false;
    }
    m_name = name->second;
    const auto type = attributes.find("type");
    if (type == attributes.end()) {
        return false;
    }
    m_type = parseOptionType(type->second);
    const auto action = attributes.find("change-action");
    if (action == attributes.end()) {
        return false;
    }
    m_changeAction = parseChangeAction(action->second);
    if (!xmlListChildren(elementText, 0, children)) {
        return false;
    }
    // Each text child overwrites the value, so the last one wins; without any, the earlier value
    // stays.
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kXmlTextName)) {
            continue;
        }
        const std::string text = xmlTextOf(elementText, child.span);
        // Only "false" clears a boolean here; a "0" written by hand stays and reads as true.
        if (m_type == OptionBoolean && equalsNoCase(text, "false")) {
            m_value.clear();
        } else {
            m_value = text;
        }
    }
    return true;
}

OptionList::OptionList(const OptionList& other) : ProjectElement(other) {
    assign(other);
}

OptionList& OptionList::operator=(const OptionList& other) {
    return assign(other);
}

OptionList::~OptionList() {
    clear();
}

void OptionList::clear() {
    for (auto& option : m_options) {
        option.reset();
    }
    m_options.clear();
}

// Copies are made before clear, so the list is left as it was if copying throws; a self-assignment
// changes nothing.
OptionList& OptionList::assign(const OptionList& other) {
    if (&other == this) {
        return *this;
    }
    std::vector<std::unique_ptr<Option>> copies;
    copies.reserve(other.m_options.size());
    for (const auto& option : other.m_options) {
        copies.push_back(std::make_unique<Option>(*option));
    }
    clear();
    m_options = std::move(copies);
    return *this;
}

// Order counts: the same options in another order are unequal.
bool OptionList::operator==(const OptionList& other) const {
    if (m_options.size() != other.m_options.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        if (*m_options[i] != *other.m_options[i]) {
            return false;
        }
    }
    return true;
}

// The first option whose name matches ignoring case; null when none does.
Option* OptionList::find(const std::string& name) const {
    for (const auto& option : m_options) {
        if (equalsNoCase(option->getName(), name)) {
            return option.get();
        }
    }
    return nullptr;
}

bool OptionList::add(const Option& option) {
    if (contains(option.getName())) {
        return false;
    }
    m_options.push_back(std::make_unique<Option>(option));
    return true;
}

// The held option takes the given option's name too, not just its value and type.
bool OptionList::replace(const std::string& name, const Option& option) {
    for (auto& held : m_options) {
        if (equalsNoCase(held->getName(), name)) {
            // Copied before the old one goes: the given option may be the held one.
            auto copy = std::make_unique<Option>(option);
            held = std::move(copy);
            return true;
        }
    }
    return false;
}

// Names not held are skipped and make the result false; the remaining options are still replaced.
bool OptionList::replaceAll(const OptionList& other) {
    bool all = true;
    for (std::size_t i = 0; i < other.m_options.size(); ++i) {
        const Option& option = *other.m_options[i];
        if (!replace(option.getName(), option)) {
            all = false;
        }
    }
    return all;
}

bool OptionList::merge(const OptionList& other) {
    if (&other == this) {
        return true;
    }
    bool all = true;
    for (const auto& option : other.m_options) {
        // False for an option that could be neither replaced nor added.
        if (!replace(option->getName(), *option) && !add(*option)) {
            all = false;
        }
    }
    return all;
}

bool OptionList::setValueFrom(const std::string& name, const Option& option) {
    Option* held = find(name);
    if (held == nullptr) {
        return false;
    }
    // Only the value moves, through the held option's setValue, so its own type applies: an empty
    // boolean source gives "false", which a held boolean clears and a held string keeps.
    held->setValue(option.getValueText());
    return true;
}

bool OptionList::setValuesFrom(const OptionList& other) {
    bool all = true;
    for (std::size_t i = 0; i < other.m_options.size(); ++i) {
        const Option& option = *other.m_options[i];
        if (!setValueFrom(option.getName(), option)) {
            all = false;
        }
    }
    return all;
}

bool OptionList::write(std::string& out) const {
    out += "<";
    out += kOptionsTag;
    out += ">\n";
    for (const auto& option : m_options) {
        if (!option->write(out)) {
            return false;
        }
    }
    out += "</";
    out += kOptionsTag;
    out += ">\n";
    return true;
}

bool OptionList::read(const std::string& elementText, const std::string& context) {
    clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, kOptionsTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kOptionTag)) {
            continue;
        }
        Option option;
        if (!option.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        // The result is ignored: of two options whose names match ignoring case, the first read
        // stays.
        add(option);
    }
    return true;
}

/*
 * Serialises and queries build configurations: a configuration list holds configurations, each
 * configuration owns a tool list, each tool owns an option list, and every level writes itself as
 * an element wrapping the next level's element. Shared templates do the work, one pair for named
 * elements (a tool or a configuration), one pair for list elements (the tool list and the
 * configuration list), plus case-insensitive lookup by name. Copies are deep, and the new nested
 * list is built before the old one is replaced. Option access goes configuration to tool to
 * option, giving false or null at the first level that is missing.
 */
#include "project/model/Configuration.h"

#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

namespace {

// Element names written as shown and matched ignoring case when reading.
const char* const kConfigurationTag = "configuration";
const char* const kConfigurationsTag = "configurations";
const char* const kToolTag = "tool";
const char* const kToolsTag = "tools";
const char* const kOptionsTag = "options";

// A deep copy of the pointed-to list, or null for a null source, so copying an element without a
// list yields one without a list too.
template <typename List> std::unique_ptr<List> copyOf(const List* list) {
    return list != nullptr ? std::make_unique<List>(*list) : nullptr;
}

// Tools and configurations are both a named element holding one nested list element.
template <typename List>
bool writeNamedElement(std::string& out, const char* tag, const char* tagEnd,
                       const std::string& name, const List* nested) {
    out += "<";
    out += tag;
    // tagEnd follows the name attribute inside the opening tag: a tool passes an empty string and
    // gives <tool name="cc">, a configuration passes a space and gives <configuration name="Debug"
    // >.
    out += " name=\"" + xmlEncodeAttribute(name) + "\"" + tagEnd + ">\n";
    // A missing nested list yields an element with no children; a failing nested write returns
    // false and leaves out without this element's closing tag.
    if (nested != nullptr && !nested->write(out)) {
        return false;
    }
    out += "</";
    out += tag;
    out += ">\n";
    return true;
}

// Fails without touching the nested list when the element is absent or has no name attribute. Each
// child with the nested tag is read into the same list after clearing it, so with two such
// children the last one's contents stay; a list is created when there was none. With no nested
// child the list keeps what it held before.
template <typename List>
bool readNamedElement(const std::string& elementText, const std::string& context, const char* tag,
                      const char* nestedTag, std::string& name, std::unique_ptr<List>& nested) {
    XmlAttributes attributes;
    XmlChildren children;
    if (!xmlOpenElement(elementText, tag, &attributes, &children)) {
        return false;
    }
    const auto found = attributes.find("name");
    if (found == attributes.end()) {
        return false;
    }
    // The name is set before the children are read, so a failing nested read still leaves the new
    // name in place.
    name = found->second;
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, nestedTag)) {
            continue;
        }
        if (nested) {
            nested->clear();
        } else {
            nested = std::make_unique<List>();
        }
        if (!nested->read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
    }
    return true;
}

// The tool list and the configuration list: their items in order, the first of two equal
// names winning on read.
template <typename Item>
bool writeListElement(std::string& out, const char* tag,
                      const std::vector<std::unique_ptr<Item>>& items) {
    out += "<";
    out += tag;
    out += ">\n";
    // Items are written in stored order; the first failing item stops the walk and returns false
    // without the closing tag.
    for (const auto& item : items) {
        if (!item->write(out)) {
            return false;
        }
    }
    out += "</";
    out += tag;
    out += ">\n";
    return true;
}

// The list is cleared before the element is checked, so a missing element or a failing item leaves
// it empty or holding the items read so far. Children with other names are skipped; each item is
// read into a fresh default object and handed to the list's add, which stores a copy.
template <typename Item, typename List>
bool readListElement(const std::string& elementText, const std::string& context, const char* tag,
                     const char* itemTag, List& list) {
    list.clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, tag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, itemTag)) {
            continue;
        }
        Item item;
        if (!item.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        list.add(item);
    }
    return true;
}

// Returns the first item whose name matches ignoring case, so "debug" finds "Debug"; null when
// none does.
template <typename Item>
Item* findNamed(const std::vector<std::unique_ptr<Item>>& items, const std::string& name) {
    for (const auto& item : items) {
        if (equalsNoCase(item->getName(), name)) {
            return item.get();
        }
    }
    return nullptr;
}

// The output vector is emptied first, then filled in stored order.
template <typename Item>
void namesOf(const std::vector<std::unique_ptr<Item>>& items, std::vector<std::string>& names) {
    names.clear();
    for (const auto& item : items) {
        names.push_back(item->getName());
    }
}

} // namespace

// Tool

Tool::Tool() : m_pOptionList(std::make_unique<OptionList>()) {}

Tool::Tool(const std::string& name) : m_pOptionList(std::make_unique<OptionList>()), m_name(name) {}

// The copy gets its own option list, or none when the source has none.
Tool::Tool(const Tool& other)
    : ProjectElement(other), m_pOptionList(copyOf(other.m_pOptionList.get())),
      m_name(other.m_name) {}

// The copy is made before the own list goes, so assigning from oneself is harmless.
Tool& Tool::operator=(const Tool& other) {
    if (&other == this) {
        return *this;
    }
    std::unique_ptr<OptionList> list = copyOf(other.m_pOptionList.get());
    std::string name = other.m_name;
    m_pOptionList = std::move(list);
    m_name = std::move(name);
    return *this;
}

Tool::~Tool() = default;

// Names are compared exactly, case included, unlike lookups by name. Two tools without option
// lists are equal, one with and one without are not, and otherwise the lists decide through their
// inequality operator.
bool Tool::operator==(const Tool& other) const {
    if (m_name != other.m_name) {
        return false;
    }
    if (!m_pOptionList || !other.m_pOptionList) {
        return !m_pOptionList && !other.m_pOptionList;
    }
    return !(*m_pOptionList != *other.m_pOptionList);
}

bool Tool::write(std::string& out) const {
    return writeNamedElement(out, kToolTag, "", m_name, m_pOptionList.get());
}

bool Tool::read(const std::string& elementText, const std::string& context) {
    return readNamedElement(elementText, context, kToolTag, kOptionsTag, m_name, m_pOptionList);
}

// ToolList

ToolList::ToolList(const ToolList& other) : ProjectElement(other) {
    // The base part is copied in the initialiser; assign then copies every tool deeply.
    assign(other);
}

ToolList& ToolList::operator=(const ToolList& other) {
    assign(other);
    return *this;
}

ToolList::~ToolList() {
    clear();
}

// All copies are built before the old tools are cleared, so the list is replaced only once every
// copy exists; assigning a list to itself does nothing.
void ToolList::assign(const ToolList& other) {
    if (&other == this) {
        return;
    }
    std::vector<std::unique_ptr<Tool>> copies;
    copies.reserve(other.m_tools.size());
    for (const auto& tool : other.m_tools) {
        copies.push_back(std::make_unique<Tool>(*tool));
    }
    clear();
    m_tools = std::move(copies);
}

// A tool whose name already exists, ignoring case, is rejected with false; otherwise a copy is
// stored at the end.
bool ToolList::add(const Tool& tool) {
    if (contains(tool.getName())) {
        return false;
    }
    m_tools.push_back(std::make_unique<Tool>(tool));
    return true;
}

Tool* ToolList::find(const std::string& name) const {
    return findNamed(m_tools, name);
}

void ToolList::getNames(std::vector<std::string>& names) const {
    namesOf(m_tools, names);
}

void ToolList::clear() {
    // Moved out first: a tool's destructor never sees a half-emptied list.
    std::vector<std::unique_ptr<Tool>> tools = std::move(m_tools);
    m_tools.clear();
}

bool ToolList::write(std::string& out) const {
    return writeListElement(out, kToolsTag, m_tools);
}

bool ToolList::read(const std::string& elementText, const std::string& context) {
    return readListElement<Tool>(elementText, context, kToolsTag, kToolTag, *this);
}

// Configuration

Configuration::Configuration() : m_pToolList(std::make_unique<ToolList>()) {}

Configuration::Configuration(const std::string& name)
    : m_name(name), m_pToolList(std::make_unique<ToolList>()) {}

Configuration::Configuration(const Configuration& other)
    : ProjectElement(other), m_name(other.m_name), m_pToolList(copyOf(other.m_pToolList.get())) {}

Configuration& Configuration::operator=(const Configuration& other) {
    if (&other == this) {
        return *this;
    }
    std::unique_ptr<ToolList> list = copyOf(other.m_pToolList.get());
    std::string name = other.m_name;
    m_pToolList = std::move(list);
    m_name = std::move(name);
    return *this;
}

Configuration::~Configuration() = default;

// Null when the configuration has no tool list, the tool is not found (looked up ignoring case),
// or the tool has no option list; otherwise the option list's own find decides.
Option* Configuration::findOption(const std::string& tool, const std::string& option) const {
    if (!m_pToolList) {
        return nullptr;
    }
    const Tool* found = m_pToolList->find(tool);
    if (found == nullptr || found->getOptionList() == nullptr) {
        return nullptr;
    }
    return found->getOptionList()->find(option);
}

// The setters never create a tool or option: they return false when findOption finds nothing and
// change only an option that exists.
bool Configuration::setOptionValue(const std::string& tool, const std::string& option,
                                   const std::string& text) {
    Option* found = findOption(tool, option);
    if (found == nullptr) {
        return false;
    }
    found->setValue(text);
    return true;
}

bool Configuration::setOptionBool(const std::string& tool, const std::string& option, bool value) {
    Option* found = findOption(tool, option);
    if (found == nullptr) {
        return false;
    }
    found->setBool(value);
    return true;
}

bool Configuration::setOptionInt(const std::string& tool, const std::string& option,
                                 int32_t value) {
    Option* found = findOption(tool, option);
    if (found == nullptr) {
        return false;
    }
    found->setInt(value);
    return true;
}

// The getters always set out: to the option's value when found, otherwise to an empty string, 0 or
// false, with the return value telling the two apart.
bool Configuration::getOptionValue(const std::string& tool, const std::string& option,
                                   std::string& out) const {
    const Option* found = findOption(tool, option);
    out = found != nullptr ? found->getValueText() : std::string();
    return found != nullptr;
}

bool Configuration::getOptionInt(const std::string& tool, const std::string& option,
                                 int& out) const {
    const Option* found = findOption(tool, option);
    out = found != nullptr ? found->getInt() : 0;
    return found != nullptr;
}

bool Configuration::getOptionLong(const std::string& tool, const std::string& option,
                                  long& out) const {
    const Option* found = findOption(tool, option);
    out = found != nullptr ? found->getLong() : 0;
    return found != nullptr;
}

bool Configuration::getOptionBool(const std::string& tool, const std::string& option,
                                  bool& out) const {
    const Option* found = findOption(tool, option);
    // out is true only when the option exists and its getBool is true.
    out = found != nullptr && found->getBool();
    return found != nullptr;
}

// Each pair names a tool and an option. A pair is skipped without touching the result when this
// configuration lacks the tool, the source lacks the option, or the tool has no option list. A
// missing option is added and looked up again afterwards; an existing one is replaced. Any add or
// replace that does not take sets the result to false, but later pairs are still copied. A null
// source or no tool list returns false before any pair.
bool Configuration::copyOptions(const Configuration* source, const OptionPairs& pairs) {
    if (source == nullptr || !m_pToolList) {
        return false;
    }
    bool result = true;
    for (const auto& [toolName, optionName] : pairs) {
        Tool* tool = m_pToolList->find(toolName);
        if (tool == nullptr) {
            continue;
        }
        const Option* from = source->findOption(toolName, optionName);
        if (from == nullptr) {
            continue;
        }
        OptionList* options = tool->getOptionList();
        if (options == nullptr) {
            continue;
        }
        if (!options->contains(optionName)) {
            options->add(*from);
            if (!options->contains(optionName)) {
                result = false;
            }
        } else if (!options->replace(optionName, *from)) {
            result = false;
        }
    }
    return result;
}

bool Configuration::write(std::string& out) const {
    return writeNamedElement(out, kConfigurationTag, " ", m_name, m_pToolList.get());
}

// Reads the name attribute and the nested tools element into this configuration's own tool list.
bool Configuration::read(const std::string& elementText, const std::string& context) {
    return readNamedElement(elementText, context, kConfigurationTag, kToolsTag, m_name,
                            m_pToolList);
}

// ConfigurationList

ConfigurationList::~ConfigurationList() {
    clear();
}

// A name already present ignoring case is rejected with false, so adding "release" when "Release"
// exists changes nothing.
bool ConfigurationList::add(const Configuration& configuration) {
    if (find(configuration.getName()) != nullptr) {
        return false;
    }
    m_configurations.push_back(std::make_unique<Configuration>(configuration));
    return true;
}

Configuration* ConfigurationList::find(const std::string& name) const {
    return findNamed(m_configurations, name);
}

void ConfigurationList::getNames(std::vector<std::string>& names) const {
    namesOf(m_configurations, names);
}

// Removes only the first configuration whose name matches ignoring case; an unknown name does
// nothing. The configuration is moved out first and destroyed at return, after the erase.
void ConfigurationList::remove(const std::string& name) {
    for (auto it = m_configurations.begin(); it != m_configurations.end(); ++it) {
        if (equalsNoCase((*it)->getName(), name)) {
            std::unique_ptr<Configuration> gone = std::move(*it);
            m_configurations.erase(it);
            return;
        }
    }
}

// The configurations move into a local vector and are destroyed when it goes out of scope, after
// the member is already empty.
void ConfigurationList::clear() {
    std::vector<std::unique_ptr<Configuration>> configurations = std::move(m_configurations);
    m_configurations.clear();
}

bool ConfigurationList::write(std::string& out) const {
    return writeListElement(out, kConfigurationsTag, m_configurations);
}

bool ConfigurationList::read(const std::string& elementText, const std::string& context) {
    return readListElement<Configuration>(elementText, context, kConfigurationsTag,
                                          kConfigurationTag, *this);
}

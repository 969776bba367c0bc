/*
 * Copies, compares and serializes a three-level tree: a ConfigurationList holds Configurations,
 * each Configuration owns a ToolList, and each ToolList owns Tools that each own an OptionList.
 * write appends nested XML elements to a caller's string, level by level. read checks the element
 * with xmlOpenElement and hands each matching child's slice down to the level below, passing
 * context through unchanged. Lists own their entries through unique_ptr and store copies of what
 * is added, so callers keep their own objects. add refuses a name find already matches, and read
 * ignores that refusal, so the first entry of a name wins.
 */
#include "project/Configuration.h"

#include "core/shared/Strings.h"
#include "project/XmlElementText.h"

namespace {

// Element names shared by write and read; read matches child names with equalsNoCase, while write
// always emits these exact spellings.
const char* const kConfigurationTag = "configuration";
const char* const kConfigurationsTag = "configurations";
const char* const kToolTag = "tool";
const char* const kToolsTag = "tools";
const char* const kOptionsTag = "options";

// Deep copy of an optional owned list: a null source gives a null copy rather than an empty list,
// so a member that was null stays null in the copy.
template <typename List> std::unique_ptr<List> copyOf(const List* list) {
    return list != nullptr ? std::make_unique<List>(*list) : nullptr;
}

} // namespace

// Tool

Tool::Tool() : m_pOptionList(std::make_unique<OptionList>()) {}

// Both constructors start with an empty option list, so write and Configuration::findOption find a
// list unless a later assignment copies a null one.
Tool::Tool(const std::string& name) : m_pOptionList(std::make_unique<OptionList>()), m_name(name) {}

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

// Names compare with std::string !=, so case matters here, while ToolList::find matches with
// equalsNoCase. The option lists must both be null or compare equal; only OptionList's != is used.
bool Tool::operator==(const Tool& other) const {
    if (m_name != other.m_name) {
        return false;
    }
    if (!m_pOptionList || !other.m_pOptionList) {
        return !m_pOptionList && !other.m_pOptionList;
    }
    return !(*m_pOptionList != *other.m_pOptionList);
}

// Output shape is <tool name="...">, then the option list's own XML, then </tool>; a null list
// gives an empty element. On failure out keeps whatever was appended so far.
bool Tool::write(std::string& out) const {
    out += "<";
    out += kToolTag;
    out += " name=\"" + xmlEscapeAttribute(m_name) + "\">\n";
    if (m_pOptionList && !m_pOptionList->write(out)) {
        return false;
    }
    out += "</";
    out += kToolTag;
    out += ">\n";
    return true;
}

// A missing name attribute returns false before m_name changes. Each <options> child clears and
// refills the same list, so with several children the last one read wins. A failed option read
// returns false with the name already set and the list partly filled.
bool Tool::read(const std::string& elementText, const std::string& context) {
    XmlAttributes attributes;
    XmlChildren children;
    if (!xmlOpenElement(elementText, kToolTag, &attributes, &children)) {
        return false;
    }
    const auto name = attributes.find("name");
    if (name == attributes.end()) {
        return false;
    }
    m_name = name->second;
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kOptionsTag)) {
            continue;
        }
        if (m_pOptionList) {
            m_pOptionList->clear();
        } else {
            m_pOptionList = std::make_unique<OptionList>();
        }
        if (!m_pOptionList->read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
    }
    return true;
}

// ToolList

ToolList::ToolList(const ToolList& other) : ProjectElement(other) {
    // m_tools starts empty here, so the clear inside assign has nothing to drop.
    assign(other);
}

// Self-assignment is caught inside assign, which then returns early.
ToolList& ToolList::operator=(const ToolList& other) {
    assign(other);
    return *this;
}

ToolList::~ToolList() {
    clear();
}

// All copies are built before clear runs, so if copying a Tool throws, the current tools stay as
// they were.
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

// Stores a copy, so later edits to the caller's tool do not reach the list; a name contains()
// already reports is refused with false.
bool ToolList::add(const Tool& tool) {
    if (contains(tool.getName())) {
        return false;
    }
    m_tools.push_back(std::make_unique<Tool>(tool));
    return true;
}

// Linear search returning the first match by equalsNoCase. The list keeps ownership; the pointer
// dangles after clear, assign, read or destruction.
Tool* ToolList::find(const std::string& name) const {
    for (const auto& tool : m_tools) {
        if (equalsNoCase(tool->getName(), name)) {
            return tool.get();
        }
    }
    return nullptr;
}

// Names come in insertion order and replace whatever names held before.
void ToolList::getNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& tool : m_tools) {
        names.push_back(tool->getName());
    }
}

void ToolList::clear() {
    // Moved out first: a tool's destructor never sees a half-emptied list.
    std::vector<std::unique_ptr<Tool>> tools = std::move(m_tools);
    // After the move m_tools is valid but unspecified, and clear makes it surely empty; the local
    // vector destroys the tools when the function returns.
    m_tools.clear();
}

bool ToolList::write(std::string& out) const {
    out += "<";
    out += kToolsTag;
    out += ">\n";
    for (const auto& tool : m_tools) {
        if (!tool->write(out)) {
            return false;
        }
    }
    out += "</";
    out += kToolsTag;
    out += ">\n";
    return true;
}

// Clears first, so a failed read leaves only the tools read before the failing child. Children
// with other names are skipped. Because add's result is ignored, a second tool matching an earlier
// name is dropped silently.
bool ToolList::read(const std::string& elementText, const std::string& context) {
    clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, kToolsTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kToolTag)) {
            continue;
        }
        Tool tool;
        if (!tool.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        add(tool);
    }
    return true;
}

// Configuration

Configuration::Configuration() : m_pToolList(std::make_unique<ToolList>()) {}

// Starts with an empty tool list, so applyOptionDefaults in Project can fill it.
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

// Resolves the tool, then the option in that tool's list, giving null when either step finds
// nothing. The option stays owned by this configuration.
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

// The setters only change options that already exist; when the tool or option is missing they
// return false and create nothing.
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

bool Configuration::getOptionValue(const std::string& tool, const std::string& option,
                                   std::string& out) const {
    const Option* found = findOption(tool, option);
    // On a miss out is reset to empty, so it never holds a stale value.
    out = found != nullptr ? found->getValueText() : std::string();
    return found != nullptr;
}

bool Configuration::getOptionInt(const std::string& tool, const std::string& option,
                                 int& out) const {
    const Option* found = findOption(tool, option);
    // On a miss out is 0, the same as a stored 0; only the return value tells them apart.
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
    // On a miss out is false, the same as a stored false.
    out = found != nullptr && found->getBool();
    return found != nullptr;
}

// For each (tool, option) pair: a tool missing here, a tool without an option list, or an option
// missing in source is skipped without setting result false. A missing option is added as a copy,
// an existing one replaced. Failures do not stop later pairs.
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
            // Presence is checked again because add's own result is not used, so an add that did
            // not take effect shows up here.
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
    out += "<";
    out += kConfigurationTag;
    // Unlike Tool::write, the opening tag has a space before '>'.
    out += " name=\"" + xmlEscapeAttribute(m_name) + "\" >\n";
    if (m_pToolList && !m_pToolList->write(out)) {
        return false;
    }
    out += "</";
    out += kConfigurationTag;
    out += ">\n";
    return true;
}

// Same pattern as Tool::read: name attribute required, and each <tools> child clears and refills
// the list, so the last one wins.
bool Configuration::read(const std::string& elementText, const std::string& context) {
    XmlAttributes attributes;
    XmlChildren children;
    if (!xmlOpenElement(elementText, kConfigurationTag, &attributes, &children)) {
        return false;
    }
    const auto name = attributes.find("name");
    if (name == attributes.end()) {
        return false;
    }
    m_name = name->second;
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kToolsTag)) {
            continue;
        }
        if (m_pToolList) {
            m_pToolList->clear();
        } else {
            m_pToolList = std::make_unique<ToolList>();
        }
        if (!m_pToolList->read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
    }
    return true;
}

// ConfigurationList

ConfigurationList::~ConfigurationList() {
    clear();
}

// Name uniqueness is decided by find, and a copy is stored.
bool ConfigurationList::add(const Configuration& configuration) {
    if (find(configuration.getName()) != nullptr) {
        return false;
    }
    m_configurations.push_back(std::make_unique<Configuration>(configuration));
    return true;
}

Configuration* ConfigurationList::find(const std::string& name) const {
    for (const auto& configuration : m_configurations) {
        if (equalsNoCase(configuration->getName(), name)) {
            return configuration.get();
        }
    }
    return nullptr;
}

void ConfigurationList::getNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& configuration : m_configurations) {
        names.push_back(configuration->getName());
    }
}

// Removes only the first match. The entry is held in gone so it is destroyed after erase, when the
// vector is already consistent; pointers from find to it dangle afterwards.
void ConfigurationList::remove(const std::string& name) {
    for (auto it = m_configurations.begin(); it != m_configurations.end(); ++it) {
        if (equalsNoCase((*it)->getName(), name)) {
            std::unique_ptr<Configuration> gone = std::move(*it);
            m_configurations.erase(it);
            return;
        }
    }
}

void ConfigurationList::clear() {
    std::vector<std::unique_ptr<Configuration>> configurations = std::move(m_configurations);
    m_configurations.clear();
}

bool ConfigurationList::write(std::string& out) const {
    out += "<";
    out += kConfigurationsTag;
    out += ">\n";
    for (const auto& configuration : m_configurations) {
        if (!configuration->write(out)) {
            return false;
        }
    }
    out += "</";
    out += kConfigurationsTag;
    out += ">\n";
    return true;
}

// Same pattern as ToolList::read: clear first, skip other children, stop at the first failing
// child, and drop duplicates that add refuses.
bool ConfigurationList::read(const std::string& elementText, const std::string& context) {
    clear();
    XmlChildren children;
    if (!xmlOpenElement(elementText, kConfigurationsTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kConfigurationTag)) {
            continue;
        }
        Configuration configuration;
        if (!configuration.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        add(configuration);
    }
    return true;
}

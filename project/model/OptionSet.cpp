/*
 * Reads tool option definitions from a list of INI files into one option list per section, and
 * hands copies of those lists to tools and configurations. The first applyTo, fillTool or load
 * after a source is added rereads every file from scratch. The first file creates the sections;
 * later files only act on sections it created. The static helpers split a definition into fields,
 * map its words to OptionType and ChangeAction values, and edit comma lists.
 */
#include "project/model/OptionSet.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "project/model/Configuration.h"

namespace {

// Default passed to getString, so an unreadable key is told apart from one whose value is empty,
// and is skipped.
const char* const kNotFound = "__nf";

// Runs of commas count as one separator; blanks go from both ends of each field.
std::vector<std::string> definitionFields(const std::string& definition) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= definition.size()) {
        std::size_t comma = definition.find(',', start);
        if (comma == std::string::npos) {
            comma = definition.size();
        }
        // Example: "IntOption,, Level ,RECC" gives IntOption, Level and RECC. A field of blanks,
        // as in "a, ,b", is kept as an empty field. A definition that is empty or only commas
        // gives no fields.
        if (comma > start) {
            std::string field = definition.substr(start, comma - start);
            fields.push_back(trim(field, " \t"));
        }
        start = comma + 1;
    }
    return fields;
}

} // namespace

OptionSet::OptionSet() = default;

OptionSet::~OptionSet() {
    clear();
}

void OptionSet::addSource(const std::string& path) {
    m_sources.push_back(path);
    m_needsLoad = true;
}

// Only the sections go; the sources and the load flag stay, so the next load returns at once
// without rereading unless a source is added.
void OptionSet::clear() {
    m_sections.clear();
}

const OptionList* OptionSet::section(const std::string& name) const {
    const auto it = m_sections.find(name);
    return it != m_sections.end() ? it->second.get() : nullptr;
}

bool OptionSet::load() {
    if (!m_needsLoad) {
        return true;
    }
    clear();
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        const IniFile file(m_sources[i]);
        std::vector<std::string> sections;
        // A file with no section names stops the load. Sections from earlier files stay, and
        // m_needsLoad stays set, so the next use rereads everything.
        if (file.getSectionNames(sections) == 0) {
            return false;
        }
        for (const std::string& sectionName : sections) {
            if (sectionName.empty()) {
                continue;
            }
            OptionList list;
            std::vector<std::string> keys;
            file.getKeyNames(sectionName, keys);
            for (const std::string& key : keys) {
                if (key.empty()) {
                    continue;
                }
                std::string definition;
                file.getString(sectionName, key, kNotFound, definition);
                if (definition == kNotFound) {
                    continue;
                }
                // A key without the three fields would become an option without a name.
                Option option;
                if (!parseOptionDefinition(option, key, definition)) {
                    continue;
                }
                // A key seen again in the same section (lookups ignore case) overwrites the
                // earlier option.
                if (!list.replace(key, option)) {
                    list.add(option);
                }
            }
            const auto held = m_sections.find(sectionName);
            if (held != m_sections.end()) {
                // In the first file, a held name can only be a repeat within that file, so the
                // options are merged; in later files the held section goes to replaceAll. A later
                // file never creates a section.
                if (i == 0) {
                    held->second->merge(list);
                } else {
                    held->second->replaceAll(list);
                }
            } else if (i == 0) {
                m_sections.emplace(sectionName, std::make_unique<OptionList>(list));
            }
        }
    }
    m_needsLoad = false;
    return true;
}

bool OptionSet::applyTo(Configuration& configuration) {
    load();
    ToolList* tools = configuration.getToolList();
    if (tools != nullptr) {
        // The tool list is emptied before any section is read. A section that fillTool rejects
        // makes the result false, but the others are still added.
        tools->clear();
    }
    // fillTool may read the files again after a failed read, which rebuilds the sections:
    // walk their names, not the map.
    std::vector<std::string> names;
    for (const auto& [name, list] : m_sections) {
        names.push_back(name);
    }
    bool result = true;
    for (const std::string& name : names) {
        Tool tool(name);
        if (!fillTool(tool, name)) {
            result = false;
            continue;
        }
        if (tools != nullptr) {
            tools->add(tool);
        }
    }
    return result;
}

bool OptionSet::fillTool(Tool& tool, const std::string& sectionName) {
    load();
    const std::string name = sectionName.empty() ? tool.getName() : sectionName;
    const auto it = m_sections.find(name);
    OptionList* options = tool.getOptionList();
    // A missing section empties the tool's options before failing, so no options from before are
    // left.
    if (it == m_sections.end() || !it->second) {
        if (options != nullptr) {
            options->clear();
        }
        return false;
    }
    if (options == nullptr) {
        return false;
    }
    options->assign(*it->second);
    return true;
}

bool OptionSet::parseOptionDefinition(Option& option, const std::string& name,
                                      const std::string& definition) {
    const std::vector<std::string> fields = definitionFields(definition);
    if (fields.size() < 3) {
        return false;
    }
    // "BoolOption, Debug info, RECC, true" gives a boolean option with ChangeCompile and value
    // "true"; without a fourth field the value is empty.
    option = Option(name, optionTypeFromKind(fields[0]), changeActionFromMakeAction(fields[2]));
    option.setValue(fields.size() > 3 ? fields[3] : std::string());
    return true;
}

int32_t OptionSet::optionTypeFromKind(const std::string& kind) {
    if (equalsNoCase(kind, "IntOption")) {
        return OptionInteger;
    }
    if (equalsNoCase(kind, "BoolOption")) {
        return OptionBoolean;
    }
    return OptionString;
}

int32_t OptionSet::changeActionFromMakeAction(const std::string& makeAction) {
    static const struct {
        const char* name;
        int32_t action;
    } kActions[] = {{"RELINK", ChangeBuild},
                    {"REASM", ChangeAssemble},
                    {"RECC", ChangeCompile},
                    {"REBUILDALL", ChangeRebuild}};
    // Case is ignored, so "recc" gives ChangeCompile; a word not in the table gives ChangeNone.
    for (const auto& entry : kActions) {
        if (equalsNoCase(makeAction, entry.name)) {
            return entry.action;
        }
    }
    return ChangeNone;
}

void OptionSet::replaceListItem(std::string& list, const std::string& oldItem,
                                const std::string& newItem) {
    std::string oldUpper = oldItem;
    std::string newUpper = newItem;
    toUpper(oldUpper);
    toUpper(newUpper);
    std::vector<std::string> items;
    split(list, items, ",");
    std::string result;
    bool matched = false;
    auto append = [&result](const std::string& item) {
        if (!result.empty()) {
            result += ',';
        }
        result += item;
    };
    // Example: list "A,b,,c" with oldItem "B" and newItem "x" gives "A,X,c"; with oldItem "q" it
    // gives "A,b,c,X". Kept items keep their case, and empty items are dropped.
    for (const std::string& item : items) {
        if (item.empty()) {
            continue;
        }
        if (equalsNoCase(item, oldUpper)) {
            matched = true;
            if (!newUpper.empty()) {
                append(newUpper);
            }
        } else {
            append(item);
        }
    }
    if (!matched && !newUpper.empty()) {
        append(newUpper);
    }
    list = result;
}

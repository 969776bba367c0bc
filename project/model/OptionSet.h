#pragma once

#include "project/model/Option.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class Configuration;
class Tool;

// Tool options layered from the installation's option files. Each INI section names a
// tool, each key an option, and its value is "kind, label, make action[, default]". The
// first file decides which tools and options exist; later files only redefine options
// that exist already. The files are read at the first use after a change of the sources.
class OptionSet {
public:
    OptionSet();
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;
    virtual ~OptionSet();

    void addSource(const std::string& path);
    // Gives the configuration one tool per section (in byte order of the section names).
    virtual bool applyTo(Configuration& configuration);
    // The tool's options become those of the section (empty name: the tool's own name).
    virtual bool fillTool(Tool& tool, const std::string& section);
    virtual bool load();
    virtual void clear();

    bool needsLoad() const { return m_needsLoad; }
    const OptionList* section(const std::string& name) const;

    // False, leaving the option as it was, when the definition has fewer than three fields.
    static bool parseOptionDefinition(Option& option, const std::string& name,
                                      const std::string& definition);
    static int32_t optionTypeFromKind(const std::string& kind);
    static int32_t changeActionFromMakeAction(const std::string& makeAction);
    // Edits a comma list: every item equal to oldItem (ignoring case) becomes newItem
    // (upper-cased), or goes when newItem is empty; newItem is appended when none matched.
    static void replaceListItem(std::string& list, const std::string& oldItem,
                                const std::string& newItem);

private:
    std::vector<std::string> m_sources;
    std::map<std::string, std::unique_ptr<OptionList>> m_sections;
    bool m_needsLoad = true;
};

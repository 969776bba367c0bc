#pragma once

#include "project/model/Option.h"
#include "project/model/ProjectElement.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The element "tool": a name and one owned option list (none after a copy of a tool that
// has none).
class Tool : public ProjectElement {
public:
    Tool();
    explicit Tool(const std::string& name);
    Tool(const Tool& other);
    Tool& operator=(const Tool& other);
    ~Tool() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    OptionList* getOptionList() const { return m_pOptionList.get(); }

    bool operator==(const Tool& other) const;
    bool operator!=(const Tool& other) const { return !(*this == other); }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::unique_ptr<OptionList> m_pOptionList;
    std::string m_name;
};

// The tools of one configuration, in order; names unique ignoring case.
class ToolList : public ProjectElement {
public:
    ToolList() = default;
    ToolList(const ToolList& other);
    ToolList& operator=(const ToolList& other);
    ~ToolList() override;

    void assign(const ToolList& other);
    bool add(const Tool& tool);
    // The same as add: the name that the project model's other parts use.
    bool addTool(const Tool& tool) { return add(tool); }
    Tool* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    void getNames(std::vector<std::string>& names) const;
    void clear();
    std::size_t size() const { return m_tools.size(); }
    Tool* at(std::size_t index) const { return m_tools[index].get(); }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::vector<std::unique_ptr<Tool>> m_tools;
};

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// One build configuration: a name (empty for a project's option defaults) and its tools.
// Options are addressed by tool and option name, both ignoring case.
class Configuration : public ProjectElement {
public:
    Configuration();
    explicit Configuration(const std::string& name);
    Configuration(const Configuration& other);
    Configuration& operator=(const Configuration& other);
    ~Configuration() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    ToolList* getToolList() const { return m_pToolList.get(); }

    Option* findOption(const std::string& tool, const std::string& option) const;
    bool hasOption(const std::string& tool, const std::string& option) const {
        return findOption(tool, option) != nullptr;
    }
    bool setOptionValue(const std::string& tool, const std::string& option,
                        const std::string& text);
    bool setOptionBool(const std::string& tool, const std::string& option, bool value);
    bool setOptionInt(const std::string& tool, const std::string& option, int32_t value);
    bool getOptionValue(const std::string& tool, const std::string& option, std::string& out) const;
    bool getOptionInt(const std::string& tool, const std::string& option, int& out) const;
    bool getOptionLong(const std::string& tool, const std::string& option, long& out) const;
    bool getOptionBool(const std::string& tool, const std::string& option, bool& out) const;
    // Copies the listed options whole (value, type, change action) from the source.
    bool copyOptions(const Configuration* source, const OptionPairs& pairs);

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::string m_name;
    std::unique_ptr<ToolList> m_pToolList;
};

// The named configurations of a project, in order; names unique ignoring case.
class ConfigurationList : public ProjectElement {
public:
    ConfigurationList() = default;
    ConfigurationList(const ConfigurationList&) = delete;
    ConfigurationList& operator=(const ConfigurationList&) = delete;
    ~ConfigurationList() override;

    bool add(const Configuration& configuration);
    Configuration* find(const std::string& name) const;
    void getNames(std::vector<std::string>& names) const;
    void remove(const std::string& name);
    void clear();
    std::size_t size() const { return m_configurations.size(); }
    Configuration* at(std::size_t index) const { return m_configurations[index].get(); }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::vector<std::unique_ptr<Configuration>> m_configurations;
};

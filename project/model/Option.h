#pragma once

#include "project/model/ProjectElement.h"

#include <memory>
#include <string>
#include <vector>

enum OptionType : int32_t { OptionString = 0, OptionInteger = 1, OptionBoolean = 2 };

// What a change of the option requires of a build.
enum ChangeAction : int32_t {
    ChangeNone = 0,
    ChangeBuild = 1,
    ChangeAssemble = 2,
    ChangeCompile = 3,
    ChangeRebuild = 4,
};

std::string optionTypeName(int32_t type);
int32_t parseOptionType(const std::string& text);
std::string changeActionName(int32_t action);
int32_t parseChangeAction(const std::string& text);

// One named, typed tool option. A boolean holds false as the empty value and true as
// "true"; an integer holds its decimal text.
class Option : public ProjectElement {
public:
    Option() = default;
    Option(const std::string& name, int32_t type, int32_t changeAction);
    Option(const Option& other) = default;
    Option& operator=(const Option& other);

    bool operator==(const Option& other) const;
    bool operator!=(const Option& other) const { return !(*this == other); }

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    int32_t getType() const { return m_type; }
    void setType(int32_t type) { m_type = type; }
    int32_t getChangeAction() const { return m_changeAction; }
    void setChangeAction(int32_t action) { m_changeAction = action; }
    // The value as held (empty for a false boolean).
    const std::string& getValue() const { return m_value; }

    void setValue(const std::string& text);
    void setInt(int value);
    void setBool(bool value);
    std::string getValueText() const;
    int getInt() const;
    long getLong() const;
    bool getBool() const;

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::string m_name;
    std::string m_value;
    int32_t m_type = OptionString;
    int32_t m_changeAction = ChangeNone;
};

// The options of one tool in insertion order. Names are unique ignoring case as far as
// add keeps them so; lookups ignore case and take the first match. The list owns copies.
class OptionList : public ProjectElement {
public:
    OptionList() = default;
    OptionList(const OptionList& other);
    OptionList& operator=(const OptionList& other);
    ~OptionList() override;

    void clear();
    OptionList& assign(const OptionList& other);
    bool operator==(const OptionList& other) const;
    bool operator!=(const OptionList& other) const { return !(*this == other); }

    std::size_t size() const { return m_options.size(); }
    Option* at(std::size_t index) const { return m_options[index].get(); }
    Option* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    bool add(const Option& option);
    bool replace(const std::string& name, const Option& option);
    bool replaceAll(const OptionList& other);
    bool merge(const OptionList& other);
    bool setValueFrom(const std::string& name, const Option& option);
    bool setValuesFrom(const OptionList& other);

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::vector<std::unique_ptr<Option>> m_options;
};

#include "core/shared/IniFile.h"

#include "core/shared/FileReplace.h"
#include "core/shared/Strings.h"
#include "platform/ModulePath.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

struct Entry {
    std::string key;
    std::string value;
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool sectionHeader(const std::string& line, std::string& name) {
    std::string t = line;
    trim(t, " \t");
    if (t.size() < 2 || t.front() != '[') {
        return false;
    }
    const std::size_t close = t.find(']');
    if (close == std::string::npos) {
        return false;
    }
    name = t.substr(1, close - 1);
    trim(name, " \t");
    return true;
}

bool keyLine(const std::string& line, std::string& key, std::string& value) {
    std::string t = line;
    trimLeft(t, " \t");
    if (t.empty() || t[0] == ';') {
        return false;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    key = t.substr(0, eq);
    trim(key, " \t");
    value = t.substr(eq + 1);
    trim(value, " \t");
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return !key.empty();
}

std::vector<Section> parse(const std::string& path) {
    std::vector<Section> sections;
    for (const std::string& line : splitLines(readFile(path))) {
        std::string name;
        std::string key;
        std::string value;
        if (sectionHeader(line, name)) {
            sections.push_back(Section{name, {}});
        } else if (!sections.empty() && keyLine(line, key, value)) {
            sections.back().entries.push_back(Entry{key, value});
        }
    }
    return sections;
}

const Section* findSection(const std::vector<Section>& sections, const std::string& name) {
    for (const Section& s : sections) {
        if (equalsNoCase(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

const Entry* findEntry(const Section* section, const std::string& key) {
    if (section == nullptr) {
        return nullptr;
    }
    for (const Entry& e : section->entries) {
        if (equalsNoCase(e.key, key)) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

IniFile::IniFile(const std::string& folder, const std::string& fileName)
    : m_path(join(folder.empty() ? defaultFolder() : folder,
                  fileName.empty() ? defaultFileName() : fileName)) {}

IniFile::IniFile(const std::string& fullPath)
    : m_path(fullPath.empty() ? join(defaultFolder(), defaultFileName()) : fullPath) {}

IniFile::IniFile(const char* folder, const char* fileName)
    : IniFile(std::string(folder ? folder : ""), std::string(fileName ? fileName : "")) {}

std::string IniFile::defaultFolder() {
    const std::string program = vexa::platform::programPath();
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string IniFile::defaultFileName() {
    const std::string program = vexa::platform::programPath();
    if (program.empty()) {
        return std::string();
    }
    std::string base = program.substr(program.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) {
        base.erase(dot);
    }
    return base + ".ini";
}

std::string IniFile::join(const std::string& folder, const std::string& fileName) {
    std::string name = fileName;
    if (name.find('.') == std::string::npos) {
        name += ".ini";
    }
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IniFile::getString(const std::string& section, const std::string& key, const std::string& def,
                        std::string& out) const {
    if (section.empty() || key.empty()) {
        out = def;
        return false;
    }
    const std::vector<Section> sections = parse(m_path);
    const Entry* entry = findEntry(findSection(sections, section), key);
    out = entry ? entry->value : def;
    if (out.size() > kBufferSize - 1) {
        out.resize(kBufferSize - 1);
    }
    return out != def;
}

int IniFile::getInt(const std::string& section, const std::string& key, int def) const {
    if (section.empty() || key.empty()) {
        return def;
    }
    const std::vector<Section> sections = parse(m_path);
    const Entry* entry = findEntry(findSection(sections, section), key);
    if (entry == nullptr) {
        return def;
    }
    const std::string& v = entry->value;
    std::size_t i = 0;
    const bool negative = !v.empty() && v[0] == '-';
    if (negative) {
        ++i;
    }
    long long value = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        value = value * 10 + (v[i] - '0');
        if (value > 0xFFFFFFFFLL) {
            value = 0xFFFFFFFFLL;
        }
    }
    return static_cast<int>(static_cast<uint32_t>(negative ? -value : value));
}

bool IniFile::setString(const std::string& section, const std::string& key,
                        const std::string& value) {
    if (section.empty() || key.empty()) {
        return false;
    }
    std::vector<std::string> text = splitLines(readFile(m_path));
    bool inSection = false;
    std::ptrdiff_t lastOfSection = -1;
    bool done = false;
    for (std::size_t i = 0; i < text.size() && !done; ++i) {
        std::string name;
        std::string k;
        std::string v;
        if (sectionHeader(text[i], name)) {
            if (inSection) {
                break;
            }
            inSection = equalsNoCase(name, section);
            if (inSection) {
                lastOfSection = static_cast<std::ptrdiff_t>(i);
            }
        } else if (inSection) {
            if (keyLine(text[i], k, v) && equalsNoCase(k, key)) {
                text[i] = k + "=" + value;
                done = true;
            } else if (!text[i].empty()) {
                lastOfSection = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
    if (!done) {
        if (lastOfSection >= 0) {
            text.insert(text.begin() + lastOfSection + 1, key + "=" + value);
        } else {
            text.push_back("[" + section + "]");
            text.push_back(key + "=" + value);
        }
    }
    std::string out;
    for (const std::string& line : text) {
        out += line;
        out += "\r\n";
    }
    return replaceFileContents(m_path, out);
}

bool IniFile::setInt(const std::string& section, const std::string& key, int value) {
    if (section.empty() || key.empty()) {
        return false;
    }
    return setString(section, key, std::to_string(value));
}

std::size_t IniFile::getSectionNames(std::vector<std::string>& names) const {
    names.clear();
    std::size_t used = 0;
    for (const Section& s : parse(m_path)) {
        if (s.name.empty() || used + s.name.size() + 2 > kBufferSize) {
            break;
        }
        used += s.name.size() + 1;
        names.push_back(s.name);
    }
    return names.size();
}

uint16_t IniFile::getKeyNames(const std::string& section, std::vector<std::string>& names) const {
    names.clear();
    if (section.empty()) {
        return 0;
    }
    const std::vector<Section> sections = parse(m_path);
    const Section* s = findSection(sections, section);
    if (s == nullptr) {
        return 0;
    }
    std::size_t used = 0;
    for (const Entry& e : s->entries) {
        if (used + e.key.size() + 2 > kBufferSize) {
            break;
        }
        used += e.key.size() + 1;
        names.push_back(e.key);
    }
    return static_cast<uint16_t>(names.size());
}

bool IniFile::hasSection(const std::string& section) const {
    if (section.empty()) {
        return false;
    }
    const std::vector<Section> sections = parse(m_path);
    return findSection(sections, section) != nullptr;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
    if (section.empty() || key.empty()) {
        return false;
    }
    const std::vector<Section> sections = parse(m_path);
    return findEntry(findSection(sections, section), key) != nullptr;
}

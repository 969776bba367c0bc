/*
 * Reads and writes keys of one INI file whose path is fixed at construction, falling back to the
 * program's own folder and a name taken from the program's file. Every read asks the INI cache to
 * load the file, then searches the parsed sections with two helpers that take the first
 * case-insensitive match. A write edits the raw text line by line under one process-wide mutex,
 * rewrites the whole file with CRLF endings through replaceFileContents, and then hands the
 * written text and its stat to the cache. Values and name lists are cut so that they fit
 * kBufferSize.
 */
#include "core/shared/IniFile.h"

#include "core/shared/FileReplace.h"
#include "core/shared/IniCache.h"
#include "core/shared/Strings.h"
#include "platform/ModulePath.h"

#include <mutex>
#include <sys/stat.h>

namespace {

using vexa::ini::Entry;
using vexa::ini::keyLine;
using vexa::ini::Section;
using vexa::ini::sectionHeader;
using vexa::ini::Sections;

// Our own writes of one process are made one after the other, so that two threads setting
// keys of the same file never lose one of them.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

// Linear search; with duplicate section names the earliest one wins, and setString also edits only
// that first section.
const Section* findSection(const Sections& sections, const std::string& name) {
    for (const Section& s : sections) {
        if (equalsNoCase(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

// Accepts the result of findSection as it is, so a missing section reads as a missing key.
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

// An empty folder or an empty file name is replaced on its own by the program's default, and join
// adds ".ini" to a name without a dot.
IniFile::IniFile(const std::string& folder, const std::string& fileName)
    : m_path(join(folder.empty() ? defaultFolder() : folder,
                  fileName.empty() ? defaultFileName() : fileName)) {}

IniFile::IniFile(const std::string& fullPath)
    : m_path(fullPath.empty() ? join(defaultFolder(), defaultFileName()) : fullPath) {}

// A null pointer counts as an empty string, so it also selects the default.
IniFile::IniFile(const char* folder, const char* fileName)
    : IniFile(std::string(folder ? folder : ""), std::string(fileName ? fileName : "")) {}

std::string IniFile::defaultFolder() {
    const std::string program = vexa::platform::programPath();
    // The folder keeps its trailing slash, e.g. "/opt/app/tool" gives "/opt/app/"; a path without
    // any slash gives an empty folder.
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string IniFile::defaultFileName() {
    const std::string program = vexa::platform::programPath();
    if (program.empty()) {
        return std::string();
    }
    // With no slash rfind gives npos and npos + 1 wraps to 0, so the whole path is the base. Only
    // the last extension goes: "/opt/app/tool.bin" becomes "tool.ini".
    std::string base = program.substr(program.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) {
        base.erase(dot);
    }
    return base + ".ini";
}

std::string IniFile::join(const std::string& folder, const std::string& fileName) {
    std::string name = fileName;
    // Any dot counts as an extension: "cfg" becomes "cfg.ini", while "cfg.txt" stays as it is.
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
    const auto sections = vexa::ini::load(m_path);
    const Entry* entry = findEntry(findSection(*sections, section), key);
    out = entry ? entry->value : def;
    // Values are cut to 5119 characters, leaving room for a terminator in a 5120-byte buffer.
    if (out.size() > kBufferSize - 1) {
        out.resize(kBufferSize - 1);
    }
    // True only when the result differs from def, so a stored value equal to the default reports
    // false just like a missing key.
    return out != def;
}

int IniFile::getInt(const std::string& section, const std::string& key, int def) const {
    if (section.empty() || key.empty()) {
        return def;
    }
    const auto sections = vexa::ini::load(m_path);
    const Entry* entry = findEntry(findSection(*sections, section), key);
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
    // Digits are read up to the first non-digit with no leading space or '+' allowed, so "12abc"
    // gives 12 and "abc" or an empty value gives 0, not def; the sum stops growing at 0xFFFFFFFF.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        value = value * 10 + (v[i] - '0');
        if (value > 0xFFFFFFFFLL) {
            value = 0xFFFFFFFFLL;
        }
    }
    // The result wraps through uint32_t: "-5" gives -5, "3000000000" gives -1294967296, and
    // "4294967295" or anything larger gives -1.
    return static_cast<int>(static_cast<uint32_t>(negative ? -value : value));
}

bool IniFile::setString(const std::string& section, const std::string& key,
                        const std::string& value) {
    if (section.empty() || key.empty()) {
        return false;
    }
    // Held from reading the text until the cache is updated, so another thread's write cannot
    // start from the old text.
    const std::lock_guard<std::mutex> lock(writeMutex());
    std::vector<std::string> text = splitLines(vexa::ini::readText(m_path));
    bool inSection = false;
    std::ptrdiff_t lastOfSection = -1;
    bool done = false;
    // Only the first section with a matching name is searched: once it has been entered, the next
    // header ends the loop.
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
                // lastOfSection ends up on the last non-empty line of the section, so a new key
                // goes after the section's content and before any blank lines that follow it.
                lastOfSection = static_cast<std::ptrdiff_t>(i);
            }
        } else if (inSection) {
            if (keyLine(text[i], k, v) && equalsNoCase(k, key)) {
                // The key keeps the spelling keyLine found in the file; only the value part of the
                // line is replaced.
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
            // A missing section is appended at the end of the file with the key directly below it.
            text.push_back("[" + section + "]");
            text.push_back(key + "=" + value);
        }
    }
    std::string out;
    for (const std::string& line : text) {
        out += line;
        // Every line, the last one included, ends with CRLF, whatever endings the file used
        // before.
        out += "\r\n";
    }
    // The clock is read before the write and handed to the cache together with the stat of the
    // written file and the text written.
    const int64_t before = vexa::ini::clockNs();
    struct stat written {};
    if (!replaceFileContents(m_path, out, &written)) {
        // On a failed write the cache is not touched.
        return false;
    }
    vexa::ini::remember(m_path, written, out, before);
    return true;
}

bool IniFile::setInt(const std::string& section, const std::string& key, int value) {
    if (section.empty() || key.empty()) {
        return false;
    }
    // The value is written in decimal, e.g. -5 as "-5".
    return setString(section, key, std::to_string(value));
}

std::size_t IniFile::getSectionNames(std::vector<std::string>& names) const {
    names.clear();
    std::size_t used = 0;
    const auto sections = vexa::ini::load(m_path);
    for (const Section& s : *sections) {
        // Counts each name plus one separator and keeps room for one final terminator, as a list
        // of NUL-terminated names would need; e.g. "a" then "bb" need 3 and then 6 of the 5120
        // bytes. An empty section name also ends the list.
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
    const auto sections = vexa::ini::load(m_path);
    const Section* s = findSection(*sections, section);
    if (s == nullptr) {
        return 0;
    }
    std::size_t used = 0;
    for (const Entry& e : s->entries) {
        // Same limit as getSectionNames, but here an empty key name does not stop the list.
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
    const auto sections = vexa::ini::load(m_path);
    return findSection(*sections, section) != nullptr;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
    if (section.empty() || key.empty()) {
        return false;
    }
    const auto sections = vexa::ini::load(m_path);
    return findEntry(findSection(*sections, section), key) != nullptr;
}

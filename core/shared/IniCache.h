#pragma once

#include <memory>
#include <string>
#include <vector>

struct stat;

// The parsed contents of INI files, shared by every IniFile of the process. A file is read
// and split once per change: each look-up compares the file's identity on disk (device,
// inode, size and modification time to the nanosecond) with the one it was read at, and
// reads the file again when they differ. A file modified so recently that a second change
// could still carry the same time is read again until it has settled. Safe to use from any
// thread.
namespace vexa::ini {

struct Entry {
    std::string key;
    std::string value;
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

using Sections = std::vector<Section>;

// The sections of the file as it is now, in file order; a missing or unreadable file has
// none. The result stays valid (and unchanged) however the file changes afterwards.
std::shared_ptr<const Sections> load(const std::string& path);

// Drops what is held of the file, after the process itself replaced it.
void forget(const std::string& path);

// Holds text that the process itself has just written to the file, as the file identified
// by info (taken from the written file before it was renamed into place).
void remember(const std::string& path, const struct stat& info, const std::string& text);

// The raw text of the file, empty when it cannot be read.
std::string readText(const std::string& path);

// Splits INI text the way the profile reader does.
Sections parse(const std::string& text);

// A "[name]" line, blanks around the brackets and the name allowed.
bool sectionHeader(const std::string& line, std::string& name);
// A "key=value" line: key and value trimmed, one pair of quotes around the value removed.
// Comment lines (";") and lines without "=" or without a key are none.
bool keyLine(const std::string& line, std::string& key, std::string& value);

} // namespace vexa::ini

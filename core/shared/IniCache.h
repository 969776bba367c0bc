#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct stat;

// The parsed contents of INI files, shared by every IniFile of the process. A file is read
// and split once per change: each look-up compares the file's identity on disk (device,
// inode, size, and modification and change times to the nanosecond) with the one it was
// read at, and reads the file again when they differ. The change time follows every write,
// also one that sets the modification time back (cp -p, touch -r, unpacking an archive).
// A file whose times are so recent that a second change could still leave the same identity
// (inside one tick of its file system's time stamps) is read again at every look-up until
// it has settled; see settledFrom.
//
// One parsed copy is kept per path text looked up, for the life of the process: two
// spellings of one file ("a/b.ini", "a//b.ini", a link) are separate entries, each checked
// against the disk on its own. The cache grows with the number of path texts its callers
// use. Safe to use from any thread.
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
// by info (taken from the written file right after it was renamed into place). `before` is
// the reading of clockNs taken before the file was put in place: another writer may have
// changed it since, so it counts as settled only if its times had settled by then, as for a
// file that a look-up reads (a file written just now has not, and is read again).
void remember(const std::string& path, const struct stat& info, const std::string& text,
              int64_t before);

// The clock that decides whether a file has settled: CLOCK_REALTIME in nanoseconds since
// the epoch, unless a test has set another.
int64_t clockNs();

// The time (on clockNs) from which a file with these times has settled: when a change can
// no longer leave them as they are. Each of the modification and change times must lie one
// step of its time stamps in the past: 2 s for a time without a sub-second part (FAT keeps
// modification times in 2 s steps, some network file systems whole seconds), 50 ms for a
// finer one (one tick of the kernel's clock at most).
int64_t settledFrom(const struct stat& info);

// The raw text of the file, empty when it cannot be read.
std::string readText(const std::string& path);

// Splits INI text the way the profile reader does.
Sections parse(const std::string& text);

// A "[name]" line, blanks around the brackets and the name allowed.
bool sectionHeader(const std::string& line, std::string& name);
// A "key=value" line: key and value trimmed, one pair of quotes around the value removed.
// Comment lines (";") and lines without "=" or without a key are none.
bool keyLine(const std::string& line, std::string& key, std::string& value);

// Test seams. The clock that clockNs reads (nullptr restores the system's), and how many
// texts the cache has split since the process started (each reading of a file and each
// remembered write).
void setClockForTesting(int64_t (*nowNs)());
std::size_t parsesForTesting();

} // namespace vexa::ini

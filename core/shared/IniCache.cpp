/*
 * Keeps one parsed copy per INI path text behind a mutex and hands out shared, unchangeable
 * section lists. A look-up stats the file and reuses the held copy only when it has settled and
 * its identity still matches. Otherwise it reads and splits the file outside the lock, then stores
 * the new copy with a settled flag computed from a clock reading taken before the read. The clock
 * sits behind an atomic function pointer so tests can replace it, and a counter records every text
 * that is split.
 */
#include "core/shared/IniCache.h"

#include "core/shared/Strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vexa::ini {
namespace {

// How far in the past a time stamp must lie before a change can no longer leave it as it
// is: the step of the coarsest time stamps that show no sub-second part (FAT's 2 s), and a
// generous kernel tick for those that do.
constexpr int64_t kWholeSecondStepNs = 2'000'000'000;
constexpr int64_t kFineStepNs = 50'000'000;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    // Set by the kernel at every change, whatever a program does to the modification time.
    int64_t changedNs = 0;

    // The defaulted comparison covers all five fields, so a new inode or size alone forces a
    // re-read even when both times are unchanged.
    bool operator==(const Identity&) const = default;
};

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Identity identityOf(const struct stat& info) {
    return Identity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
                    nanoseconds(info.st_ctim)};
}

// A whole-second time is taken to be in 2 s steps, a finer one in 50 ms steps: 100.0 s ends at
// 102.0 s, and 100.3 s ends at 100.35 s.
int64_t stepEnd(const timespec& t) {
    return nanoseconds(t) + (t.tv_nsec == 0 ? kWholeSecondStepNs : kFineStepNs);
}

int64_t systemNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

// Only the function pointer is shared, so relaxed ordering suffices; a swap is picked up by the
// next look-up on any thread.
std::atomic<int64_t (*)()> g_clock{&systemNowNs};
std::atomic<std::size_t> g_parses{0};

int64_t nowNs() {
    return g_clock.load(std::memory_order_relaxed)();
}

std::shared_ptr<const Sections> parsed(const std::string& text) {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<const Sections>(parse(text));
}

struct Held {
    Identity identity;
    // False while the file may still change without a new identity.
    bool settled = false;
    std::shared_ptr<const Sections> sections;
};

class Cache {
public:
    std::shared_ptr<const Sections> load(const std::string& path) {
        struct stat info {};
        // A missing or non-regular path drops its held copy as well, so a file that comes back
        // with the same identity is read fresh. The caller gets the shared empty list.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            forget(path);
            return empty();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(path);
            // An unsettled entry is never reused, so a recently written file is read and split
            // again at each look-up until its times lie a full step in the past.
            if (it != m_files.end() && it->second.settled &&
                it->second.identity == identityOf(info)) {
                return it->second.sections;
            }
        }
        // Read and split outside the lock: other files stay available meanwhile. The clock
        // is read before the file: a change after that moment that kept the identity would
        // lie in the same tick as the times read, which then have not settled.
        const int64_t now = nowNs();
        struct stat readInfo {};
        std::string text;
        if (!readWithInfo(path, text, readInfo)) {
            forget(path);
            return empty();
        }
        auto sections = parsed(text);
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The identity comes from fstat on the descriptor that was read, not from the earlier
        // stat, so it describes the bytes actually parsed. For example, with an mtime of 100.0 s
        // the file settles from 102 s, so a clock reading of 101 s stores settled as false.
        m_files[path] = Held{identityOf(readInfo), now >= settledFrom(readInfo), sections};
        return sections;
    }

    void remember(const std::string& path, const struct stat& info, const std::string& text,
                  int64_t before) {
        auto sections = parsed(text);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = Held{identityOf(info), before >= settledFrom(info), std::move(sections)};
    }

    void forget(const std::string& path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files.erase(path);
    }

    // Stat and read use one descriptor, so the size and identity belong to the same file even if
    // the name is replaced in between.
    static bool readWithInfo(const std::string& path, std::string& text, struct stat& info) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (ok) {
            text.resize(static_cast<std::size_t>(info.st_size));
            std::size_t used = 0;
            for (;;) {
                if (used == text.size()) {
                    // The file may have grown since fstat.
                    text.resize(text.size() + 4096);
                }
                const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // A return of 0 is end of file and counts as success. Any other error after EINTR
                // retries returns false, and callers then discard the partial text.
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                used += static_cast<std::size_t>(n);
            }
            text.resize(used);
        }
        ::close(fd);
        return ok;
    }

private:
    static std::shared_ptr<const Sections> empty() {
        // All missing files share this one empty list, created once on first use.
        static const auto none = std::make_shared<const Sections>();
        return none;
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, Held> m_files;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

} // namespace

std::shared_ptr<const Sections> load(const std::string& path) {
    return cache().load(path);
}

void forget(const std::string& path) {
    cache().forget(path);
}

void remember(const std::string& path, const struct stat& info, const std::string& text,
              int64_t before) {
    cache().remember(path, info, text, before);
}

int64_t clockNs() {
    return nowNs();
}

std::string readText(const std::string& path) {
    std::string text;
    struct stat info {};
    // Neither reads from nor fills the cache, and does not count as a parse.
    return Cache::readWithInfo(path, text, info) ? text : std::string();
}

int64_t settledFrom(const struct stat& info) {
    // For example, an mtime of 100.3 s and a ctime of 100.0 s give max(100.35 s, 102 s) = 102 s.
    return std::max(stepEnd(info.st_mtim), stepEnd(info.st_ctim));
}

void setClockForTesting(int64_t (*nowNs)()) {
    g_clock.store(nowNs != nullptr ? nowNs : &systemNowNs, std::memory_order_relaxed);
}

std::size_t parsesForTesting() {
    return g_parses.load(std::memory_order_relaxed);
}

bool sectionHeader(const std::string& line, std::string& name) {
    std::string t = line;
    trim(t, " \t");
    if (t.size() < 2 || t.front() != '[') {
        return false;
    }
    // The name runs up to the first ']', and anything after it is ignored, so "[ a ]x" gives "a".
    // "[]" is accepted with an empty name.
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
    // Only ';' marks a comment. A line of blanks is rejected here, before any search for '='.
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
    // Quotes are removed only when both ends match: 'abc' gives abc, while "abc' is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return !key.empty();
}

Sections parse(const std::string& text) {
    Sections sections;
    for (const std::string& line : splitLines(text)) {
        std::string name;
        std::string key;
        std::string value;
        // Lines before the first header are dropped, and repeated section names stay separate
        // sections in file order.
        if (sectionHeader(line, name)) {
            sections.push_back(Section{name, {}});
        } else if (!sections.empty() && keyLine(line, key, value)) {
            sections.back().entries.push_back(Entry{key, value});
        }
    }
    return sections;
}

} // namespace vexa::ini

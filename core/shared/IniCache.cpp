#include "core/shared/IniCache.h"

#include "core/shared/Strings.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vexa::ini {
namespace {

// File systems stamp modifications with a coarse clock (one timer tick), so two changes
// of the same size in quick succession can leave the same identity behind. A file read
// within this time of its last modification is read again at the next look-up.
constexpr int64_t kSettleNs = 50'000'000;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const Identity&) const = default;
};

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Identity identityOf(const struct stat& info) {
    return Identity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim)};
}

int64_t nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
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
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            forget(path);
            return empty();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(path);
            if (it != m_files.end() && it->second.settled &&
                it->second.identity == identityOf(info)) {
                return it->second.sections;
            }
        }
        // Read and split outside the lock: other files stay available meanwhile.
        Identity identity;
        std::string text;
        if (!readWithIdentity(path, text, identity)) {
            forget(path);
            return empty();
        }
        auto sections = std::make_shared<const Sections>(parse(text));
        const bool settled = nowNs() - identity.modifiedNs >= kSettleNs;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = Held{identity, settled, sections};
        return sections;
    }

    void remember(const std::string& path, const struct stat& info, const std::string& text) {
        auto sections = std::make_shared<const Sections>(parse(text));
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = Held{identityOf(info), true, std::move(sections)};
    }

    void forget(const std::string& path) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files.erase(path);
    }

    static bool readWithIdentity(const std::string& path, std::string& text, Identity& identity) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        struct stat info {};
        bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (ok) {
            identity = identityOf(info);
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

void remember(const std::string& path, const struct stat& info, const std::string& text) {
    cache().remember(path, info, text);
}

std::string readText(const std::string& path) {
    std::string text;
    Identity identity;
    return Cache::readWithIdentity(path, text, identity) ? text : std::string();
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

Sections parse(const std::string& text) {
    Sections sections;
    for (const std::string& line : splitLines(text)) {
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

} // namespace vexa::ini

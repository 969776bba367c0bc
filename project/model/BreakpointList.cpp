/*
 * Keeps the process's breakpoints in one heap-allocated list that instance creates on first use
 * and release deletes when the last reference goes, so each instance call must be paired with one
 * release. Breakpoints live in a map from a rising integer id to an entry holding an owned clone
 * and the owning project's tag, so every walk runs in id order. Lookups hand out raw pointers into
 * that map, valid only while the entry stays. Two locks are used: a process-wide mutex for the
 * static pointer, count and id counter, and the list's own mutex for the map.
 */
#include "project/model/BreakpointList.h"

#include "core/FileName.h"
#include "core/shared/Strings.h"
#include "project/model/XmlElementText.h"

#include <mutex>

namespace {

// Element names emitted when writing; the breakpoint children are matched ignoring case when
// reading.
const char* const kBreakpointsTag = "breakpoints";
const char* const kBreakpointTag = "breakpoint";

// Function-local static, built on first use, guarding the singleton pointer, its reference count
// and the id counter.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

BreakpointList* BreakpointList::s_instance = nullptr;
int32_t BreakpointList::s_refCount = 0;
int32_t BreakpointList::s_nextId = 0;

// Creates the list on the first call and counts every call, so three instance calls need three
// release calls before the list is deleted.
BreakpointList* BreakpointList::instance() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    if (s_instance == nullptr) {
        s_instance = new BreakpointList();
        s_refCount = 0;
    }
    ++s_refCount;
    return s_instance;
}

// A release with no list or a zero count is ignored. The delete is done after the shared lock is
// let go, so the destructor never runs while that mutex is held.
void BreakpointList::release() {
    BreakpointList* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        if (s_instance == nullptr || s_refCount <= 0) {
            return;
        }
        if (--s_refCount == 0) {
            gone = s_instance;
            s_instance = nullptr;
        }
    }
    delete gone;
}

BreakpointList::BreakpointList() : m_pMutex(std::make_unique<Mutex>()) {}

BreakpointList::~BreakpointList() {
    m_breakpoints.clear();
}

// Ids come from the process-wide counter, so they start at 0 and rise by one per add across every
// owner. The clone is stored before apply is called on it, so apply works on the list's own copy.
int32_t BreakpointList::add(const Breakpoint& breakpoint, BreakpointOwner owner) {
    ScopedLock lock(*m_pMutex);
    int32_t id = 0;
    {
        std::lock_guard<std::mutex> idLock(sharedMutex());
        id = s_nextId++;
    }
    Entry& entry = m_breakpoints[id];
    entry.breakpoint.reset(breakpoint.clone());
    entry.owner = owner;
    entry.breakpoint->apply();
    return id;
}

// An unknown id gives false; erasing the entry destroys the stored clone.
bool BreakpointList::remove(int32_t id) {
    ScopedLock lock(*m_pMutex);
    const auto it = m_breakpoints.find(id);
    if (it == m_breakpoints.end()) {
        return false;
    }
    m_breakpoints.erase(it);
    return true;
}

bool BreakpointList::remove(const Breakpoint& breakpoint) {
    ScopedLock lock(*m_pMutex);
    for (auto it = m_breakpoints.begin(); it != m_breakpoints.end(); ++it) {
        if (*it->second.breakpoint == breakpoint) {
            // Taken out before it is deleted: the argument may be the stored breakpoint.
            std::unique_ptr<Breakpoint> gone = std::move(it->second.breakpoint);
            m_breakpoints.erase(it);
            return true;
        }
    }
    return false;
}

void BreakpointList::clear() {
    ScopedLock lock(*m_pMutex);
    m_breakpoints.clear();
}

// A null owner removes only the breakpoints that belong to no project.
void BreakpointList::clear(BreakpointOwner owner) {
    ScopedLock lock(*m_pMutex);
    std::erase_if(m_breakpoints, [owner](const auto& item) { return item.second.owner == owner; });
}

// The pointer stays owned by the list and goes stale once the entry is removed or the list
// cleared.
Breakpoint* BreakpointList::get(int32_t id) const {
    ScopedLock lock(*m_pMutex);
    const auto it = m_breakpoints.find(id);
    return it != m_breakpoints.end() ? it->second.breakpoint.get() : nullptr;
}

// The line must match exactly and the file through FileName::isSameFile, so two spellings of one
// file both match; the lowest id wins.
Breakpoint* BreakpointList::findAt(const std::string& path, int32_t line) const {
    ScopedLock lock(*m_pMutex);
    const FileName file(path);
    for (const auto& [id, entry] : m_breakpoints) {
        if (entry.breakpoint->getLine() == line &&
            FileName(entry.breakpoint->getPathname()).isSameFile(file)) {
            return entry.breakpoint.get();
        }
    }
    return nullptr;
}

Breakpoint* BreakpointList::findByAddress(int32_t address) const {
    ScopedLock lock(*m_pMutex);
    for (const auto& [id, entry] : m_breakpoints) {
        if (entry.breakpoint->getAddress() == address) {
            return entry.breakpoint.get();
        }
    }
    return nullptr;
}

Breakpoint* BreakpointList::findByText(const std::string& text, std::string path) const {
    ScopedLock lock(*m_pMutex);
    for (const auto& [id, entry] : m_breakpoints) {
        if (entry.breakpoint->getLookupText() == text &&
            (path.empty() || entry.breakpoint->getPathname() == path)) {
            return entry.breakpoint.get();
        }
    }
    return nullptr;
}

std::vector<Breakpoint*> BreakpointList::getAll() const {
    ScopedLock lock(*m_pMutex);
    std::vector<Breakpoint*> all;
    for (const auto& [id, entry] : m_breakpoints) {
        all.push_back(entry.breakpoint.get());
    }
    return all;
}

std::vector<Breakpoint*> BreakpointList::getAll(BreakpointOwner owner) const {
    ScopedLock lock(*m_pMutex);
    std::vector<Breakpoint*> all;
    for (const auto& [id, entry] : m_breakpoints) {
        if (entry.owner == owner) {
            all.push_back(entry.breakpoint.get());
        }
    }
    return all;
}

// Calls remove on every stored breakpoint but keeps all entries, so ids and lookups are unchanged
// afterwards.
void BreakpointList::clearStatus() {
    ScopedLock lock(*m_pMutex);
    for (auto& [id, entry] : m_breakpoints) {
        entry.breakpoint->remove();
    }
}

void BreakpointList::saveLines(const std::string& path) {
    ScopedLock lock(*m_pMutex);
    const FileName file(path);
    for (auto& [id, entry] : m_breakpoints) {
        if (FileName(entry.breakpoint->getPathname()).isSameFile(file)) {
            entry.breakpoint->setSavedLine(entry.breakpoint->getLine());
        }
    }
}

void BreakpointList::restoreLines(const std::string& path) {
    ScopedLock lock(*m_pMutex);
    const FileName file(path);
    for (auto& [id, entry] : m_breakpoints) {
        if (FileName(entry.breakpoint->getPathname()).isSameFile(file)) {
            entry.breakpoint->setLine(entry.breakpoint->getSavedLine());
        }
    }
}

std::size_t BreakpointList::size() const {
    ScopedLock lock(*m_pMutex);
    return m_breakpoints.size();
}

// Only this owner's entries are written, in id order; a breakpoint whose write fails stops the
// walk and returns false, leaving out without the closing tag.
bool BreakpointList::write(std::string& out, BreakpointOwner owner) const {
    ScopedLock lock(*m_pMutex);
    out += "<";
    out += kBreakpointsTag;
    out += ">\n";
    for (const auto& [id, entry] : m_breakpoints) {
        if (entry.owner == owner && !entry.breakpoint->write(out)) {
            return false;
        }
    }
    out += "</";
    out += kBreakpointsTag;
    out += ">\n";
    return true;
}

// The owner's breakpoints are dropped before parsing, so a missing element or a failing breakpoint
// leaves that owner with none or only those read so far. Children with other names are skipped;
// each breakpoint read goes through add, getting a fresh id and being applied.
bool BreakpointList::read(const std::string& elementText, const std::string& context,
                          BreakpointOwner owner) {
    ScopedLock lock(*m_pMutex);
    clear(owner);
    XmlChildren children;
    if (!xmlOpenElement(elementText, kBreakpointsTag, nullptr, &children)) {
        return false;
    }
    for (const XmlChild& child : children) {
        if (!equalsNoCase(child.name, kBreakpointTag)) {
            continue;
        }
        Breakpoint breakpoint;
        if (!breakpoint.read(xmlSlice(elementText, child.span), context)) {
            return false;
        }
        add(breakpoint, owner);
    }
    return true;
}

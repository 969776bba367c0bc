#pragma once

#include "project/model/Breakpoint.h"
#include "project/model/ProjectElement.h"

#include "core/shared/Mutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Identifies the project that a breakpoint came with (the project object's address).
using BreakpointOwner = const void*;

// The breakpoints of the process: one counted, shared list that every open project
// refers to. Each breakpoint remembers the project it belongs to, and the owner forms of
// read, write and clear touch only that project's breakpoints, so loading a second
// project leaves the first one's breakpoints alone. The element read and write of the
// base class work on the breakpoints that belong to no project.
// Every operation takes the list's own mutex.
class BreakpointList : public ProjectElement {
public:
    static BreakpointList* instance();
    static void release();

    BreakpointList(const BreakpointList&) = delete;
    BreakpointList& operator=(const BreakpointList&) = delete;
    ~BreakpointList() override;

    // Stores a clone under a new id, applies it, and returns the id.
    int32_t add(const Breakpoint& breakpoint, BreakpointOwner owner = nullptr);
    bool remove(int32_t id);
    // The first stored breakpoint equal to the given one (id order).
    bool remove(const Breakpoint& breakpoint);
    void clear();
    void clear(BreakpointOwner owner);
    Breakpoint* get(int32_t id) const;
    Breakpoint* findAt(const std::string& path, int32_t line) const;
    Breakpoint* findByAddress(int32_t address) const;
    // The first breakpoint (id order) with this lookup text and, unless the path is empty,
    // this path; both compared byte for byte.
    Breakpoint* findByText(const std::string& text, std::string path) const;
    std::vector<Breakpoint*> getAll() const;
    std::vector<Breakpoint*> getAll(BreakpointOwner owner) const;
    void clearStatus();
    void resetStatus() { clearStatus(); }
    // Keep and restore the line numbers of one file's breakpoints around an edit.
    void saveLines(const std::string& path);
    void restoreLines(const std::string& path);
    std::size_t size() const;

    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

    bool write(std::string& out) const override { return write(out, nullptr); }
    bool read(const std::string& elementText, const std::string& context) override {
        return read(elementText, context, nullptr);
    }
    // The "breakpoints" element of one project's breakpoints, in id order.
    bool write(std::string& out, BreakpointOwner owner) const;
    // Replaces one project's breakpoints by those of the element.
    bool read(const std::string& elementText, const std::string& context, BreakpointOwner owner);

private:
    struct Entry {
        std::unique_ptr<Breakpoint> breakpoint;
        BreakpointOwner owner = nullptr;
    };

    BreakpointList();

    std::map<int32_t, Entry> m_breakpoints;
    std::unique_ptr<Mutex> m_pMutex;
    bool m_modified = false;

    static BreakpointList* s_instance;
    static int32_t s_refCount;
    static int32_t s_nextId;
};

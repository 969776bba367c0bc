#pragma once

#include "project/model/ProjectElement.h"

#include <cstdint>
#include <string>

// One breakpoint of the project document's "breakpoints" section. The programmer never
// sets breakpoints in a target; it keeps those of a document and writes them back.
class Breakpoint : public ProjectElement {
public:
    enum PreserveType : int32_t { PreserveLine = 0, PreserveAddress = 1, PreserveSymbol = 2 };

    Breakpoint() = default;
    Breakpoint(const Breakpoint& other) = default;
    Breakpoint& operator=(const Breakpoint& other) = default;
    ~Breakpoint() override;

    Breakpoint* clone() const { return new Breakpoint(*this); }
    // Flags do not count.
    bool operator==(const Breakpoint& other) const;
    bool operator!=(const Breakpoint& other) const { return !(*this == other); }

    // Setting breakpoints in a target is not part of this program: apply only clears the
    // active flag and reports false.
    bool apply();
    bool remove();

    const std::string& getPathname() const { return m_pathname; }
    void setPathname(const std::string& path) { m_pathname = path; }
    int32_t getLine() const { return m_line; }
    void setLine(int32_t line) { m_line = line; }
    int32_t getAddress() const { return m_address; }
    void setAddress(int32_t address) { m_address = address; }
    const std::string& getCommand() const { return m_command; }
    void setCommand(const std::string& command) { m_command = command; }
    int32_t getPreserveType() const { return m_preserveType; }
    void setPreserveType(int32_t type) { m_preserveType = type; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isTemporary() const { return m_temporary; }
    void setTemporary(bool temporary) { m_temporary = temporary; }
    bool isActive() const { return m_active; }
    // The text a debugger looks a breakpoint up by (a symbol, say); not part of the document.
    const std::string& getLookupText() const { return m_lookupText; }
    void setLookupText(const std::string& text) { m_lookupText = text; }
    // A line kept aside while its file is edited; not part of the document.
    int32_t getSavedLine() const { return m_savedLine; }
    void setSavedLine(int32_t line) { m_savedLine = line; }

    bool write(std::string& out) const override;
    bool read(const std::string& elementText, const std::string& context) override;

private:
    std::string m_pathname;
    int32_t m_line = 0;
    int32_t m_address = 0;
    std::string m_command;
    int32_t m_preserveType = PreserveLine;
    bool m_enabled = true;
    bool m_temporary = false;
    bool m_active = false;
    int32_t m_savedLine = 0;
    std::string m_lookupText;
};

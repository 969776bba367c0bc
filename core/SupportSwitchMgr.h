#pragma once

#include <map>
#include <string>

// Diagnostic switches that the installation sets in the "SupportSwitches" section of
// target.ini; a key is on when its value is 1.
inline constexpr char kSupportSwitchSection[] = "SupportSwitches";
inline constexpr char kSupportSwitchTrace[] = "Trace";
inline constexpr char kSupportSwitchShowTrace[] = "ShowTrace";
inline constexpr char kSupportSwitchIceEvents[] = "IceEvents";
inline constexpr char kSupportSwitchShowIceEventDlg[] = "ShowIceEventDlg";
inline constexpr char kSupportSwitchDriverLog[] = "DriverLog";

// Whether the named switch is on; false when no manager is live.
bool isEnabled(const std::string& name, bool def = false);

// Reads the section once, at the first question, and answers from then on. The manager
// made last is the live one that isEnabled asks; destroying a manager leaves none live.
class SupportSwitchMgr {
public:
    SupportSwitchMgr();
    virtual ~SupportSwitchMgr();
    SupportSwitchMgr(const SupportSwitchMgr&) = delete;
    SupportSwitchMgr& operator=(const SupportSwitchMgr&) = delete;

    void load();

private:
    friend bool isEnabled(const std::string& name, bool def);

    // The switch's flag, or def when the section does not name it. Loads first if needed.
    bool lookup(const std::string& name, bool def);

    std::map<std::string, bool> m_switches; // by upper-case name
    bool m_loaded = false;
};

/*
 * Holds a configuration's runtime and peripheral-library choices, with the ports and uarts kept as
 * comma lists and checked against tables that are read lazily from INI files. The port table maps
 * names to defines, and the uart table maps names to a define and an optional required port. Both
 * tables come from the cpu's own file when it has the section, else from target.ini, and they are
 * reloaded after setCpu. parsePortOptions and parseUartOptions keep the two lists consistent:
 * dropping a port drops the uarts that need it, and choosing a uart adds its port. The add and
 * remove methods rebuild a list and pass it through these parsers.
 */
#include "project/library/LibrarySettings.h"

#include "core/OutputBroker.h"
#include "core/shared/Strings.h"
#include "project/library/LibraryIni.h"
#include "project/model/Configuration.h"
#include "project/model/ProjectServices.h"

#include <set>

namespace {

const char* const kSectionLibrary = "VKR";
const char* const kSectionPorts = "VKR_Ports";
const char* const kSectionUarts = "VKR_Uarts";
// getUartItems appends this marker after a uart name; addUart and removeUart cut the name off
// before it.
const char* const kRequiresMarker = "(requires";

std::vector<std::string> commaItems(const std::string& list) {
    std::vector<std::string> items;
    split(list, items, ",");
    return items;
}

void appendItem(std::string& list, const std::string& item) {
    if (!list.empty()) {
        list += ',';
    }
    list += item;
}

// Linear case-insensitive scan that writes the table's own spelling back, so the lists hold table
// keys. When two keys differ only in case, the first in map order wins.
template <class Table> bool findName(const Table& table, std::string& name) {
    for (const auto& entry : table) {
        if (equalsNoCase(entry.first, name)) {
            name = entry.first;
            return true;
        }
    }
    return false;
}

// Clears the quiet flag however the evaluation ends.
class QuietScope {
public:
    explicit QuietScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~QuietScope() { m_flag = false; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

bool getSupportedModules(const std::string& cpu) {
    const LibraryIni file = LibraryIni::forKey(cpu, kSectionLibrary, "supported");
    // A missing key and a key whose value reads as 0 both answer false.
    return file.hasKey(kSectionLibrary, "supported") &&
           file.getInt(kSectionLibrary, "supported", 0) != 0;
}

void LibrarySettings::setCpu(const std::string& cpu) {
    m_cpu = cpu;
    // Only marks the tables stale, so the next table access reloads them for the new cpu. The
    // chosen port and uart lists are kept unchanged.
    m_dataLoaded = false;
}

void LibrarySettings::loadWhenNeeded() {
    if (!m_dataLoaded) {
        updateLibraryDefines();
    }
}

bool LibrarySettings::updateLibraryDefines() {
    // The three define templates always come from target.ini and never from the cpu's file.
    const LibraryIni target = LibraryIni::targetIni();
    m_defineDevinit = target.getString(kSectionLibrary, "define_devinit");
    m_definePortUsed = target.getString(kSectionLibrary, "define_port_used");
    m_defineUartUsed = target.getString(kSectionLibrary, "define_uart_used");

    const LibraryIni portFile = LibraryIni::forSection(m_cpu, kSectionPorts);
    // Cleared before refilling, so keys that are gone from the file do not linger.
    m_portDefines.clear();
    for (const std::string& key : portFile.keyNames(kSectionPorts)) {
        m_portDefines[key] = portFile.getString(kSectionPorts, key);
    }

    const LibraryIni uartFile = LibraryIni::forSection(m_cpu, kSectionUarts);
    m_uartInfo.clear();
    for (const std::string& key : uartFile.keyNames(kSectionUarts)) {
        std::vector<std::string> pieces;
        // A value "DEF;PORT" gives define DEF and required port PORT, and "DEF" alone leaves
        // requiredPort empty, meaning no port is needed. Any further pieces are ignored.
        split(uartFile.getString(kSectionUarts, key), pieces, ";");
        if (pieces.empty()) {
            continue;
        }
        UartInfo info;
        info.defineText = pieces[0];
        if (pieces.size() > 1) {
            info.requiredPort = pieces[1];
        }
        m_uartInfo[key] = info;
    }
    // Always returns true; the flag stops loadWhenNeeded from reading the files again until setCpu
    // is called.
    m_dataLoaded = true;
    return true;
}

const std::map<std::string, std::string>& LibrarySettings::portDefines() {
    loadWhenNeeded();
    return m_portDefines;
}

const std::map<std::string, UartInfo>& LibrarySettings::uartInfo() {
    loadWhenNeeded();
    return m_uartInfo;
}

bool LibrarySettings::findPortName(std::string& name) {
    loadWhenNeeded();
    return findName(m_portDefines, name);
}

bool LibrarySettings::findUartName(std::string& name) {
    loadWhenNeeded();
    return findName(m_uartInfo, name);
}

void LibrarySettings::warn(const char* text, const std::string& piece) const {
    // m_quiet is set only while evaluateLibrarySettings runs, so reading stored options posts
    // nothing.
    if (!m_quiet) {
        postProjectMessage(format(text, piece.c_str()), OutputWarning);
    }
}

void LibrarySettings::parsePortOptions(const std::string& list) {
    loadWhenNeeded();
    m_ports.clear();
    std::set<std::string> taken;
    // Each piece is trimmed of blanks, matched case-insensitively and added once in the table's
    // spelling. Example: with table key "P1", the list " p1, P1 ,x" gives "P1" and one warning for
    // x.
    for (std::string piece : commaItems(list)) {
        trim(piece, " ");
        std::string name = piece;
        if (!findPortName(name)) {
            warn("'%s' not a valid port option -- ignored.", piece);
            continue;
        }
        if (taken.insert(name).second) {
            appendItem(m_ports, name);
        }
    }

    // In the second pass, uarts whose required port is not chosen are dropped. A uart unknown to
    // the table is kept, because only a known requirement can rule one out.
    const std::vector<std::string> ports = commaItems(m_ports);
    const std::set<std::string> chosen(ports.begin(), ports.end());
    const std::vector<std::string> uarts = commaItems(m_uarts);
    m_uarts.clear();
    for (const std::string& uart : uarts) {
        const auto info = m_uartInfo.find(uart);
        if (info != m_uartInfo.end() && !info->second.requiredPort.empty() &&
            chosen.count(info->second.requiredPort) == 0) {
            continue;
        }
        appendItem(m_uarts, uart);
    }
}

void LibrarySettings::parseUartOptions(const std::string& list) {
    loadWhenNeeded();
    m_uarts.clear();
    std::set<std::string> taken;
    for (std::string piece : commaItems(list)) {
        trim(piece, " ");
        std::string name = piece;
        if (!findUartName(name)) {
            warn("'%s' not a valid uart option -- ignored.", piece);
            continue;
        }
        if (taken.insert(name).second) {
            appendItem(m_uarts, name);
        }
    }

    // This is the reverse rule: each chosen uart's required port is appended when absent. Choosing
    // uarts can therefore grow m_ports but never shrinks it.
    const std::vector<std::string> ports = commaItems(m_ports);
    std::set<std::string> chosen(ports.begin(), ports.end());
    for (const std::string& uart : commaItems(m_uarts)) {
        const auto info = m_uartInfo.find(uart);
        if (info == m_uartInfo.end()) {
            continue;
        }
        const std::string& port = info->second.requiredPort;
        if (!port.empty() && chosen.insert(port).second) {
            appendItem(m_ports, port);
        }
    }
}

void LibrarySettings::addPort(const std::string& name) {
    // Reparsing normalises the new name's case and drops it if it is a duplicate, or with a
    // warning if it is unknown.
    std::string list = m_ports;
    appendItem(list, name);
    parsePortOptions(list);
}

void LibrarySettings::removePort(const std::string& name) {
    std::string list;
    // Reparsing the remaining ports also drops every uart that needed the removed port.
    for (const std::string& port : commaItems(m_ports)) {
        if (!equalsNoCase(port, name)) {
            appendItem(list, port);
        }
    }
    parsePortOptions(list);
}

void LibrarySettings::addUart(const std::string& item) {
    std::string name = item;
    // Turns a getUartItems entry such as "U1 (requires P1)" back into "U1"; a bare name passes
    // through unchanged.
    const std::size_t marker = item.find(kRequiresMarker);
    if (marker != std::string::npos) {
        name = item.substr(0, marker);
        trim(name, " ");
    }
    std::string list = m_uarts;
    appendItem(list, name);
    parseUartOptions(list);
}

void LibrarySettings::removeUart(const std::string& item) {
    std::string name = item;
    const std::size_t marker = item.find(kRequiresMarker);
    if (marker != std::string::npos) {
        // getUartItems puts one blank before the marker.
        name = item.substr(0, marker == 0 ? 0 : marker - 1);
        trim(name, " ");
    }
    std::string list;
    // Removing a uart leaves in place any port that was added for it.
    for (const std::string& uart : commaItems(m_uarts)) {
        if (!equalsNoCase(uart, name)) {
            appendItem(list, uart);
        }
    }
    parseUartOptions(list);
}

void LibrarySettings::getSelectedPorts(std::vector<std::string>& out) const {
    for (const std::string& port : commaItems(m_ports)) {
        out.push_back(port);
    }
}

void LibrarySettings::getSelectedUarts(std::vector<std::string>& out) const {
    for (const std::string& uart : commaItems(m_uarts)) {
        out.push_back(uart);
    }
}

void LibrarySettings::getPortNames(std::vector<std::string>& out) {
    loadWhenNeeded();
    out.clear();
    for (const auto& [name, define] : m_portDefines) {
        out.push_back(name);
    }
}

void LibrarySettings::getUartItems(std::vector<std::string>& out) {
    loadWhenNeeded();
    out.clear();
    for (const auto& [name, info] : m_uartInfo) {
        std::string item = name;
        if (!info.requiredPort.empty()) {
            // This exact text is what addUart and removeUart find through kRequiresMarker.
            item += " (requires " + info.requiredPort + ")";
        }
        out.push_back(item);
    }
}

bool LibrarySettings::evaluateLibrarySettings(const Configuration& configuration) {
    // Quiet for the whole evaluation, including early exits, so stored names that are no longer in
    // the tables are dropped without warnings.
    QuietScope quiet(m_quiet);
    bool result = true;
    // A missing option makes the result false, but reading continues. A missing flag is set false,
    // while a missing list leaves the current list untouched.
    if (!configuration.getOptionBool("Linker", "usecrun", m_useCRun)) {
        m_useCRun = false;
        result = false;
    }
    if (!configuration.getOptionBool("Middleware", "usevkr", m_useVkr)) {
        m_useVkr = false;
        result = false;
    }
    std::string text;
    // Ports are parsed before uarts, so the uart pass can add the ports it needs instead of having
    // its uarts dropped by a later port pass.
    if (configuration.getOptionValue("Middleware", "vkrports", text)) {
        parsePortOptions(text);
    } else {
        result = false;
    }
    if (configuration.getOptionValue("Middleware", "vkruarts", text)) {
        parseUartOptions(text);
    } else {
        result = false;
    }
    return result;
}

bool LibrarySettings::storeLibrarySettings(Configuration& configuration) const {
    // Placing "&& result" after each call keeps short-circuiting from skipping the remaining
    // writes once one has failed.
    bool result = configuration.setOptionBool("Linker", "usecrun", m_useCRun);
    result = configuration.setOptionBool("Middleware", "usevkr", m_useVkr) && result;
    result = configuration.setOptionValue("Middleware", "vkrports", m_ports) && result;
    result = configuration.setOptionValue("Middleware", "vkruarts", m_uarts) && result;
    return result;
}

/*
 * Adapts one TargetComm to the DriverTarget view that the driver state machine works through.
 * Settings lookups, listener notices and connection state all pass straight to the referenced
 * target, which must outlive this object. The constructor installs the engine's assertion handler
 * before starting the machine, so assertions raised during the initial transitions already reach
 * assertionFailed.
 */
#include "driverif/TargetCommDriver.h"

#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"

#include <map>

TargetCommDriver::TargetCommDriver(TargetComm& target) : m_target(target), m_machine(this) {
    vexa::platform::setHsmAssertionHandler(&assertionFailed);
    m_machine.start();
}

TargetCommDriver::~TargetCommDriver() = default;

bool TargetCommDriver::getString(std::string& out, const std::string& key,
                                 const std::string& section, const std::string& subsection) {
    return m_target.getString(out, key, section, subsection);
}

bool TargetCommDriver::getList(std::vector<std::string>& out, const std::string& key,
                               const std::string& section, const std::string& subsection) {
    return m_target.getList(out, key, section, subsection);
}

std::vector<std::pair<std::string, std::string>>
TargetCommDriver::getEntries(const std::string& section, const std::string& subsection) {
    // The keys in document order (the walk comes first: lookups move its cursor); a repeated
    // key gives its values in turn.
    std::vector<std::string> keys;
    std::string key;
    for (m_target.firstKey(key, section, subsection); !key.empty(); m_target.nextKey(key)) {
        keys.push_back(key);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, std::size_t> seen;
    for (const std::string& k : keys) {
        std::string lowered = k;
        toLower(lowered);
        // Occurrences are counted on the lowered key, so "Port" and "port" count as one key: with
        // keys Port, Mode, port the third entry takes values[1] of the list for "port".
        const std::size_t occurrence = seen[lowered]++;
        std::vector<std::string> values;
        m_target.getList(values, k, section, subsection);
        // A key with fewer values than occurrences gets an empty value instead of failing the
        // whole list.
        entries.emplace_back(k, occurrence < values.size() ? values[occurrence] : std::string());
    }
    return entries;
}

std::vector<std::string> TargetCommDriver::getSubsectionNames(const std::string& section) {
    std::vector<std::string> names;
    m_target.getSubsectionNames(names, section);
    return names;
}

void TargetCommDriver::notifyListeners(const std::string& line) {
    m_target.notifyListeners(line);
}

int TargetCommDriver::connectionState() const {
    return m_target.connectionState();
}

void TargetCommDriver::setConnectionState(int state) {
    m_target.setConnectionState(state);
}

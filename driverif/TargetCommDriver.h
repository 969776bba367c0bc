#pragma once

#include "driverif/DriverHsm.h"
#include "driverif/DriverTarget.h"

class TargetComm;

// The driver state machine of one target, with the target as the machine sees it.
class TargetCommDriver : public DriverTarget {
public:
    // Creates the machine and runs its initial transitions (connection state 1).
    explicit TargetCommDriver(TargetComm& target);
    ~TargetCommDriver() override;

    DriverHsm& machine() { return m_machine; }

    bool getString(std::string& out, const std::string& key, const std::string& section,
                   const std::string& subsection) override;
    bool getList(std::vector<std::string>& out, const std::string& key, const std::string& section,
                 const std::string& subsection) override;
    std::vector<std::pair<std::string, std::string>>
    getEntries(const std::string& section, const std::string& subsection) override;
    std::vector<std::string> getSubsectionNames(const std::string& section) override;
    void notifyListeners(const std::string& line) override;
    int connectionState() const override;
    void setConnectionState(int state) override;

private:
    TargetComm& m_target;
    DriverHsm m_machine;
};

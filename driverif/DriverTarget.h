#pragma once

#include <string>
#include <utility>
#include <vector>

// What the driver interface needs of its target: settings lookups, the target's listeners
// and the connection state. The target object provides it; tests give their own.
class DriverTarget {
public:
    enum ConnectionState { Disconnected = 1, Connected = 2, Running = 4 };

    virtual ~DriverTarget() = default;

    // The value of a key (an empty section means the top element); true when not empty.
    virtual bool getString(std::string& out, const std::string& key,
                           const std::string& section = std::string(),
                           const std::string& subsection = std::string()) = 0;
    // Every value of a repeated key; false when there is none.
    virtual bool getList(std::vector<std::string>& out, const std::string& key,
                         const std::string& section = std::string(),
                         const std::string& subsection = std::string()) = 0;
    // The keys and values of an element in document order.
    virtual std::vector<std::pair<std::string, std::string>>
    getEntries(const std::string& section, const std::string& subsection = std::string()) = 0;
    // The names of an element's child elements in document order.
    virtual std::vector<std::string> getSubsectionNames(const std::string& section) = 0;

    // Hands one line to every listener of the target, on the caller's thread.
    virtual void notifyListeners(const std::string& line) = 0;

    virtual int connectionState() const = 0;
    virtual void setConnectionState(int state) = 0;
};

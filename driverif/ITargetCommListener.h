#pragma once

#include <string>

// Receives every status or error line of a target and of its driver library, on whatever
// thread produced it: the user-interface thread, a driver thread or a transport thread.
class ITargetCommListener {
public:
    virtual ~ITargetCommListener() = default;
    virtual void targetCommMessage(const std::string& line) = 0;
};

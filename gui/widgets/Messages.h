#pragma once

#include <string>

// Levels of showMessage and logMessage.
enum MessageLevel : int {
    Info = 0,
    Warning = 1,
    Error = 2,
    Status = 3, // a status line without prefix and without box
    Silent = 4, // nothing at all
    Debug = 5,  // and every level above it, and negative ones
};

// Where the message lines go: the status window and the log file, which the flash
// controller owns. The controller registers itself when it is made and unregisters before
// it goes; without a log the lines are dropped.
class IMessageLog {
public:
    // One line, ending in "\n".
    virtual void appendStatus(const std::string& line) = 0;
    // While the program shuts down lines are dropped.
    virtual bool isQuitting() const = 0;

protected:
    ~IMessageLog() = default;
};

void setMessageLog(IMessageLog* log);
IMessageLog* messageLog();

// Writes the line of the level, then shows the box of the level (none for Status).
void showMessage(const std::string& text, int level);
// Writes the line of the level only.
void logMessage(const std::string& text, int level);
// The error box for an object of the user interface that could not be allocated.
void showLowMemoryMessage();

// The line logMessage writes for a text and level; empty for Silent.
std::string messageLine(const std::string& text, int level);

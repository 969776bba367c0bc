/*
 * Formats level-tagged messages and sends them to the registered message log. Info, Warning and
 * Error messages also appear in a modal box through the message presenter. Silent messages go
 * nowhere, and Status messages only go to the log.
 */
#include "gui/widgets/Messages.h"

#include "gui/widgets/MessagePresenter.h"

#include <QCoreApplication>

#include <atomic>

namespace {

// Not owned; while it is null, messages are not logged.
std::atomic<IMessageLog*> g_log{nullptr};

// Any level without its own case, debugging included, gets the DEBUG prefix; Status gets none.
const char* prefixOf(int level) {
    switch (level) {
    case Info:
        return "[INFO] ";
    case Warning:
        return "[WARNING] ";
    case Error:
        return "[ERROR] ";
    case Status:
        return "";
    default:
        return "[DEBUG] ";
    }
}

} // namespace

void setMessageLog(IMessageLog* log) {
    g_log.store(log);
}

IMessageLog* messageLog() {
    return g_log.load();
}

// Every line ends in exactly one added newline unless the text already has one: ("done", Info)
// gives "[INFO] done\n", and an empty Status text gives "\n".
std::string messageLine(const std::string& text, int level) {
    if (level == Silent) {
        return std::string();
    }
    std::string line = prefixOf(level) + text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    return line;
}

void logMessage(const std::string& text, int level) {
    IMessageLog* log = messageLog();
    // Nothing is appended while the log reports that it is quitting.
    if (level == Silent || log == nullptr || log->isQuitting()) {
        return;
    }
    log->appendStatus(messageLine(text, level));
}

void showMessage(const std::string& text, int level) {
    if (level == Silent) {
        return;
    }
    logMessage(text, level);
    if (level == Status) {
        return;
    }
    // Levels other than Warning and Error, debugging included, show as Information.
    MessagePresenter::Icon icon = MessagePresenter::Icon::Information;
    const char* caption = "Information";
    if (level == Warning) {
        icon = MessagePresenter::Icon::Warning;
        caption = "Warning";
    } else if (level == Error) {
        icon = MessagePresenter::Icon::Critical;
        caption = "Error";
    }
    // The caption is translated in the "Messages" context, and the text is decoded from the local
    // 8-bit encoding.
    messagePresenter().showBox(icon, QCoreApplication::translate("Messages", caption),
                               QString::fromLocal8Bit(text.c_str()));
}

void showLowMemoryMessage() {
    showMessage("ERROR: Could not allocate data required\r\nVery Low on System Memory\r\nPlease "
                "close this application and free up some system memory",
                Error);
}

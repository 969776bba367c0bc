#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tapdrv {

// The communication log: one "drvlog_<yymmddHHMMSS>.txt" file per switch-on, in the
// "logs" folder of the installation. Entries come from the command thread and from
// the links' reader threads; one lock keeps each entry whole.

enum LogKind : int {
    kLogSendTime = 0,    // stamps the send time
    kLogReceiveTime = 1, // stamps the receive time
    kLogTimes = 2,       // writes send time, receive time and their difference
    kLogText = 3,        // bytes as characters; the flag adds the algorithm banner
    kLogHex = 4,         // bytes as hexadecimal pairs
    kLogReceived = 5,    // a received packet: header in hex, then the data stream
};

// Handler of ICE_LOG_TEXT: 0 when written, 1 when the log is off or has no file.
uint32_t logCommandText(const char* text);
// Handler of ICE_SET_LOGGING.
void setLogging(uint32_t value);
void logRecord(int kind, const void* bytes, std::size_t length, bool flag);
void openLogFile();
void closeLogFile();

// The folder of the log files ("<root>/logs/"), empty when the program path is unknown.
std::string logFolder();
// Path of the open log file, empty when none is open.
std::string openLogFilePath();

struct LogTimestamp {
    int64_t seconds; // since 1970
    uint16_t millis;
};
// Test seam: where "now" comes from (null restores the system clock).
void setLogClockForTesting(LogTimestamp (*clock)());

} // namespace tapdrv

/*
 * Writes the communication log to a text file named by the time it was opened, in a logs folder
 * next to the program's folder. All shared state sits behind one mutex: the enable flag, the open
 * FILE, its path, the send and receive stamps and an optional test clock. Every function that
 * touches that state takes the lock, and the internal helpers expect it to be held already.
 * setLogging turns logging on by opening a file and off by closing it. logCommandText and
 * logRecord write only while the flag is set and a file is open, but send and receive stamps are
 * always taken so that a later kLogTimes entry can print their difference.
 */
#include "transport/base/CommLog.h"

#include "transport/base/Algorithm.h"

#include "platform/ModulePath.h"
#include "transport/base/TransportBuild.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

namespace tapdrv {

namespace {

// Plain values only: nothing here needs a static destructor.
std::mutex g_mutex;
// Last value given to setLogging; nonzero means on, but entries are written only while g_logFile
// is also open.
uint32_t g_loggingEnabled = 0;
FILE* g_logFile = nullptr;
// Copy of the open file's path for openLogFilePath, empty whenever no file is open; snprintf cuts
// longer paths to 4095 characters.
char g_logPath[4096] = "";
// Set by kLogSendTime and kLogReceiveTime even while logging is off, and read by kLogTimes.
LogTimestamp g_sendTime{0, 0};
LogTimestamp g_receiveTime{0, 0};
// Test clock; when null, now() falls back to system time. Every caller of now() holds g_mutex, so
// it is read under the lock.
LogTimestamp (*g_clock)() = nullptr;

LogTimestamp systemNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Splits milliseconds since 1970 into whole seconds and a 0..999 remainder, e.g. 1700000000123
    // ms gives 1700000000 s and 123 ms.
    return {ms / 1000, static_cast<uint16_t>(ms % 1000)};
}

LogTimestamp now() {
    return g_clock != nullptr ? g_clock() : systemNow();
}

// Uses the reentrant localtime_r so that threads writing entries share no static result buffer;
// false when the conversion fails.
bool localTime(int64_t seconds, std::tm& out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

// The 24-character form "Mon Mar  2 14:05:09 2026", in English whatever the locale.
std::string timeText(int64_t seconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localTime(seconds, tm)) {
        // Keeps the 24-character width that writeTimeLine slices into, even when the time cannot
        // be converted.
        return std::string(24, ' ');
    }
    char text[64];
    // The modulo keeps both array indexes in range whatever the tm fields hold.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %4d", kDays[tm.tm_wday % 7],
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    std::string result = text;
    if (result.size() < 24) {
        result.resize(24, ' ');
    }
    return result;
}

void writeBytes(const uint8_t* bytes, std::size_t n, bool asCharacters) {
    std::fputs("\t", g_logFile);
    int column = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps once the column passes 70, so a line holds 71 characters in text mode or 36 bytes
        // (72 columns) in hex mode, each continuation starting with a tab.
        if (column > 70) {
            std::fputs("\n\t", g_logFile);
            column = 0;
        }
        if (asCharacters) {
            std::fputc(bytes[i], g_logFile);
            column += 1;
        } else {
            std::fprintf(g_logFile, "%02X", bytes[i]);
            column += 2;
        }
    }
}

// Shows the run-length coding of received data as it stands.
void writeStream(const uint8_t* bytes, std::size_t n) {
    std::fputs("\t", g_logFile);
    int column = 0;
    std::size_t i = 0;
    while (i < n) {
        if (column > 70) {
            std::fputs("\n\t", g_logFile);
            column = 0;
        }
        const uint8_t b = bytes[i];
        // 0x81 opens a 2-byte group and 0x82 a 3-byte group, marker included, shown in lower-case
        // hex inside parentheses; the bound on k stops a group that is cut off by the end of the
        // data.
        if (b == 0x81 || b == 0x82) {
            const std::size_t width = b == 0x81 ? 2 : 3;
            std::fputs("(0x", g_logFile);
            for (std::size_t k = 0; k < width && i + k < n; ++k) {
                std::fprintf(g_logFile, "%02x", bytes[i + k]);
            }
            std::fputs(")", g_logFile);
            column += b == 0x81 ? 3 : 4;
            i += width;
        } else if (b >= 0x10) {
            std::fputc(b, g_logFile);
            column += 1;
            i += 1;
        } else {
            std::fprintf(g_logFile, "(0x%2x)", b);
            column += 2;
            i += 1;
        }
    }
}

void writeTimeLine(const char* label, const LogTimestamp& t, const char* end) {
    const std::string text = timeText(t.seconds);
    // Prints slices of the 24-character text: the first 8 characters, the 4 characters at offset
    // 20, then 8 characters from offset 8, followed by a dot and the unpadded millisecond count (5
    // ms shows as .5).
    std::fprintf(g_logFile, "%s%.8s %.4s %.8s.%hu%s", label, text.c_str(), text.c_str() + 20,
                 text.c_str() + 8, static_cast<unsigned short>(t.millis), end);
}

// Caller must hold g_mutex. Clearing g_logPath keeps openLogFilePath empty whenever no file is
// open.
void closeLocked() {
    if (g_logFile != nullptr) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
    }
    g_logPath[0] = '\0';
}

bool active() {
    return g_loggingEnabled != 0 && g_logFile != nullptr;
}

} // namespace

std::string logFolder() {
    std::string folder = vexa::platform::folderOf(installationAnchor());
    if (folder.empty()) {
        return std::string();
    }
    // Drops the folder's final character and then everything from its last slash, so a folder of
    // "/opt/app/bin/" gives "/opt/app/logs/".
    folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return folder + "/logs/";
}

std::string openLogFilePath() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_logPath;
}

void openLogFile() {
    // Computed before locking, since logFolder reads no log state.
    const std::string folder = logFolder();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (folder.empty()) {
        return;
    }
    std::tm tm{};
    char stamp[32];
    // The 12-digit yymmddHHMMSS stamp names the file; a failed conversion returns before
    // closeLocked, so any file already open stays open.
    if (!localTime(now().seconds, tm) ||
        std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &tm) == 0) {
        return;
    }
    struct stat info {};
    // A failing mkdir is accepted when the path already exists as a directory; any other failure
    // also returns with the earlier file, if any, still open.
    if (::mkdir(folder.c_str(), 0755) != 0 &&
        (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        return;
    }
    const std::string path = folder + "drvlog_" + stamp + ".txt";
    // Closes any earlier file first; if fopen then fails, no file is open and the path stays
    // empty.
    closeLocked();
    g_logFile = std::fopen(path.c_str(), "w+");
    if (g_logFile != nullptr) {
        std::snprintf(g_logPath, sizeof g_logPath, "%s", path.c_str());
    }
}

void closeLogFile() {
    std::lock_guard<std::mutex> lock(g_mutex);
    closeLocked();
}

void setLogging(uint32_t value) {
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_loggingEnabled = value;
        // A nonzero value while a file is open closes it without reopening; only a nonzero value
        // with no file open starts a new file.
        if (value == 0 || g_logFile != nullptr) {
            closeLocked();
        } else {
            open = true;
        }
    }
    // Opened after the lock is released, because openLogFile takes the same non-recursive mutex.
    if (open) {
        openLogFile();
    }
}

uint32_t logCommandText(const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!active()) {
        return 1;
    }
    std::fputs("\n", g_logFile);
    std::tm tm{};
    char clock[16];
    if (localTime(now().seconds, tm) && std::strftime(clock, sizeof clock, "%H:%M:%S", &tm) != 0) {
        std::fprintf(g_logFile, "Time:%s\n", clock);
    }
    std::fprintf(g_logFile, "Command: %s\n", text != nullptr ? text : "");
    return 0;
}

void logRecord(int kind, const void* bytes, std::size_t length, bool flag) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    // A null pointer is treated as empty data, so only the labels and banners of the entry are
    // written.
    if (data == nullptr) {
        length = 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    switch (kind) {
    // The stamps are taken before the active check so that timings are kept while logging is off.
    case kLogSendTime:
        g_sendTime = now();
        return;
    case kLogReceiveTime:
        g_receiveTime = now();
        return;
    default:
        break;
    }
    if (!active()) {
        return;
    }
    switch (kind) {
    case kLogTimes: {
        writeTimeLine("\n\tSend Time:\t", g_sendTime, "\n");
        writeTimeLine("\tReceive Time:\t", g_receiveTime, ".");
        // Example: send at 100 s 900 ms and receive at 101 s 50 ms gives 1000 - 900 + 50 = 150 ms.
        const double total =
            (static_cast<double>(g_receiveTime.seconds) - g_sendTime.seconds) * 1000.0 -
            g_sendTime.millis + g_receiveTime.millis;
        std::fprintf(g_logFile, "\n\tTotal time:\t%d milsecs\n\n", static_cast<int>(total));
        break;
    }
    case kLogText:
        if (flag) {
            std::fputs("\n\t++++++++++++++++++++++++++++++++++++++++++++++\n", g_logFile);
            std::fputs("\n\tDTL Algorithm:\n", g_logFile);
        }
        writeBytes(data, length, true);
        std::fputs("\n", g_logFile);
        break;
    case kLogHex:
        writeBytes(data, length, false);
        std::fputs("\n", g_logFile);
        break;
    case kLogReceived: {
        // The header length depends on the build (9 on sockets, else 6); with 20 bytes on a socket
        // build, 9 are written in hex and the other 11 go through writeStream.
        const std::size_t header = static_cast<std::size_t>(logHeaderSize());
        std::fputs("\n\tReceived Data Header:", g_logFile);
        writeBytes(data, length < header ? length : header, false);
        if (length > header) {
            std::fputs("\n\n\tReceiving Data Stream:\n", g_logFile);
            writeStream(data + header, length - header);
        }
        std::fputs("\n", g_logFile);
        break;
    }
    default:
        break;
    }
}

void setLogClockForTesting(LogTimestamp (*clock)()) {
    // Set under the lock because now() is only ever called with g_mutex held.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = clock;
}

} // namespace tapdrv

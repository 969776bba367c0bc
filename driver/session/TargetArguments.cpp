#include "driver/session/TargetArguments.h"

#include "core/shared/Strings.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"
#include "platform/FileLookup.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSerialMessageSize = 256;

// The items of the argument text. A key is matched against whole items only, so a key
// never matches the tail of a longer one ("TCPPORT=" is not "PORT=") and a value never
// counts as a key of its own.
class ArgumentItems {
public:
    explicit ArgumentItems(const char* text) {
        std::string all(text);
        std::vector<std::string> items;
        split(all, items, " \t\r\n");
        for (const std::string& item : items) {
            const std::size_t eq = item.find('=');
            if (eq != std::string::npos) {
                m_items.push_back({item.substr(0, eq), item.substr(eq + 1)});
            }
        }
    }

    // The value of the first item with the key; the key constant may carry a leading
    // blank and its trailing "=".
    std::optional<std::string> value(const char* keyConstant) const {
        std::string key(keyConstant);
        trim(key, " ");
        if (!key.empty() && key.back() == '=') {
            key.pop_back();
        }
        for (const auto& [name, value] : m_items) {
            if (name == key) {
                return value;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};

// The scanning conversions of the format: a value that does not scan leaves the field
// alone. base 10 is "%d"/"%ld", 16 "%x", 0 "%i" (0x hexadecimal, leading 0 octal).
template <class T> void scanNumber(const std::optional<std::string>& value, int base, T& field) {
    if (!value || value->empty()) {
        return;
    }
    const char* start = value->c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = base == 16 ? static_cast<long long>(std::strtoull(start, &end, 16))
                                        : std::strtoll(start, &end, base);
    if (end == start) {
        return;
    }
    field = static_cast<T>(number);
}

bool isPlainFileName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The cable firmware file lies in the configuration folder; the name arrives upper-cased,
// so the folder is searched ignoring case.
std::string firmwarePath(const std::string& name) {
    const std::string folder = config_folder();
    const std::string found = vexa::platform::findFileNoCase(folder, name);
    return found.empty() ? folder + "/" + name : found;
}

// Pairs of an option address and a value byte, both hexadecimal. A pair that would not
// fit (an address beyond two digits, a value beyond one byte, a stray character) makes
// the list invalid: cut to fit, it would program an option byte the user did not ask for.
bool parseOptionBits(const std::string& list, TargetParameters& parameters) {
    std::vector<std::string> pairs;
    split(list, pairs, ",");
    std::size_t count = 0;
    for (const std::string& pair : pairs) {
        // Pairs beyond the block's slots are outside the format and ignored.
        if (count == TargetParameters::kOptionSlots) {
            break;
        }
        const std::size_t colon = pair.find(':');
        uint32_t address = 0;
        if (!parseHexDigits(pair.substr(0, colon), 2, address)) {
            return false;
        }
        uint32_t value = 0;
        if (colon != std::string::npos && colon + 1 < pair.size() &&
            !parseHexDigits(pair.substr(colon + 1), 2, value)) {
            return false;
        }
        parameters.optionAddresses[count] = address;
        parameters.optionBytes[count] = static_cast<uint8_t>(value);
        ++count;
    }
    parameters.optionCount = static_cast<uint32_t>(count);
    return true;
}

// Picks the USB cable; false after a message.
bool chooseUsbCable(TargetSession& s, const std::optional<std::string>& wanted) {
    s.connection.setKind(ConnectionRecord::Usb);
    std::vector<char> list(kUsbSerialListSize, '\0');
    std::vector<char> message(kSerialMessageSize, '\0');
    const int found = get_usb_serial_numbers(list.data(), message.data(), list.size());
    list.back() = '\0';
    message.back() = '\0';
    if (found == 0 || list[0] == '\0') {
        scrndrvr(SCREEN_ERROR_TEXT, "%s\n", message.data());
        return false;
    }
    std::vector<std::string> serials;
    split(std::string(list.data()), serials, "\r\n");
    if (serials.empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s\n", message.data());
        return false;
    }
    std::string chosen;
    if (serials.size() == 1) {
        chosen = serials.front();
    } else if (!wanted || wanted->empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "More than one USB Ruzivurozu are found. Please check the "
                                    "settings to select the approriate one.\n");
        return false;
    } else {
        for (const std::string& serial : serials) {
            if (equalsNoCase(serial, *wanted)) {
                // The cable's own spelling: the wanted number arrives upper-cased.
                chosen = serial;
                break;
            }
        }
        if (chosen.empty()) {
            scrndrvr(SCREEN_ERROR_TEXT, "The specified Ruzivurozu SerialNumber is not found. "
                                        "Please check the settings to select the approriate "
                                        "one.\n");
            return false;
        }
    }
    s.connection.setText(chosen, ConnectionRecord::kMaxSerialText);
    s.transportKey = kKeyTapDrvUsb;
    return true;
}

} // namespace

int parse_target_arguments(char* arguments) {
    TargetSession& s = target_session();
    s.cpuName = "Unknown";
    if (arguments == nullptr) {
        return 0;
    }
    for (char* p = arguments; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    const ArgumentItems items(arguments);

    if (auto cpu = items.value(kArgCpu)) {
        s.cpuName = *cpu;
    }
    const auto ice = items.value(kArgIce);
    if (!ice) {
        scrndrvr(SCREEN_ERROR_TEXT, "No Emulator Name is provided.\n");
        return 0;
    }
    s.iceName = *ice;
    scanNumber(items.value(kArgHasTrace), 10, s.hasTrace);
    const auto bsc = items.value(kArgBsc);
    if (!bsc || bsc->empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "No Firwmare Name is provided.\n");
        return 0;
    }
    // The firmware file is named, never given as a path: nothing outside the
    // configuration folder is handed to the transport.
    if (!isPlainFileName(*bsc)) {
        scrndrvr(SCREEN_ERROR_TEXT, "The firmware file name %s is not valid.\n", bsc->c_str());
        return 0;
    }
    s.firmwareFile = firmwarePath(*bsc);

    s.connection.setKind(ConnectionRecord::None);
    const auto commType = items.value(kArgCommType);
    if (!commType) {
        scrndrvr(SCREEN_ERROR_TEXT, "No communication type specified.\r");
        return 0;
    }
    s.commType = *commType;
    if (equalsNoCase(s.commType, kCommTypeTcpip)) {
        if (auto ip = items.value(kArgIpAddress)) {
            s.connection.setText(*ip, ConnectionRecord::kMaxIpText);
            s.connection.setKind(ConnectionRecord::Tcpip);
            s.transportKey = kKeyTapDrvSocket;
        }
        uint32_t tcpPort = s.connection.word32(ConnectionRecord::kTcpPortOffset);
        scanNumber(items.value(kArgTcpPort), 10, tcpPort);
        s.connection.setWord32(ConnectionRecord::kTcpPortOffset, tcpPort);
    } else if (equalsNoCase(s.commType, kCommTypeSerial)) {
        uint32_t baud = s.connection.word32(ConnectionRecord::kBaudOffset);
        scanNumber(items.value(kArgBaud), 10, baud);
        s.connection.setWord32(ConnectionRecord::kBaudOffset, baud);
        if (auto port = items.value(kArgPort)) {
            uint8_t com = s.connection.bytes[ConnectionRecord::kComOffset];
            scanNumber(port, 0, com);
            s.connection.setByte(ConnectionRecord::kComOffset, com);
            s.connection.setKind(ConnectionRecord::Serial);
            s.transportKey = kKeyTapDrvSerial;
        }
    } else if (equalsNoCase(s.commType, kCommTypeUsb)) {
        if (!chooseUsbCable(s, items.value(kArgSerialNumber))) {
            return 0;
        }
    }

    s.transportLibrary = read_driver_ini(kSectionTapDrv, s.transportKey);
    trim(s.transportLibrary, " \t");
    if (s.transportLibrary.empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "The file TapDrv name is not found in driver.ini. Please "
                                    "contact Korvane technical support\r");
        return 0;
    }

    if (auto lpt = items.value(kArgLpt)) {
        uint8_t port = s.connection.bytes[ConnectionRecord::kLptOffset];
        scanNumber(lpt, 10, port);
        s.connection.setByte(ConnectionRecord::kLptOffset, port);
        s.connection.setKind(ConnectionRecord::Parallel);
    }
    if (auto model = items.value(kArgModel)) {
        s.largeModel = *model != "S" ? 1 : 0;
    }
    TargetParameters& p = s.parameters;
    scanNumber(items.value(kArgFrequency), 0, p.systemClock);
    scanNumber(items.value(kArgDac), 10, p.dacValue);
    scanNumber(items.value(kArgPinout), 16, p.pinoutValue);
    scanNumber(items.value(kArgHasTargetConfig), 10, p.useCableConfig);
    if (auto bits = items.value(kArgKorvaneOptionBits)) {
        if (!parseOptionBits(*bits, p)) {
            scrndrvr(SCREEN_ERROR_TEXT, "The option bits %s are not valid.\n", bits->c_str());
            return 0;
        }
    }
    scanNumber(items.value(kArgHasProgramOptionBits), 10, p.writeOptionBytes);
    scanNumber(items.value(kArgTargetClock), 0, p.systemClock);
    if (auto source = items.value(kArgClockSource)) {
        p.internalClock = equalsNoCase(*source, "internal") ? 1 : 0;
    }
    if (auto debug = items.value(kArgDebug)) {
        scanNumber(debug, 10, s.debugMode);
    } else {
        s.debugMode = 1;
    }
    scanNumber(items.value(kArgTargetBaud), 10, p.targetBaud);
    if (auto log = items.value(kArgDriverLog)) {
        int value = 0;
        scanNumber(log, 0, value);
        s.driverLog = value == 1 ? 1 : 0;
    }
    if (auto rom = items.value(kArgRomSize)) {
        scanNumber(rom, 0, p.romSize);
    } else {
        p.romSize = 4096;
    }
    scanNumber(items.value(kArgHideOptionBitsWarning), 10, s.hideOptionBitsWarning);
    return 1;
}

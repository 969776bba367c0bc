/*
 * Gives one target its settings, its listeners and its way to the driver. Settings live in a
 * TargetSettingsDocument loaded from the targets folder by the target's name. String getters treat
 * an empty value as absent, number getters read the text as hexadecimal, and number setters write
 * lowercase hexadecimal back. Each change to the top-level endian key refreshes the cached byte
 * order that the target-order conversions use. Listeners are guarded by a recursive mutex and
 * receive lines on the caller's thread, while signals go to a TargetCommDriver that is built on
 * the first dispatch.
 */
#include "driverif/TargetComm.h"

#include "core/InstallDir.h"
#include "core/shared/Strings.h"
#include "driverif/TargetCommDriver.h"
#include "target/TargetFile.h"
#include "target/TargetSettingsDocument.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The element path of a setting; a subsection counts only below a section.
struct SettingPath {
    // An empty section gives two null pointers, so a subsection without a section is ignored; the
    // pointers point into the caller's strings and are valid only while those live.
    SettingPath(const std::string& section, const std::string& subsection)
        : first(section.empty() ? nullptr : section.c_str()),
          second(section.empty() || subsection.empty() ? nullptr : subsection.c_str()) {}
    const char* first;
    const char* second;
};

// Hexadecimal text as the standard conversion reads it: leading white space, a sign, an
// optional 0x, digits up to the first other character. The magnitude saturates.
struct HexNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Example: "  -0x1F" gives negative with magnitude 31; in "0xZ" the 0x is not skipped, so the 0 is
// read as a digit, x stops the scan and the magnitude is 0.
HexNumber parseHex(const std::string& text) {
    HexNumber n;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        ++i;
    }
    // The i + 2 bound makes the prefix count only when a hex digit follows it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        i += 2;
    }
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        const std::uint64_t digit = static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // The clamp sits just above the 32-bit range, so callers can still see an overflow, and
        // the 64-bit product can never wrap; nine F digits end at 0x1FFFFFFFF.
        n.magnitude = std::min<std::uint64_t>(n.magnitude * 16 + digit, 0x1FFFFFFFFull);
    }
    return n;
}

// As strtoul with a 32-bit long: too large saturates, a minus sign negates.
std::uint32_t unsignedValue(const std::string& text) {
    // The overflow check comes before the sign, so "-100000000" also gives 0xFFFFFFFF, while "-1"
    // gives 0 - 1 = 0xFFFFFFFF by wrap-around.
    const HexNumber n = parseHex(text);
    if (n.magnitude > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    const auto value = static_cast<std::uint32_t>(n.magnitude);
    return n.negative ? 0u - value : value;
}

// As strtol with a 32-bit long: out of range saturates.
std::int32_t signedValue(const std::string& text) {
    const HexNumber n = parseHex(text);
    if (n.negative) {
        // "-80000000" gives INT32_MIN; any smaller magnitude fits in int32_t before it is negated.
        return n.magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<std::int32_t>(n.magnitude);
    }
    // "80000000" and above give INT32_MAX.
    return n.magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<std::int32_t>(n.magnitude);
}

// A number setting: `out` takes the converted text and keeps its value when there is none.
template <class T, class Convert>
bool numberSetting(TargetComm& comm, T& out, Convert convert, const std::string& key,
                   const std::string& section, const std::string& subsection) {
    std::string text;
    // A missing or empty value leaves out untouched, so callers can preload a default.
    if (!comm.getString(text, key, section, subsection)) {
        return false;
    }
    out = convert(text);
    return true;
}

// Prints without a 0x prefix; at most eight digits, so 16 bytes suffice.
std::string hexText(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

bool TargetComm::isValidName(const std::string& name) {
    // Rejects an empty name and one of only spaces and tabs, since find_first_not_of then returns
    // npos.
    if (name.find_first_not_of(" \t") == std::string::npos) {
        return false;
    }
    // Slashes, backslashes and ".." could lead outside the targets folder, and an embedded NUL
    // would cut the path short.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string TargetComm::filePath(const std::string& name) {
    if (!isValidName(name)) {
        return std::string();
    }
    // Example: name "abc" gives the Targets install folder followed by "abc" and
    // targetfile::kExtension.
    return getInstallDir(Targets) + name + targetfile::kExtension;
}

TargetComm::TargetComm(const std::string& name) : m_name(name) {
    loadSettings();
}

TargetComm::TargetComm(const std::string& name, NewFile) : m_name(name) {
    // The document gets an empty path, so it starts with no settings loaded from disk.
    m_settings = std::make_unique<TargetSettingsDocument>(std::string());
    // Read here as well so m_bigEndian is set before the first conversion.
    readByteOrder();
}

TargetComm::~TargetComm() = default;

void TargetComm::loadSettings() {
    // A name that would leave the targets folder reads nothing: the target stays invalid.
    m_settings = std::make_unique<TargetSettingsDocument>(filePath(m_name));
    readByteOrder();
}

void TargetComm::readByteOrder() {
    std::string endian;
    // Only a value equal to BIG, in any letter case, selects big-endian; a missing or any other
    // value gives little-endian order.
    m_bigEndian = getString(endian, targetfile::kEndian) && equalsNoCase(endian, "BIG");
}

bool TargetComm::isValid() const {
    return m_settings->isValid();
}

bool TargetComm::isModified() const {
    return m_settings->isModified();
}

void TargetComm::reload() {
    loadSettings();
}

bool TargetComm::addListener(ITargetCommListener* listener) {
    // A null listener is refused; adding one that is already present still returns true but does
    // not add it a second time.
    if (listener == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return true;
}

void TargetComm::removeListener(ITargetCommListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    // Erase-remove takes out every copy, and a listener that is not present is a no-op.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void TargetComm::removeAllListeners() {
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    m_listeners.clear();
}

void TargetComm::notifyListeners(const std::string& line) {
    // The lock is held while listeners run, so a listener that another thread removes is
    // never called after its removal returned; one that removes itself is skipped after.
    std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
    // Iterating over a copy keeps the loop valid when a listener adds or removes listeners; the
    // recursive mutex lets it do so on this thread without deadlock. A listener added during the
    // loop first hears the next line.
    const std::vector<ITargetCommListener*> listeners = m_listeners;
    for (ITargetCommListener* listener : listeners) {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
            listener->targetCommMessage(line);
        }
    }
}

bool TargetComm::getString(std::string& out, const std::string& key, const std::string& section,
                           const std::string& subsection) {
    const SettingPath path(section, subsection);
    // An empty value counts as not found, so out keeps its old contents.
    const std::string value = m_settings->getAttribute(key, path.first, path.second);
    if (value.empty()) {
        return false;
    }
    out = value;
    return true;
}

bool TargetComm::getULong(unsigned long& out, const std::string& key, const std::string& section,
                          const std::string& subsection) {
    return numberSetting(*this, out, unsignedValue, key, section, subsection);
}

bool TargetComm::getUInt(unsigned int& out, const std::string& key, const std::string& section,
                         const std::string& subsection) {
    return numberSetting(*this, out, unsignedValue, key, section, subsection);
}

bool TargetComm::getLong(long& out, const std::string& key, const std::string& section,
                         const std::string& subsection) {
    return numberSetting(*this, out, signedValue, key, section, subsection);
}

bool TargetComm::getInt(int& out, const std::string& key, const std::string& section,
                        const std::string& subsection) {
    return numberSetting(*this, out, signedValue, key, section, subsection);
}

bool TargetComm::getList(std::vector<std::string>& out, const std::string& key,
                         const std::string& section, const std::string& subsection) {
    const SettingPath path(section, subsection);
    return m_settings->getAttributeValues(out, key, path.first, path.second);
}

bool TargetComm::getKeyValues(std::map<std::string, std::string>& out, const std::string& section,
                              const std::string& subsection) {
    const SettingPath path(section, subsection);
    // out is cleared first, so no keys from an earlier call remain after a failed lookup.
    out.clear();
    return m_settings->getAttributeMap(out, path.first, path.second);
}

bool TargetComm::getSubsectionNames(std::vector<std::string>& out, const std::string& section) {
    const SettingPath path(section, std::string());
    if (!m_settings->getChildNames(out, path.first)) {
        // Only the subsection getters record kNotFoundMessage in m_message; the key walkers only
        // return false.
        m_message = kNotFoundMessage;
        return false;
    }
    return true;
}

bool TargetComm::firstKey(std::string& out, const std::string& section,
                          const std::string& subsection) {
    const SettingPath path(section, subsection);
    out = m_settings->firstAttributeName(path.first, path.second);
    return !out.empty();
}

bool TargetComm::nextKey(std::string& out) {
    // nextKey takes no path, so the element it walks comes from m_settings' own state.
    out = m_settings->nextAttributeName();
    return !out.empty();
}

bool TargetComm::firstSubsection(std::string& out, const std::string& section) {
    const SettingPath path(section, std::string());
    out = m_settings->firstChildName(path.first);
    if (out.empty()) {
        m_message = kNotFoundMessage;
        return false;
    }
    return true;
}

bool TargetComm::nextSubsection(std::string& out, const std::string& section) {
    const SettingPath path(section, std::string());
    out = m_settings->nextChildName(path.first);
    if (out.empty()) {
        m_message = kNotFoundMessage;
        return false;
    }
    return true;
}

void TargetComm::afterChange(const std::string& key, const std::string& section) {
    // The byte order follows the settings it is read from.
    if (section.empty() && equalsNoCase(key, targetfile::kEndian)) {
        readByteOrder();
    }
}

bool TargetComm::setString(const std::string& value, const std::string& key,
                           const std::string& section, const std::string& subsection) {
    const SettingPath path(section, subsection);
    if (!m_settings->updateAttribute(value, key, path.first, path.second)) {
        return false;
    }
    afterChange(key, section);
    return true;
}

bool TargetComm::setInt(int value, const std::string& key, const std::string& section,
                        const std::string& subsection) {
    // The int's two's-complement bits are written, so -1 is stored as "ffffffff".
    return setString(hexText(static_cast<std::uint32_t>(value)), key, section, subsection);
}

bool TargetComm::setLong(long value, const std::string& key, const std::string& section,
                         const std::string& subsection) {
    // Only the low 32 bits of a wider long are kept.
    return setString(hexText(static_cast<std::uint32_t>(value)), key, section, subsection);
}

bool TargetComm::setULong(unsigned long value, const std::string& key, const std::string& section,
                          const std::string& subsection) {
    return setString(hexText(static_cast<std::uint32_t>(value)), key, section, subsection);
}

bool TargetComm::createString(const std::string& value, const std::string& key,
                              const std::string& section, const std::string& subsection) {
    const SettingPath path(section, subsection);
    if (!m_settings->addAttribute(value, key, path.first, path.second)) {
        return false;
    }
    // Adding a key marks the document valid, so a target made with NewFile becomes valid after its
    // first setting.
    m_settings->setValid(true);
    afterChange(key, section);
    return true;
}

bool TargetComm::save() {
    std::string name;
    // The file name comes from the target-name setting, not from m_name; without that setting
    // nothing is written.
    if (!getString(name, targetfile::kTargetName)) {
        return false;
    }
    return saveAs(name);
}

bool TargetComm::saveAs(const std::string& name) {
    const std::string path = filePath(name);
    if (path.empty()) {
        return false;
    }
    std::error_code ec;
    // create_directories reports no error when the folder already exists; any other failure aborts
    // before the save.
    std::filesystem::create_directories(getInstallDir(Targets), ec);
    if (ec) {
        return false;
    }
    return m_settings->save(path.c_str());
}

unsigned long TargetComm::getAddressSize() {
    // 0xFFFF stays when the setting is missing or empty.
    unsigned long size = 0xFFFF;
    getULong(size, targetfile::kAddressSize);
    return size;
}

bool TargetComm::isSimulator() {
    std::string type;
    return getString(type, targetfile::kCommType, targetfile::kTargetInterface) &&
           equalsNoCase(type, targetfile::kCommSimulator);
}

bool TargetComm::isChipSelectEnabled(const std::string& chipSelect) {
    unsigned long control = 0;
    return getULong(control, targetfile::kControlRegister, targetfile::kExternalMemoryIO,
                    chipSelect) &&
           (control & 0x08u) != 0;
}

std::string TargetComm::chipSelectForAddress(unsigned long address) {
    std::vector<std::string> chipSelects;
    if (!getSubsectionNames(chipSelects, targetfile::kExternalMemoryIO)) {
        return std::string();
    }
    for (const std::string& chipSelect : chipSelects) {
        unsigned long lower = 0;
        unsigned long upper = 0;
        // A missing bound stays 0, so a chip select without an upper bound has an empty range and
        // never matches.
        getULong(lower, targetfile::kLower, targetfile::kExternalMemoryIO, chipSelect);
        getULong(upper, targetfile::kUpper, targetfile::kExternalMemoryIO, chipSelect);
        // Bounds are in 64 KB units; the products need more than 32 bits.
        const std::uint64_t from = static_cast<std::uint64_t>(lower) << 16;
        const std::uint64_t to = static_cast<std::uint64_t>(upper) << 16;
        // The range is half-open, and the first chip select in document order wins; example: lower
        // 1, upper 2 covers 0x10000 to 0x1FFFF.
        if (from <= address && address < to) {
            return chipSelect;
        }
    }
    return std::string();
}

void TargetComm::dispatchSignal(uint16_t signal, DriverArguments* arguments) {
    if (!m_driver) {
        try {
            // The driver is built on the first signal only; if construction throws, m_driver stays
            // null, the signal is dropped and the next dispatch tries again.
            m_driver = std::make_unique<TargetCommDriver>(*this);
        } catch (const std::exception&) {
            notifyListeners("Failed to read Default Connection");
            return;
        }
    }
    m_driver->machine().dispatchSignal(signal, arguments);
}

std::uint32_t TargetComm::fromTargetLong(const std::uint8_t* bytes) const {
    // Example: bytes 12 34 56 78 give 0x12345678 for big-endian and 0x78563412 for little-endian.
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int index = m_bigEndian ? i : 3 - i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

void TargetComm::toTargetShort(std::uint16_t value, std::uint8_t* out) const {
    for (int i = 0; i < 2; ++i) {
        // i counts bytes from the least significant; 0x1234 becomes 12 34 for big-endian and 34 12
        // for little-endian.
        out[m_bigEndian ? 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void TargetComm::toTargetLong(std::uint32_t value, std::uint8_t* out) const {
    for (int i = 0; i < 4; ++i) {
        // Same scheme over four bytes: 0x12345678 becomes 12 34 56 78 for big-endian and 78 56 34
        // 12 for little-endian.
        out[m_bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void assertionFailed(const char* file, int line) {
    // The message has no trailing newline, so the flush is what makes it appear.
    std::fprintf(stderr, "Assertion failed in %s, line %d", file, line);
    std::fflush(stderr);
    // Blocks until a character or end of input arrives on stdin, then the process ends with status
    // -1.
    std::getchar();
    std::exit(-1);
}

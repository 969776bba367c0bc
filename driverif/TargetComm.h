#pragma once

#include "driverif/DriverArguments.h"
#include "driverif/DriverSignal.h"
#include "driverif/ITargetCommListener.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TargetCommDriver;
class TargetSettingsDocument;

// One target: its settings, kept in targets/<name>.xml, the connection state of the chip
// behind it and the listeners of its messages.
//
// Settings are addressed by (key, section, subsection): an empty section means the top
// element, an empty subsection the section's own element. Numbers are hexadecimal text
// without prefix and read with 32-bit results. A failed lookup returns false and leaves the
// caller's variable untouched.
class TargetComm {
public:
    enum ConnectionState { Disconnected = 1, Connected = 2, Running = 4 };

    static constexpr const char* kNotFoundMessage = "Unable to Find Requested Data";

    // Names become file names: no "/", "\" or "..", not empty or blank.
    static bool isValidName(const std::string& name);
    // targets/<name>.xml in the installation; empty for a name that is not valid.
    static std::string filePath(const std::string& name);

    // Loads targets/<name>.xml; a file that cannot be loaded leaves the target invalid.
    explicit TargetComm(const std::string& name);
    // A target whose file is still to be written: empty settings, whatever lies on disk.
    struct NewFile {};
    TargetComm(const std::string& name, NewFile);
    ~TargetComm();
    TargetComm(const TargetComm&) = delete;
    TargetComm& operator=(const TargetComm&) = delete;

    const std::string& name() const { return m_name; }
    bool isValid() const;
    // Settings changed since they were loaded or last saved.
    bool isModified() const;
    // Drops the settings in memory and reads the target file again.
    void reload();
    // Text of the last failed lookup of child elements.
    const std::string& message() const { return m_message; }

    // Listeners: not owned, no duplicates, told in order of registration on the caller's
    // thread. Safe to use from the driver's threads.
    bool addListener(ITargetCommListener* listener);
    void removeListener(ITargetCommListener* listener);
    void removeAllListeners();
    void notifyListeners(const std::string& line);

    int connectionState() const { return m_connectionState.load(); }
    void setConnectionState(int state) { m_connectionState.store(state); }

    // Lookups
    bool getString(std::string& out, const std::string& key,
                   const std::string& section = std::string(),
                   const std::string& subsection = std::string());
    bool getULong(unsigned long& out, const std::string& key,
                  const std::string& section = std::string(),
                  const std::string& subsection = std::string());
    bool getUInt(unsigned int& out, const std::string& key,
                 const std::string& section = std::string(),
                 const std::string& subsection = std::string());
    bool getLong(long& out, const std::string& key, const std::string& section = std::string(),
                 const std::string& subsection = std::string());
    bool getInt(int& out, const std::string& key, const std::string& section = std::string(),
                const std::string& subsection = std::string());
    // Every value of a repeated key in document order.
    bool getList(std::vector<std::string>& out, const std::string& key,
                 const std::string& section = std::string(),
                 const std::string& subsection = std::string());
    // Every key of the element with its first value.
    bool getKeyValues(std::map<std::string, std::string>& out,
                      const std::string& section = std::string(),
                      const std::string& subsection = std::string());
    bool getSubsectionNames(std::vector<std::string>& out,
                            const std::string& section = std::string());
    // Walks the keys of one element; out is empty after the last. One walk per target.
    bool firstKey(std::string& out, const std::string& section = std::string(),
                  const std::string& subsection = std::string());
    bool nextKey(std::string& out);
    // Walks the child elements of a section; out is empty after the last.
    bool firstSubsection(std::string& out, const std::string& section = std::string());
    bool nextSubsection(std::string& out, const std::string& section = std::string());

    // Changes: set* change an existing key only; createString appends a further value and
    // creates the missing elements.
    bool setString(const std::string& value, const std::string& key,
                   const std::string& section = std::string(),
                   const std::string& subsection = std::string());
    bool setInt(int value, const std::string& key, const std::string& section = std::string(),
                const std::string& subsection = std::string());
    bool setLong(long value, const std::string& key, const std::string& section = std::string(),
                 const std::string& subsection = std::string());
    bool setULong(unsigned long value, const std::string& key,
                  const std::string& section = std::string(),
                  const std::string& subsection = std::string());
    bool createString(const std::string& value, const std::string& key,
                      const std::string& section = std::string(),
                      const std::string& subsection = std::string());

    // Saves under the name held in the settings' TargetName; false when it has none.
    bool save();
    // Writes targets/<name>.xml, creating the targets folder when it is missing.
    bool saveAs(const std::string& name);

    // Target facts
    unsigned long getAddressSize();
    bool isSimulator();
    bool isChipSelectEnabled(const std::string& chipSelect);
    std::string chipSelectForAddress(unsigned long address);

    // Driver commands: the signal and its arguments as the signal takes them (numbers by
    // value; texts, buffers and result variables by address) go to the target's driver state
    // machine, created at the first command. Returns when the machine has handled them.
    template <class... Args> void command(DriverSignal signal, Args... args) {
        const uintptr_t argumentSlots[] = {driverArgumentSlot(args)..., 0};
        DriverArguments list(argumentSlots, sizeof...(Args));
        dispatchSignal(signal, &list);
    }
    // `arguments` may be null: a signal without an argument list.
    void dispatchSignal(uint16_t signal, DriverArguments* arguments);

    // Whether the chip behind the target belongs to its family, by its silicon identifier:
    // 0 it does (revision set), 4 it belongs to the family now in `family` (revision set),
    // 3 the identifier is unknown, 2 no connection could be made, 1 the target asks for no
    // check (family and revision untouched for 1 and 2).
    int checkCpuFamily(std::string& family, std::string& revision);
    // The same, and chip receives the identifier read, as four hexadecimal digits (untouched
    // for 1 and 2).
    int checkCpuFamily(std::string& family, std::string& revision, std::string& chip);
    // Steps of the check: the identifier read from the chip (result 0, or 1 or 2 as above).
    int readSiliconId(uint16_t& siliconId);

    // Byte order of target data
    bool isBigEndian() const { return m_bigEndian; }
    std::uint32_t fromTargetLong(const std::uint8_t* bytes) const;
    void toTargetShort(std::uint16_t value, std::uint8_t* out) const;
    void toTargetLong(std::uint32_t value, std::uint8_t* out) const;

private:
    void loadSettings();
    void readByteOrder();
    void afterChange(const std::string& key, const std::string& section);

    std::vector<ITargetCommListener*> m_listeners;
    std::recursive_mutex m_listenerMutex;
    std::string m_name;
    std::unique_ptr<TargetSettingsDocument> m_settings;
    std::atomic<int> m_connectionState{Disconnected};
    bool m_bigEndian = false;
    std::string m_message;
    // Last member: the machine goes first, while the settings and listeners still exist.
    std::unique_ptr<TargetCommDriver> m_driver;
};

// Assertion routine of the state-machine engine: reports the place on standard error,
// waits for one character from standard input and ends the program with exit code -1.
[[noreturn]] void assertionFailed(const char* file, int line);

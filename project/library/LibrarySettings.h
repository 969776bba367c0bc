#pragma once

#include <map>
#include <string>
#include <vector>

class Configuration;

// A uart of the peripheral library: its define and the port it needs (empty: none).
struct UartInfo {
    std::string defineText;
    std::string requiredPort;
};

// The folders and library names of one module of the peripheral library.
struct ModuleLibraryData {
    std::vector<std::string> includePaths;
    std::vector<std::string> libPaths;
    std::vector<std::string> libBaseNames;
    std::vector<std::string> sourcePaths;
};

inline constexpr char kLibraryModuleGpio[] = "VKR_gpio";
inline constexpr char kLibraryModuleUart[] = "VKR_uart";

// Whether the peripheral library is supported for the cpu: key "supported" of section
// "VKR" of the cpu's own file when it has the key, else of "target.ini".
bool getSupportedModules(const std::string& cpu);

// Replaces every item of the comma list equal to oldItem (ignoring case) by newItem, or
// drops it when newItem is empty; appends newItem when no item was equal. Empty items
// are dropped, and newItem is never added where the list holds it already. Added items
// are upper case.
void replaceListItem(std::string& list, const std::string& oldItem, const std::string& newItem);

// The library's dummy path below the installation's lib folder, or empty.
void getLibraryDummyPath(std::string& out, const std::string& cpu);

// A configuration's choices of the C runtime and of the peripheral library with its ports
// and uarts, checked against the library tables of the installation. A value object of
// the thread that builds it.
class LibrarySettings {
public:
    LibrarySettings() = default;
    // The cpu whose own file may supply the port and uart tables.
    explicit LibrarySettings(const std::string& cpu) : m_cpu(cpu) {}

    // Reads the four library options; false when one of them is missing. Posts no
    // warnings for names that are not in the tables.
    bool evaluateLibrarySettings(const Configuration& configuration);
    // Writes the four options back; false when one of them is missing.
    bool storeLibrarySettings(Configuration& configuration) const;

    const std::string& getCpu() const { return m_cpu; }
    void setCpu(const std::string& cpu);
    bool useCRun() const { return m_useCRun; }
    void setUseCRun(bool use) { m_useCRun = use; }
    bool useVkr() const { return m_useVkr; }
    void setUseVkr(bool use) { m_useVkr = use; }
    bool usesLibrary() const { return m_useCRun || m_useVkr; }
    // Names joined by "," without blanks.
    const std::string& getPorts() const { return m_ports; }
    const std::string& getUarts() const { return m_uarts; }
    bool isDataLoaded() const { return m_dataLoaded; }

    // Keeps the valid ports of the list, then drops uarts whose port is no longer chosen.
    void parsePortOptions(const std::string& list);
    // Keeps the valid uarts of the list, then adds the ports they need.
    void parseUartOptions(const std::string& list);
    void addPort(const std::string& name);
    void removePort(const std::string& name);
    // Both take a bare uart name or an item of getUartItems.
    void addUart(const std::string& item);
    void removeUart(const std::string& item);

    // Append to the vector.
    void getSelectedPorts(std::vector<std::string>& out) const;
    void getSelectedUarts(std::vector<std::string>& out) const;
    // Replace the vector's contents, in table order.
    void getPortNames(std::vector<std::string>& out);
    void getUartItems(std::vector<std::string>& out);

    // Reads the define templates and the port and uart tables.
    bool updateLibraryDefines();
    // Case-insensitive look-up; on a hit the name takes the table's spelling.
    bool findPortName(std::string& name);
    bool findUartName(std::string& name);

    const std::map<std::string, std::string>& portDefines();
    const std::map<std::string, UartInfo>& uartInfo();

    // Rewrites the library and memory-model items of a C define list.
    void buildDefineList(std::string& list, bool deviceInit, const std::string& memoryModel);
    // The same for an assembler define list, whose items carry "=1".
    void buildAsmDefineList(std::string& list, bool deviceInit, const std::string& memoryModel);

    // An empty cpu stands for the settings' own cpu in the three getters below.
    void applyLibraryPaths(const std::string& module, ModuleLibraryData& data,
                           const std::string& cpu) const;
    void getModuleLibraryData(std::vector<std::string>& includePaths, const std::string& cpu) const;
    void getLibraryLinkData(std::vector<std::string>& libPaths,
                            std::vector<std::string>& libBaseNames, const std::string& cpu) const;
    void getLibrarySourcePaths(std::vector<std::string>& sourcePaths, const std::string& cpu) const;

private:
    void loadWhenNeeded();
    void buildDefines(std::string& list, bool deviceInit, const std::string& memoryModel,
                      const std::string& suffix);
    void warn(const char* format, const std::string& piece) const;

    std::string m_cpu;
    bool m_useCRun = false;
    bool m_useVkr = false;
    std::string m_ports;
    std::string m_uarts;
    bool m_dataLoaded = false;
    std::map<std::string, std::string> m_portDefines;
    std::map<std::string, UartInfo> m_uartInfo;
    std::string m_defineDevinit;
    std::string m_definePortUsed;
    std::string m_defineUartUsed;
    bool m_quiet = false;
};

#pragma once

#include <cstdint>
#include <string>

// Command templates ("DTL algorithms") and the data sections of the algorithm file.
namespace tapdrv {

namespace tpl {
// Template and data-section names, as the algorithm file spells them.
inline constexpr char OCD_READID[] = "OCD_READID";
inline constexpr char OCD_READ_STATUS[] = "OCD_READ_STATUS";
inline constexpr char OCD_READ_BREAK_COUNTER[] = "OCD_READ_BREAK_COUNTER";
inline constexpr char OCD_WRITE_CTRL_REG[] = "OCD_WRITE_CTRL_REG";
inline constexpr char OCD_READ_CTRL_REG[] = "OCD_READ_CTRL_REG";
inline constexpr char OCD_WRITE_PROG_MEM[] = "OCD_WRITE_PROG_MEM";
inline constexpr char OCD_READ_PROG_MEM[] = "OCD_READ_PROG_MEM";
inline constexpr char OCD_WRITE_DATA_MEM[] = "OCD_WRITE_DATA_MEM";
inline constexpr char OCD_READ_DATA_MEM[] = "OCD_READ_DATA_MEM";
inline constexpr char OCD_WRITE_PC[] = "OCD_WRITE_PC";
inline constexpr char OCD_READ_PC[] = "OCD_READ_PC";
inline constexpr char OCD_WRITE_REG[] = "OCD_WRITE_REG";
inline constexpr char OCD_READ_REG[] = "OCD_READ_REG";
inline constexpr char OCD_STEP[] = "OCD_STEP";
inline constexpr char OCD_STEP_STUFF[] = "OCD_STEP_STUFF";
inline constexpr char OCD_READ_MEMCRC[] = "OCD_READ_MEMCRC";
inline constexpr char OCD_EXE_INST[] = "OCD_EXE_INST";
inline constexpr char OCD_WRITE_WATCHPOINT[] = "OCD_WRITE_WATCHPOINT";
inline constexpr char OCD_READ_WATCHPOINT[] = "OCD_READ_WATCHPOINT";
inline constexpr char OCD_TRACE_READ_STATUS[] = "OCD_TRACE_READ_STATUS";
inline constexpr char OCD_TRACE_WRITE_CTL[] = "OCD_TRACE_WRITE_CTL";
inline constexpr char OCD_TRACE_READ_CTL[] = "OCD_TRACE_READ_CTL";
inline constexpr char OCD_TRACE_WRITE_EVENT[] = "OCD_TRACE_WRITE_EVENT";
inline constexpr char OCD_TRACE_READ_EVENT[] = "OCD_TRACE_READ_EVENT";
inline constexpr char OCD_TRACE_READ_WRITE_PTR[] = "OCD_TRACE_READ_WRITE_PTR";
inline constexpr char OCD_TRACE_READ_BUFFER[] = "OCD_TRACE_READ_BUFFER";
inline constexpr char READ_OPTION[] = "READ_OPTION";
inline constexpr char WRITE_OPTION[] = "WRITE_OPTION";
inline constexpr char OCD_READ_BAUD_RELOAD_REG[] = "OCD_READ_BAUD_RELOAD_REG";
inline constexpr char SET_PROG_MEM[] = "SET_PROG_MEM";
inline constexpr char SET_DATA_MEM[] = "SET_DATA_MEM";
inline constexpr char SET_RFILE_MEM[] = "SET_RFILE_MEM";
inline constexpr char GET_PROG_MEM[] = "GET_PROG_MEM";
inline constexpr char GET_DATA_MEM[] = "GET_DATA_MEM";
inline constexpr char GET_RFILE_MEM[] = "GET_RFILE_MEM";
inline constexpr char SET_STANDARD_REG[] = "SET_STANDARD_REG";
inline constexpr char GET_STANDARD_REG[] = "GET_STANDARD_REG";
inline constexpr char GET_ALL_STANDARD_REGS[] = "GET_ALL_STANDARD_REGS";
inline constexpr char STOP[] = "STOP";
inline constexpr char GO_FROM_PC[] = "GO_FROM_PC";
inline constexpr char INITIAL_SETTING[] = "INITIAL_SETTING";
inline constexpr char STEP_ONE[] = "STEP_ONE";
inline constexpr char STEP_ONE_WITH_IRQ_FIX[] = "STEP_ONE_WITH_IRQ_FIX";
inline constexpr char STEP_ONE_WITH_BREAKDATA[] = "STEP_ONE_WITH_BREAKDATA";
inline constexpr char STEPN[] = "STEPN";
inline constexpr char INIT_TARGET[] = "INIT_TARGET";
inline constexpr char BRKSET_ID[] = "BRKSET_ID";
inline constexpr char BRKCLR_ALL[] = "BRKCLR_ALL";
inline constexpr char BRKCLR_ONE[] = "BRKCLR_ONE";
inline constexpr char HALT_SLP[] = "HALT_SLP";
inline constexpr char STOPMODE_QUERY[] = "STOPMODE_QUERY";
inline constexpr char GET_DTLI_CONFIG[] = "GET_DTLI_CONFIG";
inline constexpr char TARGET_CONFIG[] = "TARGET_CONFIG";
inline constexpr char FLASH_UNLOCK[] = "FLASH_UNLOCK";
inline constexpr char FLASH_LOCK[] = "FLASH_LOCK";
inline constexpr char FLASH_PAGE_ERASE[] = "FLASH_PAGE_ERASE";
inline constexpr char FLASH_MASS_ERASE[] = "FLASH_MASS_ERASE";
inline constexpr char IS_READ_PROTECT_ENABLE[] = "IS_READ_PROTECT_ENABLE";
inline constexpr char IS_RUNNING[] = "IS_RUNNING";
inline constexpr char RESET_CHIP[] = "RESET_CHIP";
inline constexpr char POLL_BREAK[] = "POLL_BREAK";
inline constexpr char FLASH_READ_INFO_PAGE[] = "FLASH_READ_INFO_PAGE";
inline constexpr char FLASH_WRITE_KORVANE_OPTION_BITS[] = "FLASH_WRITE_KORVANE_OPTION_BITS";
inline constexpr char GET_TRACEEVENT_CTL_STATUS[] = "GET_TRACEEVENT_CTL_STATUS";
inline constexpr char RESYNCHRONIZE_INFO[] = "RESYNCHRONIZE_INFO";
inline constexpr char SET_CPU_TYPE[] = "SET_CPU_TYPE";
inline constexpr char SET_TARGET_BAUDRATE[] = "SET_TARGET_BAUDRATE";
inline constexpr char SET_TARGET_RESET_DELAY[] = "SET_TARGET_RESET_DELAY";
inline constexpr char SET_TARGET_COMWAIT[] = "SET_TARGET_COMWAIT";
inline constexpr char SYNCHRONIZE_QXW[] = "SYNCHRONIZE_QXW";
inline constexpr char USB_RESET_QXW[] = "USB_RESET_QXW";
inline constexpr char GET_PSI_NAME[] = "GET_PSI_NAME";
inline constexpr char CONFIG_PORTS_AS_CLOCKIN[] = "CONFIG_PORTS_AS_CLOCKIN";
inline constexpr char OptionBits_Config[] = "OptionBits_Config";
inline constexpr char DAC_Config[] = "DAC_Config";
inline constexpr char Pinouts_Config[] = "Pinouts_Config";
inline constexpr char RESET_EMULATOR[] = "RESET_EMULATOR";
inline constexpr char NVDS_INFO[] = "NVDS_INFO";
inline constexpr char READ_ADDRESS[] = "READ_ADDRESS";
inline constexpr char WRITE_ADDRESS[] = "WRITE_ADDRESS";
inline constexpr char HAS_NVDS[] = "HAS_NVDS";
inline constexpr char GET_NVDS_MEM[] = "GET_NVDS_MEM";
inline constexpr char SET_NVDS_MEM[] = "SET_NVDS_MEM";
inline constexpr char CLOCK_INFO[] = "CLOCK_INFO";
inline constexpr char IPO[] = "IPO";
} // namespace tpl

// driver.ini of the configuration folder, section TAPDRV.
namespace ini {
inline constexpr char ICEERROR_INI[] = "ICEERROR_INI";
inline constexpr char WINSOCK_ERROR[] = "WINSOCK ERROR";
inline constexpr char DRIVER_INI[] = "driver.ini";
inline constexpr char TAPDRV[] = "TAPDRV";
inline constexpr char DTLiResponseTimeout[] = "DTLiResponseTimeout";
inline constexpr char CommRetry[] = "CommRetry";
inline constexpr char UsbBulkReadEndPoint[] = "UsbBulkReadEndPoint";
inline constexpr char UsbBulkWriteEndPoint[] = "UsbBulkWriteEndPoint";
inline constexpr char WriteTimeout[] = "WriteTimeout";
inline constexpr char UsbMaxBufferSize[] = "UsbMaxBufferSize";
inline constexpr char UsbDriverGUID[] = "UsbDriverGUID";
inline constexpr char UsbVendorId[] = "UsbVendorId";
inline constexpr char SupportUsbPids[] = "SupportUsbPids";
} // namespace ini

// The text of a template: the values of its section's keys in file order, upper-cased,
// with "%S" turned back into "%s". 0, or 0x80060000 when the template is missing or
// empty. The file is the one named by the first lookup after the library loaded.
uint32_t findAlgorithm(const std::string& name, std::string& text);

// INI reads of the algorithm file (an empty path) or of another file.
std::string readAlgorithmString(const std::string& section, const std::string& key,
                                const std::string& path = std::string());
int32_t readAlgorithmInt(const std::string& section, const std::string& key, int32_t def,
                         const std::string& path = std::string());
bool hasAlgorithmSection(const std::string& section, const std::string& path = std::string());

// Records the algorithm file named by ICE_CONNECT.
void setAlgorithmFileName(const std::string& name);
// True for an emulator set-up ("emul_" in the file name).
bool isEmulatorFile();

// The file the installation is found from: the transport library itself, or the program
// when the transport is linked into it (as in the unit tests, which set that path).
std::string installationAnchor();

// The installation's configuration folder: the library's folder, one level up, then
// "config" (no trailing "/"); empty when the path is unknown.
std::string configFolder();

// Keys of driver.ini [TAPDRV].
int32_t readDriverIniInt(const std::string& key, int32_t def);
std::string readDriverIniString(const std::string& key);

// Forgets the file that template lookups read (library unload, tests).
void resetAlgorithmFile();

} // namespace tapdrv

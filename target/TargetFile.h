#pragma once

// Tags, sections and keys of a target file (targets/<name>.xml). Sections are the elements
// of the second level, subsections those of the third; keys compare ignoring case and blanks.
namespace targetfile {

inline constexpr char kRootTag[] = "TargetFile";
inline constexpr char kSectionTag[] = "Category";
inline constexpr char kSubsectionTag[] = "Option";
inline constexpr char kExtension[] = ".xml";

// Keys of the top element
inline constexpr char kTargetName[] = "TargetName";
inline constexpr char kVersion[] = "version";
inline constexpr char kCpuFamily[] = "cpuFamily";
inline constexpr char kCpu[] = "cpu";
inline constexpr char kEndian[] = "ENDIAN";
inline constexpr char kAddressSize[] = "AddressSize";
inline constexpr char kSetQmvFreqOnDebugStart[] = "SetQmvFreqOnDebugStart";
inline constexpr char kQmvHintUpper[] = "qmvHintUpper";

// Sections
inline constexpr char kTargetInterface[] = "TargetInterface";
inline constexpr char kTargetClock[] = "TargetClock";
inline constexpr char kClock[] = "Clock";
inline constexpr char kConnection[] = "Connection";
inline constexpr char kPll[] = "PLL";
inline constexpr char kControlReg[] = "ControlReg";
inline constexpr char kMemory[] = "Memory";
inline constexpr char kExternalMemoryIO[] = "ExternalMemoryIO";
inline constexpr char kSiliconIds[] = "SiliconIDS";

// TargetInterface
inline constexpr char kCommType[] = "CommType";
inline constexpr char kDriverName[] = "driverName";
inline constexpr char kDrvComArg[] = "drvComArg";
inline constexpr char kPort[] = "port";
inline constexpr char kNumberOfPorts[] = "NumberOfPorts";
inline constexpr char kBaud[] = "baud";
inline constexpr char kBaudrateOption[] = "BaudrateOption";
inline constexpr char kSerialNumber[] = "SerialNumber";
inline constexpr char kQmvHIntUpperOffered[] = "QMVHIntUpper";

// Values of CommType
inline constexpr char kCommSerial[] = "Serial";
inline constexpr char kCommTcpip[] = "TCPIP";
inline constexpr char kCommUsb[] = "USB";
inline constexpr char kCommSimulator[] = "Simulator";
inline constexpr char kNoSerialNumber[] = "000000";

// TargetClock and its subsections "internal" and "external"
inline constexpr char kTargetFrequency[] = "frequency";
inline constexpr char kClockSource[] = "clockSource";
inline constexpr char kFrequencyOption[] = "FrequencyOption";

// Clock, Connection, PLL, ControlReg
inline constexpr char kPhaseLockedLoop[] = "PhaseLockedLoop";
inline constexpr char kClockFrequency[] = "Frequency";
inline constexpr char kConnectionType[] = "connectionType";
inline constexpr char kOscFrequency[] = "oscFreqency";
inline constexpr char kCheckSiRev[] = "checkSiRev";

// Memory and its spaces, ExternalMemoryIO and its chip selects, SiliconIDS
inline constexpr char kNvds[] = "NVDS";
inline constexpr char kPrefix[] = "Prefix";
inline constexpr char kLower[] = "Lower";
inline constexpr char kUpper[] = "Upper";
inline constexpr char kMausize[] = "Mausize";
inline constexpr char kControlRegister[] = "ControlRegister";
inline constexpr char kBusMode[] = "BusMode";
inline constexpr char kSiliconVersion[] = "Version";

} // namespace targetfile

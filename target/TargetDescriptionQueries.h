#pragma once

#include <string>
#include <vector>

// Single questions answered from the description files of the configuration folder.
// Nothing is kept: every call reads the file again, so a change on disk is seen at once.
// Where a CPU argument is marked "may be empty", an empty name stands for the current CPU
// of the target description.

// File names
std::string cpuIniFileName(const std::string& cpu);
std::string cpuIniPath(const std::string& cpu);

// Values of a CPU file (CPU may be empty)
bool readCpuIniString(const std::string& section, const std::string& key, std::string& out,
                      const std::string& cpu);
int readCpuIniInt(const std::string& section, const std::string& key, const std::string& cpu);
bool cpuIniHasKey(const std::string& section, const std::string& key, const std::string& cpu);
bool internalClockSupported(const std::string& cpu);
std::string supportedRevision(const std::string& cpu);

// Values of a named CPU's file
bool readCpuMemoryKeys(const std::string& cpu, std::vector<std::string>& keys, bool ranges);
std::string readCpuMemoryValue(const std::string& cpu, const std::string& key, bool ranges);
std::vector<std::string> readCpuMemoryDefaults(const std::string& cpu,
                                               const std::vector<std::string>& keys);
int romSizeOfCpu(const std::string& cpu);
bool hasInternalRam(const std::string& cpu);
bool hasMaccRam(const std::string& cpu);
bool hasFlashRam(const std::string& cpu);
bool hasExternalMem(const std::string& cpu);
bool readPeripherals(const std::string& cpu, std::vector<std::string>& peripherals);
bool readPeripheralModules(const std::string& cpu, const std::string& peripheral,
                           std::vector<std::string>& modules);
bool readCpuEmulators(const std::string& cpu, std::vector<std::string>& emulators);
void readOtpOptions(const std::string& cpu, std::vector<std::string>& names,
                    std::vector<int>& values);
void readOtpTopMarkNames(const std::string& cpu, std::vector<std::string>& names);
int readOtpTopMark(const std::string& cpu, const std::string& key);
int otpOptionBytes(const std::string& cpu);
int otpReadOption(const std::string& cpu);

// Values of target.ini
bool readCpuFamilies(std::vector<std::string>& families);
bool readFamilyCpus(std::vector<std::string>& cpus, const std::string& family);
bool familyOfCpu(const std::string& cpu, std::string& family);
bool readTargetIniString(const std::string& section, const std::string& key, std::string& out);
int readTargetIniInt(const std::string& section, const std::string& key);
int comPortCount();
int parallelPortCount();

// Values of iceboxes.ini (the section is the debug box's name)
bool hasIcebox(const std::string& box);
std::string iceboxFirmwareName(const std::string& box);
int iceboxRomSize(const std::string& box);
bool iceboxOtpSupport(const std::string& box);
bool iceboxHasRegBusAccess(const std::string& box);
bool readIceboxCpus(const std::string& box, std::vector<std::string>& cpus);
// Appends the box's CPUs that are OTP devices; false when the box lists no CPUs.
bool readIceboxOtpCpus(const std::string& box, std::vector<std::string>& cpus);

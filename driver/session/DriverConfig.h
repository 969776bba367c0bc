#pragma once

#include <string>
#include <vector>

// Installation-wide settings of the driver library, read from "driver.ini" in the
// installation's config folder (the folder beside the library's own bin folder). Every
// reader opens the file afresh; nothing is cached.

extern const char* const kDriverIniName;

extern const char* const kSectionTapDrv;
extern const char* const kSectionVur;
extern const char* const kSectionHelperFunctions;
extern const char* const kSectionRevision;

extern const char* const kKeyTapDrvUsb;
extern const char* const kKeyTapDrvSerial;
extern const char* const kKeyTapDrvSocket;
extern const char* const kKeyTapDrvParallel;
extern const char* const kKeyBanner;
extern const char* const kKeyVersion;
extern const char* const kKeyYear;
extern const char* const kKeyHideOptBitsError;

// Keys of the target argument string that INIT_TARGET carries.
extern const char* const kArgCpu;
extern const char* const kArgIce; // starts with a blank
extern const char* const kArgBsc;
extern const char* const kArgTcpPort;
extern const char* const kArgPort;
extern const char* const kArgLpt;
extern const char* const kArgIpAddress;
extern const char* const kArgBaud;
extern const char* const kArgModel;
extern const char* const kArgFrequency;
extern const char* const kArgDriverLog;
extern const char* const kArgDac;
extern const char* const kArgPinout;
extern const char* const kArgKorvaneOptionBits;
extern const char* const kArgHasProgramOptionBits;
extern const char* const kArgHasTargetConfig;
extern const char* const kArgTargetClock;
extern const char* const kArgClockSource;
extern const char* const kArgRomSize;
extern const char* const kArgDebug;
extern const char* const kArgSerialNumber;
extern const char* const kArgCommType;
extern const char* const kArgTargetBaud;
extern const char* const kArgHasTrace;
extern const char* const kArgHideOptionBitsWarning;

// Values of COMMTYPE= that the argument parser recognises.
extern const char* const kCommTypeSerial;
extern const char* const kCommTypeTcpip;
extern const char* const kCommTypeUsb;

// The folder that holds the driver library itself, with a trailing "/"; transports are
// loaded from here. Empty when the library's own file name cannot be had.
std::string driver_module_folder();

// Puts another file name in place of the library's own (tests that link the core
// statically); an empty path restores the real one.
void set_driver_module_path_for_testing(const std::string& path);

// "<installation root>/config", without a trailing separator; empty when the library's
// own file name cannot be had.
std::string config_folder();

std::string read_driver_ini(const std::string& section, const std::string& key);
int read_driver_ini_int(const std::string& section, const std::string& key, int def);
std::string read_banner();
std::string read_version();
int read_year();

// Appends the pieces of `text` between separators, each trimmed of blanks. Pieces between
// two separators are kept even when empty; an empty rest after the last one is not.
void split_trimmed(const std::string& text, char separator, std::vector<std::string>& out);

/*
 * Reads the target's silicon identifier through the driver and hands it to lookUpSiliconId, which
 * turns it into a CPU family and revision. readSiliconId opens a connection only when none is
 * open, and closes only a connection it opened itself.
 */
#include "driverif/TargetComm.h"

#include "core/shared/Strings.h"
#include "driverif/TargetTemplate.h"
#include "target/TargetFile.h"

#include <cstdlib>

int TargetComm::readSiliconId(uint16_t& siliconId) {
    std::string check;
    // The identifier is asked for only when the check value parses as hexadecimal 1; a missing
    // value or any other value gives result 1.
    if (!getString(check, targetfile::kCheckSiRev, targetfile::kControlReg) ||
        std::strtoul(check.c_str(), nullptr, 16) != 1) {
        return 1;
    }
    const bool connectedHere = connectionState() != Connected;
    if (connectedHere) {
        command(CONNECT_SIG);
        if (connectionState() != Connected) {
            return 2;
        }
    }
    // If the command leaves it untouched, the caller gets 0xFFFF.
    uint16_t id = 0xFFFF;
    command(GET_OCD_REVISION_SIG, &id);
    siliconId = id;
    if (connectedHere) {
        command(DISCONNECT_SIG);
    }
    return 0;
}

int TargetComm::checkCpuFamily(std::string& family, std::string& revision) {
    std::string chip;
    return checkCpuFamily(family, revision, chip);
}

int TargetComm::checkCpuFamily(std::string& family, std::string& revision, std::string& chip) {
    uint16_t siliconId = 0;
    const int read = readSiliconId(siliconId);
    if (read != 0) {
        return read;
    }
    // chip holds four uppercase hex digits (0x0A1F gives "0A1F"). The lookup key built by
    // lookUpSiliconId is lowercase and unpadded instead ("a1f").
    chip = format("%04X", static_cast<unsigned>(siliconId));
    return lookUpSiliconId(*this, siliconId, family, revision);
}

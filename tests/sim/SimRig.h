#pragma once

// A simulated chip behind one of the three cables, and the connection record that
// reaches it: what the end-to-end tests of the transports start from.

#include "sim/ComPorts.h"
#include "sim/PtyFrontEnd.h"
#include "sim/SimChip.h"
#include "sim/TcpFrontEnd.h"
#include "sim/UsbFrontEnd.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace vexa::e2e {

enum class Cable { Tcp, SerialDirect, SerialCable, Usb };

inline const char* cableName(Cable cable) {
    switch (cable) {
    case Cable::Tcp:
        return "Tcp";
    case Cable::SerialDirect:
        return "SerialDirect";
    case Cable::SerialCable:
        return "SerialCable";
    case Cable::Usb:
        return "Usb";
    }
    return "?";
}

inline const char* libraryOf(Cable cable) {
    switch (cable) {
    case Cable::Tcp:
        return "TapdrvSock";
    case Cable::Usb:
        return "TapdrvUsb";
    default:
        return "TapdrvSP";
    }
}

// The COM port number the serial tests map to the simulator's pseudo-terminal.
inline constexpr int kComPort = 7;
inline constexpr uint32_t kTargetBaud = 57600;

class SimRig {
public:
    explicit SimRig(Cable cable, vexasim::ChipModel model = vexasim::ChipModel::j4m16())
        : m_cable(cable), chip(model) {}

    // Starts the cable's front-end; for the serial cables the COM port is entered in the
    // given driver.ini, for the USB cable the keys that find it. The USB cable's bus is
    // to be installed as the transport's USB backend. False with the reason in error when
    // the cable could not be set up.
    bool start(const std::string& driverIni, std::string& error) {
        if (m_cable == Cable::Tcp) {
            tcp = std::make_unique<vexasim::TcpFrontEnd>(chip);
            if (!tcp->start()) {
                error = "the TCP/IP cable did not start";
                return false;
            }
            return true;
        }
        if (m_cable == Cable::Usb) {
            usb = std::make_unique<vexasim::UsbFrontEnd>(chip);
            std::ofstream ini(driverIni, std::ios::app);
            ini << "\n[TapDrv]\nUsbDriverGUID=6F1C2B9A-4E2D-4A8B-9C31-7D5E0A1B2C3D\n"
                << "UsbVendorId=1209\nSupportUsbPids=4A01\n";
            if (!ini.good()) {
                error = "the USB cable's keys could not be added to " + driverIni;
                return false;
            }
            return true;
        }
        pty = std::make_unique<vexasim::PtyFrontEnd>(chip, m_cable == Cable::SerialDirect
                                                               ? vexasim::PtyMode::Direct
                                                               : vexasim::PtyMode::Cable);
        if (!pty->start()) {
            error = "the serial line did not start";
            return false;
        }
        if (!vexasim::writeComPortEntry(driverIni, kComPort, pty->slavePath())) {
            error = "the COM port could not be entered in " + driverIni;
            return false;
        }
        return true;
    }

    vexasim::LinkFaults& linkFaults() {
        if (usb) {
            return usb->faults();
        }
        return tcp ? tcp->faults() : pty->faults();
    }

    // The record ICE_CONNECT takes for this cable.
    void fillRecord(uint8_t (&bytes)[260]) const {
        std::memset(bytes, 0, sizeof bytes);
        if (m_cable == Cable::Tcp) {
            bytes[0] = 0;
            std::strcpy(reinterpret_cast<char*>(bytes + 4), "127.0.0.1");
            bytes[52] = static_cast<uint8_t>(tcp->port() & 0xFF);
            bytes[53] = static_cast<uint8_t>(tcp->port() >> 8);
            return;
        }
        if (m_cable == Cable::Usb) {
            bytes[0] = 3;
            std::strcpy(reinterpret_cast<char*>(bytes + 4), usb->serialNumber().c_str());
            return;
        }
        bytes[0] = 1;
        bytes[5] = kComPort;
        for (int i = 0; i < 4; ++i) {
            bytes[8 + i] = static_cast<uint8_t>(kTargetBaud >> (8 * i));
        }
        bytes[12] = 8;
    }

    // Block sizes the cable's configuration answer gives.
    std::pair<int32_t, int32_t> expectedBlockSizes() const {
        switch (m_cable) {
        case Cable::Tcp:
        case Cable::Usb:
            return {1983, 1973};
        case Cable::SerialDirect:
            return {3996, 1975};
        case Cable::SerialCable:
            return {489, 221};
        }
        return {0, 0};
    }

    Cable cable() const { return m_cable; }

private:
    Cable m_cable;

public:
    vexasim::SimChip chip;
    std::unique_ptr<vexasim::TcpFrontEnd> tcp;
    std::unique_ptr<vexasim::PtyFrontEnd> pty;
    std::unique_ptr<vexasim::UsbFrontEnd> usb;
};

} // namespace vexa::e2e

#pragma once

#include "sim/Faults.h"
#include "sim/SimCable.h"
#include "sim/SimUsbBus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vexasim {

// The USB debug cable: a device on a simulated USB bus whose bulk pipes carry exactly
// the packets of the TCP/IP cable's stream. Command packets written to the OUT pipe run
// on a SimCable; each response and each event packet is one IN transfer. Install bus()
// as the transport's USB backend.
class UsbFrontEnd {
public:
    static constexpr uint16_t kVendorId = 0x1209;
    static constexpr uint16_t kProductId = 0x4A01;

    explicit UsbFrontEnd(SimChip& chip, const std::string& serialNumber = "VX4A0001");
    ~UsbFrontEnd();
    UsbFrontEnd(const UsbFrontEnd&) = delete;
    UsbFrontEnd& operator=(const UsbFrontEnd&) = delete;

    SimUsbBus& bus() { return m_bus; }
    SimUsbBus::Device& device() { return m_device; }
    const std::string& serialNumber() const { return m_device.serialNumber(); }

    // corruptAnswer, missingAnswer and shortAnswer act on the response packet; dropLink
    // resets the cable after it read a command: its open connections fail.
    LinkFaults& faults() { return m_faults; }
    void setRealPauses(bool on) { m_cable.setRealPauses(on); }
    // The cable reports the target as not responding (event 3), once.
    void reportTargetLost() { m_cable.reportTargetLost(); }
    int commandsServed() const { return m_commands.load(); }

private:
    class Firmware;

    SimCable m_cable;
    LinkFaults m_faults;
    std::atomic<int> m_commands{0};
    std::unique_ptr<Firmware> m_firmware;
    SimUsbBus m_bus;
    SimUsbBus::Device& m_device;
};

} // namespace vexasim

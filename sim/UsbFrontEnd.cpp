/*
 * Gives the simulated USB cable its firmware: bytes from OUT transfers collect in a buffer, are
 * cut into length-prefixed packets, and each command packet is counted, put through the configured
 * link faults, run on the SimCable and answered with event and response packets queued as IN
 * transfers. idle forwards events the cable raised outside a command. One mutex serializes
 * received and idle, so the buffer and the cable see one thread at a time. m_firmware is declared
 * before m_bus and m_device, so it exists when the constructor plugs the device in with it.
 */
#include "sim/UsbFrontEnd.h"

#include <mutex>

namespace vexasim {

namespace {

// The bytes before a packet's payload: a two-byte length and a byte that is zero for command
// packets.
constexpr std::size_t kPacketHeader = 3;

} // namespace

// Reassembles command packets from the OUT transfers and runs them, as the TCP/IP cable
// does with its stream.
class UsbFrontEnd::Firmware : public SimUsbBus::Firmware {
public:
    explicit Firmware(UsbFrontEnd& front) : m_front(front) {}

    void received(SimUsbBus::Device& device, std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(bytes);
        // Each pass frames one packet from the front of the buffer; the length is little-endian
        // and counts the whole packet, so bytes 0x08 0x00 ask for 8 bytes: 3 header, 4 payload, 1
        // last byte. Fewer than two bytes wait for the next transfer.
        while (m_received.size() >= 2) {
            const std::size_t total =
                static_cast<uint8_t>(m_received[0]) |
                (static_cast<std::size_t>(static_cast<uint8_t>(m_received[1])) << 8);
            if (total < kPacketHeader + 1) {
                // Not a packet of ours: nothing after it can be framed either.
                m_received.clear();
                return;
            }
            if (m_received.size() < total) {
                return;
            }
            const std::string packet = m_received.substr(0, total);
            m_received.erase(0, total);
            // Packets whose third byte is not zero are consumed and ignored, and do not count as
            // commands.
            if (packet[2] != 0) {
                continue;
            }
            m_front.m_commands.fetch_add(1);
            LinkFaults& faults = m_front.m_faults;
            if (faults.dropLink.fire()) {
                m_received.clear();
                device.drop();
                return;
            }
            if (faults.missingAnswer.fire()) {
                continue;
            }
            // The command text lies between the header and the packet's last byte; its events are
            // queued ahead of its response.
            SimCable::Reply reply = m_front.m_cable.runCommand(
                std::string_view(packet).substr(kPacketHeader, total - 4));
            for (uint8_t code : reply.events) {
                device.queueIn(buildEventPacket(code));
            }
            if (reply.response) {
                std::string& text = *reply.response;
                if (faults.corruptAnswer.fire()) {
                    corruptResponseText(text);
                }
                if (faults.shortAnswer.fire()) {
                    shortenResponseText(text);
                }
                device.queueIn(buildResponsePacket(text));
            }
        }
    }

    // Events the cable raised since the last command reach the host here, one IN transfer each.
    void idle(SimUsbBus::Device& device) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (uint8_t code : m_front.m_cable.pollEvents()) {
            device.queueIn(buildEventPacket(code));
        }
    }

private:
    UsbFrontEnd& m_front;
    // One thread uses the cable at a time.
    std::mutex m_mutex;
    std::string m_received;
};

UsbFrontEnd::UsbFrontEnd(SimChip& chip, const std::string& serialNumber)
    : m_cable(chip), m_firmware(std::make_unique<Firmware>(*this)),
      m_device(m_bus.plug(kVendorId, kProductId, serialNumber, m_firmware.get())) {}

UsbFrontEnd::~UsbFrontEnd() = default;

} // namespace vexasim

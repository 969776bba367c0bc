#pragma once

#include "transport/links/UsbBackend.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vexasim {

// A USB bus of simulated devices, in libusb's place as the transport's USB backend.
// Transfers keep their boundaries: a host read takes at most one queued IN transfer, and
// what did not fit is the next read's.
class SimUsbBus : public tapdrv::UsbBackend {
public:
    static constexpr uint8_t kInEndpoint = 0x81;
    static constexpr uint8_t kOutEndpoint = 0x02;

    class Device;

    // What a device does with the host's data. The two calls come from different host
    // threads and may overlap.
    class Firmware {
    public:
        virtual ~Firmware() = default;
        // The bytes of one OUT transfer.
        virtual void received(Device& device, std::string_view bytes) = 0;
        // Every few milliseconds while the host waits for an IN transfer.
        virtual void idle(Device&) {}
    };

    // One device. Its descriptors are those of a debug cable unless a test replaces them
    // before the device is opened; the switches may be set from any thread.
    class Device {
    public:
        Device(uint16_t vendorId, uint16_t productId, std::string serialNumber, std::string path,
               Firmware* firmware);

        uint16_t vendorId() const { return m_vendorId; }
        uint16_t productId() const { return m_productId; }
        const std::string& serialNumber() const { return m_serialNumber; }

        void setConfiguration(std::vector<uint8_t> configuration);
        // Queues one IN transfer.
        void queueIn(std::string transfer);
        // Every open connection of the device fails from now on, as if the cable had
        // been pulled and plugged in again; the next open works.
        void drop();
        // An unplugged device is not listed and cannot be opened.
        void setPlugged(bool plugged);
        // Another program holds the device: it is listed but cannot be opened.
        void setOpenRefused(bool refused) { m_openRefused = refused; }
        void setControlFails(bool fails) { m_controlFails = fails; }
        // An OUT transfer moves at most this many bytes.
        void setOutLimit(std::size_t bytes) { m_outLimit = bytes; }

        int opens() const { return m_opens.load(); }
        // Host reads that wait for an IN transfer now.
        int readsWaiting() const { return m_readsWaiting.load(); }
        // IN transfers that handed the host data, and OUT transfers.
        int inTransfers() const { return m_inTransfers.load(); }
        int outTransfers() const { return m_outTransfers.load(); }
        // Bytes of the OUT transfers, in order.
        std::string written() const;

    private:
        friend class SimUsbBus;
        class Connection;

        const uint16_t m_vendorId;
        const uint16_t m_productId;
        const std::string m_serialNumber;
        const std::string m_path;
        Firmware* const m_firmware;

        mutable std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<uint8_t> m_deviceDescriptor;
        std::vector<uint8_t> m_configuration;
        std::deque<std::string> m_in;
        std::string m_written;
        uint64_t m_generation = 0;
        bool m_plugged = true;

        std::atomic<bool> m_openRefused{false};
        std::atomic<bool> m_controlFails{false};
        std::atomic<std::size_t> m_outLimit{SIZE_MAX};
        std::atomic<int> m_opens{0};
        std::atomic<int> m_readsWaiting{0};
        std::atomic<int> m_inTransfers{0};
        std::atomic<int> m_outTransfers{0};
    };

    // Adds a device at the end of the bus; the bus owns it, the caller keeps the firmware.
    Device& plug(uint16_t vendorId, uint16_t productId, const std::string& serialNumber,
                 Firmware* firmware = nullptr);

    bool enumerate(uint16_t vendorId, std::vector<tapdrv::UsbDeviceInfo>& devices) override;
    std::unique_ptr<tapdrv::UsbConnection> open(const tapdrv::UsbDeviceInfo& device) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Device>> m_devices;
};

// Descriptors of a debug cable: the device descriptor, and a configuration with one
// interface whose endpoints are bulk IN 0x81 (pipe 0) and bulk OUT 0x02 (pipe 1).
std::vector<uint8_t> cableDeviceDescriptor(uint16_t vendorId, uint16_t productId);
std::vector<uint8_t> cableConfiguration();

} // namespace vexasim

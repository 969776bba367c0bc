/*
 * Simulates USB devices for the transport. The bus lists and opens devices by path, and each open
 * yields a Connection that answers descriptor requests and carries bulk transfers. Reads take from
 * a device's queue of IN transfers, waiting on the device's condition variable and calling the
 * firmware's idle hook between ticks. Writes record the bytes and hand them to the firmware. A
 * device's generation counter, raised by drop or by unplugging, makes every earlier connection
 * fail, while cancel epochs end waiting reads. The device mutex guards device state and the bus
 * mutex guards the device list.
 */
#include "sim/SimUsbBus.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vexasim {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting read lets the firmware look for events.
constexpr auto kIdleTick = std::chrono::milliseconds(2);
// GET_DESCRIPTOR's request code and two descriptor types; the type travels in the high byte of the
// request's value.
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;

} // namespace

// Vendor and product ids are stored low byte first.
std::vector<uint8_t> cableDeviceDescriptor(uint16_t vendorId, uint16_t productId) {
    return {18,
            kDescriptorDevice,
            0x00,
            0x02, // USB 2.0
            0xFF,
            0x00,
            0x00,
            64,
            static_cast<uint8_t>(vendorId & 0xFF),
            static_cast<uint8_t>(vendorId >> 8),
            static_cast<uint8_t>(productId & 0xFF),
            static_cast<uint8_t>(productId >> 8),
            0x00,
            0x01,
            1,
            2,
            3, // manufacturer, product, serial number strings
            1};
}

// The four descriptors take 9 + 9 + 7 + 7 = 32 bytes, which the 32 near the top must match if one
// is added or removed.
std::vector<uint8_t> cableConfiguration() {
    return {
        9,
        kDescriptorConfiguration,
        32,
        0,
        1,
        1,
        0,
        0x80,
        50, // configuration, 32 bytes
        9,
        4,
        0,
        0,
        2,
        0xFF,
        0,
        0,
        0, // interface 0, two endpoints
        7,
        5,
        SimUsbBus::kInEndpoint,
        0x02,
        0x00,
        0x02,
        0, // bulk IN, 512 bytes
        7,
        5,
        SimUsbBus::kOutEndpoint,
        0x02,
        0x00,
        0x02,
        0, // bulk OUT, 512 bytes
    };
}

class SimUsbBus::Device::Connection : public tapdrv::UsbConnection {
public:
    // Remembers the device's generation at open; once drop or unplug raises it, dead() fails this
    // connection for good, even after the device is plugged back in.
    explicit Connection(Device& device) : m_device(device) { m_generation = device.m_generation; }

    bool control(const tapdrv::UsbSetup& setup, uint8_t* data, uint32_t& transferred) override {
        transferred = 0;
        std::lock_guard<std::mutex> lock(m_device.m_mutex);
        // Only GET_DESCRIPTOR is answered; any other request, a dead connection or the
        // control-failure switch fails with nothing transferred.
        if (dead() || m_device.m_controlFails.load() || setup.request != kGetDescriptor) {
            return false;
        }
        const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
        const std::vector<uint8_t>* source = nullptr;
        if (type == kDescriptorDevice) {
            source = &m_device.m_deviceDescriptor;
        } else if (type == kDescriptorConfiguration) {
            source = &m_device.m_configuration;
        } else {
            return false;
        }
        // A shorter request gets a prefix: asking 9 bytes of the 32-byte configuration copies its
        // first 9, while asking more gets the whole descriptor.
        const std::size_t count = std::min<std::size_t>(setup.length, source->size());
        std::copy_n(source->begin(), count, data);
        transferred = static_cast<uint32_t>(count);
        return true;
    }

    tapdrv::UsbTransferStatus bulk(uint8_t endpoint, uint8_t* data, uint32_t size,
                                   uint32_t& transferred, int64_t timeoutMs) override {
        transferred = 0;
        // Bit 7 of the endpoint address gives the direction, so 0x81 reads and 0x02 writes.
        return (endpoint & 0x80) != 0 ? read(data, size, transferred, timeoutMs)
                                      : write(data, size, transferred);
    }

    // Ends only reads waiting now, since they compare against the epoch captured on entry; later
    // reads capture the new epoch and work normally.
    void cancelPending() override {
        std::lock_guard<std::mutex> lock(m_device.m_mutex);
        ++m_cancelEpoch;
        m_device.m_changed.notify_all();
    }

    // Unlike cancelPending, every current and later read and write of this connection returns
    // Cancelled.
    void cancelAll() override {
        std::lock_guard<std::mutex> lock(m_device.m_mutex);
        m_cancelledForGood = true;
        ++m_cancelEpoch;
        m_device.m_changed.notify_all();
    }

private:
    // Under the device's lock.
    bool dead() const { return m_generation != m_device.m_generation || !m_device.m_plugged; }

    tapdrv::UsbTransferStatus read(uint8_t* data, uint32_t size, uint32_t& transferred,
                                   int64_t timeoutMs) {
        // A negative timeout means no deadline.
        const Clock::time_point deadline =
            timeoutMs < 0 ? Clock::time_point::max()
                          : Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(m_device.m_mutex);
        const uint64_t epoch = m_cancelEpoch;
        ++m_device.m_readsWaiting;
        // Keeps the device's readsWaiting count raised for exactly as long as this read runs,
        // whichever return ends it.
        struct Leave {
            std::atomic<int>& waiting;
            ~Leave() { --waiting; }
        } leave{m_device.m_readsWaiting};
        while (true) {
            if (dead()) {
                return tapdrv::UsbTransferStatus::Failed;
            }
            if (m_cancelledForGood || m_cancelEpoch != epoch) {
                return tapdrv::UsbTransferStatus::Cancelled;
            }
            // Takes from the front transfer only, so boundaries hold: a 100-byte transfer read
            // with size 64 gives 64 bytes and leaves 36 for the next read.
            if (!m_device.m_in.empty()) {
                std::string& head = m_device.m_in.front();
                const std::size_t count = std::min<std::size_t>(size, head.size());
                std::memcpy(data, head.data(), count);
                head.erase(0, count);
                if (head.empty()) {
                    m_device.m_in.pop_front();
                }
                transferred = static_cast<uint32_t>(count);
                ++m_device.m_inTransfers;
                return tapdrv::UsbTransferStatus::Done;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return tapdrv::UsbTransferStatus::TimedOut;
            }
            // Wakes at least every kIdleTick so the firmware's idle hook runs, but never sleeps
            // past the deadline.
            const auto wait = std::min<Clock::duration>(kIdleTick, deadline - now);
            m_device.m_changed.wait_for(lock, wait);
            // The lock is released around idle so the firmware can call queueIn or other locking
            // members without deadlocking on this mutex.
            if (m_device.m_in.empty() && m_device.m_firmware != nullptr) {
                lock.unlock();
                m_device.m_firmware->idle(m_device);
                lock.lock();
            }
        }
    }

    tapdrv::UsbTransferStatus write(const uint8_t* data, uint32_t size, uint32_t& transferred) {
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(m_device.m_mutex);
            if (dead()) {
                return tapdrv::UsbTransferStatus::Failed;
            }
            if (m_cancelledForGood) {
                return tapdrv::UsbTransferStatus::Cancelled;
            }
            // The out limit models short writes: with a limit of 10, a 64-byte write records and
            // reports 10 bytes, and the host must send the rest.
            count = std::min<std::size_t>(size, m_device.m_outLimit.load());
            m_device.m_written.append(reinterpret_cast<const char*>(data), count);
            ++m_device.m_outTransfers;
        }
        // The firmware is called outside the lock and sees only the accepted bytes.
        if (m_device.m_firmware != nullptr) {
            m_device.m_firmware->received(
                m_device, std::string_view(reinterpret_cast<const char*>(data), count));
        }
        transferred = static_cast<uint32_t>(count);
        return tapdrv::UsbTransferStatus::Done;
    }

    Device& m_device;
    // Under the device's lock.
    uint64_t m_generation = 0;
    // Raised by each cancel.
    uint64_t m_cancelEpoch = 0;
    bool m_cancelledForGood = false;
};

SimUsbBus::Device::Device(uint16_t vendorId, uint16_t productId, std::string serialNumber,
                          std::string path, Firmware* firmware)
    : m_vendorId(vendorId), m_productId(productId), m_serialNumber(std::move(serialNumber)),
      m_path(std::move(path)), m_firmware(firmware),
      m_deviceDescriptor(cableDeviceDescriptor(vendorId, productId)),
      m_configuration(cableConfiguration()) {}

void SimUsbBus::Device::setConfiguration(std::vector<uint8_t> configuration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configuration = std::move(configuration);
}

void SimUsbBus::Device::queueIn(std::string transfer) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_in.push_back(std::move(transfer));
    }
    m_changed.notify_all();
}

void SimUsbBus::Device::drop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raising the generation kills every open connection; clearing m_in keeps queued replies
        // from reaching the next connection.
        ++m_generation;
        m_in.clear();
    }
    m_changed.notify_all();
}

void SimUsbBus::Device::setPlugged(bool plugged) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only a change from plugged to unplugged kills connections; plugging back in leaves the
        // generation alone so new opens work.
        if (m_plugged && !plugged) {
            ++m_generation;
            m_in.clear();
        }
        m_plugged = plugged;
    }
    m_changed.notify_all();
}

std::string SimUsbBus::Device::written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

SimUsbBus::Device& SimUsbBus::plug(uint16_t vendorId, uint16_t productId,
                                   const std::string& serialNumber, Firmware* firmware) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Paths count from 1 in plug order and stay distinct, because devices are only ever appended.
    const std::string path = "sim-usb:" + std::to_string(m_devices.size() + 1);
    m_devices.push_back(
        std::make_unique<Device>(vendorId, productId, serialNumber, path, firmware));
    return *m_devices.back();
}

// Locks the bus and then each device, the same order as open. It appends to the caller's vector
// without clearing it and returns true.
bool SimUsbBus::enumerate(uint16_t vendorId, std::vector<tapdrv::UsbDeviceInfo>& devices) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices) {
        std::lock_guard<std::mutex> deviceLock(device->m_mutex);
        if (device->m_plugged && device->m_vendorId == vendorId) {
            devices.push_back(
                {device->m_vendorId, device->m_productId, device->m_serialNumber, device->m_path});
        }
    }
    return true;
}

std::unique_ptr<tapdrv::UsbConnection> SimUsbBus::open(const tapdrv::UsbDeviceInfo& wanted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& device : m_devices) {
        if (device->m_path != wanted.devicePath) {
            continue;
        }
        std::lock_guard<std::mutex> deviceLock(device->m_mutex);
        // A matching device that is unplugged or refused yields null without counting an open.
        if (!device->m_plugged || device->m_openRefused.load()) {
            return nullptr;
        }
        ++device->m_opens;
        return std::make_unique<Device::Connection>(*device);
    }
    return nullptr;
}

} // namespace vexasim

#pragma once

#include "transport/links/UsbBackend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tapdrv {

// Results of the USB device layer; 0 is success. The USB link reports them ORed with
// 0x80080000.
enum UsbDeviceCode : uint32_t {
    kUsbOk = 0,
    kUsbNoConfiguration = 1,
    kUsbConfigurationSize = 2,
    kUsbNoInterface = 3,
    kUsbInterfaceSize = 4,
    kUsbNoEndpoints = 5,
    kUsbBadEndpoint = 6,
    kUsbEndpointSize = 7,
    kUsbNoSerialNumber = 8,
    kUsbOpenFailed = 9,
    kUsbControlFailed = 10,
    kUsbBadStringIndex = 11,
    kUsbNotOpen = 12,
    kUsbWrongDirection = 13,
    kUsbWritePipe = 14,
    kUsbReadFailed = 15,
    kUsbWriteFailed = 16,
    kUsbCancelled = 17,
    kUsbShortWrite = 18,
    kUsbResetFailed = 19,
    kUsbTimedOut = 20,
    kUsbReadPipe = 21,
};

// The cable driver's device-interface class as driver.ini names it: the bare
// 36-character GUID text (8-4-4-4-12 hexadecimal digits). Any other text gives the
// all-zero GUID, which names no class.
using Guid = std::array<uint8_t, 16>;
Guid parseGuid(const std::string& text);

// The library's USB stack: libusb, unless a test installed another backend (null
// restores libusb). The caller keeps an installed backend alive while it is set.
UsbBackend& usbBackend();
void setUsbBackend(UsbBackend* backend);

// The attached cables: the devices of driver.ini's UsbVendorId, provided the GUID text
// names a class. True when at least one was found.
bool enumerateUsbDevices(const std::string& guid, std::vector<UsbDeviceInfo>& devices);
bool enumerateUsbDevices(UsbBackend& backend, const std::string& guid,
                         std::vector<UsbDeviceInfo>& devices);

// One debug cable opened by its serial number: its configuration, the endpoints of its
// first interface (their index is the pipe number) and the bulk transfers on them.
// The USB link reads from one thread and writes and probes from another; signalCancel
// may come from a third.
class UsbDevice {
public:
    // A read or write time-out that waits without limit.
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    explicit UsbDevice(UsbBackend& backend = usbBackend());
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    // Time-outs are link milliseconds (the link clock); results are device codes.
    uint32_t open(const std::string& guid, const std::string& serialNumber);
    uint32_t close();
    // Asks for the device descriptor: is the cable still there?
    uint32_t probe();
    uint32_t cancelAllIo();
    uint32_t read(uint32_t pipe, uint8_t* buffer, uint32_t size, uint32_t& transferred,
                  uint32_t timeoutMs);
    uint32_t write(uint32_t pipe, const uint8_t* data, uint32_t size, uint32_t& transferred,
                   uint32_t timeoutMs);
    // Ends every pending transfer, and every later one, with kUsbCancelled.
    void signalCancel();

    static void errorDescription(uint32_t code, std::string& text);
    // The text of a device code; "Unknown Error." beyond the table.
    static const char* errorText(uint32_t code);

    bool isOpen() const { return m_connection != nullptr; }
    std::size_t pipeCount() const { return m_endpoints.size(); }
    const std::string& devicePath() const { return m_devicePath; }

private:
    uint32_t getDescriptor(uint8_t type, uint8_t index, uint8_t* data, uint16_t length,
                           uint32_t& transferred);
    uint32_t readConfiguration();
    uint32_t walkConfiguration();
    uint32_t transfer(uint32_t pipe, bool in, uint8_t* data, uint32_t size, uint32_t& transferred,
                      uint32_t timeoutMs);

    UsbBackend& m_backend;
    std::unique_ptr<UsbConnection> m_connection;
    std::vector<uint8_t> m_configuration;
    // Offsets into the configuration: the interface and its endpoint descriptors.
    std::size_t m_interface = 0;
    std::vector<std::size_t> m_endpoints;
    std::string m_devicePath;
};

} // namespace tapdrv

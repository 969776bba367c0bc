#pragma once

// What the USB device layer needs from a USB stack. libusb serves the libraries; a
// simulated bus serves the tests. Header only, so that a simulator can implement it
// without the transport's code.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tapdrv {

// One attached cable.
struct UsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // As the device reports it, letter case kept.
    std::string serialNumber;
    // Where the backend finds the device again when it is opened.
    std::string devicePath;
};

// A standard control request (the 8-byte setup packet).
struct UsbSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

enum class UsbTransferStatus { Done, TimedOut, Cancelled, Failed };

// An opened device, held by this process alone. One thread reads the IN endpoint while
// another writes the OUT endpoint and sends control requests; the cancels may come from
// any thread.
class UsbConnection {
public:
    // No bulk transfer of the connection may still be running.
    virtual ~UsbConnection() = default;

    // Runs a control request with its data stage in `data` (setup.length bytes);
    // false when the request failed.
    virtual bool control(const UsbSetup& setup, uint8_t* data, uint32_t& transferred) = 0;
    // One bulk transfer on an endpoint (bit 7 set: IN). A negative time-out waits without
    // limit; time-outs are real milliseconds.
    virtual UsbTransferStatus bulk(uint8_t endpoint, uint8_t* data, uint32_t size,
                                   uint32_t& transferred, int64_t timeoutMs) = 0;
    // Ends the transfers now running with Cancelled.
    virtual void cancelPending() = 0;
    // As cancelPending, and every later transfer ends with Cancelled at once.
    virtual void cancelAll() = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // The attached devices of a vendor, in the bus's order; false when the bus cannot be
    // listed. Devices that cannot be described are left out.
    virtual bool enumerate(uint16_t vendorId, std::vector<UsbDeviceInfo>& devices) = 0;
    // Opens a listed device and claims its first interface; null when it cannot be had.
    virtual std::unique_ptr<UsbConnection> open(const UsbDeviceInfo& device) = 0;
};

} // namespace tapdrv

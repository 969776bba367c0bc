/*
 * Finds a cable among the backend's devices, opens it, and runs its bulk transfers, turning every
 * outcome into a device code. open() runs in a fixed order: close, enumerate, pick the first
 * device whose serial matches without regard to case, open it, probe the device descriptor, then
 * read and walk the configuration. The walk records offsets into the stored configuration bytes:
 * the first interface and the endpoint descriptors that follow it. transfer() depends on that
 * state, since a pipe number indexes m_endpoints and the endpoint address is read from
 * m_configuration. close() and a failed configuration read clear the state, so afterwards every
 * transfer gives kUsbNotOpen.
 */
#include "transport/links/UsbDevice.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/links/LibusbBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tapdrv {

namespace {

// Standard USB request and descriptor numbers; the sizes are the smallest descriptor lengths that
// the configuration walk accepts.
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint8_t kDeviceToHost = 0x80;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint16_t kDeviceDescriptorSize = 18;
constexpr uint16_t kConfigurationHeaderSize = 9;
constexpr uint8_t kInterfaceSize = 9;
constexpr uint8_t kEndpointSize = 7;
constexpr uint8_t kEndpointIn = 0x80;

// Indexed by device code: entry n is the text of UsbDeviceCode n, so a new code needs its text at
// the same position.
const char* const kErrorTexts[] = {
    "Failed to enumerate USB devices from the registry",
    "Failed to get configuration descriptor.",
    "Configuration size mismatched.",
    "No interface found for this device.",
    "Interface descriptor size mismatched.",
    "No Endpoints found for this device.",
    "Invalid endpoint descriptor.",
    "Endpoint size mismatched.",
    "Device does not have a serial number.",
    "Failed to open the USB device. It may be in use or it may not exist.",
    "control transfer failed.",
    "Invalid string descriptor index.",
    "Device has not been open or intialized.",
    "Endpoint has an invalid direction.",
    "Failed to write data. Unable to open endpoint pipe.",
    "Failed to read data.",
    "Failed to write data.",
    "User cancellation.",
    "Failed to write all data.",
    "Failed to Reset Device",
    "Operation terminated due to timeout.",
    "Failed to read data. Unable to open endpoint pipe.",
};

// Null means usbBackend() falls back to libusb; the pointer is atomic so that a test may swap it
// while other threads look it up.
std::atomic<UsbBackend*> g_backend{nullptr};

// UsbVendorId of driver.ini, hexadecimal; 0 when missing or not a 16-bit number.
uint16_t configuredVendorId() {
    std::string text = readDriverIniString(ini::UsbVendorId);
    trim(text);
    uint32_t value = 0;
    return parseHexDigits(text, 4, value) ? static_cast<uint16_t>(value) : 0;
}

// kInfinite becomes -1, which a backend takes as no limit; any other value goes from link time to
// real milliseconds through the link clock.
int64_t realTimeout(uint32_t linkMs) {
    if (linkMs == UsbDevice::kInfinite) {
        return -1;
    }
    return linkClock().realWaitMs(linkMs);
}

} // namespace

// Hyphens must sit at 8, 13, 18 and 23, and the other 32 characters must be hex digits; each pair
// fills one byte, high nibble first, so "a1b2..." gives bytes 0xA1, 0xB2. The result is built in a
// separate array so that any mismatch returns all zeros, never a half-filled GUID.
Guid parseGuid(const std::string& text) {
    Guid guid{};
    constexpr std::size_t kLength = 36;
    if (text.size() != kLength) {
        return guid;
    }
    Guid parsed{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < kLength; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (text[i] != '-') {
                return guid;
            }
            continue;
        }
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return guid;
        }
        parsed[nibble / 2] = static_cast<uint8_t>(parsed[nibble / 2] << 4 | digit);
        ++nibble;
    }
    return parsed;
}

UsbBackend& usbBackend() {
    UsbBackend* installed = g_backend.load();
    return installed != nullptr ? *installed : libusbBackend();
}

void setUsbBackend(UsbBackend* backend) {
    g_backend = backend;
}

bool enumerateUsbDevices(const std::string& guid, std::vector<UsbDeviceInfo>& devices) {
    return enumerateUsbDevices(usbBackend(), guid, devices);
}

// The GUID is only checked for being well formed; the devices are chosen by vendor ID alone. The
// list is cleared on each failure, so false always leaves it empty.
bool enumerateUsbDevices(UsbBackend& backend, const std::string& guid,
                         std::vector<UsbDeviceInfo>& devices) {
    devices.clear();
    if (parseGuid(guid) == Guid{}) {
        return false;
    }
    const uint16_t vendorId = configuredVendorId();
    if (vendorId == 0 || !backend.enumerate(vendorId, devices)) {
        devices.clear();
        return false;
    }
    return !devices.empty();
}

UsbDevice::UsbDevice(UsbBackend& backend) : m_backend(backend) {}

UsbDevice::~UsbDevice() {
    close();
}

// Closing first means a reused object never keeps endpoints from an earlier cable.
uint32_t UsbDevice::open(const std::string& guid, const std::string& serialNumber) {
    close();
    std::vector<UsbDeviceInfo> devices;
    if (!enumerateUsbDevices(m_backend, guid, devices)) {
        // Nothing was opened, so nothing can be reported as open.
        return kUsbNotOpen;
    }
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const UsbDeviceInfo& d) {
        return equalsNoCase(d.serialNumber, serialNumber);
    });
    if (found == devices.end()) {
        return kUsbNoSerialNumber;
    }
    m_devicePath = found->devicePath;
    m_connection = m_backend.open(*found);
    if (!m_connection) {
        return kUsbOpenFailed;
    }
    const uint32_t probed = probe();
    if (probed != kUsbOk) {
        return probed;
    }
    return readConfiguration();
}

// cancelAll comes before reset because a connection must not be destroyed while a bulk transfer of
// it is still running.
uint32_t UsbDevice::close() {
    if (m_connection) {
        m_connection->cancelAll();
        m_connection.reset();
    }
    m_configuration.clear();
    m_interface = 0;
    m_endpoints.clear();
    m_devicePath.clear();
    return kUsbOk;
}

// Only the outcome of the control request counts; the 18 descriptor bytes are dropped.
uint32_t UsbDevice::probe() {
    uint8_t descriptor[kDeviceDescriptorSize];
    uint32_t transferred = 0;
    return getDescriptor(kDescriptorDevice, 0, descriptor, sizeof descriptor, transferred);
}

// Unlike signalCancel, this ends only the transfers now running, so later reads and writes still
// work.
uint32_t UsbDevice::cancelAllIo() {
    if (m_connection) {
        m_connection->cancelPending();
    }
    return kUsbOk;
}

uint32_t UsbDevice::read(uint32_t pipe, uint8_t* buffer, uint32_t size, uint32_t& transferred,
                         uint32_t timeoutMs) {
    return transfer(pipe, true, buffer, size, transferred, timeoutMs);
}

uint32_t UsbDevice::write(uint32_t pipe, const uint8_t* data, uint32_t size, uint32_t& transferred,
                          uint32_t timeoutMs) {
    // An OUT transfer only reads the buffer.
    return transfer(pipe, false, const_cast<uint8_t*>(data), size, transferred, timeoutMs);
}

void UsbDevice::signalCancel() {
    if (m_connection) {
        m_connection->cancelAll();
    }
}

void UsbDevice::errorDescription(uint32_t code, std::string& text) {
    text = errorText(code);
}

const char* UsbDevice::errorText(uint32_t code) {
    if (code < std::size(kErrorTexts)) {
        return kErrorTexts[code];
    }
    return "Unknown Error.";
}

uint32_t UsbDevice::getDescriptor(uint8_t type, uint8_t index, uint8_t* data, uint16_t length,
                                  uint32_t& transferred) {
    transferred = 0;
    if (!m_connection) {
        return kUsbNotOpen;
    }
    UsbSetup setup;
    setup.requestType = kDeviceToHost;
    setup.request = kRequestGetDescriptor;
    // Descriptor type in the high byte, index in the low: a configuration descriptor at index 0
    // gives 0x0200.
    setup.value = static_cast<uint16_t>(type << 8 | index);
    setup.index = 0;
    setup.length = length;
    if (!m_connection->control(setup, data, transferred)) {
        return kUsbControlFailed;
    }
    return kUsbOk;
}

uint32_t UsbDevice::readConfiguration() {
    uint8_t header[kConfigurationHeaderSize];
    uint32_t transferred = 0;
    uint32_t result = kUsbOk;
    if (getDescriptor(kDescriptorConfiguration, 0, header, sizeof header, transferred) != kUsbOk) {
        result = kUsbNoConfiguration;
    } else if (transferred != kConfigurationHeaderSize) {
        result = kUsbConfigurationSize;
    } else {
        const uint16_t total = static_cast<uint16_t>(header[2] | header[3] << 8);
        if (total <= 17) {
            result = kUsbConfigurationSize;
        } else {
            m_configuration.assign(total, 0);
            if (getDescriptor(kDescriptorConfiguration, 0, m_configuration.data(), total,
                              transferred) != kUsbOk) {
                result = kUsbNoConfiguration;
            } else if (transferred != total) {
                result = kUsbConfigurationSize;
            } else {
                result = walkConfiguration();
            }
        }
    }
    // On failure the parsed state is cleared, so a transfer on this connection gives kUsbNotOpen
    // instead of reading stale offsets.
    if (result != kUsbOk) {
        m_configuration.clear();
        m_interface = 0;
        m_endpoints.clear();
    }
    return result;
}

// Finds the first interface and its endpoints. Every descriptor must lie inside the
// configuration, and a zero length ends the walk: a bad length must not loop or read
// past the buffer.
uint32_t UsbDevice::walkConfiguration() {
    const std::vector<uint8_t>& config = m_configuration;
    const std::size_t end = config.size();
    // Returns the offset of the next descriptor of `type` from `at` on, or `end`.
    auto findType = [&](std::size_t at, uint8_t type) {
        // Each step jumps by the descriptor's own length byte. The walk stops at a zero length, or
        // when the type byte would lie past the end.
        while (at + 1 < end && config[at] != 0) {
            if (config[at + 1] == type) {
                return at;
            }
            at += config[at];
        }
        return end;
    };
    // Starting at config[0] skips the configuration header by its own length.
    const std::size_t interface = findType(config[0], kDescriptorInterface);
    if (interface == end) {
        return kUsbNoInterface;
    }
    const uint8_t interfaceLength = config[interface];
    if (interfaceLength < kInterfaceSize || interface + interfaceLength > end) {
        return kUsbInterfaceSize;
    }
    m_interface = interface;
    // Byte 4 of the interface descriptor is its endpoint count; with zero endpoints the device
    // opens with no pipes.
    const uint8_t count = config[interface + 4];
    if (count == 0) {
        return kUsbOk;
    }
    // Other descriptors between the interface and its first endpoint are skipped. After that the
    // endpoints must follow one another directly, or the loop returns kUsbBadEndpoint.
    std::size_t at = findType(interface + interfaceLength, kDescriptorEndpoint);
    if (at == end) {
        return kUsbNoEndpoints;
    }
    for (uint8_t i = 0; i < count; ++i) {
        if (at + 1 >= end || config[at] == 0) {
            return kUsbNoEndpoints;
        }
        if (config[at + 1] != kDescriptorEndpoint) {
            return kUsbBadEndpoint;
        }
        if (config[at] < kEndpointSize || at + config[at] > end) {
            return kUsbEndpointSize;
        }
        // The position in m_endpoints is the pipe number that read() and write() take.
        m_endpoints.push_back(at);
        at += config[at];
    }
    return kUsbOk;
}

uint32_t UsbDevice::transfer(uint32_t pipe, bool in, uint8_t* data, uint32_t size,
                             uint32_t& transferred, uint32_t timeoutMs) {
    transferred = 0;
    if (!m_connection || pipe >= m_endpoints.size()) {
        return kUsbNotOpen;
    }
    // Byte 2 of an endpoint descriptor is its address; bit 7 set (for example 0x81) marks an IN
    // endpoint, so only read() may use it.
    const uint8_t address = m_configuration[m_endpoints[pipe] + 2];
    if (((address & kEndpointIn) != 0) != in) {
        return kUsbWrongDirection;
    }
    if (in && size > 0) {
        // The buffer is zeroed so that bytes beyond a short read are zero.
        std::memset(data, 0, size);
    }
    switch (m_connection->bulk(address, data, size, transferred, realTimeout(timeoutMs))) {
    case UsbTransferStatus::Done:
        // A short read counts as success, but a write that moved fewer bytes than asked gives
        // kUsbShortWrite.
        if (!in && transferred < size) {
            return kUsbShortWrite;
        }
        return kUsbOk;
    case UsbTransferStatus::Cancelled:
        return kUsbCancelled;
    case UsbTransferStatus::TimedOut:
        return kUsbTimedOut;
    case UsbTransferStatus::Failed:
        break;
    }
    return in ? kUsbReadFailed : kUsbWriteFailed;
}

} // namespace tapdrv

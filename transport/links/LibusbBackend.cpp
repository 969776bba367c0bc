/*
 * Implements the USB backend over libusb. Enumeration lists the devices of one vendor that report
 * a serial number, open finds a device again by its port path and vendor and product ids and
 * claims one interface, and each connection runs control and bulk transfers that block the caller.
 * One libusb context, made lazily under g_contextMutex, is shared by every call until
 * releaseLibusb ends it. Bulk transfers are submitted asynchronously and driven by the calling
 * thread's event loop, so cancelPending and cancelAll, called from other threads, can stop them
 * through the set of transfers in flight.
 */
#include "transport/links/LibusbBackend.h"

#include "transport/base/LinkClock.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>
#include <string>

namespace tapdrv {

namespace {

// Control transfers wait this long on the link clock, turned into real time by realWaitMs at each
// call.
constexpr int64_t kControlTimeoutMs = 5000;
constexpr int kSerialNumberSize = 256;
constexpr int kMaxPortDepth = 8;

std::mutex g_contextMutex;
// Null until the first successful libusb_init, and again after releaseLibusb; guarded by
// g_contextMutex.
libusb_context* g_context = nullptr;

// Made once per library; a failed attempt is tried again at the next use, so a USB stack
// that appears later is still found.
libusb_context* usbContext() {
    std::lock_guard<std::mutex> lock(g_contextMutex);
    if (g_context == nullptr) {
        libusb_context* made = nullptr;
        // On failure g_context stays null, so the next caller retries the init.
        if (libusb_init(&made) != LIBUSB_SUCCESS) {
            return nullptr;
        }
        g_context = made;
    }
    return g_context;
}

// Bus and port chain, which stay the same while the cable stays in its socket.
std::string pathOf(libusb_device* device) {
    uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(device));
    if (depth <= 0) {
        return path + ":" + std::to_string(libusb_get_device_address(device));
    }
    for (int i = 0; i < depth; ++i) {
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    }
    return path;
}

// A device that cannot be opened to read its serial number is left out: it could not be
// chosen by serial number anyway.
bool describe(libusb_device* device, uint16_t vendorId, UsbDeviceInfo& info) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != vendorId || descriptor.iSerialNumber == 0) {
        return false;
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) {
        return false;
    }
    unsigned char serial[kSerialNumberSize] = {};
    // The ASCII descriptor call returns the string's length or a negative error; at most
    // kSerialNumberSize bytes are kept.
    const int length =
        libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, sizeof serial);
    libusb_close(handle);
    if (length <= 0) {
        return false;
    }
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.serialNumber.assign(reinterpret_cast<const char*>(serial),
                             static_cast<std::size_t>(length));
    info.devicePath = pathOf(device);
    return true;
}

// libusb takes 0 to mean no limit, so a real wait of 0 ms is raised to 1 ms to keep it a short
// wait. Example: 0 gives 1, 5000 gives 5000, and -1 gives 0, which means no limit.
unsigned int libusbTimeout(int64_t realMs) {
    if (realMs < 0) {
        return 0; // libusb waits without limit
    }
    return static_cast<unsigned int>(std::clamp<int64_t>(realMs, 1, UINT_MAX));
}

// Runs inside libusb_handle_events_completed on the thread that submitted the transfer. It only
// raises the flag that ends bulk's event loop.
void LIBUSB_CALL transferDone(libusb_transfer* transfer) {
    *static_cast<int*>(transfer->user_data) = 1;
}

class LibusbConnection : public UsbConnection {
public:
    LibusbConnection(libusb_context* context, libusb_device_handle* handle, int interface)
        : m_context(context), m_handle(handle), m_interface(interface) {}

    // Cancels every bulk transfer still in flight and stops any later one before the interface is
    // released and the handle closed.
    ~LibusbConnection() override {
        cancelAll();
        libusb_release_interface(m_handle, m_interface);
        libusb_close(m_handle);
    }

    // Blocks until the control transfer ends or times out. On success libusb returns the byte
    // count, which becomes transferred; any negative result is a failure with 0 bytes.
    bool control(const UsbSetup& setup, uint8_t* data, uint32_t& transferred) override {
        transferred = 0;
        const int result = libusb_control_transfer(
            m_handle, setup.requestType, setup.request, setup.value, setup.index, data,
            setup.length, libusbTimeout(linkClock().realWaitMs(kControlTimeoutMs)));
        if (result < 0) {
            return false;
        }
        transferred = static_cast<uint32_t>(result);
        return true;
    }

    // The size must fit libusb's int length. Sizes above INT_MAX fail without a transfer. The
    // timeout is passed through libusbTimeout, so a negative timeoutMs waits without limit.
    UsbTransferStatus bulk(uint8_t endpoint, uint8_t* data, uint32_t size, uint32_t& transferred,
                           int64_t timeoutMs) override {
        transferred = 0;
        if (size > static_cast<uint32_t>(INT_MAX)) {
            return UsbTransferStatus::Failed;
        }
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) {
            return UsbTransferStatus::Failed;
        }
        int completed = 0;
        libusb_fill_bulk_transfer(transfer, m_handle, endpoint, data, static_cast<int>(size),
                                  transferDone, &completed, libusbTimeout(timeoutMs));
        {
            // Under the lock of the cancels, so that a cancel cannot slip in between the
            // check and the submission.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled) {
                libusb_free_transfer(transfer);
                return UsbTransferStatus::Cancelled;
            }
            if (libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
                libusb_free_transfer(transfer);
                return UsbTransferStatus::Failed;
            }
            // Recorded so that cancelPending and cancelAll on other threads can reach this
            // transfer while this thread waits in the event loop.
            m_inFlight.insert(transfer);
        }
        // An event-handling error other than an interrupt cancels the transfer, and the loop runs
        // on until the cancel's completion raises the flag.
        while (completed == 0) {
            const int result = libusb_handle_events_completed(m_context, &completed);
            if (result < 0 && result != LIBUSB_ERROR_INTERRUPTED) {
                std::lock_guard<std::mutex> lock(m_mutex);
                libusb_cancel_transfer(transfer);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Taken out of the set before the transfer is freed, so a later cancel never touches
            // freed memory.
            m_inFlight.erase(transfer);
        }
        // The bytes moved so far are reported whatever the status, including after a time-out or a
        // cancel.
        transferred = static_cast<uint32_t>(std::max(transfer->actual_length, 0));
        UsbTransferStatus status = UsbTransferStatus::Failed;
        switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            status = UsbTransferStatus::Done;
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            status = UsbTransferStatus::TimedOut;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            status = UsbTransferStatus::Cancelled;
            break;
        // Stalls, overflows, a lost device and other errors all map to Failed.
        default:
            break;
        }
        libusb_free_transfer(transfer);
        return status;
    }

    // Cancels only the transfers running now; later bulk calls still go ahead, unlike after
    // cancelAll.
    void cancelPending() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (libusb_transfer* transfer : m_inFlight) {
            libusb_cancel_transfer(transfer);
        }
    }

    // After this call every new bulk transfer on the connection returns Cancelled without being
    // submitted.
    void cancelAll() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        for (libusb_transfer* transfer : m_inFlight) {
            libusb_cancel_transfer(transfer);
        }
    }

private:
    libusb_context* const m_context;
    libusb_device_handle* const m_handle;
    const int m_interface;
    std::mutex m_mutex;
    bool m_cancelled = false;
    std::set<libusb_transfer*> m_inFlight;
};

// Stateless itself; the libusb context comes from usbContext on each call.
class LibusbBackend : public UsbBackend {
public:
    // Appends to devices rather than replacing them. Returns false only when libusb or its device
    // list cannot be had; devices that describe rejects are simply skipped.
    bool enumerate(uint16_t vendorId, std::vector<UsbDeviceInfo>& devices) override {
        libusb_context* context = usbContext();
        if (context == nullptr) {
            return false;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            return false;
        }
        for (ssize_t i = 0; i < count; ++i) {
            UsbDeviceInfo info;
            if (describe(list[i], vendorId, info)) {
                devices.push_back(std::move(info));
            }
        }
        // The 1 drops the list's references to the devices; a handle opened from one of them keeps
        // its own.
        libusb_free_device_list(list, 1);
        return true;
    }

    // Matches the device by the path that pathOf gives plus the vendor and product ids, so a
    // device that moved to another port is not found. The serial number is not compared.
    std::unique_ptr<UsbConnection> open(const UsbDeviceInfo& wanted) override {
        libusb_context* context = usbContext();
        if (context == nullptr) {
            return nullptr;
        }
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
            libusb_device_descriptor descriptor{};
            if (pathOf(list[i]) != wanted.devicePath ||
                libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
                descriptor.idVendor != wanted.vendorId ||
                descriptor.idProduct != wanted.productId) {
                continue;
            }
            // The search stops at the first matching device, even when it cannot be opened.
            if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS) {
                handle = nullptr;
                break;
            }
        }
        libusb_free_device_list(list, 1);
        if (handle == nullptr) {
            return nullptr;
        }
        // The cable belongs to this process alone while it is open, as its first
        // interface is claimed; a kernel driver that holds it is set aside meanwhile.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        int interface = 0;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) ==
            LIBUSB_SUCCESS) {
            // The first interface's first alternate setting gives the interface number; interface
            // 0 is used when the active configuration cannot be read or has no interfaces.
            if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
                interface = config->interface[0].altsetting[0].bInterfaceNumber;
            }
            libusb_free_config_descriptor(config);
        }
        if (libusb_claim_interface(handle, interface) != LIBUSB_SUCCESS) {
            libusb_close(handle);
            return nullptr;
        }
        return std::make_unique<LibusbConnection>(context, handle, interface);
    }
};

} // namespace

// A single backend object for the whole library, made on first call.
UsbBackend& libusbBackend() {
    static LibusbBackend backend;
    return backend;
}

// A later usbContext call makes a fresh context, because g_context goes back to null here.
void releaseLibusb() {
    std::lock_guard<std::mutex> lock(g_contextMutex);
    if (g_context != nullptr) {
        libusb_exit(g_context);
        g_context = nullptr;
    }
}

} // namespace tapdrv

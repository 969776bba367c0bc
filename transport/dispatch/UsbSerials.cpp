/*
 * Lists the serial numbers of the attached debug cables whose product id appears in driver.ini.
 * The GUID from driver.ini selects the device class, an enumerator lists the cables, and the
 * SupportUsbPids entry is parsed into ids. Matching serials are joined by newlines into the
 * caller's buffer, and a message goes to messageOut when a step finds nothing. The enumerator is
 * the USB device layer's own discovery unless setUsbEnumerator installed another.
 */
#include "transport/dispatch/UsbSerials.h"

#include "core/shared/IceCommands.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/links/UsbDevice.h"

#include <cstdlib>
#include <cstring>

namespace tapdrv {

namespace {

// Null means discoverCables is used.
UsbEnumerator g_enumerator = nullptr;

bool discoverCables(const std::string& guid, std::vector<UsbCableInfo>& cables) {
    std::vector<UsbDeviceInfo> devices;
    const bool found = enumerateUsbDevices(guid, devices);
    cables.clear();
    for (const UsbDeviceInfo& device : devices) {
        // Only the vendor id, product id and serial number are kept from each device.
        cables.push_back({device.vendorId, device.productId, device.serialNumber});
    }
    return found;
}

void copyMessage(char* messageOut, const char* message) {
    if (messageOut != nullptr) {
        std::strcpy(messageOut, message);
    }
}

} // namespace

void setUsbEnumerator(UsbEnumerator enumerator) {
    g_enumerator = enumerator;
}

int getUsbSerialNumbers(char* serialsOut, char* messageOut) {
    if (serialsOut != nullptr) {
        serialsOut[0] = '\0';
    }
    const std::string guid = readDriverIniString(ini::UsbDriverGUID);
    if (guid.empty()) {
        copyMessage(messageOut, "USB Driver GUID is not find in driver.ini");
        return 0;
    }
    std::vector<UsbCableInfo> cables;
    const UsbEnumerator enumerate = g_enumerator != nullptr ? g_enumerator : &discoverCables;
    if (!enumerate(guid, cables) || cables.empty()) {
        copyMessage(messageOut, "USB enumeration failed. Device may not be connected or device "
                                "driver is not installed.");
        return 0;
    }
    std::vector<std::string> pieces;
    split(readDriverIniString(ini::SupportUsbPids), pieces, ";");
    std::vector<uint16_t> productIds;
    for (const std::string& piece : pieces) {
        // Each ';'-separated entry is read as hexadecimal: "10;1F" gives ids 0x10 and 0x1F, and
        // text that is not hex gives 0.
        productIds.push_back(static_cast<uint16_t>(std::strtoul(piece.c_str(), nullptr, 16)));
    }
    if (productIds.empty()) {
        copyMessage(
            messageOut,
            "No USB product ID(s) in driver.ini! USB is not supported or missing product ID.");
        return 0;
    }
    std::string serials;
    for (const UsbCableInfo& cable : cables) {
        for (uint16_t id : productIds) {
            if (cable.productId == id) {
                if (!serials.empty()) {
                    serials += "\n";
                }
                serials += cable.serialNumber;
                // The break lists a cable once, even if its id appears twice in driver.ini.
                break;
            }
        }
    }
    if (serialsOut != nullptr) {
        // usbSerialListFit decides how much of the list fits kUsbSerialListSize, and the copy is
        // then terminated after those bytes.
        const std::size_t n = usbSerialListFit(serials.data(), serials.size(), kUsbSerialListSize);
        std::memcpy(serialsOut, serials.data(), n);
        serialsOut[n] = '\0';
    }
    if (serials.empty()) {
        copyMessage(messageOut, "Could not find USB device.");
    }
    // The function returns 1 even when no cable matched; serialsOut is then empty and messageOut
    // says so.
    return 1;
}

} // namespace tapdrv

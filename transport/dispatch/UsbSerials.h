#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapdrv {

// One debug cable attached by USB.
struct UsbCableInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
};

// Lists the attached cables of the device-interface class named by the GUID text;
// false when none could be listed. The USB device layer's discovery unless a test
// installed another (null restores it).
using UsbEnumerator = bool (*)(const std::string& guid, std::vector<UsbCableInfo>& cables);
void setUsbEnumerator(UsbEnumerator enumerator);

// GetUsbSerialNumbers of the USB library: the serial numbers of the attached cables
// whose product id driver.ini lists, one per line. 1 when the cables could be listed
// (messageOut tells when none matched), 0 with a message otherwise.
int getUsbSerialNumbers(char* serialsOut, char* messageOut);

} // namespace tapdrv

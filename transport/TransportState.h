#pragma once

#include "transport/CommLink.h"
#include "transport/TransportRecords.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tapdrv {

// Library-wide values. The driver library sends one command at a time, so the command
// layer uses them without a lock; the link's own threads touch only the link.
struct TransportState {
    std::unique_ptr<CommLink> activeLink;
    uint32_t lastError = 0;
    // Appended by ICE_ERROR_TEXT to the next error text.
    std::string errorDetail;
    // Lower-case copy of the algorithm file named by ICE_CONNECT (for the emulator test)
    // and the name as given (paths keep their case when the file is opened).
    std::string algorithmFileName;
    std::string algorithmFilePath;
    // The cable's buffer size less 100, from its configuration answer.
    uint16_t configuredSize = 0;
    // Copy of the last ICE_INIT_TARGET record.
    TargetInitRecord targetInit{};
};

TransportState& transportState();

void setErrorDetail(const std::string& text);

// Makes the link of this library's kind; null when the library has none.
using LinkFactory = std::unique_ptr<CommLink> (*)();
void setLinkFactory(LinkFactory factory);
LinkFactory linkFactory();

// Library unload: deletes the link, drops the breakpoint list without touching the
// chip, closes the communication log and frees every library-wide value.
void unloadTransport();

} // namespace tapdrv

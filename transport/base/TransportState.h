#pragma once

#include "transport/base/CommLink.h"
#include "transport/base/TransportRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tapdrv {

// The library's one link. The command thread makes, opens and retires it; an abort
// from another thread and the error-text query take a reference of their own, so the
// link they work on stays alive until they let it go, whatever the command thread does
// meanwhile. The link's own threads are joined by its close, before it can be deleted.
class ActiveLinkSlot {
public:
    std::shared_ptr<CommLink> get() const;
    // Makes the link the active one and returns it.
    CommLink& publish(std::shared_ptr<CommLink> link);
    // Takes the link out of the slot; it is deleted when the last reference goes.
    std::shared_ptr<CommLink> retire();

    explicit operator bool() const { return get() != nullptr; }
    // For the command thread, which alone publishes and retires.
    CommLink* operator->() const { return get().get(); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<CommLink> m_link;
};

// Library-wide values. The driver library sends one command at a time, so the command
// layer uses them without a lock; the link's own threads touch only the link.
struct TransportState {
    ActiveLinkSlot activeLink;
    // Also written by a failed abort, which comes from another thread.
    std::atomic<uint32_t> lastError{0};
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
    // The chip's identifier, read by each ICE_INIT_TARGET; 0 before.
    uint16_t deviceId = 0;
    // The flash clock in kHz as the flash and NVDS templates take it (both 0 on TCP/IP).
    uint8_t flashFrequencyHigh = 0;
    uint8_t flashFrequencyLow = 0;
    // The library's copy of the target's program counter.
    uint16_t cachedPc = 0;
    // ICE_SET_FLASH_MODE's flag; program-memory writes go page by page while it is 1.
    int32_t flashMode = 0;
    // Set once a full trace buffer has been reported as the break reason.
    uint32_t traceFullReported = 0;
};

TransportState& transportState();

void setErrorDetail(const std::string& text);

// Makes the link of this library's kind; null when the library has none. Each library
// registers its own when it is loaded.
using LinkFactory = std::unique_ptr<CommLink> (*)();
void setLinkFactory(LinkFactory factory);
LinkFactory linkFactory();

// For the library's unload: the state if it has been made, else null (nothing is made),
// and its release; the next use makes a new one.
TransportState* existingTransportState();
void freeTransportState();

} // namespace tapdrv

#include "transport/dispatch/Connection.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/CommLog.h"
#include "transport/base/TransportBuild.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"

namespace tapdrv {

namespace {

uint8_t byteAt(const std::string& answer, std::size_t i) {
    return i < answer.size() ? static_cast<uint8_t>(answer[i]) : 0;
}

uint32_t openAndConfigure(CommLink& link, const ConnectionRecord* record) {
    uint32_t result = link.open(record);
    if (result != kOk) {
        return result;
    }
    std::string text;
    result = findAlgorithm(tpl::GET_DTLI_CONFIG, text);
    if (result != kOk) {
        return result;
    }
    std::string answer;
    result = link.transact(text, answer, true);
    if (result != kOk) {
        return result;
    }
    // A short answer, or a buffer too small for one block of each size, would give
    // block sizes that wrap or reach zero: no command could move data over such a cable.
    const int32_t bufferSize = byteAt(answer, 3) * 256 + byteAt(answer, 4);
    const int32_t size = bufferSize - 100;
    if (answer.size() < 5 || size <= 0 || firstBlockSize(static_cast<uint16_t>(size)) < 1 ||
        secondBlockSize(static_cast<uint16_t>(size)) < 1) {
        setErrorDetail(
            format("The cable's configuration answer is not valid (%d bytes, buffer %d).",
                   static_cast<int>(answer.size()), bufferSize));
        return kErrCommunicationRead;
    }
    transportState().configuredSize = static_cast<uint16_t>(size);
    return link.resetCable();
}

} // namespace

uint32_t connectCable(const ConnectionRecord* record) {
    TransportState& state = transportState();
    if (record == nullptr) {
        setErrorDetail("Failed to establish connection.");
        return kErrNullPointer;
    }
    state.activeLink.retire();
    if (record->cableType() != acceptedCableType()) {
        return kErrCommunicationType;
    }
    const LinkFactory factory = linkFactory();
    std::unique_ptr<CommLink> made = factory != nullptr ? factory() : nullptr;
    if (!made) {
        // The library serves this cable type but has no link for it in this build.
        setErrorDetail("(no link for this cable in this build)");
        return kErrUnsupportedCommand;
    }
    // Published before it is opened, so that an abort can end a connect that waits.
    CommLink& link = state.activeLink.publish(std::move(made));
    uint32_t result;
    try {
        result = openAndConfigure(link, record);
    } catch (const KORVANE__::KErrorHandling& error) {
        result = error.errorCode();
    }
    if (result != kOk) {
        link.close();
    }
    return result;
}

uint32_t disconnectCable() {
    TransportState& state = transportState();
    if (!state.activeLink) {
        return kOk;
    }
    uint32_t result = kOk;
    if (state.activeLink->isIdle() && state.lastError == kOk) {
        result = clearAllBreakpoints();
        if (result == kErrOcdDisabled) {
            result = kErrBreakpointsRestoreOnExit;
        }
        if (breakpointCount() > 0) {
            // Left in the flash (a target in STOP mode, a failed restore): the list goes
            // with the link, and the failure says where the break opcodes stay.
            if (result == kOk) {
                setErrorDetail(format("(break opcodes remain in the flash at %s)",
                                      breakpointAddressText().c_str()));
                result = kErrBreakpointsRestoreOnExit;
            }
            dropAllBreakpoints();
        }
    } else {
        dropAllBreakpoints();
    }
    const std::shared_ptr<CommLink> link = state.activeLink.retire();
    link->close();
    closeLogFile();
    return result;
}

} // namespace tapdrv

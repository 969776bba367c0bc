#include "transport/IceCommand.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "transport/Algorithm.h"
#include "transport/CommLog.h"
#include "transport/Connection.h"
#include "transport/TransportErrors.h"
#include "transport/TransportState.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tapdrv {

namespace {

template <class T> T* pointer(intptr_t value) {
    return reinterpret_cast<T*>(value);
}

const char* text(intptr_t value) {
    const char* p = pointer<const char>(value);
    return p != nullptr ? p : "";
}

// A command that writes through a pointer it was not given fails as an exception would.
void requirePointer(intptr_t value) {
    if (value == 0) {
        throw KORVANE__::KErrorHandling(kErrNullPointer);
    }
}

uint32_t unsupported(int32_t code) {
    setErrorDetail(format("(%d)", code));
    return kErrUnsupportedCommand;
}

uint32_t dispatch(int32_t code, intptr_t a1, intptr_t a2) {
    TransportState& state = transportState();
    switch (code) {
    case ICE_CONNECT:
        state.lastError = kOk;
        setAlgorithmFileName(text(a2));
        return connectCable(pointer<const ConnectionRecord>(a1));
    case ICE_DISCONNECT:
        return disconnectCable();
    case 18:
        // Accepted, and nothing to do.
        return kOk;
    case ICE_ABORT: {
        // Arrives from another thread while a command waits; the reference keeps the
        // link alive even when that command retires it meanwhile.
        const std::shared_ptr<CommLink> link = state.activeLink.get();
        if (!link) {
            throw KORVANE__::KErrorHandling(kErrNotInitialized);
        }
        link->abort();
        return kOk;
    }
    case ICE_GET_LINK_NAME: {
        const std::shared_ptr<CommLink> link = state.activeLink.get();
        if (!link) {
            throw KORVANE__::KErrorHandling(kErrNotInitialized);
        }
        requirePointer(a1);
        const std::string& name = link->name;
        const std::size_t length = std::min(name.size(), kIceLinkNameSize - 1);
        std::memcpy(pointer<char>(a1), name.data(), length);
        pointer<char>(a1)[length] = '\0';
        return kOk;
    }
    case ICE_GET_BLOCK_SIZES: {
        requirePointer(a1);
        requirePointer(a2);
        int32_t first = 0;
        int32_t second = 0;
        getBlockSizes(first, second);
        *pointer<int32_t>(a1) = first;
        *pointer<int32_t>(a2) = second;
        return kOk;
    }
    case ICE_READ_BAUD_RELOAD:
        requirePointer(a1);
        return readBaudReload(pointer<double>(a1));
    case ICE_LOG_TEXT:
        return logCommandText(text(a1));
    case ICE_SET_LOGGING:
        setLogging(static_cast<uint32_t>(a1));
        return kOk;
    case ICE_ERROR_TEXT:
        errorText(static_cast<uint32_t>(a1), pointer<char>(a2), a2 != 0 ? kIceErrorTextSize : 0);
        return kOk;
    default:
        // Codes 15 and 19, codes outside the table, and the commands whose handlers
        // are not part of this library yet.
        return unsupported(code);
    }
}

} // namespace

int runIceCommand(int32_t code, intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t) {
    uint32_t result;
    try {
        result = dispatch(code, a1, a2);
    } catch (...) {
        result = kErrTransportException;
    }
    if (result == kOk) {
        return 0;
    }
    transportState().lastError = result;
    throw KORVANE__::KErrorHandling(result);
}

} // namespace tapdrv

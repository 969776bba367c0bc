#include "driverif/DriverMessage.h"

#include "driverif/DriverCallback.h"

#include <cstring>

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= alignof(CommandMessage));

DriverMessage::DriverMessage(DriverTarget* target)
    : m_record(new uint8_t[kCommandRecordSize]()), m_target(target) {
    initCommandMessage(record(), kCommandRecordSize, 0);
    setCallbackTarget(target);
}

DriverMessage::~DriverMessage() {
    // The driver thread is joined by the monitor; a message that still has one was never
    // handed to a monitor, so the thread is released and waited for here.
    if (m_driverThread.joinable()) {
        if (m_exitEvent && m_requestEvent) {
            m_exitEvent->set();
            m_requestEvent->set();
        }
        m_driverThread.join();
    }
}

uint8_t* DriverMessage::keep(std::size_t bytes) {
    m_kept.emplace_back(new uint8_t[bytes == 0 ? 1 : bytes]());
    return m_kept.back().get();
}

#pragma once

#include "core/shared/CommandMessage.h"
#include "platform/Event.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class DriverHsm;
class DriverTarget;
struct DriverRun;

// The program's owner of one command record. Building one makes its target the callback
// target (the driver's texts go to that target's listeners). The copies of texts and blocks
// that the arguments point to live exactly as long as the record, so a threaded command's
// copies stay valid until its monitor thread frees the message.
class DriverMessage {
public:
    explicit DriverMessage(DriverTarget* target);
    ~DriverMessage();
    DriverMessage(const DriverMessage&) = delete;
    DriverMessage& operator=(const DriverMessage&) = delete;

    CommandMessage* record() const { return reinterpret_cast<CommandMessage*>(m_record.get()); }
    DriverTarget* target() const { return m_target; }

    void setCode(uint32_t code) { record()->code = code; }
    uint32_t code() const { return record()->code; }

    void putWordArg(uint16_t value) { ::putWordArg(record(), value); }
    void putDwordArg(uintptr_t value) { ::putDwordArg(record(), value); }
    void putPointerArg(const void* p) { ::putPointerArg(record(), p); }

    bool failed() const { return record()->error != 0; }
    void fail() { record()->error = 1; }

    // A zeroed buffer of `bytes` bytes (at least one) that lives as long as the record.
    uint8_t* keep(std::size_t bytes);

private:
    friend class DriverLibrary;
    friend int driverMonitorThread(DriverMessage* message);

    std::unique_ptr<uint8_t[]> m_record;
    DriverTarget* m_target;
    std::vector<std::unique_ptr<uint8_t[]>> m_kept;

    // Threaded commands only.
    DriverHsm* m_machine = nullptr; // told when the command has ended
    std::shared_ptr<DriverRun> m_run;
    std::unique_ptr<vexa::platform::Event> m_requestEvent, m_doneEvent, m_exitEvent;
    std::unique_ptr<vexa::platform::Event> m_driverEnded; // set when the driver thread returns
    std::thread m_driverThread;
};

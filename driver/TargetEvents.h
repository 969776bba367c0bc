#pragma once

#include <cstdint>

// Events that the transports report on their own threads.
enum EidEvent : int32_t {
    EID_EVENT_STOPPED = 0,
    EID_EVENT_NOT_RESPONDING = 3,
    EID_EVENT_HALT_MODE = 4,
    EID_EVENT_POWER_LOSS = 5,
    EID_EVENT_STOP_MODE = 6,
};

void eid_event_callback(int32_t event);
void eid_communication_loss_callback();

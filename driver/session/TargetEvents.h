#pragma once

#include "core/shared/IceCommands.h"

#include <cstdint>

void eid_event_callback(int32_t event);
void eid_communication_loss_callback();

#pragma once

#include "core/shared/IceCommands.h"
#include "driver/dialogs/DriverDialogs.h"

#include <cstdint>
#include <vector>

void eid_event_callback(int32_t event);
void eid_communication_loss_callback();

// Event boxes that were posted and not shown when the library goes: they go to the program
// and, when it does not take them, to standard output. None is shown here.
void hand_over_event_boxes(const std::vector<BoxRequest>& boxes);

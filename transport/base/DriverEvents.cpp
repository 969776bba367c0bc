/*
 * Passes a cable event to EIDEventCallback only when that weak symbol is defined.
 */
#include "transport/base/DriverEvents.h"

namespace tapdrv {

void notifyDriverEvent(int32_t event) {
    if (EIDEventCallback != nullptr) {
        EIDEventCallback(event);
    }
}

} // namespace tapdrv

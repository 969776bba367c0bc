#include "driver/session/TargetEvents.h"

#include "driver/dialogs/DriverDialogs.h"
#include "driver/session/TargetSession.h"
#include "driver/session/UpwardMessages.h"

#include <cstdio>

namespace {

// The events arrive on a link's reader or watchdog thread while the GUI thread may be
// inside a command waiting for that very thread, or inside a whole operation that the
// event ends: the box goes up to the program, which shows it once its window is free.
// Without a program that takes it, the box is posted, never waited for.
void inform(const char* text, const char* caption, bool taskModal = true) {
    if (send_event_box(caption, text, taskModal)) {
        return;
    }
    BoxRequest request;
    request.text = text;
    request.caption = caption;
    request.taskModal = taskModal;
    dialog_backend().postBox(request);
}

} // namespace

void hand_over_event_boxes(const std::vector<BoxRequest>& boxes) {
    for (const BoxRequest& box : boxes) {
        if (!send_event_box(box.caption, box.text, box.taskModal)) {
            std::printf("%s: %s\n", box.caption.c_str(), box.text.c_str());
            std::fflush(stdout);
        }
    }
}

// The session itself stays open: the program answers the terminate notice with
// TERMINATE_TARGET.
void eid_event_callback(int32_t event) {
    switch (event) {
    case EID_EVENT_STOPPED:
        set_session_event(SessionEvent::Stop);
        break;
    case EID_EVENT_NOT_RESPONDING:
        inform("Target is not responding! Debugger will be terminated.\nPlease check the "
               "connection and restart the debugging session.",
               "Target Not Responding");
        send_terminate_notice();
        break;
    case EID_EVENT_HALT_MODE:
        inform("Processor is in HALT mode!", "Halt Mode");
        break;
    case EID_EVENT_POWER_LOSS:
        inform("Target Power Loss Detected. Debugger will be terminated.\nPlease restart the "
               "debugging session.",
               "Target Power Monintor");
        send_terminate_notice();
        break;
    case EID_EVENT_STOP_MODE:
        inform("Processor is in STOP mode!", "Stop Mode");
        break;
    default:
        break;
    }
}

void eid_communication_loss_callback() {
    inform("Communication Loss!\nCommunication device  was either removed from the computer or "
           "was not responding.\nPlease check the device, connection and restart the "
           "communication.",
           "Communication loss", false);
    set_session_event(SessionEvent::Abort);
    set_session_state(0);
    send_terminate_notice();
}

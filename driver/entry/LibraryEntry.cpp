#include "driver/entry/LibraryEntry.h"

#include "driver/dialogs/DriverDialogs.h"
#include "driver/entry/DriverCommands.h"
#include "driver/loaders/Disassembly.h"
#include "driver/loaders/Ieee695.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/CommandNames.h"
#include "driver/session/TargetEvents.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TransportBinding.h"

void driver_library_attach() {
    prepare_command_entry();
    prepare_command_names();
    target_session();
    install_driver_commands();
}

void driver_library_detach() {
    // Nothing the library started may outlive it.
    wait_worker_job();
    finish_worker_job();
    free_omf695_symbols();
    unload_disassembler();
    unload_transport_library();
    close_session_events();
    // Runs no modal loop: the system's library lock is held here, and any thread that loads
    // or unloads a library would wait for the user.
    hand_over_event_boxes(detach_qt_dialogs());
}

#pragma once

// Library load and unload: the load prepares the command entry and installs every
// command; the unload ends whatever the library started and lets go of what it loaded.
void driver_library_attach();
void driver_library_detach();

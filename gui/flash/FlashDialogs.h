#pragma once

// Lets the flash controller open the file checksum dialog, the start dialog and the
// details window of a saved target. The program entry calls it once the application
// exists; the main window later installs its own start-dialog loop over it.
void installFlashDialogs();

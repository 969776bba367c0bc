#pragma once

// A flash write may arrive while the target runs: the target is stopped around it and
// started again afterwards.

// True when the flash write may go on: nothing needed stopping, or the target stopped.
// False after a reported transport failure.
bool suspend_processor();
bool resume_processor();

// The run that resume_processor starts again over USB and TCP/IP, where the run command
// that waited for the target ended when the write suspended it. Until a routine is given
// the target stays stopped after the write and the program learns it from the run command.
using RunAndWaitFn = bool (*)();
void set_run_and_wait_routine(RunAndWaitFn routine);

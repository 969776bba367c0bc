#pragma once

// A flash write may arrive while the target runs: the target is stopped around it and
// started again afterwards.

// True when the flash write may go on: nothing needed stopping, or the target stopped.
// False after a reported transport failure.
bool suspend_processor();
bool resume_processor();

// The routine with which resume_processor starts a suspended run again over USB and TCP/IP
// (resume_suspended_run: the run command keeps waiting across the write). Until a routine
// is given the target stays stopped after the write.
using RunAndWaitFn = bool (*)();
void set_run_and_wait_routine(RunAndWaitFn routine);

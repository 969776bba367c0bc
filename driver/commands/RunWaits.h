#pragma once

#include <cstdint>
#include <mutex>

// Starting the target and waiting until it stops, and single steps. Over USB and TCP/IP the
// transport reports the stop through the event callback and the wait blocks on the session
// events; over a serial or parallel port the cable is polled once a second. On the
// on-chip-debugger revisions 0 and 0x100 a set bit 7 in one of the guarded registers is
// cleared around the step or the run and written back afterwards.
//
// Transport failures are not caught here: they reach the command that called, which
// reports them. What a routine changed on the target (masked registers, an inserted code
// byte, its own breakpoints) is put back on every path first.

// Registers whose bit 7 forces the masked path, and the interrupt control register whose
// bit 7 is cleared with them.
inline constexpr uint16_t kGuardedRegisters[3] = {0xFB0, 0xFB8, 0xFBE};
inline constexpr uint16_t kGuardedInterruptControl = 0xFCF;
// The byte put in front of a branch so that the target stops on the branch itself.
inline constexpr uint8_t kMaskedStepFiller = 0x0F;
inline constexpr uint32_t kPollIntervalMs = 1000;

// True when the transport reports a stop through the event callback (USB and TCP/IP); over
// the other links the cable is polled.
bool waits_on_events();

void go_and_wait();
bool run_and_wait();
bool single_step(uint32_t* pc);
bool masked_step(uint32_t* pc);
uint32_t poll_break();
bool is_return_at(uint32_t address);

// Resets the target: ICE_RESET_TARGET, a waiting run ends with it, and the register values
// are read again. Asks nothing; reset_target asks first about HALT and STOP mode.
void reset_processor();

// Starts a run again that a flash write suspended over USB or TCP/IP (the routine that
// resume_processor calls); the run command's wait goes on. False when no run waits.
bool resume_suspended_run();

// Serialises the transport calls of a waiting run (the polls) with those that other threads
// make to stop, suspend, resume or reset it, and the decisions taken on the run's state.
std::unique_lock<std::mutex> lock_run_wait();

// The pause between two polls; tests install one that does not sleep (null restores it).
using PollPause = void (*)(uint32_t milliseconds);
void set_poll_pause_for_testing(PollPause pause);

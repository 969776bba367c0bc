#pragma once

#include <cstdint>

// Run control: reset, step, go, stop, the break poll and the mode queries, and the cable
// timing that follows the target's clock.
namespace tapdrv {

// Register-file addresses and opcodes the run control knows.
inline constexpr uint32_t kInterruptControl = 0xFCF; // bit 7 enables interrupts
inline constexpr uint32_t kOscillatorControl = 0xF86;
inline constexpr uint8_t kOpcodeCall = 0xD6;
inline constexpr uint8_t kOpcodeDisableInterrupts = 0x8F;
// The two bytes that unlock each write of the oscillator control register.
inline constexpr uint8_t kOscillatorUnlock1 = 0xE4;
inline constexpr uint8_t kOscillatorUnlock2 = 0x1B;
// How often a wait for the target to stop polls, and how long it waits between polls.
inline constexpr int kStopPolls = 2000;
inline constexpr int64_t kStopPollMs = 10;

// Handlers.
uint32_t resetTarget();
uint32_t stepTarget(uint16_t* pc);
uint32_t goTarget();
uint32_t stopTarget();
uint32_t pollBreak(uint32_t* stopped);
uint32_t haltSleep(uint32_t* out);
uint32_t queryStopMode(uint32_t* out);

// Primitives.
uint32_t setTargetTiming(uint32_t clockHz);
uint32_t resetChip();
uint32_t writeClockControl(uint8_t value);
bool hasClockInEntry();
// True when the algorithm file asks for a re-synchronisation after a reset of this chip.
bool needsResync();
uint32_t stepOverCall(uint16_t* pc);
uint32_t ocdStep();
uint32_t ocdStepStuff(uint8_t instruction);

// The cable's baud rate for a target clock (115200 at most).
uint32_t targetBaudFor(uint32_t clockHz);

} // namespace tapdrv

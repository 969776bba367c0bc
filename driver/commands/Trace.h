#pragma once

#include <cstdint>

// The on-chip debugger's trace buffer of 8-byte frames and its event triggers, moved
// between the caller's buffers and the transport without looking inside; and the answers
// of the history and cycle commands, which this driver does not support.

inline constexpr uint16_t kTraceFrameBytes = 8;
inline constexpr uint16_t kEventFrameBytes = 6;
// Frames are numbered with 16-bit indexes.
inline constexpr uint32_t kTraceIndexSpace = 0x10000;
// Bits of the trace control byte.
inline constexpr uint8_t kTraceOn = 0x01;
inline constexpr uint8_t kTraceConfigBit = 0x02;
inline constexpr uint8_t kTraceResetBuffer = 0x40;
inline constexpr uint8_t kTraceResetSystem = 0x80;

void set_event_target(uint8_t event, uint16_t value, const uint8_t* firstFrame,
                      const uint8_t* secondFrame, uint16_t frameSize, uint16_t* status);
void get_trace_status(uint8_t* traceOn, uint8_t* traceStatus);
void get_tracewriteptr_target(uint16_t* writePointer);
void configure_trace_target(uint8_t bit1, uint8_t bit0);
void reset_tracebuffer_target();
// The frames go to `buffer` at the caller's frame size: `frameSize` bytes per frame, of
// which at most the 8 of a trace frame are written.
void get_traceframes_target(uint8_t* buffer, uint16_t* count, uint16_t frameSize, uint16_t wanted,
                            uint16_t first, uint16_t* status);
void enable_trace_target(int on);
void reset_tracesystem_target();

void get_cycles_target(char* output);
void get_first_history_target(char* output);
void get_next_history_target(char* output);

#pragma once

#include <cstdint>

// A simulated debug cable and target behind the transport entries. The state lives in
// its own library, which the test programs link: the transport library itself
// (libFakeTapdrv.so) can then be loaded and unloaded by the driver like a real one while
// the test keeps watching and steering.

#define FAKE_TAPDRV_API extern "C" __attribute__((visibility("default")))

// Error codes of the simulation.
constexpr uint32_t kFakeAborted = 0x80070011u; // a blocked exchange was abandoned
constexpr uint32_t kFakeWrongConnection = 0x80040012u;
constexpr uint32_t kFakeUnsupported = 0x80040016u;
constexpr uint32_t kFakeBadArgument = 0x80040010u;
constexpr uint32_t kFakeLogClosed = 1u;

FAKE_TAPDRV_API void FakeTapdrvReset();

// Every IceCommand call in order, with its arguments; the text of ICE_CONNECT's firmware
// path and ICE_LOG_TEXT's text are copied.
FAKE_TAPDRV_API int FakeTapdrvCallCount();
FAKE_TAPDRV_API int FakeTapdrvCallCode(int index);
FAKE_TAPDRV_API intptr_t FakeTapdrvCallArg(int index, int arg);
FAKE_TAPDRV_API const char* FakeTapdrvCallText(int index);

// The next `times` calls with `code` raise KErrorHandling(errorCode) before doing anything.
FAKE_TAPDRV_API void FakeTapdrvFailCommand(int code, uint32_t errorCode, int times);
// The next call with `code` waits until ICE_ABORT (or FakeTapdrvRelease) and then fails
// with kFakeAborted. The hook runs on the blocked thread once it waits.
FAKE_TAPDRV_API void FakeTapdrvBlockCommand(int code, void (*onBlocked)(int code));
// The same, for the next such call made by the calling thread only.
FAKE_TAPDRV_API void FakeTapdrvBlockCommandOnThisThread(int code, void (*onBlocked)(int code));
FAKE_TAPDRV_API void FakeTapdrvRelease();

// The connection kind ICE_CONNECT accepts (3 USB by default).
FAKE_TAPDRV_API void FakeTapdrvSetConnectionKind(int kind);
// The cable list GetUsbSerialNumbers returns ("\n" between serial numbers); null makes it
// fail with "USB enumeration failed. ..." as the message.
FAKE_TAPDRV_API void FakeTapdrvSetSerials(const char* list);

// What upgradeFirmware was last given.
FAKE_TAPDRV_API int FakeTapdrvUpgradeCount();
FAKE_TAPDRV_API const char* FakeTapdrvUpgradeSerial();
FAKE_TAPDRV_API uint32_t FakeTapdrvUpgradeImageSize();
FAKE_TAPDRV_API uint32_t FakeTapdrvUpgradeTrailer();
FAKE_TAPDRV_API const uint8_t* FakeTapdrvUpgradeImage();

// Target memory (spaces 0-4) and flags, for the tests to set up and inspect.
FAKE_TAPDRV_API uint8_t* FakeTapdrvMemory(int space);
FAKE_TAPDRV_API uint32_t FakeTapdrvMemorySize();
FAKE_TAPDRV_API void FakeTapdrvSetReadProtected(int on);
FAKE_TAPDRV_API int FakeTapdrvIsRunning();
FAKE_TAPDRV_API int FakeTapdrvIsConnected();

// Steps of the transport library's life and of blocked calls, in order: "loaded",
// "unloaded", "blocked <code>", "returned <code>". One text, lines separated by "\n".
FAKE_TAPDRV_API const char* FakeTapdrvJournal();
FAKE_TAPDRV_API void FakeTapdrvNote(const char* line);

// Cable events reach the driver through the sink (the driver's EIDEventCallback).
FAKE_TAPDRV_API void FakeTapdrvSetEventSink(void (*sink)(int32_t event));
FAKE_TAPDRV_API void FakeTapdrvRaiseEvent(int32_t event);

// The entries the transport library forwards to.
FAKE_TAPDRV_API int FakeTapdrvIceCommand(int code, intptr_t a1, intptr_t a2, intptr_t a3,
                                         intptr_t a4, intptr_t a5);
FAKE_TAPDRV_API int FakeTapdrvGetUsbSerialNumbers(char* serialsOut, char* messageOut);
FAKE_TAPDRV_API int FakeTapdrvUpgradeFirmware(const char* serialNumber, const uint8_t* image,
                                              uint32_t imageSize, uint32_t* status,
                                              uint32_t trailer, char* messageOut);

// Answers of the simulated target for the status and register queries (all reset by
// FakeTapdrvReset): on-chip-debugger revision (0x0110), STOP and HALT mode (off), trace
// event status (0), block sizes (512, 512), link name (empty), oscillator (0 Hz).
FAKE_TAPDRV_API void FakeTapdrvSetOcdRevision(uint16_t revision);
FAKE_TAPDRV_API void FakeTapdrvSetStopMode(int on);
// The chip enters STOP mode between two questions: from question n on (1 the next one asked)
// ICE_QUERY_STOP_MODE answers STOP mode.
FAKE_TAPDRV_API void FakeTapdrvSetStopModeFromQuestion(int question);
FAKE_TAPDRV_API void FakeTapdrvSetHaltMode(int on);
FAKE_TAPDRV_API void FakeTapdrvSetTraceEventStatus(uint32_t status);
FAKE_TAPDRV_API void FakeTapdrvSetBlockSizes(uint32_t first, uint32_t second);
FAKE_TAPDRV_API void FakeTapdrvSetLinkName(const char* name);
FAKE_TAPDRV_API void FakeTapdrvSetOscillator(double hertz);
// Standard registers: ICE_GET_ALL_REGS copies this 256-byte image; ICE_GET_STANDARD_REG n
// answers register n's 16-bit value (high byte first) and ICE_SET_STANDARD_REG n sets it;
// register 0 is the program counter.
FAKE_TAPDRV_API uint8_t* FakeTapdrvRegisterImage();
FAKE_TAPDRV_API uint16_t FakeTapdrvStandardRegister(int number);
FAKE_TAPDRV_API void FakeTapdrvSetStandardRegister(int number, uint16_t value);
// The flash controller: flash mode as ICE_SET_FLASH_MODE left it, unlocked between
// ICE_FLASH_UNLOCK and ICE_FLASH_LOCK.
FAKE_TAPDRV_API int FakeTapdrvFlashMode();
FAKE_TAPDRV_API int FakeTapdrvFlashUnlocked();

// After ICE_GO the target runs on for this many ICE_POLL_BREAK calls and then stops by
// itself (-1, the default: until ICE_STOP).
FAKE_TAPDRV_API void FakeTapdrvSetRunPolls(int polls);
// The trace unit: control byte (ICE_TRACE_READ_CTL, written by ICE_TRACE_WRITE_CTL), status
// byte and write pointer. ICE_TRACE_READ_BUFFER fills frame n with n (high byte, low byte)
// and then the bytes A2 to A7; ICE_TRACE_WRITE_EVENT keeps 6 bytes of each of its two
// frames (0 its first, 1 its second).
FAKE_TAPDRV_API void FakeTapdrvSetTrace(uint8_t control, uint8_t status, uint16_t writePointer);
FAKE_TAPDRV_API uint8_t FakeTapdrvTraceControl();
FAKE_TAPDRV_API const uint8_t* FakeTapdrvTraceEvent(int which);

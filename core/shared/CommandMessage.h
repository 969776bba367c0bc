#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The record that carries one command from the program to the driver library (and
// messages back up). A fixed header is followed by packed arguments: "w" values of
// 2 bytes and "d" values that are pointer-wide (numbers or pointers). One cursor walks
// the arguments; every step is checked against the record's size, and the sticky error
// flag stops all further work on a record once anything went wrong.
struct CommandMessage {
    uint32_t size;          // total size in bytes, header included
    uint32_t unused;        // keeps the handles pointer-aligned
    uintptr_t requestEvent; // threaded commands: makes the driver thread run the record
    uintptr_t doneEvent;    // threaded commands: signalled when the command has finished
    uintptr_t exitEvent;    // threaded commands: makes the driver thread leave its loop
    uint32_t error;         // 0 while good; 1 once anything failed (sticky)
    uint32_t code;          // command code; upward: 0 text message, 4 terminate notice, 8 event box
    uint32_t reserved1;     // 1 in records the program builds (0 for resume)
    uint32_t reserved2;     // 0 in records the program builds (step-into uses it)
    uint8_t* cursor;        // next argument to write or read
};

constexpr std::size_t kCommandHeaderSize = 56;
constexpr std::size_t kWordArgSize = 2;
constexpr std::size_t kDwordArgSize = sizeof(uintptr_t);
// Every record the program builds.
constexpr std::size_t kCommandRecordSize = 128;
// Upward records of the driver library.
constexpr std::size_t kTerminateNoticeSize = kCommandHeaderSize;
constexpr std::size_t kTextMessageSize = kCommandHeaderSize + kWordArgSize + 2 * kDwordArgSize;
// A message box about a cable event for the program to show from its own window: the flags
// (EventBoxFlags), the caption, the text, and the address of a word that the program sets
// to 1 when it takes the box. A box the program does not take is the driver's to show.
constexpr std::size_t kEventBoxSize = kCommandHeaderSize + kWordArgSize + 3 * kDwordArgSize;
constexpr uint32_t kUpwardTextMessage = 0;
constexpr uint32_t kUpwardTerminateNotice = 4;
constexpr uint32_t kUpwardEventBox = 8;

enum EventBoxFlags : uint16_t {
    EVENT_BOX_TASK_MODAL = 1, // every other window of the program waits for the answer
};

// Kinds of upward text messages.
enum ScreenMessageKind : uint16_t {
    SCREEN_ERROR_TEXT = 7,
    SCREEN_STATUS_TEXT = 9,
    SCREEN_TWO_PIECE_TEXT = 10,
};

static_assert(sizeof(void*) == 8, "the record layout is fixed for 64-bit builds");
static_assert(offsetof(CommandMessage, size) == 0);
static_assert(offsetof(CommandMessage, requestEvent) == 8);
static_assert(offsetof(CommandMessage, doneEvent) == 16);
static_assert(offsetof(CommandMessage, exitEvent) == 24);
static_assert(offsetof(CommandMessage, error) == 32);
static_assert(offsetof(CommandMessage, code) == 36);
static_assert(offsetof(CommandMessage, reserved1) == 40);
static_assert(offsetof(CommandMessage, reserved2) == 44);
static_assert(offsetof(CommandMessage, cursor) == 48);
static_assert(sizeof(CommandMessage) == kCommandHeaderSize);
static_assert(kTextMessageSize == 74);
static_assert(kEventBoxSize == 82);

inline uint8_t* commandArguments(CommandMessage* m) {
    return reinterpret_cast<uint8_t*>(m) + kCommandHeaderSize;
}

inline uint8_t* commandEnd(CommandMessage* m) {
    return reinterpret_cast<uint8_t*>(m) + m->size;
}

// Clears the header of a record of `size` bytes (the memory must be at least that large).
inline void initCommandMessage(CommandMessage* m, uint32_t size, uint32_t code) {
    std::memset(m, 0, size < kCommandHeaderSize ? kCommandHeaderSize : size);
    m->size = size;
    m->code = code;
    m->reserved1 = 1;
    m->cursor = commandArguments(m);
}

inline void resetCommandCursor(CommandMessage* m) {
    m->cursor = commandArguments(m);
}

// True while the cursor lies at or before the record's end; otherwise marks the record
// broken and returns false.
inline bool checkCommandOverflow(CommandMessage* m) {
    if (m->cursor > commandEnd(m)) {
        m->error = 1;
        return false;
    }
    return true;
}

// Bytes by which `width` more bytes from the cursor would pass the record's end (0 if none).
inline std::size_t commandOverflowBy(CommandMessage* m, std::size_t width) {
    const uint8_t* end = commandEnd(m);
    return m->cursor + width > end ? static_cast<std::size_t>(m->cursor + width - end) : 0;
}

namespace command_detail {

inline bool room(CommandMessage* m, std::size_t width) {
    if (m->error != 0) {
        return false;
    }
    if (m->cursor < commandArguments(m) || m->cursor + width > commandEnd(m)) {
        m->error = 1;
        return false;
    }
    return true;
}

} // namespace command_detail

inline void putWordArg(CommandMessage* m, uint16_t value) {
    if (command_detail::room(m, kWordArgSize)) {
        std::memcpy(m->cursor, &value, kWordArgSize);
        m->cursor += kWordArgSize;
    }
}

inline void putDwordArg(CommandMessage* m, uintptr_t value) {
    if (command_detail::room(m, kDwordArgSize)) {
        std::memcpy(m->cursor, &value, kDwordArgSize);
        m->cursor += kDwordArgSize;
    }
}

inline void putPointerArg(CommandMessage* m, const void* p) {
    putDwordArg(m, reinterpret_cast<uintptr_t>(p));
}

inline uint16_t getWordArg(CommandMessage* m) {
    uint16_t value = 0;
    if (command_detail::room(m, kWordArgSize)) {
        std::memcpy(&value, m->cursor, kWordArgSize);
        m->cursor += kWordArgSize;
    }
    return value;
}

inline uintptr_t getDwordArg(CommandMessage* m) {
    uintptr_t value = 0;
    if (command_detail::room(m, kDwordArgSize)) {
        std::memcpy(&value, m->cursor, kDwordArgSize);
        m->cursor += kDwordArgSize;
    }
    return value;
}

template <class T> T* getPointerArg(CommandMessage* m) {
    return reinterpret_cast<T*>(getDwordArg(m));
}

// Entries of the driver library and the program's callback, as plain C names.
extern "C" {
typedef void (*DoCommandFn)(CommandMessage*);
typedef int (*DriverThreadEntryFn)(CommandMessage*);
typedef void (*DebuggerCallbackFn)(CommandMessage*);
}

/*
 * Builds upward records and hands them synchronously to the program's DebuggerCallback, which is
 * found through a test override or by symbol lookup. Each record is raw heap memory of its
 * message's size, filled by the put_*_arg writers and freed when the sending function returns. The
 * texts and result words it points to are locals of that same function, so a callback may not keep
 * anything from a record past the call.
 */
#include "driver/session/UpwardMessages.h"

#include "core/shared/NyException.h"
#include "core/shared/Strings.h"
#include "driver/session/CommandEntry.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kTextBufferSize = 1024;

std::atomic<DebuggerCallbackFn> g_testCallback{nullptr};
std::atomic<DebuggerCallbackFn> g_programCallback{nullptr};

// The program exports the callback; it is looked up by name until found, so a library
// loaded before the program's symbols are visible still finds it later.
DebuggerCallbackFn debuggerCallback() {
    // A test callback, once set, wins over the program's without any lookup.
    if (DebuggerCallbackFn test = g_testCallback.load()) {
        return test;
    }
    DebuggerCallbackFn callback = g_programCallback.load();
    if (callback == nullptr) {
        callback = reinterpret_cast<DebuggerCallbackFn>(::dlsym(RTLD_DEFAULT, "DebuggerCallback"));
        // A failed lookup stores null again, so each later call retries dlsym.
        g_programCallback.store(callback);
    }
    return callback;
}

// Without a callback the record is dropped without notice.
void deliver(CommandMessage* m) {
    if (DebuggerCallbackFn callback = debuggerCallback()) {
        callback(m);
    }
}

// Records come from raw operator new with a byte size that need not match sizeof(CommandMessage),
// so they are freed the same raw way.
struct RecordDeleter {
    void operator()(CommandMessage* m) const { ::operator delete(static_cast<void*>(m)); }
};
using RecordPtr = std::unique_ptr<CommandMessage, RecordDeleter>;

RecordPtr newRecord(uint32_t size, uint32_t code) {
    RecordPtr m(static_cast<CommandMessage*>(::operator new(size)));
    initCommandMessage(m.get(), size, code);
    m->reserved1 = 0;
    return m;
}

std::string formatText(const char* format, va_list args) {
    std::string text;
    try {
        formatLength(text, format ? format : "", args);
    } catch (const NyException&) {
        // A format that formatLength rejects is sent unformatted.
        text = format ? format : "";
    }
    // Cut to 1023 so the text and its terminating zero fit the zero-filled 1024-byte buffer; a
    // 1500-character text keeps its first 1023.
    if (text.size() > kTextBufferSize - 1) {
        text.resize(kTextBufferSize - 1);
    }
    return text;
}

void reportOverflow(CommandMessage* m, std::size_t width) {
    check_message_overflow(m, commandOverflowBy(m, width));
}

} // namespace

void put_word_arg(CommandMessage* m, uint16_t value) {
    if (m->error == 0 && commandOverflowBy(m, kWordArgSize) != 0) {
        reportOverflow(m, kWordArgSize);
        return;
    }
    putWordArg(m, value);
}

void put_dword_arg(CommandMessage* m, uintptr_t value) {
    if (m->error == 0 && commandOverflowBy(m, kDwordArgSize) != 0) {
        reportOverflow(m, kDwordArgSize);
        return;
    }
    putDwordArg(m, value);
}

void scrndrvr(uint16_t kind, const char* format, ...) {
    if (kind != SCREEN_ERROR_TEXT && kind != SCREEN_STATUS_TEXT && kind != SCREEN_TWO_PIECE_TEXT) {
        std::printf("Internal VUR Error -- Unsupported scrndrvr message: %d\n", kind);
        std::fflush(stdout);
        return;
    }
    RecordPtr m = newRecord(kTextMessageSize, kUpwardTextMessage);
    put_word_arg(m.get(), kind);

    std::unique_ptr<char[]> first;
    std::unique_ptr<char[]> second;
    va_list args;
    va_start(args, format);
    // Kind 10 copies both pieces verbatim; the other kinds leave second empty, so their record
    // carries one text pointer instead of two.
    if (kind == SCREEN_TWO_PIECE_TEXT) {
        const char* a = format ? format : "";
        const char* b = va_arg(args, const char*);
        b = b ? b : "";
        first.reset(new char[std::strlen(a) + 1]);
        std::strcpy(first.get(), a);
        second.reset(new char[std::strlen(b) + 1]);
        std::strcpy(second.get(), b);
    } else {
        const std::string text = formatText(format, args);
        first.reset(new char[kTextBufferSize]());
        std::memcpy(first.get(), text.data(), text.size());
    }
    va_end(args);

    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(first.get()));
    if (second) {
        put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(second.get()));
    }
    // The copies in first and second must outlive this synchronous call, and their scope makes
    // sure of that.
    deliver(m.get());
}

void send_terminate_notice() {
    RecordPtr m = newRecord(kTerminateNoticeSize, kUpwardTerminateNotice);
    deliver(m.get());
}

bool send_event_box(const std::string& caption, const std::string& text, bool taskModal) {
    RecordPtr m = newRecord(kEventBoxSize, kUpwardEventBox);
    // DebuggerCallback in driverif sets this word to 1 when its sink takes the box; with no
    // callback or no sink it stays 0 and the result is false.
    uint16_t taken = 0;
    put_word_arg(m.get(), taskModal ? EVENT_BOX_TASK_MODAL : 0);
    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(caption.c_str()));
    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(text.c_str()));
    put_dword_arg(m.get(), reinterpret_cast<uintptr_t>(&taken));
    deliver(m.get());
    return taken != 0;
}

void set_debugger_callback_for_testing(DebuggerCallbackFn callback) {
    g_testCallback.store(callback);
}

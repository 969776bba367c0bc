// The entry actions of the command states: each turns the caller's arguments into one
// command record, executes it and hands the results back through the caller's pointers.

#include "core/InstallDir.h"
#include "core/shared/IceCommands.h"
#include "core/shared/Strings.h"
#include "driverif/DriverArguments.h"
#include "driverif/DriverHsm.h"
#include "driverif/DriverLibrary.h"
#include "driverif/DriverMessage.h"
#include "driverif/DriverSignal.h"
#include "driverif/DriverTarget.h"
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The caller's arguments in table order. Arguments the caller did not pass read as 0 and
// mark the list incomplete; an incomplete list sends nothing.
class Caller {
public:
    explicit Caller(DriverArguments* arguments) : m_arguments(arguments) {}

    bool present() const { return m_arguments != nullptr; }
    std::size_t count() const { return m_arguments != nullptr ? m_arguments->count() : 0; }
    bool complete() const { return m_arguments != nullptr && !m_arguments->missing(); }

    uintptr_t slot() { return m_arguments != nullptr ? m_arguments->next() : 0; }
    const char* text() { return reinterpret_cast<const char*>(slot()); }
    template <class T> T* pointer() { return reinterpret_cast<T*>(slot()); }
    uint32_t u32() { return static_cast<uint32_t>(slot()); }
    uint16_t u16() { return static_cast<uint16_t>(slot()); }
    uint8_t u8() { return static_cast<uint8_t>(slot()); }

private:
    DriverArguments* m_arguments;
};

// One record being built. Copies, fresh result variables and buffers belong to the message.
class Record {
public:
    Record(DriverHsm& machine, uint32_t code)
        : m_library(*machine.library()), m_message(new DriverMessage(machine.target())) {
        m_message->setCode(code);
    }

    DriverMessage& message() { return *m_message; }
    std::unique_ptr<DriverMessage> release() { return std::move(m_message); }

    void w(uint16_t value) { m_message->putWordArg(value); }
    void d(uintptr_t value) { m_message->putDwordArg(value); }
    void pointer(const void* p) { m_message->putPointerArg(p); }

    // A fresh copy of the caller's text (an empty text for a null pointer).
    void text(const char* source) {
        const std::size_t n = source != nullptr ? std::strlen(source) : 0;
        uint8_t* copy = m_message->keep(n + 1);
        if (n > 0) {
            std::memcpy(copy, source, n);
        }
        pointer(copy);
    }

    // A fresh copy of `size` bytes of the caller's block, with `extra` zero bytes after it.
    void block(const void* source, std::size_t size, std::size_t extra = 0) {
        uint8_t* copy = m_message->keep(size + extra);
        if (source != nullptr && size > 0) {
            std::memcpy(copy, source, size);
        }
        pointer(copy);
    }

    // A fresh result buffer of `size` bytes holding an empty text or a copy of `initial`.
    char* buffer(std::size_t size, const char* initial = nullptr) {
        char* buf = reinterpret_cast<char*>(m_message->keep(size));
        if (initial != nullptr && size > 0) {
            const std::size_t n = strnlen(initial, size - 1);
            std::memcpy(buf, initial, n);
        }
        pointer(buf);
        return buf;
    }

    // A fresh result variable starting with `initial`.
    template <class T> T* variable(T initial = 0) {
        T* v = reinterpret_cast<T*>(m_message->keep(sizeof(T)));
        std::memcpy(v, &initial, sizeof(T));
        pointer(v);
        return v;
    }

    // Sends the record when it is good; true when it is still good afterwards.
    bool execute() {
        if (!m_message->failed()) {
            m_library.send(*m_message);
        }
        return !m_message->failed();
    }

private:
    DriverLibrary& m_library;
    std::unique_ptr<DriverMessage> m_message;
};

template <class T> T valueOf(const T* p) {
    return p != nullptr ? *p : T(0);
}

template <class T> void store(T* to, T value) {
    if (to != nullptr) {
        *to = value;
    }
}

// Copies a result text of a buffer of `size` bytes into the caller's buffer, which holds as
// much; a text that fills the whole buffer is cut to leave room for its end.
void copyTextOut(char* to, const char* from, std::size_t size) {
    if (to == nullptr) {
        return;
    }
    if (size == 0) {
        to[0] = '\0';
        return;
    }
    const std::size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

std::size_t memoryReadUnit(uint16_t signal) {
    return signal == GET_FLOAT_SIG || signal == GET_DOUBLE_SIG ? 60 : 10;
}

// The kinds of argument of a plain command: each reads one caller argument, puts it into the
// record and, once the record has executed, hands its result back to the caller.

// An argument that only goes to the driver: nothing comes back.
struct Sent {
    void give() const {}
};

struct Word : Sent {
    uint16_t value;
    void read(Caller& caller) { value = caller.u16(); }
    void put(Record& r) const { r.w(value); }
};

// A byte of the caller, sent as a word.
struct Byte : Sent {
    uint8_t value;
    void read(Caller& caller) { value = caller.u8(); }
    void put(Record& r) const { r.w(value); }
};

struct Dword : Sent {
    uint32_t value;
    void read(Caller& caller) { value = caller.u32(); }
    void put(Record& r) const { r.d(value); }
};

struct Text : Sent {
    const char* value;
    void read(Caller& caller) { value = caller.text(); }
    void put(Record& r) const { r.text(value); }
};

// The caller's pointer itself, passed on as it is.
struct Pointer : Sent {
    void* value;
    void read(Caller& caller) { value = caller.pointer<void>(); }
    void put(Record& r) const { r.pointer(value); }
};

// Data blocks of the caller followed by the word that counts them: each block travels as a
// fresh copy of `Unit` bytes per counted element, the count after the last block.
template <std::size_t... Unit> struct Blocks : Sent {
    const void* data[sizeof...(Unit)];
    uint16_t length;
    void read(Caller& caller) {
        for (const void*& p : data) {
            p = caller.pointer<const void>();
        }
        length = caller.u16();
    }
    void put(Record& r) const {
        std::size_t k = 0;
        (r.block(data[k++], std::size_t(length) * Unit), ...);
        r.w(length);
    }
};

// A data block and its length, copied with a terminating zero byte after it.
struct TerminatedBlock : Sent {
    const void* data;
    uint16_t length;
    void read(Caller& caller) {
        data = caller.pointer<const void>();
        length = caller.u16();
    }
    void put(Record& r) const {
        r.block(data, length, 1);
        r.w(length);
    }
};

// A result variable starting at 0 or, for `FromCaller`, with the caller's value.
template <class T, bool FromCaller = false> struct Result {
    T* to;
    T* fresh;
    void read(Caller& caller) { to = caller.pointer<T>(); }
    void put(Record& r) { fresh = r.variable<T>(FromCaller ? valueOf(to) : T(0)); }
    void give() const { store(to, *fresh); }
};

template <class T> using Update = Result<T, true>;

// A result text in a buffer of `Size` bytes.
template <std::size_t Size> struct TextResult {
    char* to;
    char* fresh;
    void read(Caller& caller) { to = caller.pointer<char>(); }
    void put(Record& r) { fresh = r.buffer(Size); }
    void give() const { copyTextOut(to, fresh, Size); }
};

enum class Give { OnSuccess, Always };

// A command that only carries its arguments: reads them all, sends nothing for an
// incomplete list, and hands the results back when the record executed (or, for `Always`,
// in any case).
template <Give When, class... Kind>
void marshalGiving(DriverHsm& machine, uint32_t code, Caller& caller) {
    std::tuple<Kind...> arguments;
    std::apply([&caller](Kind&... a) { (a.read(caller), ...); }, arguments);
    if (!caller.complete()) {
        return;
    }
    Record r(machine, code);
    std::apply([&r](Kind&... a) { (a.put(r), ...); }, arguments);
    if (r.execute() || When == Give::Always) {
        std::apply([](const Kind&... a) { (a.give(), ...); }, arguments);
    }
}

template <class... Kind> void marshal(DriverHsm& machine, uint32_t code, Caller& caller) {
    marshalGiving<Give::OnSuccess, Kind...>(machine, code, caller);
}

// A typed write whose caller wants to know that it was made: address text, value text,
// count and a 16-bit status, 0 when the driver wrote every value and 1 when it refused or
// failed. A signal that sends nothing leaves the status as the caller set it.
void confirmedWrite(DriverHsm& machine, uint32_t code, Caller& caller) {
    Text address;
    Text value;
    Word count;
    address.read(caller);
    value.read(caller);
    count.read(caller);
    auto* status = caller.pointer<uint16_t>();
    if (!caller.complete()) {
        return;
    }
    Record r(machine, code);
    address.put(r);
    value.put(r);
    count.put(r);
    store(status, static_cast<uint16_t>(r.execute() ? 0 : 1));
}

void usbSerialNumbers(DriverHsm& machine, Caller& caller) {
    auto* list = caller.pointer<std::vector<std::string>>();
    if (!caller.complete()) {
        return;
    }
    DriverTarget& target = *machine.target();
    std::string name;
    target.getString(name, "driverName", "TargetInterface");
    if (name.empty()) {
        target.notifyListeners(
            "Unable to querry USB device due to failure of reading the drivername");
        return;
    }

    // Without a connection the library is loaded for this call only.
    vexa::platform::DynamicLibrary temporary;
    vexa::platform::DynamicLibrary* module = &machine.library()->module();
    if (!module->isOpen()) {
        const std::string folder = getInstallDir(Bin);
        if (!temporary.open(name, folder)) {
            // The loader's own text says why; errno means nothing after dlopen.
            const std::string path = folder + vexa::platform::DynamicLibrary::fileNameFor(name);
            target.notifyListeners("[ERROR] Unable to querry USB device due to DLL(" + path +
                                   ") driver load error:" + temporary.errorText());
            return;
        }
        module = &temporary;
    }

    char serials[256] = {};
    char message[256] = {};
    auto entry = module->function<GetUsbSerialNumbersFn>("GetUsbSerialNumbers");
    const int result = entry != nullptr ? entry(serials, message) : 0;
    serials[sizeof serials - 1] = '\0';
    message[sizeof message - 1] = '\0';
    if (result == 0) {
        target.notifyListeners(std::string("[ERROR] ") +
                               (message[0] != '\0' ? message : "Failed to enumerate USB Devices"));
    }
    if (list != nullptr) {
        list->clear();
        std::vector<std::string> pieces;
        split(serials, pieces, "\n");
        for (const std::string& piece : pieces) {
            if (!piece.empty()) {
                list->push_back(piece);
            }
        }
    }
}

// A run command: the record runs on a driver thread. When nothing could be started the
// machine leaves `running` again at once.
bool runThreaded(DriverHsm& machine, Record& record) {
    switch (machine.library()->runThreaded(record.release())) {
    case DriverLibrary::RunStarted:
        return true;
    case DriverLibrary::RunBusy:
        // The earlier command still executes; its end returns the machine to `ready`.
        return false;
    case DriverLibrary::RunFailed:
    default:
        machine.postCommandDone();
        return false;
    }
}

void runCommand(DriverHsm& machine, uint16_t signal) {
    const DriverSignalInfo* info = driverSignalInfo(signal);
    if (info == nullptr) {
        return;
    }
    const uint32_t code = static_cast<uint32_t>(info->code);
    Caller caller(machine.arguments());
    DriverTarget& target = *machine.target();

    switch (signal) {
    case GET_BIT_SIG:
    case GET_CHAR_SIG:
    case GET_CONSTPOINTER_SIG:
    case GET_DOUBLE_SIG:
    case GET_FARPOINTER_SIG:
    case GET_FLOAT_SIG:
    case GET_INT_SIG:
    case GET_LONG_SIG:
    case GET_NEARPOINTER_SIG:
    case GET_POINTER_SIG:
    case GET_SHORT_SIG: {
        const char* address = caller.text();
        char* out = caller.pointer<char>();
        const uint16_t count = caller.u16();
        if (!caller.complete()) {
            return;
        }
        const std::size_t size = count * memoryReadUnit(signal);
        Record r(machine, code);
        r.text(address);
        char* result = r.buffer(size);
        r.w(count);
        if (r.execute()) {
            copyTextOut(out, result, size);
        }
        return;
    }

    case SET_CHAR_SIG:
        if (caller.count() > 3) {
            return confirmedWrite(machine, code, caller);
        }
        return marshal<Text, Text, Word>(machine, code, caller);

    case SET_BIT_SIG:
    case SET_CONSTPOINTER_SIG:
    case SET_DOUBLE_SIG:
    case SET_FARPOINTER_SIG:
    case SET_FLOAT_SIG:
    case SET_INT_SIG:
    case SET_LONG_SIG:
    case SET_NEARPOINTER_SIG:
    case SET_POINTER_SIG:
    case SET_SHORT_SIG:
        return marshal<Text, Text, Word>(machine, code, caller);

    case GET_CYCLES_SIG:
        return marshal<TextResult<4096>>(machine, code, caller);
    case CMD354_SIG:
    case GET_TARGET_FP_SIG:
    case GET_TARGET_PC_SIG:
        return marshal<TextResult<150>>(machine, code, caller);

    case GET_BLOCK_SIZES_SIG:
        return marshal<Result<uint32_t>, Result<uint32_t>, Result<uint16_t>>(machine, code, caller);

    case OTP_BLANKCHECK_SIG:
    case OTP_VERIFY_SIG:
    case OTP_PROGRAM_SIG:
        return marshal<Result<uint16_t>, Result<uint32_t>, Result<uint8_t>, Result<uint8_t>>(
            machine, code, caller);

    case OTP_COPY_SIG:
    case CMD186_SIG:
    case GET_TRACEWRITEPTR_SIG:
        return marshal<Result<uint16_t>>(machine, code, caller);
    case GET_OCD_REVISION_SIG:
        // The silicon identifier query starts from the caller's value.
        return marshal<Update<uint16_t>>(machine, code, caller);

    case OTP_CHECKSUM_SIG:
    case OTP_END_SIG:
        return marshal<Result<uint16_t>, Result<uint16_t>>(machine, code, caller);

    case CMD184_SIG:
        return marshal<Result<uint32_t>, Result<uint16_t>>(machine, code, caller);

    case CMD210_SIG:
        return marshal<Result<uint8_t>>(machine, code, caller);

    case GET_TRACESTATUS_SIG:
        return marshal<Result<uint8_t>, Result<uint8_t>, Result<uint8_t>>(machine, code, caller);

    case RESET_TRACEBUFFER_SIG:
    case RESET_TRACESYSTEM_SIG:
    case DISABLE_TRACE_SIG:
    case ENABLE_TRACE_SIG: {
        Record r(machine, code);
        r.execute();
        return;
    }

    case ADD_ADDR_SIG:
        return marshal<TextResult<20>, Text, Text>(machine, code, caller);

    case ADDR_TO_STR_SIG:
        return marshal<Dword, TextResult<20>>(machine, code, caller);

    case CANCEL_BP_SIG:
    case SET_CYCLES_SIG:
    case SET_TARGET_PC_SIG:
        return marshal<Text>(machine, code, caller);

    case CANCEL_BP_WHEN_SIG:
        return marshal<Word>(machine, code, caller);

    case CMD370_SIG:
    case SET_QMV_CLOCK_SIG:
        return marshal<Text, Word>(machine, code, caller);

    case DISASSEMBLE_SIG:
        return marshal<Text, TextResult<4096>, Word, Update<uint32_t>, Update<uint32_t>, Word>(
            machine, code, caller);

    case GET_EMULATOR_VERSION_SIG:
    case GET_TARGET_VERSION_SIG: {
        char* out = caller.pointer<char>();
        auto* status = caller.pointer<uint16_t>();
        if (!caller.complete()) {
            return;
        }
        Record r(machine, code);
        char* result = r.buffer(512);
        uint16_t* v = r.variable<uint16_t>(valueOf(status));
        if (r.execute() && *v == 1) {
            copyTextOut(out, result, 512);
            store(status, *v);
        }
        return;
    }

    case GET_EXE_STATUS_SIG: {
        char* inout = caller.pointer<char>();
        if (!caller.complete()) {
            return;
        }
        Record r(machine, code);
        char* result = r.buffer(32, inout);
        if (r.execute()) {
            copyTextOut(inout, result, 32);
        }
        return;
    }

    case GET_REGFILE_SIG:
        return marshal<TextResult<4096>, Word, Word>(machine, code, caller);

    case GET_REGISTER_SIG:
        return marshal<Text, TextResult<4096>, Word, Word>(machine, code, caller);

    case GET_TRACEFRAMES_SIG: {
        auto* data = caller.pointer<uint8_t>();
        auto* framesRead = caller.pointer<uint16_t>();
        const uint16_t frameSize = caller.u16();
        const uint16_t framesWanted = caller.u16();
        const uint16_t firstFrame = caller.u16();
        auto* status = caller.pointer<uint16_t>();
        if (!caller.complete()) {
            return;
        }
        if (framesWanted == 0) {
            store<uint16_t>(framesRead, 0);
            return;
        }
        Record r(machine, code);
        const std::size_t size = std::size_t(frameSize) * framesWanted + 1;
        auto* frames = reinterpret_cast<uint8_t*>(r.buffer(size));
        uint16_t* read = r.variable<uint16_t>();
        r.w(frameSize);
        r.w(framesWanted);
        r.w(firstFrame);
        uint16_t* v = r.variable<uint16_t>();
        if (!r.execute()) {
            store<uint16_t>(framesRead, 0);
            return;
        }
        // The caller's block holds the frames it asked for, no more.
        const uint16_t n = std::min(*read, framesWanted);
        if (data != nullptr) {
            std::memcpy(data, frames, std::size_t(frameSize) * n);
        }
        store(framesRead, n);
        store(status, *v);
        return;
    }

    case GET_USB_SERIAL_NUMBERS_SIG:
        usbSerialNumbers(machine, caller);
        return;

    case RESET_SIG:
    case RESET_RUNNING_SIG: {
        const uint16_t setClock = caller.u16();
        if (!caller.complete()) {
            return;
        }
        Record r(machine, code);
        r.execute();
        if (setClock == 1) {
            machine.library()->setDebugClock();
        }
        return;
    }

    case RESUME_SIG: {
        Record r(machine, code);
        r.message().record()->reserved1 = 0;
        if (!runThreaded(machine, r)) {
            return;
        }
        Record status(machine, GET_EXE_STATUS);
        const char* text = status.buffer(32);
        status.execute();
        target.setConnectionState(equalsNoCase(text, "RUN") ? DriverTarget::Running
                                                            : DriverTarget::Connected);
        return;
    }

    case RESUME_AT_SIG: {
        const char* address = caller.text();
        if (!caller.complete()) {
            machine.postCommandDone();
            return;
        }
        if (address == nullptr) {
            target.notifyListeners("Warning:: Current line not valid - Run To Cursor aborted.");
            machine.postCommandDone();
            return;
        }
        Record r(machine, code);
        r.text(address);
        if (runThreaded(machine, r)) {
            target.setConnectionState(DriverTarget::Running);
        }
        return;
    }

    case STEPINTO_SIG:
    case STEPOUT_SIG:
    case STEPOVER_SIG: {
        const uint32_t first = caller.u32();
        const uint32_t second = signal != STEPOUT_SIG ? caller.u32() : 0;
        const uint32_t third = signal == STEPINTO_SIG ? caller.u32() : 0;
        if (!caller.complete()) {
            machine.postCommandDone();
            return;
        }
        Record r(machine, code);
        r.d(first);
        if (signal != STEPOUT_SIG) {
            r.d(second);
        }
        if (signal == STEPINTO_SIG) {
            r.w(third != 0 ? 1 : 0);
            r.message().record()->reserved2 = third;
        }
        if (runThreaded(machine, r)) {
            target.setConnectionState(DriverTarget::Running);
        }
        return;
    }

    case ASSEMBLE_SIG:
        return marshal<Text, Text>(machine, code, caller);

    case SET_BP_SIG: {
        const char* address = caller.text();
        const uint16_t w1 = caller.u16();
        const uint16_t w2 = caller.u16();
        auto* status = caller.pointer<uint16_t>();
        if (!caller.complete()) {
            return;
        }
        Record r(machine, code);
        r.text(address);
        r.w(w1);
        r.w(w2);
        uint16_t* v = r.variable<uint16_t>(valueOf(status));
        store<uint16_t>(status, r.execute() ? *v : 0);
        return;
    }

    case SET_BP_WHEN_SIG:
        return marshal<Word, Word>(machine, code, caller);
    case CONFIGURE_TRACE_SIG:
        return marshal<Byte, Byte>(machine, code, caller);

    case SET_EVENT_SIG:
        // The value and its mask, both of the same length.
        return marshal<Byte, Word, Blocks<1, 1>, Result<uint16_t>>(machine, code, caller);

    case CMD209_SIG:
        return marshal<Dword>(machine, code, caller);

    // The status goes back whether or not the record executed. An erase passes the starts
    // and ends of its pages (32-bit each) where a write passes the address text and the data;
    // the sequence may come with a 32-bit address for each of its bytes. Every list travels
    // whole.
    case FLASH_EXT_WRITE_SIG:
        return marshalGiving<Give::Always, Text, Blocks<1>, Blocks<1>, Word, Word, Word,
                             Update<uint16_t>>(machine, code, caller);
    case FLASH_EXT_WRITE_ADDR_SIG:
        return marshalGiving<Give::Always, Text, Blocks<1>, Blocks<1, 4>, Word, Word, Word,
                             Update<uint16_t>>(machine, code, caller);
    case FLASH_EXT_ERASE_SIG:
        return marshalGiving<Give::Always, Blocks<4, 4>, Blocks<1>, Word, Word, Word,
                             Update<uint16_t>>(machine, code, caller);
    case FLASH_EXT_ERASE_ADDR_SIG:
        return marshalGiving<Give::Always, Blocks<4, 4>, Blocks<1, 4>, Word, Word, Word,
                             Update<uint16_t>>(machine, code, caller);

    case SET_FLASH_INT_SIG:
        return marshalGiving<Give::Always, Text, Blocks<1>, Update<uint16_t>>(machine, code,
                                                                              caller);

    case SET_FLASH_INT_ERASE_SIG:
        // The status goes back whether or not the record executed.
        return marshalGiving<Give::Always, Text, Word, Word, Text, Word, Text, Word, Word,
                             Update<uint16_t>>(machine, code, caller);

    case OTP_SETCONFIG_SIG:
        return marshal<Dword, Dword, Word, Dword, Result<uint16_t>>(machine, code, caller);

    case CMD185_SIG:
        return marshal<TerminatedBlock, Result<uint16_t>>(machine, code, caller);

    case SET_REGISTER_SIG:
        return marshal<Text, Text, Word, Word>(machine, code, caller);

    case STOP_SIG: {
        // Without arguments the stop is sent all the same, with the word 0.
        const uint16_t word = caller.count() > 0 ? caller.u16() : 0;
        Record r(machine, code);
        r.w(word);
        r.execute();
        if (target.connectionState() == DriverTarget::Running) {
            r.execute();
        }
        // A stop cannot connect a target that is not connected.
        if (target.connectionState() != DriverTarget::Disconnected) {
            target.setConnectionState(DriverTarget::Connected);
        }
        return;
    }

    case STR_TO_ADDR_SIG:
        return marshal<Text, Update<uint32_t>>(machine, code, caller);

    case UPLOAD_SIG: {
        const char* file = caller.text();
        const uint16_t kind = caller.u16();
        if (!caller.complete()) {
            return;
        }
        Record r(machine, code);
        r.text(file);
        r.buffer(20);
        r.w(kind);
        r.execute();
        return;
    }

    case QMVGET_SIG:
        return marshal<Dword, Pointer>(machine, code, caller);

    case QMVPUT_SIG:
        return marshal<Dword, Dword>(machine, code, caller);

    default:
        return;
    }
}

} // namespace

void DriverHsm::performCommand(uint16_t signal) {
    try {
        runCommand(*this, signal);
    } catch (const std::exception&) {
        // Out of memory while building a record: the command is not sent.
    }
}

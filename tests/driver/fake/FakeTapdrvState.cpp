/*
 * Simulates the transport behind the fake library with one process-wide Simulation guarded by a
 * single mutex. Each command enters through FakeTapdrvIceCommand, which records it, throws a
 * scripted failure for its code, or parks it in blockUntilAborted; otherwise execute applies it to
 * the simulated chip's memory spaces, registers, trace buffer and flags. The FakeTapdrv* functions
 * are the test side: they script failures, blocks, link kind, revision and other answers, and read
 * back calls, memory, registers and firmware upgrades. Tests call FakeTapdrvReset to return the
 * scripted and simulated state to its defaults between cases.
 */
#include "tests/driver/fake/FakeTapdrvState.h"

#include "core/shared/KErrorHandling.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each of the five memory spaces holds 0x10000 bytes and starts filled with 0xFF.
constexpr uint32_t kSpaceSize = 0x10000;
constexpr int kSpaces = 5;
constexpr std::size_t kConnectionRecordSize = 260;
// ICE_INIT_TARGET copies exactly this many bytes from its first argument.
constexpr std::size_t kTargetParametersSize = 680;

// A recorded command keeps its code, the five arguments as passed, and a copy of the string
// argument of ICE_CONNECT (a2) or ICE_LOG_TEXT (a1). The copy outlives the caller's buffer.
struct Call {
    int code;
    intptr_t args[5];
    std::string text;
};

// errorCode is what gets thrown, and times is how many more calls with the code will fail. The
// entry is erased when times reaches zero.
struct Failure {
    uint32_t errorCode;
    int times;
};

// The mutex guards every field. released is signalled by ICE_ABORT and by FakeTapdrvRelease to
// wake a blocked call.
struct Simulation {
    std::mutex mutex;
    std::condition_variable released;

    std::vector<Call> calls;
    std::map<int, Failure> failures;
    // -1 means no block. A block is one-shot: the first matching call clears blockCode before it
    // waits.
    int blockCode = -1;
    void (*onBlocked)(int) = nullptr;
    // When set, only this thread's call with blockCode blocks.
    std::thread::id blockThread;
    // Set to release a blocked call and consumed by that call when it wakes. blockedCount lets
    // ICE_ABORT tell whether anything is waiting.
    bool releasePending = false;
    int blockedCount = 0;

    // ICE_CONNECT accepts only a connection record whose first byte equals this kind. The default
    // 3 is what a USB start uses.
    int connectionKind = 3;
    bool connected = false;
    bool running = false;
    bool logging = false;
    bool readProtected = false;
    int flashMode = 1;
    uint32_t pc = 0;
    uint16_t ocdRevision = 0x0110;
    // ICE_READ_REGISTERS and ICE_WRITE_REGISTERS address space 2. Mass erase fills space 0.
    std::vector<std::vector<uint8_t>> memory =
        std::vector<std::vector<uint8_t>>(kSpaces, std::vector<uint8_t>(kSpaceSize, 0xFF));
    uint8_t parameters[kTargetParametersSize] = {};
    std::vector<uint32_t> breakpoints;

    bool serialsSet = true;
    std::string serials = "FAKE0001";

    int upgradeCount = 0;
    std::string upgradeSerial;
    std::vector<uint8_t> upgradeImage;
    uint32_t upgradeTrailer = 0;

    std::string journal;
    void (*eventSink)(int32_t) = nullptr;

    bool stopMode = false;
    // Above 0: STOP mode is reported from this question on (1 the first).
    int stopModeFromQuestion = 0;
    int stopModeQuestions = 0;
    bool haltMode = false;
    uint32_t traceEventStatus = 0;
    uint32_t blockSizes[2] = {512, 512};
    std::string linkName;
    double oscillator = 0.0;
    uint8_t registerImage[256] = {};
    uint16_t standardRegisters[64] = {};
    bool flashUnlocked = false;

    // ICE_GO copies runPolls into pollsLeft. With 2, polls one and two report running and poll
    // three reports the break. With -1, pollsLeft never reaches 0, so a run never stops by
    // polling.
    int runPolls = -1;
    int pollsLeft = -1;
    uint8_t traceControl = 0;
    uint8_t traceStatus = 0;
    uint16_t traceWritePointer = 0;
    uint8_t traceEvents[2][6] = {};
};

// The Simulation is allocated once and never deleted, so it stays usable while static destructors
// run, including the library's "unloaded" note.
Simulation& sim() {
    static Simulation* s = new Simulation;
    return *s;
}

// Transport errors travel as a thrown KErrorHandling carrying the code. Nothing here catches it,
// so it reaches the caller of IceCommand.
[[noreturn]] void fail(uint32_t code) {
    throw KORVANE__::KErrorHandling(code);
}

// A zero argument fails with kFakeBadArgument before it is cast to a pointer.
template <class T> T* out(intptr_t a) {
    if (a == 0) {
        fail(kFakeBadArgument);
    }
    return reinterpret_cast<T*>(a);
}

// The range must end within the space. For example, offset 0xFFF0 with length 0x20 ends at 0x10010
// and fails. The space number itself is range-checked by the callers before this is reached.
std::vector<uint8_t>& space(Simulation& s, intptr_t number, intptr_t offset, intptr_t length) {
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset + length) > kSpaceSize) {
        fail(kFakeBadArgument);
    }
    return s.memory[static_cast<std::size_t>(number)];
}

void note(Simulation& s, const std::string& line) {
    s.journal += line;
    s.journal += "\n";
}

// Waits for ICE_ABORT with the lock released, then fails the exchange.
[[noreturn]] void blockUntilAborted(std::unique_lock<std::mutex>& lock, int code) {
    Simulation& s = sim();
    note(s, "blocked " + std::to_string(code));
    ++s.blockedCount;
    // The hook is copied, then run with the mutex released, so it can call back into the fake, for
    // example to send ICE_ABORT, without deadlocking.
    void (*hook)(int) = s.onBlocked;
    if (hook != nullptr) {
        lock.unlock();
        hook(code);
        lock.lock();
    }
    // The wait releases the mutex and returns only once releasePending is set. blockedCount is
    // raised before this point so that ICE_ABORT sees a waiter.
    s.released.wait(lock, [&s] { return s.releasePending; });
    s.releasePending = false;
    --s.blockedCount;
    note(s, "returned " + std::to_string(code));
    // A blocked call never reaches execute. It always ends by throwing kFakeAborted.
    fail(kFakeAborted);
}

// Runs with the mutex held and applies one command to the state. Arguments are intptr_t values
// that are either plain numbers or the caller's pointers.
int execute(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
    Simulation& s = sim();
    switch (code) {
    case 0: { // ICE_CONNECT
        const auto* record = out<const uint8_t>(a1);
        if (record[0] != s.connectionKind) {
            fail(kFakeWrongConnection);
        }
        s.connected = true;
        return 0;
    }
    case 1: // ICE_DISCONNECT
        s.breakpoints.clear();
        s.connected = false;
        s.running = false;
        return 0;
    case 2: // ICE_RESET_TARGET
        s.pc = 0;
        s.running = false;
        return 0;
    case 3: // ICE_STEP
        *out<uint32_t>(a1) = ++s.pc;
        return 0;
    case 4: // ICE_GO
        s.running = true;
        s.pollsLeft = s.runPolls;
        return 0;
    case 5: // ICE_STOP
        s.running = false;
        return 0;
    case 6:
        s.breakpoints.clear();
        return 0;
    case 7:
        // Breakpoints are kept as 16-bit addresses, and duplicates stay. Code 8 removes every
        // entry equal to the address.
        s.breakpoints.push_back(static_cast<uint32_t>(a1 & 0xFFFF));
        return 0;
    case 8:
        std::erase(s.breakpoints, static_cast<uint32_t>(a1 & 0xFFFF));
        return 0;
    case 9: // ICE_WRITE_REGISTERS
        // The address is masked to 12 bits. For example, 0x1F03 writes byte 0xF03 of space 2, and
        // only the low byte of the value is kept.
        s.memory[2][static_cast<std::size_t>(a1) & 0xFFF] = static_cast<uint8_t>(a2);
        return 0;
    case 10: // ICE_READ_REGISTERS
        *out<uint32_t>(a2) = s.memory[2][static_cast<std::size_t>(a1) & 0xFFF];
        return 0;
    case 11: // ICE_WRITE_PC
        s.pc = static_cast<uint32_t>(a1);
        return 0;
    case 13: // ICE_READ_MEMORY
        // A space number outside 0..4 does nothing and still reports success.
        if (a1 < 0 || a1 >= kSpaces) {
            return 0;
        }
        std::memcpy(out<uint8_t>(a4), space(s, a1, a2, a3).data() + a2,
                    static_cast<std::size_t>(a3));
        return 0;
    case 14: // ICE_WRITE_MEMORY
        if (a1 < 0 || a1 >= kSpaces) {
            return 0;
        }
        std::memcpy(space(s, a1, a2, a3).data() + a2, out<const uint8_t>(a4),
                    static_cast<std::size_t>(a3));
        return 0;
    case 16: // ICE_POLL_BREAK
        // The break is reported on the first poll after pollsLeft has counted down to 0. A target
        // that is not running always reports 1.
        if (s.running && s.pollsLeft == 0) {
            s.running = false;
        } else if (s.pollsLeft > 0) {
            --s.pollsLeft;
        }
        *out<uint32_t>(a1) = s.running ? 0 : 1;
        return 0;
    case 17: // ICE_INIT_TARGET
        std::memcpy(s.parameters, out<const uint8_t>(a1), kTargetParametersSize);
        *out<uint16_t>(a2) = s.ocdRevision;
        std::snprintf(out<char>(a3), 256, "%X.%02X", 1, 2);
        std::snprintf(out<char>(a4), 512, "HW Ver. %X.%02X, On-Chip Revision 0x%X%02X", 2, 0,
                      s.ocdRevision >> 8, s.ocdRevision & 0xFF);
        (void)a5;
        return 0;
    case 20: // ICE_FLASH_MASS_ERASE
    case 23: // ICE_MASS_ERASE_AND_RESET
        // Both erase commands fill space 0 with 0xFF and clear read protection. Only code 23 also
        // resets the PC.
        std::fill(s.memory[0].begin(), s.memory[0].end(), 0xFF);
        s.readProtected = false;
        if (code == 23) {
            s.pc = 0;
        }
        return 0;
    case 21: // ICE_SET_FLASH_MODE
        s.flashMode = static_cast<int>(a1);
        return 0;
    case 22: // ICE_IS_READ_PROTECTED
        *out<uint32_t>(a1) = s.readProtected ? 1 : 0;
        return 0;
    case 24: // ICE_TRACE_WRITE_EVENT: whole frames of 6 bytes each
        std::memcpy(s.traceEvents[0], out<const uint8_t>(a3), 6);
        std::memcpy(s.traceEvents[1], out<const uint8_t>(a4), 6);
        return 0;
    case 26: // ICE_TRACE_WRITE_PTR
        *out<uint16_t>(a1) = s.traceWritePointer;
        return 0;
    // Each frame is 8 bytes: the frame number a1 + i, high byte first, then 0xA2..0xA7. For
    // example, a1 = 5 and i = 1 gives 00 06 A2 A3 A4 A5 A6 A7.
    case 27: { // ICE_TRACE_READ_BUFFER: frame n reads n (high, low), then A2..A7
        auto* frames = out<uint8_t>(a2);
        for (intptr_t i = 0; i < a3; ++i) {
            const auto n = static_cast<uint16_t>(a1 + i);
            uint8_t* frame = frames + i * 8;
            frame[0] = static_cast<uint8_t>(n >> 8);
            frame[1] = static_cast<uint8_t>(n);
            for (int j = 2; j < 8; ++j) {
                frame[j] = static_cast<uint8_t>(0xA0 + j);
            }
        }
        return 0;
    }
    case 28: // ICE_TRACE_READ_CTL
        *out<uint8_t>(a1) = s.traceControl;
        return 0;
    case 29: // ICE_TRACE_WRITE_CTL
        s.traceControl = static_cast<uint8_t>(a1);
        return 0;
    case 30: // ICE_TRACE_READ_STATUS
        *out<uint8_t>(a1) = s.traceStatus;
        return 0;
    case 31: // ICE_ABORT
        // With nothing blocked, ICE_ABORT leaves releasePending alone, so it cannot release a
        // block set up later.
        if (s.blockedCount > 0) {
            s.releasePending = true;
            s.released.notify_all();
        }
        return 0;
    case 35: // ICE_GET_LINK_NAME
        std::snprintf(out<char>(a1), 200, "%s", s.linkName.c_str());
        return 0;
    case 36: // ICE_HALT_SLEEP
        *out<uint32_t>(a1) = s.haltMode ? 1 : 0;
        return 0;
    case 41: // ICE_QUERY_STOP_MODE
        // The question counter grows on every query. Once the threshold is met, stopMode stays set
        // until reset.
        ++s.stopModeQuestions;
        if (s.stopModeFromQuestion > 0 && s.stopModeQuestions >= s.stopModeFromQuestion) {
            s.stopMode = true;
        }
        *out<uint32_t>(a1) = s.stopMode ? 1 : 0;
        return 0;
    case 39: // ICE_GET_TRACE_EVENT_STATUS
        *out<uint32_t>(a1) = s.traceEventStatus;
        return 0;
    case 40: // ICE_GET_BLOCK_SIZES
        *out<uint32_t>(a1) = s.blockSizes[0];
        *out<uint32_t>(a2) = s.blockSizes[1];
        return 0;
    case 42: // ICE_READ_BAUD_RELOAD
        *out<double>(a1) = s.oscillator;
        return 0;
    case 32: // ICE_GET_ALL_REGS
        std::memcpy(out<uint8_t>(a1), s.registerImage, sizeof s.registerImage);
        return 0;
    case 33: // ICE_SET_STANDARD_REG
        if (a1 < 0 || a1 >= 64) {
            fail(kFakeBadArgument);
        }
        s.standardRegisters[a1] = static_cast<uint16_t>(a2);
        if (a1 == 0) {
            s.pc = static_cast<uint16_t>(a2);
        }
        return 0;
    case 34: { // ICE_GET_STANDARD_REG
        if (a1 < 0 || a1 >= 64) {
            fail(kFakeBadArgument);
        }
        // Register 0 reads the PC. The value is written high byte first.
        const uint16_t value = a1 == 0 ? static_cast<uint16_t>(s.pc) : s.standardRegisters[a1];
        out<uint8_t>(a2)[0] = static_cast<uint8_t>(value >> 8);
        out<uint8_t>(a2)[1] = static_cast<uint8_t>(value);
        return 0;
    }
    case 37: // ICE_FLASH_UNLOCK
        s.flashUnlocked = true;
        return 0;
    case 38: // ICE_FLASH_LOCK
        s.flashUnlocked = false;
        return 0;
    case 251: // ICE_LOG_TEXT
        // Text is accepted only after ICE_SET_LOGGING has turned logging on. Otherwise it fails
        // with kFakeLogClosed.
        if (!s.logging) {
            fail(kFakeLogClosed);
        }
        return 0;
    case 252: // ICE_SET_LOGGING
        s.logging = a1 != 0;
        return 0;
    case 255: { // ICE_ERROR_TEXT
        char* text = out<char>(a2);
        // The error text simply reformats the code, so tests can match the exact message the
        // driver reports.
        std::snprintf(text, 1024, "Fake transport error 0x%08X",
                      static_cast<unsigned>(static_cast<uint32_t>(a1)));
        return 0;
    }
    default:
        // Other codes from 0 to 42 succeed without effect. Anything else fails with
        // kFakeUnsupported.
        if ((code >= 0 && code <= 42)) {
            return 0;
        }
        fail(kFakeUnsupported);
    }
    return 0;
}

} // namespace

// Clears recorded calls, scripted failures and blocks, the journal and the event sink. It restores
// the default link kind 3, revision 0x0110, 0xFF-filled memory and zeroed registers and trace
// state.
void FakeTapdrvReset() {
    Simulation& s = sim();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.failures.clear();
    s.blockCode = -1;
    s.onBlocked = nullptr;
    s.blockThread = std::thread::id();
    s.releasePending = false;
    s.connectionKind = 3;
    s.connected = false;
    s.running = false;
    s.logging = false;
    s.readProtected = false;
    s.flashMode = 1;
    s.pc = 0;
    for (auto& m : s.memory) {
        std::fill(m.begin(), m.end(), 0xFF);
    }
    s.breakpoints.clear();
    s.serialsSet = true;
    s.serials = "FAKE0001";
    s.upgradeCount = 0;
    s.upgradeSerial.clear();
    s.upgradeImage.clear();
    s.upgradeTrailer = 0;
    s.journal.clear();
    s.eventSink = nullptr;
    s.ocdRevision = 0x0110;
    s.stopMode = false;
    s.stopModeFromQuestion = 0;
    s.stopModeQuestions = 0;
    s.haltMode = false;
    s.traceEventStatus = 0;
    s.blockSizes[0] = 512;
    s.blockSizes[1] = 512;
    s.linkName.clear();
    s.oscillator = 0.0;
    std::fill(std::begin(s.registerImage), std::end(s.registerImage), 0);
    std::fill(std::begin(s.standardRegisters), std::end(s.standardRegisters), 0);
    s.flashUnlocked = false;
    s.runPolls = -1;
    s.pollsLeft = -1;
    s.traceControl = 0;
    s.traceStatus = 0;
    s.traceWritePointer = 0;
    std::memset(s.traceEvents, 0, sizeof s.traceEvents);
}

int FakeTapdrvCallCount() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return static_cast<int>(sim().calls.size());
}

int FakeTapdrvCallCode(int index) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().calls.at(static_cast<std::size_t>(index)).code;
}

// arg counts from 1, so FakeTapdrvCallArg(3, 1) is the first argument of the fourth call. A bad
// index throws std::out_of_range.
intptr_t FakeTapdrvCallArg(int index, int arg) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().calls.at(static_cast<std::size_t>(index)).args[arg - 1];
}

const char* FakeTapdrvCallText(int index) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    // The pointer refers to the stored copy. It is only reliable while the call list is unchanged.
    return sim().calls.at(static_cast<std::size_t>(index)).text.c_str();
}

// A new script replaces any earlier one for the same code. A count of 0 never fails a call.
void FakeTapdrvFailCommand(int code, uint32_t errorCode, int times) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().failures[code] = Failure{errorCode, times};
}

// The next call with this code on any thread blocks. FakeTapdrvBlockCommandOnThisThread limits it
// to the calling thread.
void FakeTapdrvBlockCommand(int code, void (*onBlocked)(int)) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().blockCode = code;
    sim().onBlocked = onBlocked;
    sim().blockThread = std::thread::id();
}

void FakeTapdrvBlockCommandOnThisThread(int code, void (*onBlocked)(int)) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().blockCode = code;
    sim().onBlocked = onBlocked;
    sim().blockThread = std::this_thread::get_id();
}

// Releases a blocked call without ICE_ABORT; the call still fails with kFakeAborted. If nothing is
// blocked, the flag stays set and the next blocked call returns at once.
void FakeTapdrvRelease() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().releasePending = true;
    sim().released.notify_all();
}

void FakeTapdrvSetConnectionKind(int kind) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().connectionKind = kind;
}

// A null list makes enumeration fail with a message. An empty list succeeds but reports "Could not
// find USB device."
void FakeTapdrvSetSerials(const char* list) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().serialsSet = list != nullptr;
    sim().serials = list ? list : "";
}

int FakeTapdrvUpgradeCount() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().upgradeCount;
}

const char* FakeTapdrvUpgradeSerial() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().upgradeSerial.c_str();
}

uint32_t FakeTapdrvUpgradeImageSize() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return static_cast<uint32_t>(sim().upgradeImage.size());
}

uint32_t FakeTapdrvUpgradeTrailer() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().upgradeTrailer;
}

const uint8_t* FakeTapdrvUpgradeImage() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    // The pointer is valid until the next upgrade or reset.
    return sim().upgradeImage.data();
}

uint8_t* FakeTapdrvMemory(int space) {
    return sim().memory.at(static_cast<std::size_t>(space)).data();
}

uint32_t FakeTapdrvMemorySize() {
    return kSpaceSize;
}

void FakeTapdrvSetReadProtected(int on) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().readProtected = on != 0;
}

int FakeTapdrvIsRunning() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().running ? 1 : 0;
}

int FakeTapdrvIsConnected() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().connected ? 1 : 0;
}

const char* FakeTapdrvJournal() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().journal.c_str();
}

void FakeTapdrvNote(const char* line) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    note(sim(), line);
}

void FakeTapdrvSetEventSink(void (*sink)(int32_t)) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().eventSink = sink;
}

// The sink is copied under the mutex and called after releasing it, so it may call back into the
// fake.
void FakeTapdrvRaiseEvent(int32_t event) {
    void (*sink)(int32_t) = nullptr;
    {
        std::lock_guard<std::mutex> lock(sim().mutex);
        sink = sim().eventSink;
    }
    if (sink != nullptr) {
        sink(event);
    }
}

// The order of steps is fixed: record the call, apply a scripted failure, apply a block, then
// execute. A failing call therefore still appears in the call list, and a scripted failure on the
// same code wins over a block.
int FakeTapdrvIceCommand(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                         intptr_t a5) {
    Simulation& s = sim();
    std::unique_lock<std::mutex> lock(s.mutex);
    Call call{code, {a1, a2, a3, a4, a5}, std::string()};
    if (code == 0 && a2 != 0) {
        call.text = reinterpret_cast<const char*>(a2);
    } else if (code == 251 && a1 != 0) {
        call.text = reinterpret_cast<const char*>(a1);
    }
    s.calls.push_back(call);

    auto failure = s.failures.find(code);
    if (failure != s.failures.end() && failure->second.times > 0) {
        const uint32_t errorCode = failure->second.errorCode;
        // The failure count drops on each throw. For example, times 4 fails four calls, and the
        // fifth runs normally.
        if (--failure->second.times == 0) {
            s.failures.erase(failure);
        }
        fail(errorCode);
    }
    if (code == s.blockCode &&
        (s.blockThread == std::thread::id() || s.blockThread == std::this_thread::get_id())) {
        s.blockCode = -1;
        s.blockThread = std::thread::id();
        blockUntilAborted(lock, code);
    }
    return execute(code, a1, a2, a3, a4, a5);
}

// serialsOut is emptied first, so a failed enumeration leaves an empty list.
int FakeTapdrvGetUsbSerialNumbers(char* serialsOut, char* messageOut) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    if (serialsOut != nullptr) {
        serialsOut[0] = '\0';
    }
    if (!sim().serialsSet) {
        if (messageOut != nullptr) {
            std::strcpy(messageOut, "USB enumeration failed. Device may not be connected or "
                                    "device driver is not installed.");
        }
        return 0;
    }
    if (serialsOut != nullptr) {
        std::strcpy(serialsOut, sim().serials.c_str());
    }
    if (sim().serials.empty() && messageOut != nullptr) {
        std::strcpy(messageOut, "Could not find USB device.");
    }
    return 1;
}

// The upgrade only records the serial, image and trailer, reports status 0 and returns 1. The
// message buffer is ignored.
int FakeTapdrvUpgradeFirmware(const char* serialNumber, const uint8_t* image, uint32_t imageSize,
                              uint32_t* status, uint32_t trailer, char*) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    Simulation& s = sim();
    ++s.upgradeCount;
    s.upgradeSerial = serialNumber ? serialNumber : "";
    s.upgradeImage.assign(image, image + imageSize);
    s.upgradeTrailer = trailer;
    if (status != nullptr) {
        *status = 0;
    }
    return 1;
}

void FakeTapdrvSetOcdRevision(uint16_t revision) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().ocdRevision = revision;
}

void FakeTapdrvSetStopMode(int on) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().stopMode = on != 0;
}

void FakeTapdrvSetStopModeFromQuestion(int question) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    // The question counter restarts so the threshold counts from the next query.
    sim().stopModeFromQuestion = question;
    sim().stopModeQuestions = 0;
}

void FakeTapdrvSetHaltMode(int on) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().haltMode = on != 0;
}

void FakeTapdrvSetTraceEventStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().traceEventStatus = status;
}

void FakeTapdrvSetBlockSizes(uint32_t first, uint32_t second) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().blockSizes[0] = first;
    sim().blockSizes[1] = second;
}

void FakeTapdrvSetLinkName(const char* name) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().linkName = name ? name : "";
}

void FakeTapdrvSetOscillator(double hertz) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().oscillator = hertz;
}

uint8_t* FakeTapdrvRegisterImage() {
    return sim().registerImage;
}

uint16_t FakeTapdrvStandardRegister(int number) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    // The number is masked to 0..63, so 65 reads register 1. Register 0 is the PC.
    return number == 0 ? static_cast<uint16_t>(sim().pc)
                       : sim().standardRegisters[static_cast<std::size_t>(number) & 63];
}

void FakeTapdrvSetStandardRegister(int number, uint16_t value) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().standardRegisters[static_cast<std::size_t>(number) & 63] = value;
    if (number == 0) {
        sim().pc = value;
    }
}

int FakeTapdrvFlashMode() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().flashMode;
}

int FakeTapdrvFlashUnlocked() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().flashUnlocked ? 1 : 0;
}

void FakeTapdrvSetRunPolls(int polls) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().runPolls = polls;
}

void FakeTapdrvSetTrace(uint8_t control, uint8_t status, uint16_t writePointer) {
    std::lock_guard<std::mutex> lock(sim().mutex);
    sim().traceControl = control;
    sim().traceStatus = status;
    sim().traceWritePointer = writePointer;
}

uint8_t FakeTapdrvTraceControl() {
    std::lock_guard<std::mutex> lock(sim().mutex);
    return sim().traceControl;
}

const uint8_t* FakeTapdrvTraceEvent(int which) {
    // which is masked to 0 or 1, picking the first or second six-byte event frame written by
    // ICE_TRACE_WRITE_EVENT.
    return sim().traceEvents[which & 1];
}

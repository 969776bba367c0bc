/*
 * Binds and unbinds the transport library's IceCommand entry, routes commands to it, and opens the
 * USB transport on its own to list cable serial numbers and upgrade firmware. Each ice_command
 * builds a TransportCall, which copies the entry under the binding mutex and counts itself inside.
 * Unloading clears the entry first, so new calls throw kNoTransportBound, then waits on idle for
 * the count to reach zero before closing. Commands other than ICE_ABORT also pass a process-wide
 * recursive gate, and a counter tracks threads waiting at it. The USB helpers use a DynamicLibrary
 * local to each call, separate from the bound one.
 */
#include "driver/session/TransportBinding.h"

#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/UpwardMessages.h"
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using vexa::platform::DynamicLibrary;

namespace {

// The program hands 256-byte buffers for texts that come back from the cable utilities.
constexpr std::size_t kMessageBufferSize = 256;
// Holds up to 255 characters plus the terminator for the serial handed to upgradeFirmware.
constexpr std::size_t kSerialNumberSize = 256;
constexpr long kFirmwareTrailerSize = 16;

// Calls into the transport are counted, so that unloading waits for a command that is
// still inside it (a run waiting on the cable, a worker job, an abort).
struct Binding {
    std::mutex mutex;
    std::condition_variable idle;
    DynamicLibrary library;
    // Atomic so is_transport_bound can read it without the mutex.
    std::atomic<IceCommandFn> entry{nullptr};
    // Guarded by the mutex; unloading waits until it is zero.
    int callsInside = 0;
};

Binding& binding() {
    static Binding b;
    return b;
}

class TransportCall {
public:
    TransportCall() {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        m_entry = b.entry.load();
        // The throw comes before the increment, and a constructor that throws runs no destructor,
        // so the count stays balanced.
        if (m_entry == nullptr) {
            throw KORVANE__::KErrorHandling(kNoTransportBound);
        }
        ++b.callsInside;
    }
    ~TransportCall() {
        Binding& b = binding();
        std::lock_guard<std::mutex> lock(b.mutex);
        // The last call to leave wakes an unload waiting on idle.
        if (--b.callsInside == 0) {
            b.idle.notify_all();
        }
    }
    TransportCall(const TransportCall&) = delete;
    TransportCall& operator=(const TransportCall&) = delete;

    IceCommandFn entry() const { return m_entry; }

private:
    IceCommandFn m_entry = nullptr;
};

// Transport commands run one at a time, whichever thread sends them: a step or run on the
// command thread and a stop, reset or suspension from the program's thread never interleave
// inside the transport, whose link and state serve one command at a time. An abort is the
// exception: it has to reach a command that waits inside the transport.
std::recursive_mutex& commandGate() {
    // Recursive, so a thread already holding the gate can send another command without blocking on
    // itself.
    static std::recursive_mutex gate;
    return gate;
}

// Threads blocked at the gate; read through transport_calls_queued.
std::atomic<int> g_callsQueued{0};

void copyText(char* out, const std::string& text) {
    if (out == nullptr) {
        return;
    }
    // A 300-character text keeps its first 255 characters plus the terminator.
    const std::size_t n = std::min(text.size(), kMessageBufferSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Appends to the text already in the buffer, within the buffer's size.
void appendText(char* out, const std::string& text) {
    if (out == nullptr) {
        return;
    }
    // The existing text is measured to at most 255 bytes, and copyText cuts the joined result back
    // to that size.
    copyText(out, std::string(out, strnlen(out, kMessageBufferSize - 1)) + text);
}

std::string usbTransportName() {
    std::string name = read_driver_ini(kSectionTapDrv, kKeyTapDrvUsb);
    return trim(name, " \t");
}

} // namespace

bool load_transport_library(const std::string& name) {
    Binding& b = binding();
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        // Still open after a failed close. If the entry cannot be found again, control falls out
        // with an empty failure and the IceCommand message is sent.
        if (b.library.isOpen()) {
            // Kept after an unload that failed: its entry is bound again, so that loaded
            // still means bound.
            if (b.entry.load() == nullptr) {
                b.entry.store(b.library.function<IceCommandFn>("IceCommand"));
            }
            if (b.entry.load() != nullptr) {
                return true;
            }
        } else if (!b.library.open(name, driver_module_folder())) {
            failure = b.library.errorText();
        } else if (auto entry = b.library.function<IceCommandFn>("IceCommand")) {
            b.entry.store(entry);
            return true;
        } else {
            // A library without the entry is not kept: loaded would mean bound.
            b.library.close();
            // An empty failure selects the second message below.
            failure.clear();
        }
    }
    // Messages go out after the binding mutex is released.
    if (!failure.empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Driver \"%s\" DLL load error: %s\n", name.c_str(),
                 failure.c_str());
    } else {
        scrndrvr(SCREEN_ERROR_TEXT, "IceCommand function is not found in %s\n", name.c_str());
    }
    return false;
}

bool unload_transport_library() {
    Binding& b = binding();
    {
        std::unique_lock<std::mutex> lock(b.mutex);
        if (!b.library.isOpen()) {
            return true;
        }
        // From here new TransportCalls throw, while calls already inside keep the pointer they
        // copied.
        b.entry.store(nullptr);
        // Blocks as long as any call is inside, including a run waiting on the cable.
        b.idle.wait(lock, [&b] { return b.callsInside == 0; });
        // When closing fails the library stays open, and the next load binds its entry again.
        if (b.library.close()) {
            return true;
        }
    }
    scrndrvr(SCREEN_ERROR_TEXT, "Failed to unload TAPDrv dynamic library\n");
    return false;
}

bool is_transport_bound() {
    return binding().entry.load() != nullptr;
}

int ice_command(int code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
    TransportCall call;
    // The abort skips the gate so it can reach a command holding it; it is still counted, so
    // unloading waits for it too.
    if (code == ICE_ABORT) {
        return call.entry()(code, a1, a2, a3, a4, a5);
    }
    // The counter covers only the wait for the gate, not the transport call.
    g_callsQueued.fetch_add(1);
    std::unique_lock<std::recursive_mutex> gate(commandGate());
    g_callsQueued.fetch_sub(1);
    return call.entry()(code, a1, a2, a3, a4, a5);
}

int transport_calls_queued() {
    return g_callsQueued.load();
}

std::string transport_error_text(uint32_t code) {
    // Without a bound transport this returns an empty text rather than throwing.
    if (!is_transport_bound()) {
        return std::string();
    }
    std::vector<char> text(kIceErrorTextSize, '\0');
    try {
        ice_command(ICE_ERROR_TEXT, static_cast<intptr_t>(code),
                    reinterpret_cast<intptr_t>(text.data()));
    } catch (const KORVANE__::KErrorHandling&) {
        return std::string();
    }
    // Terminated in case the transport filled the whole buffer.
    text.back() = '\0';
    return std::string(text.data());
}

int get_usb_serial_numbers(char* serialsOut, char* messageOut, std::size_t serialsSize) {
    // Cleared first, so every early return leaves an empty list.
    if (serialsOut != nullptr && serialsSize > 0) {
        serialsOut[0] = '\0';
    }
    const std::string name = usbTransportName();
    if (name.empty()) {
        copyText(messageOut, "Could not find the USB Tapdrv.driver in driver.ini");
        return 0;
    }
    DynamicLibrary usb;
    if (!usb.open(name, driver_module_folder())) {
        copyText(messageOut, format("Could not load the interface driver, %s", name.c_str()));
        return 0;
    }
    auto list = usb.function<GetUsbSerialNumbersFn>("GetUsbSerialNumbers");
    if (list == nullptr) {
        copyText(messageOut,
                 format("GetUsbSerialNumbers function is not found in %s", name.c_str()));
        return 0;
    }
    // The transport fills a list of its own size; the caller gets the whole entries that
    // fit its buffer.
    std::vector<char> serials(kUsbSerialListSize, '\0');
    int result = 0;
    try {
        result = list(serials.data(), messageOut);
    } catch (...) {
        // An exception from the transport gives 0 and writes no message of its own.
        return 0;
    }
    serials.back() = '\0';
    if (serialsOut != nullptr && serialsSize > 0) {
        const std::size_t length = std::strlen(serials.data());
        const std::size_t n = usbSerialListFit(serials.data(), length, serialsSize);
        std::memcpy(serialsOut, serials.data(), n);
        serialsOut[n] = '\0';
    }
    return result;
}

int upgrade_usb_firmware(const char* serialNumber, const char* firmwareFile, char* messageOut) {
    const std::string name = usbTransportName();
    if (name.empty()) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s",
                 "The file TapDrv name is not found in driver.ini. Please contact Korvane "
                 "technical support\r");
        return 0;
    }
    DynamicLibrary usb;
    if (!usb.open(name, driver_module_folder())) {
        if (messageOut != nullptr) {
            appendText(messageOut, " Failed to laod " + name);
        } else {
            scrndrvr(SCREEN_ERROR_TEXT, "Failed to load %s", name.c_str());
        }
        return 0;
    }

    // The list's own message lands in the caller's buffer, or in ours when there is none.
    char ownMessage[kMessageBufferSize] = {};
    // With no caller buffer, the list's message still has somewhere to go, and it is shown below
    // when listing fails.
    char* message = messageOut != nullptr ? messageOut : ownMessage;
    std::vector<char> list(kUsbSerialListSize, '\0');
    int listed = 0;
    if (auto enumerate = usb.function<GetUsbSerialNumbersFn>("GetUsbSerialNumbers")) {
        try {
            listed = enumerate(list.data(), message);
        } catch (...) {
            listed = 0;
        }
    }
    list.back() = '\0';
    // A nonzero result with an empty list fails as well.
    if (listed == 0 || list[0] == '\0') {
        appendText(message, "\n");
        scrndrvr(SCREEN_ERROR_TEXT, "%s", message);
        return 0;
    }

    std::vector<std::string> serials;
    split(list.data(), serials, "\n");
    const std::string wanted = serialNumber ? serialNumber : "";
    std::string chosen;
    for (const std::string& s : serials) {
        if (equalsNoCase(s, wanted)) {
            // Keeps the caller's spelling of the serial, not the list's.
            chosen = wanted;
            break;
        }
    }
    // With one cable listed, it is taken even when the wanted serial is empty or differs: wanting
    // "ABC" with only "XYZ" listed picks "XYZ".
    if (chosen.empty() && serials.size() == 1) {
        chosen = serials.front();
    }
    // Longer serials are refused so the copy below keeps its terminator.
    if (chosen.empty() || chosen.size() > kSerialNumberSize - 1) {
        const char* notFound = "The specified Usb SerialNumber is not found. Please check the "
                               "settings or connection.\n";
        copyText(messageOut, notFound);
        scrndrvr(SCREEN_ERROR_TEXT, "%s", notFound);
        return 0;
    }
    char serial[kSerialNumberSize] = {};
    std::memcpy(serial, chosen.data(), chosen.size());

    auto upgrade = usb.function<UpgradeFirmwareFn>("upgradeFirmware");
    if (upgrade == nullptr || firmwareFile == nullptr || *firmwareFile == '\0') {
        copyText(messageOut, "Could not find the function (upgradeFirmware) required for this "
                             "operation. Please contact Korvane technical support\r");
        return 1;
    }

    std::FILE* file = std::fopen(firmwareFile, "rb");
    if (file == nullptr) {
        if (messageOut != nullptr) {
            appendText(messageOut,
                       std::string(" Unable to open the file ") + firmwareFile + " for reading");
        } else {
            scrndrvr(SCREEN_ERROR_TEXT, "Unable to open the file %s for reading", firmwareFile);
        }
        return 0;
    }
    int result = 0;
    long length = -1;
    // If the seek fails, length stays -1 and the file counts as unreadable.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
    }
    // The image is followed by a 16-byte trailer whose first word goes along with it.
    std::vector<uint8_t> image;
    uint8_t trailer[4] = {};
    // Files shorter than 16 bytes are refused; a 10-byte file never reaches the read.
    bool readable = length >= kFirmwareTrailerSize && std::fseek(file, 0, SEEK_SET) == 0;
    if (readable) {
        // A 4112-byte file gives a 4096-byte image; only the first 4 of the 16 trailer bytes are
        // read.
        image.resize(static_cast<std::size_t>(length - kFirmwareTrailerSize));
        readable = std::fread(image.data(), 1, image.size(), file) == image.size() &&
                   std::fread(trailer, 1, sizeof trailer, file) == sizeof trailer;
    }
    std::fclose(file);
    if (!readable) {
        if (messageOut != nullptr) {
            appendText(messageOut,
                       std::string(" The file ") + firmwareFile + " is not a firmware file");
        } else {
            scrndrvr(SCREEN_ERROR_TEXT, "The file %s is not a firmware file", firmwareFile);
        }
        return 0;
    }
    // Assembled low byte first: trailer bytes 01 00 00 00 give 1.
    const uint32_t trailerValue =
        static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
        static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24;
    uint32_t status = 0;
    try {
        result = upgrade(serial, image.data(), static_cast<uint32_t>(image.size()), &status,
                         trailerValue, messageOut);
    } catch (...) {
        // An exception from the transport counts as a failed upgrade.
        result = 0;
    }
    return result;
}

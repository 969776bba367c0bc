/*
 * Brings up a target for ICE_INIT_TARGET and maintains the chip's information page. initTarget
 * stores the caller's record in the shared transport state first, because setFlashFrequency,
 * setTargetTiming, initTargetText and resetTarget read it from there. It then identifies the chip,
 * sends INIT_TARGET, resynchronises when the file asks for it and checks the factory status byte.
 * writeOptionBits is the one path that changes the information page: it reads the whole page,
 * patches bytes, writes the page back and compares the echo. The record's option bits and the
 * rebuilt factory page both go through it, and pageBase chooses a 128-byte or 512-byte page from
 * the device id.
 */
#include "transport/commands/TargetInit.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/FlashCommands.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/MessageBoxes.h"
#include "transport/commands/NvdsCommands.h"
#include "transport/commands/RunControl.h"

#include <cstring>
#include <vector>

namespace tapdrv {

namespace {

constexpr int32_t kMaxFlashHz = 65536000;
constexpr int32_t kMinFlashHz = 32000;
constexpr uint16_t kBlankDeviceId = 0x100;
constexpr uint16_t kHighestCheckedDeviceId = 0x800;
constexpr uint32_t kShortPageBase = 0xFF80;
constexpr uint32_t kLongPageBase = 0xFE00;
constexpr char kPartNumber[] = "J4K5512LT060XA";

// Copies at most size − 1 characters and always terminates the text; callers pass the fixed sizes
// 256 and 512, and a null buffer is skipped.
void copyText(char* buffer, std::size_t size, const std::string& text) {
    if (buffer == nullptr) {
        return;
    }
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

uint32_t pageBase() {
    const uint16_t id = transportState().deviceId;
    // Devices 0000 and 0100 get the 128-byte page starting at FF80; every other id gets the
    // 512-byte page starting at FE00.
    return id == 0 || id == kBlankDeviceId ? kShortPageBase : kLongPageBase;
}

// The INIT_TARGET text with the clock, and for a cable configuration the voltage and
// pinout texts.
uint32_t initTargetText(const CommLink& link, std::string& text) {
    TransportState& state = transportState();
    const TargetInitRecord& target = state.targetInit;
    if (target.useCableConfig != 0) {
        // The clock goes in kHz as two bytes, high first: 8000000 Hz is 8000 = 0x1F40, giving 0x1F
        // and 0x40.
        const int32_t kHz = target.systemClock / 1000;
        std::string voltage;
        std::string pinout;
        uint32_t result = kOk;
        // A zero DAC or pinout value leaves its text empty, so INIT_TARGET gets an empty string in
        // that place.
        if (target.dacValue != 0) {
            result = fillTemplate(tpl::DAC_Config, voltage, {target.dacValue});
        }
        if (result == kOk && target.pinoutValue != 0) {
            result = fillTemplate(tpl::Pinouts_Config, pinout, {target.pinoutValue});
        }
        if (result != kOk) {
            return result;
        }
        return fillTemplate(tpl::INIT_TARGET, text, {kHz >> 8, kHz & 0xFF, voltage, pinout});
    }
    if (link.cableType == kCableUsb) {
        // The internal oscillator times the flash when the file names one.
        const int32_t ipo = readAlgorithmInt(tpl::CLOCK_INFO, tpl::IPO, -1);
        if (ipo != -1) {
            setFlashFrequency(ipo);
        }
    }
    // Without a cable configuration, the template takes the two flash-frequency bytes that
    // setFlashFrequency stored.
    return fillTemplate(tpl::INIT_TARGET, text,
                        {int32_t{state.flashFrequencyHigh}, int32_t{state.flashFrequencyLow}});
}

// Option status: true when the factory data of the chip is intact.
uint32_t readOptionStatus(CommLink& link, bool& intact) {
    std::string text;
    uint32_t result = fillTemplate(tpl::READ_OPTION, text, {int32_t{kOptionStatusAddress}});
    std::string answer;
    if (result == kOk) {
        result = link.transact(text, answer, true);
    }
    if (result == kOk) {
        result = requireAnswer(answer, 1, tpl::READ_OPTION);
    }
    // The status is intact when its high nibble is 6, e.g. 0x6F; 0xFF is not, and any failure
    // leaves intact false.
    intact = result == kOk && (answerByte(answer, 0) >> 4) == 6;
    return result;
}

// The option addresses of the record become information-page addresses.
uint32_t writeRecordOptionBits(const TargetInitRecord& target) {
    // More option bits than the record has slots is refused before anything is read.
    if (target.optionCount > TargetInitRecord::kOptionSlots) {
        setErrorDetail(format("(%u option bits)", target.optionCount));
        return kErrMemorySize;
    }
    std::vector<uint32_t> addresses(target.optionCount);
    for (uint32_t i = 0; i < target.optionCount; ++i) {
        if (target.optionAddresses[i] > 0xFF) {
            setErrorDetail(format("(option address 0x%X)", target.optionAddresses[i]));
            return kErrAddressRange;
        }
        // Record addresses 00-FF become FF00-FFFF, e.g. 0x85 becomes FF85; on the 128-byte page,
        // addresses below 0x80 fall outside and writeOptionBits refuses them.
        addresses[i] = kOptionPageBase + target.optionAddresses[i];
    }
    return writeOptionBits(target.optionBytes, addresses.data(), target.optionCount);
}

} // namespace

uint32_t setFlashFrequency(int32_t hz) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // Accepts 32 kHz to 65.536 MHz, checking the upper limit first.
    if (hz > kMaxFlashHz) {
        return kErrFlashFrequencyRange;
    }
    if (hz < kMinFlashHz) {
        return kErrFlashClockTooLow;
    }
    TransportState& state = transportState();
    const int32_t kHz = hz / 1000;
    // The socket cable and cable type 2 get zero bytes; other cables store kHz as two bytes, e.g.
    // 20000000 Hz is 20000 = 0x4E20, stored as 0x4E and 0x20.
    if (link->cableType == kCableSocket || link->cableType == 2) {
        state.flashFrequencyHigh = 0;
        state.flashFrequencyLow = 0;
    } else {
        state.flashFrequencyHigh = static_cast<uint8_t>((kHz >> 8) & 0xFF);
        state.flashFrequencyLow = static_cast<uint8_t>(kHz & 0xFF);
    }
    return kOk;
}

uint32_t writeOptionBits(const uint8_t* values, const uint32_t* addresses, uint32_t count) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    // Up to 512 values, the size of the larger page; null arrays are allowed only with a count of
    // 0.
    if (count > 0x10000 - kLongPageBase) {
        return kErrMemorySize;
    }
    if (count > 0 && (values == nullptr || addresses == nullptr)) {
        return kErrNullPointer;
    }
    std::string text;
    // The whole page is read first, so bytes not named keep their current values when it is
    // written back.
    uint32_t result = findAlgorithm(tpl::FLASH_READ_INFO_PAGE, text);
    std::string page;
    if (result == kOk) {
        result = link->transact(text, page, true);
    }
    if (result != kOk) {
        return result;
    }
    const uint32_t base = pageBase();
    const std::size_t length = 0x10000 - base;
    // A read of the wrong length would misplace every patched byte, so the write is refused.
    if (page.size() != length) {
        setErrorDetail(format("(%s answered %d bytes of a %d-byte page)", tpl::FLASH_READ_INFO_PAGE,
                              static_cast<int>(page.size()), static_cast<int>(length)));
        return kErrCommunicationRead;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each address must lie in the chip's page; duplicate addresses are allowed, and the later
        // value wins.
        if (addresses[i] < base || addresses[i] - base >= length) {
            setErrorDetail(format("(option address 0x%04X is outside the information page "
                                  "0x%04X-0xFFFF)",
                                  addresses[i], base));
            return kErrAddressRange;
        }
        page[addresses[i] - base] = static_cast<char>(values[i]);
    }
    std::string answer;
    // The page's start address goes as two bytes, then the length twice, then the full patched
    // page.
    result = fillAndExchangeRaw(*link, tpl::FLASH_WRITE_KORVANE_OPTION_BITS,
                                {static_cast<int32_t>(base >> 8), static_cast<int32_t>(base & 0xFF),
                                 static_cast<int32_t>(length), static_cast<int32_t>(length)},
                                reinterpret_cast<const uint8_t*>(page.data()), length, &answer);
    // Statuses FF, FE and FD from the write map to the unlock, page-erase and lock errors; other
    // failures pass through.
    switch (result) {
    case kOk:
        break;
    case kErrStatusFF:
        return kErrFlashUnlock;
    case kErrStatusFE:
        return kErrFlashPageErase;
    case kErrStatusFD:
        return kErrFlashLock;
    default:
        return result;
    }
    // A byte the answer does not reach differs too: nothing is taken as written unread.
    for (std::size_t i = 0; i < length; ++i) {
        if (i >= answer.size() || answer[i] != page[i]) {
            setErrorDetail(format("(information page byte 0x%04X)", static_cast<int>(base + i)));
            return kErrFlashOptionBits;
        }
    }
    return kOk;
}

uint32_t writeFactoryInfoPage(bool mark) {
    uint32_t protectedChip = 0;
    uint32_t result = isReadProtectEnabled(&protectedChip);
    if (result != kOk) {
        return result;
    }
    // A read-protected chip has option 0 and the status option set to FF, is mass-erased and is
    // reset before the page is rebuilt.
    if (protectedChip != 0) {
        if ((result = writeOption(0, 0xFF)) != kOk ||
            (result = writeOption(kOptionStatusAddress, 0xFF)) != kOk ||
            (result = flashMassErase(0)) != kOk || (result = resetTarget()) != kOk) {
            return result;
        }
    }
    // Both options are set to FF again, whether or not the chip was protected.
    if ((result = writeOption(0, 0xFF)) != kOk ||
        (result = writeOption(kOptionStatusAddress, 0xFF)) != kOk) {
        return result;
    }
    constexpr uint32_t kCount = TargetInitRecord::kOptionSlots;
    uint8_t values[kCount];
    uint32_t addresses[kCount];
    std::memset(values, 0xFF, sizeof values);
    for (uint32_t i = 0; i < kCount; ++i) {
        // The rebuilt page always uses the 128-byte layout starting at FF80.
        addresses[i] = kShortPageBase + i;
    }
    values[0] = 0xF0;
    values[1] = 0xA4;
    values[2] = 0xFC;
    values[3] = 0xF0;
    // Slot 5 lands at FF85, the status byte readOptionStatus reads; 0x6F has high nibble 6 and so
    // reads as intact, while 0xFF leaves the chip unmarked.
    values[5] = mark ? 0x6F : 0xFF;
    // Twenty bytes from slot 64 are zeroed and the part number is copied in without its
    // terminator, so the zeros pad it.
    std::memset(values + 64, 0, 20);
    std::memcpy(values + 64, kPartNumber, sizeof kPartNumber - 1);
    return writeOptionBits(values, addresses, kCount);
}

uint32_t readBaudReload(double* out) {
    *out = 0.0;
    // With no template the call succeeds and reports 0 rather than an error.
    if (!hasAlgorithmSection(tpl::OCD_READ_BAUD_RELOAD_REG)) {
        return kOk;
    }
    TransportState& state = transportState();
    // Uses the active link directly rather than commandLink.
    const std::shared_ptr<CommLink> link = state.activeLink.get();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    uint32_t result = findAlgorithm(tpl::OCD_READ_BAUD_RELOAD_REG, text);
    if (result != kOk) {
        return result;
    }
    std::string answer;
    result = link->transact(text, answer, true);
    if (result != kOk) {
        return result;
    }
    // Two answer bytes form a big-endian reload value, scaled in 64 bits by the target baud over
    // 8: 0x01, 0x00 at 115200 baud gives 256 × 115200 / 8 = 3686400.
    const uint32_t reload = answerByte(answer, 0) * 256u + answerByte(answer, 1);
    const int64_t value = static_cast<int64_t>(reload) * state.targetInit.targetBaud / 8;
    *out = static_cast<double>(value);
    return kOk;
}

uint32_t initTarget(const TargetInitRecord* record, uint16_t* deviceId, char* firmwareText,
                    char* cableText, int32_t check) {
    std::shared_ptr<CommLink> link;
    uint32_t result = takeAnsweringLink(record, link);
    if (result != kOk) {
        return result;
    }
    TransportState& state = transportState();
    // The record is copied into the shared state first, because the timing, text and reset calls
    // below read it from there; the copy remains after a failure.
    state.targetInit = *record;
    const TargetInitRecord& target = state.targetInit;
    result = setFlashFrequency(target.systemClock);
    if (result == kOk) {
        result = setTargetTiming(static_cast<uint32_t>(target.systemClock));
    }
    if (result != kOk) {
        return result;
    }
    const bool emulator = isEmulatorFile();
    std::string text;
    // The emulator reset is sent only when the file has its template; a missing template is
    // skipped without an error.
    if (emulator && findAlgorithm(tpl::RESET_EMULATOR, text) == kOk &&
        (result = link->send(text, true)) != kOk) {
        return result;
    }
    double reload = 0.0;
    readBaudReload(&reload);
    result = readDeviceId(&state.deviceId);
    if (result != kOk) {
        return result;
    }
    if (deviceId != nullptr) {
        *deviceId = state.deviceId;
    }
    // Record option bits are written only for an emulator file whose record asks for them, and
    // before INIT_TARGET.
    if (emulator && target.writeOptionBytes != 0 &&
        (result = writeRecordOptionBits(target)) != kOk) {
        return result;
    }
    result = initTargetText(*link, text);
    if (result != kOk) {
        return result;
    }
    std::string answer;
    result = link->transact(text, answer, true);
    // Status FF from INIT_TARGET is reported as a reset timeout.
    if (result == kErrStatusFF) {
        return kErrResetTimeout;
    }
    if (link->cableType != kCableSocket && needsResync()) {
        // The chip comes back on another clock; the reset re-synchronises the link, and
        // its result stands for the initialisation's.
        result = resetTarget();
        if (result != kOk) {
            return result;
        }
    }
    // After a successful re-synchronisation the result is kOk, so this check sees FE only when no
    // reset ran.
    if (emulator && target.useCableConfig != 0 && target.dacValue != 0 && result == kErrStatusFE) {
        showMessageBox("Target is not present! Please check target connection or target power.",
                       "Target Error");
        return kErrTargetNotPresent;
    }
    if (result != kOk) {
        return result;
    }
    // Answer bytes 2 and 3 give the firmware version, e.g. 0x01 and 0x05 become "1.05"; the socket
    // cable's text adds bytes 4-5 and 0-1, while other cables show byte 5 as two hex digits.
    if (answer.size() > 2) {
        const auto a = [&](std::size_t i) { return static_cast<int>(answerByte(answer, i)); };
        copyText(firmwareText, kFirmwareTextSize, format("%X.%02X", a(2), a(3)));
        copyText(cableText, kCableTextSize,
                 link->cableType == kCableSocket
                     ? format("HW Ver. %X.%02X, On-Chip Revision 0x%X%02X", a(4), a(5), a(0), a(1))
                     : format("%02X", a(5)));
    }
    // The device check runs only for a non-emulator file with check other than 1; ids above 0x800
    // are never checked.
    if (!emulator && check != 1) {
        bool intact = false;
        result = readOptionStatus(*link, intact);
        if (result != kOk) {
            return result;
        }
        if (!intact && state.deviceId <= kHighestCheckedDeviceId) {
            // A damaged status on any checked id except the blank 0100 ends in the device error;
            // the blank id instead gets its factory page rewritten (marked when check is 0) and is
            // reset.
            if (state.deviceId != kBlankDeviceId) {
                showMessageBox("This device does not appear working properly.\nPlease contact "
                               "Korvane Representative for repair or exchange.",
                               "Device Error");
                return kErrDeviceNotWorking;
            }
            result = writeFactoryInfoPage(check == 0);
            if (result == kOk) {
                result = resetTarget();
            }
            if (result != kOk) {
                return result;
            }
        }
    }
    // Every successful path ends with the link marked stopped, ready for a step or a go.
    link->setState(kLinkStopped);
    return kOk;
}

} // namespace tapdrv

/*
 * Drives the chip's flash through templates and maps the FF and FE statuses of each step to that
 * step's own error. Unlock, lock and the erases each run one template on the command's link; page
 * and mass erase embed a filled unlock template as their first value. writeFlashPages rewrites
 * whole pages by reading, merging, erasing and writing them. It can keep the breakpoint opcodes
 * through the Breakpoints helpers, and it writes three flash registers back at the end. The flash
 * mode flag lives in the transport state.
 */
#include "transport/commands/FlashCommands.h"

#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/LinkClock.h"
#include "transport/base/TransportErrors.h"
#include "transport/base/TransportState.h"
#include "transport/commands/Breakpoints.h"
#include "transport/commands/CommandSupport.h"
#include "transport/commands/MemoryCommands.h"
#include "transport/commands/RegisterCommands.h"
#include "transport/commands/RunControl.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tapdrv {

namespace {

// What the statuses FF and FE of a flash template mean for each command.
struct StatusMeaning {
    uint32_t statusFF;
    uint32_t statusFE;
};

constexpr StatusMeaning kUnlockStatus{kErrFlashUnlock, kErrFlashLock};
constexpr StatusMeaning kLockStatus{kErrFlashLock, kErrStatusFE};
constexpr StatusMeaning kPageEraseStatus{kErrFlashUnlock, kErrFlashPageErase};
constexpr StatusMeaning kMassEraseStatus{kErrFlashUnlock, kErrFlashMassErase};

constexpr uint32_t kFlashRegisters = 0xFF9; // status, page select, protection
constexpr int32_t kFlashRegisterCount = 3;
constexpr int64_t kMassEraseSettleMs = 500;

// Any other result, kOk included, passes through unchanged.
uint32_t mapStatus(uint32_t result, const StatusMeaning& meaning) {
    if (result == kErrStatusFF) {
        return meaning.statusFF;
    }
    if (result == kErrStatusFE) {
        return meaning.statusFE;
    }
    return result;
}

// Only the status counts; the answer text is discarded.
uint32_t transactMapped(CommLink& link, const std::string& text, const StatusMeaning& meaning) {
    std::string answer;
    return mapStatus(link.transact(text, answer, true), meaning);
}

// Appends to whatever detail the failing step left.
void addDetail(const std::string& text) {
    setErrorDetail(transportState().errorDetail + text);
}

} // namespace

void setFlashMode(int32_t flag) {
    transportState().flashMode = flag;
}

bool isFlashMode() {
    // Only exactly 1 counts, so 2 reads as not in flash mode.
    return transportState().flashMode == 1;
}

uint32_t flashUnlock(uint8_t value) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string text;
    const uint32_t result = fillTemplate(tpl::FLASH_UNLOCK, text, {int32_t{value}});
    return result != kOk ? result : transactMapped(*link, text, kUnlockStatus);
}

// Without a link this returns kOk, unlike the other flash steps, so a lock in a failure path adds
// no error of its own.
uint32_t flashLock() {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kOk;
    }
    std::string text;
    const uint32_t result = findAlgorithm(tpl::FLASH_LOCK, text);
    return result != kOk ? result : transactMapped(*link, text, kLockStatus);
}

uint32_t flashPageErase(uint32_t page) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string unlock;
    // Page erase gets an unlock filled with 1 and only the low 8 bits of the page: page 0x105 is
    // sent as 5.
    uint32_t result = fillTemplate(tpl::FLASH_UNLOCK, unlock, {1});
    std::string text;
    if (result == kOk) {
        result = fillTemplate(tpl::FLASH_PAGE_ERASE, text,
                              {unlock, kEraseTimeoutMs, static_cast<int32_t>(page & 0xFF)});
    }
    return result != kOk ? result : transactMapped(*link, text, kPageEraseStatus);
}

uint32_t flashMassErase(uint8_t flag) {
    const std::shared_ptr<CommLink> link = commandLink();
    if (!link) {
        return kErrNotInitialized;
    }
    std::string unlock;
    // The unlock value is the inverse of the flag: 0 gives 1 and any other value gives 0. The 500
    // ms wait follows only a successful erase with a non-zero flag.
    uint32_t result = fillTemplate(tpl::FLASH_UNLOCK, unlock, {flag == 0 ? 1 : 0});
    std::string text;
    if (result == kOk) {
        result = fillTemplate(tpl::FLASH_MASS_ERASE, text, {unlock, kEraseTimeoutMs});
    }
    if (result != kOk) {
        return result;
    }
    result = transactMapped(*link, text, kMassEraseStatus);
    if (result == kOk && flag != 0) {
        linkClock().sleep(kMassEraseSettleMs);
    }
    return result;
}

uint32_t massEraseAndReset() {
    const uint32_t result = flashMassErase(1);
    return result != kOk ? result : resetTarget();
}

uint32_t writeFlashPages(uint32_t address, int32_t count, const uint8_t* source,
                         bool keepBreakpoints) {
    if (!commandLink()) {
        return kErrNotInitialized;
    }
    // Up to 0x10000 bytes, ending at most at 0x10000: 0x100 bytes at 0xFF00 pass, while 0x101
    // bytes are refused.
    if (count < 0 || count > 0x10000) {
        return kErrMemorySize;
    }
    if (source == nullptr && count > 0) {
        return kErrNullPointer;
    }
    if (address > 0xFFFF || address + static_cast<uint32_t>(count) > 0x10000) {
        setErrorDetail(format("(0x%X, %d bytes)", static_cast<int>(address), count));
        return kErrAddressRange;
    }
    uint8_t kept[kFlashRegisterCount] = {};
    // The three registers are read before any page and written back only after every page has
    // succeeded; an early return leaves them as the flash steps left them.
    uint32_t result = readRegisterFile(kFlashRegisters, kept, kFlashRegisterCount);
    if (result != kOk) {
        return result;
    }
    std::array<uint8_t, kFlashPageSize> page{};
    while (count > 0) {
        // The page number is the address divided by 512: 0x0634 gives page 3, and the page starts
        // at 3 times kFlashPageSize.
        const uint32_t a = address & 0xFFFF;
        const uint32_t p = a >> 9;
        const uint32_t start = p * kFlashPageSize;
        result = readProgramMemory(start, page.data(), kFlashPageSize);
        if (result != kOk) {
            return result;
        }
        // Order matters: hiding first makes the page hold program bytes, the copy puts in the new
        // data, and saving then records the bytes under breakpoints and plants the opcodes again.
        if (keepBreakpoints) {
            hideBreakpoints(start, page.data(), kFlashPageSize);
        }
        // Bytes from `a` to the end of this page, capped by what remains, so only the first and
        // last pages can be partial.
        const int32_t n =
            std::min<int32_t>(count, static_cast<int32_t>(start + kFlashPageSize - a));
        std::memcpy(page.data() + (a - start), source, static_cast<std::size_t>(n));
        if (keepBreakpoints) {
            saveUnderBreakpoints(start, page.data(), kFlashPageSize);
        }
        result = flashPageErase(p);
        if (result == kOk) {
            result = flashUnlock(1);
        }
        if (result == kOk) {
            result = writeProgramMemory(start, page.data(), kFlashPageSize);
        }
        // Pages before this one are already rewritten; only the failed page is named in the
        // detail.
        if (result != kOk) {
            addDetail(format("\nFlash page %d (0x%04X-0x%04X) may be left erased or partly "
                             "written.",
                             static_cast<int>(p), static_cast<int>(start),
                             static_cast<int>(start + kFlashPageSize - 1)));
            return result;
        }
        address += static_cast<uint32_t>(n);
        source += n;
        count -= n;
    }
    // The register write decides the final result.
    return writeRegisterFile(kFlashRegisters, kept, kFlashRegisterCount);
}

} // namespace tapdrv

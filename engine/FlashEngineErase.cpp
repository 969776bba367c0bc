// Flash controller set-up and the erase operations. Every register, value and sequence
// comes from the device databases; register writes go to the register file ("I#"),
// sequence writes to code memory ("C#").

#include "engine/FlashEngine.h"

#include "core/PromptRouter.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "engine/FlashEngineText.h"

#include <algorithm>
#include <cmath>
#include <functional>

using flash_engine::codeAddress;
using flash_engine::decimalValue;
using flash_engine::hexValue;

namespace {

// The driver reads a typed read in pieces of this many bytes.
constexpr uint32_t kDriverReadPiece = 4096;
// Wait before each look at the end of a mass erase.
constexpr uint32_t kMassEraseWaitMs = 1000;
// Wait before each look at the end of an information-page erase (a page takes 20 ms).
constexpr uint32_t kInfoPageEraseWaitMs = 100;

} // namespace

bool FlashEngine::writeRegisterValue(const std::string& registerKey, const std::string& valueKey) {
    return writeRegisterText(registerKey, [&] { return cpuValue(valueKey); });
}

bool FlashEngine::writeRegister(const std::string& registerKey, int byte) {
    return writeRegisterText(registerKey, [byte] { return format("%02x", byte); });
}

bool FlashEngine::writeRegisterText(const std::string& registerKey,
                                    const std::function<std::string()>& valueText) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const std::string reg = cpuValue(registerKey);
    if (reg.empty()) {
        return true;
    }
    const std::string value = valueText();
    if (value.empty()) {
        return true;
    }
    return writeConfirmed(*target, "I#" + reg, value);
}

bool FlashEngine::writeConfirmed(TargetComm& target, const std::string& address,
                                 const std::string& value) {
    // Stays non-zero unless the driver reports the value written: a refused write (a chip
    // taken to be in STOP mode, an ended session) must not pass for a made one.
    uint16_t status = 99;
    target.command(SET_CHAR_SIG, address.c_str(), value.c_str(), static_cast<uint16_t>(1), &status);
    if (status != 0) {
        post(format("ERROR::Register Write Failed %s = %s", address.c_str(), value.c_str()));
        return false;
    }
    return true;
}

void FlashEngine::writeSequence(const std::string& sequence, uint32_t address) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return;
    }
    const std::vector<std::string> data = sequenceValues(sequence, "Data");
    if (data.empty()) {
        return;
    }
    const std::vector<std::string> addresses = sequenceValues(sequence, "Address");
    for (std::size_t j = 0; j < data.size(); ++j) {
        uint32_t at = address;
        if (!addresses.empty() && j < addresses.size() && addresses[j] != "XXX") {
            at = address + hexValue(addresses[j]);
        }
        target->command(SET_CHAR_SIG, codeAddress(at).c_str(), data[j].c_str(),
                        static_cast<uint16_t>(1));
    }
}

bool FlashEngine::unlockFlash() {
    const int type = m_data->getFlashType();
    if (type == FlashData::kFlashExternal) {
        return writeRegisterValue("flashCtrl", "disableInternalFlash");
    }
    if (type != FlashData::kFlashInternal && type != FlashData::kFlashBoth) {
        return true;
    }
    const double product =
        std::ceil(decimalValue(familyValue("freqdiv")) * m_data->m_oscillatorFrequency);
    uint32_t divider = product >= 4294967295.0 ? 0xFFFFFFFFu
                       : product > 0           ? static_cast<uint32_t>(product)
                                               : 0u;
    if (divider > 255) {
        divider = 255;
    }
    // A divider of 0 would stop the controller's clock; nothing is written then.
    if (divider == 0 && !cpuValue("flashFqDiv").empty()) {
        post(format("Invalid Flash Frequency Divider (%u)", divider));
        return false;
    }
    // Each write must be made: the first one the driver refuses ends the set-up.
    return writeRegister("flashUpper", static_cast<int>(m_data->m_internalBase >> 16)) &&
           writeRegisterValue("flashIrq", "flashIrqCmd") &&
           writeRegisterValue("flashCtrl", "enableInternalFlash") &&
           writeRegisterValue("flashKey", "Unlock_Sequence1") &&
           writeRegisterValue("flashKey", "Unlock_Sequence2") &&
           writeRegister("flashFqDiv", static_cast<int>(divider)) &&
           writeRegisterValue("flashKey", "Unlock_Sequence1") &&
           writeRegisterValue("flashKey", "Unlock_Sequence2") &&
           writeRegisterValue("flashProt", "unprotectFlash");
}

bool FlashEngine::setInternalFlash(uint32_t address) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const int type = m_data->getFlashType();
    // Which flash answers at an address is the controller's choice: a switch the driver did
    // not make leaves the other one showing.
    if ((type == FlashData::kFlashInternal || type == FlashData::kFlashBoth) &&
        !(writeRegisterValue("flashCtrl", "enableInternalFlash") &&
          writeRegister("flashUpper", static_cast<int>(m_data->m_internalBase >> 16)))) {
        return false;
    }
    if (type == FlashData::kFlashExternal &&
        !writeRegisterValue("flashCtrl", "disableInternalFlash")) {
        return false;
    }
    // A device left out of reading mode answers its status, not the array: the command must
    // be made.
    if ((type == FlashData::kFlashExternal || type == FlashData::kFlashBoth) &&
        m_data->isAddressRangeValid(FlashData::kFlashDevices, address, address)) {
        return writeConfirmed(*target, codeAddress(address), deviceValue("readArray"));
    }
    return true;
}

bool FlashEngine::erase() {
    const int type = m_data->getFlashType();
    if (type == FlashData::kFlashNone) {
        post("No flash device selected");
        return false;
    }
    if (!connect()) {
        return false;
    }
    // An erase still running from an earlier session ignores the unlock sequence and
    // refuses a new erase command: it is waited for before the controller is set up.
    if ((type == FlashData::kFlashInternal || type == FlashData::kFlashBoth) &&
        !waitForIdleController(kMassEraseWaitMs)) {
        post("Failed to Erase Internal Flash ");
        disconnect();
        return false;
    }
    if (!connectAndInspect()) {
        disconnect();
        return false;
    }
    const auto internalStep = [this] {
        if ((m_data->m_eraseInfoPage && m_data->hasInfoPage()) || !m_data->hasMassEraseCommand()) {
            return erasePages();
        }
        return massEraseInternal();
    };
    bool result = false;
    switch (type) {
    case FlashData::kFlashInternal:
        if (m_data->m_internalSelected == 1) {
            result = internalStep();
        } else {
            // Nothing of the internal flash is to be erased: say so rather than fail mutely.
            post("No Flash Pages Selected....");
        }
        break;
    case FlashData::kFlashExternal:
        result = eraseExternalPages();
        break;
    case FlashData::kFlashBoth:
        // Both parts must be erased: a failed internal erase fails the whole erase, and
        // the external flash is then left as it is.
        result = (m_data->m_internalSelected != 1 || internalStep()) && eraseExternalPages();
        break;
    default:
        post("No flash device selected");
        break;
    }
    if (!result) {
        disconnect();
    }
    return result;
}

bool FlashEngine::waitForErase(uint32_t waitMs) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const std::string status = "I#" + familyValue("flashPgctl");
    for (int look = 0; look < 2; ++look) {
        flashClock().sleepMs(waitMs);
        std::string answer;
        if (!readBytes(*target, status, 1, answer)) {
            post("ERROR::Communication Failure ...");
            return false;
        }
        if ((hexValue(answer) & 0x01) == 0) {
            return true;
        }
    }
    post("ERROR::Flash Controller Still Busy ...");
    return false;
}

bool FlashEngine::waitForIdleController(uint32_t waitMs) {
    const std::string control = familyValue("flashPgctl");
    if (control.empty()) {
        return true;
    }
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    std::string answer;
    if (!readBytes(*target, "I#" + control, 1, answer)) {
        post("ERROR::Communication Failure ...");
        return false;
    }
    return (hexValue(answer) & 0x01) == 0 || waitForErase(waitMs);
}

bool FlashEngine::massEraseInternal() {
    // The controller's done bit also reads clear when no erase ever started (a command
    // the driver dropped or the chip took as another): only a blank array proves it.
    if (writeRegisterValue("flashPgctl", "eraseCmdMass") && waitForErase(kMassEraseWaitMs) &&
        isInternalFlashBlank()) {
        post("Internal Flash Erase Successful..");
        return true;
    }
    post("Failed to Erase Internal Flash ");
    return false;
}

bool FlashEngine::isBlank(uint32_t address, uint32_t size) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const uint32_t chunk = m_data->m_readBlockSize;
    if (chunk == 0 || chunk > kMaxBlockSize) {
        post("ERROR::Communication Failure ...");
        return false;
    }
    // One read carries as many whole blocks as fit the driver's piece: the driver asks the
    // chip about STOP mode once a piece, the transport reads block by block.
    const uint32_t perRead = std::max(1u, kDriverReadPiece / chunk) * chunk;
    std::vector<uint8_t> read(perRead);
    for (uint32_t done = 0; done < size;) {
        const int n = static_cast<int>(std::min(perRead, size - done));
        const uint32_t at = address + done;
        std::string text;
        if (!readBytes(*target, codeAddress(at), n, text) ||
            !flash_engine::decodeBytes(text, n, read.data())) {
            post("ERROR::Communication Failure ...");
            return false;
        }
        for (int i = 0; i < n; ++i) {
            if (read[static_cast<std::size_t>(i)] != 0xFF) {
                post(format("Failed at Address = 0x%06lX",
                            static_cast<unsigned long>(at + static_cast<uint32_t>(i))));
                post(format("Expected Data= %02X, Read Data= %02X", 0xFFu,
                            static_cast<unsigned>(read[static_cast<std::size_t>(i)])));
                return false;
            }
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

bool FlashEngine::isInternalFlashBlank() {
    return isBlank(m_data->m_internalBase, internalSize());
}

bool FlashEngine::isInfoPageBlank() {
    std::vector<uint8_t> page;
    if (!readInfoPage(page)) {
        post("ERROR::Communication Failure ...");
        return false;
    }
    // Without a window to read the page through, its erase cannot be seen.
    if (page.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] != 0xFF) {
            post(format("Failed at Address = 0x%06lX",
                        static_cast<unsigned long>(hexValue(cpuValue("infoPageAddress")) + i)));
            post(format("Expected Data= %02X, Read Data= %02X", 0xFFu,
                        static_cast<unsigned>(page[i])));
            return false;
        }
    }
    return true;
}

bool FlashEngine::erasePages() {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const uint32_t base = m_data->m_internalBase;
    const uint32_t size = internalSize();
    const uint32_t pageSize = hexValue(cpuValue("flashPageSize"));
    const uint32_t pageCount = pageSize == 0 ? 0xFFFFFFFFu : size / pageSize;
    std::string range = format("0x%06lX -- 0x%06lX", static_cast<unsigned long>(base),
                               static_cast<unsigned long>(base + size));
    toUpper(range);
    std::unique_ptr<ProgressPrompt> prompt = beginPrompt(
        static_cast<int>(pageCount), "Erasing Internal Flash", "Erasing Flash Address " + range);

    const uint16_t eraseVerify = static_cast<uint16_t>(hexValue(familyValue("eraseVerify")));
    const uint16_t eraseVerifyValue =
        static_cast<uint16_t>(hexValue(familyValue("eraseVerifyValue")));
    const uint16_t eraseCmd = static_cast<uint16_t>(hexValue(familyValue("eraseCmd")));
    const std::string page = familyValue("flashPage");
    const std::string pageControl = familyValue("flashPgctl");
    const std::string pageText = page.empty() ? "C#0000" : "I#" + page;
    const std::string pageControlText = pageControl.empty() ? "C#0000" : "I#" + pageControl;
    // Anything but 0 unless the driver reports the erase done.
    uint16_t status = 99;
    target->command(SET_FLASH_INT_ERASE_SIG, pageText.c_str(), static_cast<uint16_t>(base),
                    static_cast<uint16_t>(pageCount), pageControlText.c_str(), eraseCmd,
                    pageControlText.c_str(), eraseVerify, eraseVerifyValue, &status);
    endProgressPrompt(prompt);
    // The driver's status says the erase ran; the read-back says it took effect.
    if (status == 0 && isInternalFlashBlank()) {
        post("Internal Flash Erase Successful..");
        return true;
    }
    post("Internal Flash Erase Failed");
    return false;
}

bool FlashEngine::eraseInfoPage() {
    if (m_data->m_eraseInfoPage) {
        // With this option the run's erase took the page along with the flash.
        return true;
    }
    const int remembered = m_data->m_flashType;
    const bool cpuValid = m_data->isDeviceValid(FlashData::kCpuDevices);
    const bool deviceValid = m_data->isDeviceValid(FlashData::kFlashDevices);
    m_data->m_flashType = cpuValid ? FlashData::kFlashInternal : FlashData::kFlashNone;
    // As before a mass erase: a controller still busy would ignore the unlock sequence.
    bool erased = waitForIdleController(kInfoPageEraseWaitMs);
    if (!erased) {
        post("Failed to Erase Internal Flash ");
    }
    erased = erased && unlockFlash();
    if (erased) {
        // The page must be blank before a byte of it is written, and seen blank before the
        // erase counts as made.
        erased = writeRegisterValue("flashPage", "enableInfoPage") &&
                 writeRegisterValue("flashPgctl", "eraseCmd") &&
                 waitForErase(kInfoPageEraseWaitMs) && isInfoPageBlank();
        if (!erased) {
            post("Failed to Erase Internal Flash ");
        }
    }
    if ((remembered == FlashData::kFlashInternal && !cpuValid) ||
        (remembered == FlashData::kFlashExternal && !deviceValid)) {
        m_data->m_flashType = FlashData::kFlashNone;
    } else if (cpuValid && deviceValid) {
        m_data->m_flashType = remembered;
    } else if (remembered == FlashData::kFlashBoth) {
        m_data->m_flashType = FlashData::kFlashNone;
    } else {
        m_data->m_flashType = remembered;
    }
    return erased;
}

bool FlashEngine::eraseExternalPages() {
    int id = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    int valid = 0;
    int selected = 0;
    std::string chipSelect;
    if (!m_data->firstPageNode(id, start, end, valid, selected, chipSelect)) {
        post("Flash Page List Not Available ");
        post("Check Flash Device setting");
        return false;
    }
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    do {
        if (id != 0 && valid == 1 && selected == 1) {
            starts.push_back(start);
            ends.push_back(end);
        }
    } while (m_data->nextPageNode(id, start, end, valid, selected, chipSelect));
    if (starts.empty()) {
        return true;
    }
    return eraseExternal(starts.data(), ends.data(), static_cast<int>(starts.size()));
}

bool FlashEngine::eraseExternal(const uint32_t* starts, const uint32_t* ends, int count) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    if (count <= 0 || starts == nullptr || ends == nullptr) {
        return true;
    }
    std::unique_ptr<ProgressPrompt> prompt =
        beginPrompt(count, "Erasing External Flash",
                    "Erasing Flash Address " + format("0x%06lX -- 0x%06lX",
                                                      static_cast<unsigned long>(starts[0]),
                                                      static_cast<unsigned long>(ends[count - 1])));
    std::vector<uint8_t> data;
    for (const std::string& value : sequenceValues("erase", "Data")) {
        data.push_back(static_cast<uint8_t>(hexValue(value)));
    }
    if (data.empty()) {
        post("Failed to Read Erase Sequence Algorithm ");
        endProgressPrompt(prompt);
        return false;
    }
    std::vector<uint32_t> addresses;
    uint16_t placeholder = 0;
    bool placeholderSeen = false;
    const uint32_t upper = starts[0] & 0xFFFF0000u;
    for (const std::string& value : sequenceValues("erase", "Address")) {
        if (value == "XXX") {
            if (!placeholderSeen) {
                placeholder = static_cast<uint16_t>(addresses.size());
                placeholderSeen = true;
            }
            addresses.push_back(0);
        } else {
            addresses.push_back(upper + hexValue(value));
        }
    }
    // The record carries as many data bytes as addresses: unpaired values would send a
    // cut sequence or bytes from past its end.
    if (!addresses.empty() && addresses.size() != data.size()) {
        post("Failed to Read Erase Sequence Algorithm ");
        endProgressPrompt(prompt);
        return false;
    }
    const uint16_t verifyMask = static_cast<uint16_t>(hexValue(deviceValue("UnlockVerifyMask")));
    const uint16_t verifyValue = static_cast<uint16_t>(hexValue(deviceValue("UnlockVerifyValue")));
    // A driver that does not carry the signal out leaves this untouched: no erase then.
    uint16_t status = 99;
    if (addresses.empty()) {
        target->command(FLASH_EXT_ERASE_SIG, starts, ends, static_cast<uint16_t>(count),
                        data.data(), static_cast<uint16_t>(data.size()), verifyValue, verifyMask,
                        static_cast<uint16_t>(2), &status);
    } else {
        target->command(FLASH_EXT_ERASE_ADDR_SIG, starts, ends, static_cast<uint16_t>(count),
                        data.data(), addresses.data(), static_cast<uint16_t>(addresses.size()),
                        verifyValue, verifyMask, placeholder, &status);
    }
    endProgressPrompt(prompt);
    // The erase counts once the chip is back in reading mode.
    if (status == 0 && setInternalFlash(starts[0])) {
        post("External Flash Erase Successful..");
        return true;
    }
    if (status == 0) {
        // The pages are blank all the same: whoever reads the failure must know that.
        post("ERROR::External Flash Erased, but it did not return to Reading Mode ...");
        return false;
    }
    reportError(FlashData::kCpuDevices, status);
    return false;
}

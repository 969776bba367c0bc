// Serial numbers and single values: written into the information page, the NVDS or the
// flash, and read back from there.

#include "engine/FlashEngine.h"

#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "engine/FlashEngineText.h"

#include <algorithm>

using flash_engine::codeAddress;
using flash_engine::hexValue;

namespace {

// The low `size` bytes of the value as hexadecimal digits, most significant first.
std::string valueDigits(const Int96& value, int size) {
    std::string digits;
    value.toHexString(digits, true);
    const std::size_t keep = static_cast<std::size_t>(std::min(size, 12)) * 2;
    return digits.substr(digits.size() - keep);
}

std::vector<uint8_t> digitBytes(const std::string& digits) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(hexValue(digits.substr(i, 2))));
    }
    return bytes;
}

bool isRowShiftedByEight(const std::string& cpu) {
    return equalsNoCase(cpu, "KJ40T57");
}

} // namespace

bool FlashEngine::writeValue(bool interactive) {
    if (interactive) {
        if (!connect()) {
            return false;
        }
        // A set-up the driver refused ends the burn there, with its reason; the inspection's
        // own set-up does not stand in for it.
        if (!unlockFlash() || !connectAndInspect()) {
            return false;
        }
    }
    FlashData& data = *m_data;
    // No more bytes than the 96-bit value holds.
    if (data.m_serialSize <= 0 || data.m_serialSize > kMaxSerialSize) {
        post("Failed Serial Write ");
        return false;
    }
    const Int96 value = data.m_serial;
    const std::string digits = valueDigits(value, data.m_serialSize);

    if (data.hasInfoPage() && data.m_serialInInfoPage != 0) {
        return writeInfoPageValue(digits, value);
    }

    if (targetHasNvds() && data.m_useNvds) {
        std::shared_ptr<TargetComm> target = requireTarget();
        if (!target) {
            return false;
        }
        unsigned int nvdsSize = 0;
        target->getUInt(nvdsSize, "NVDS", "Memory");
        const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(data.m_serialAddress)) +
                             static_cast<uint32_t>(data.m_serialSize);
        if (nvdsSize < end) {
            post(format("Address Out of Range::0x%06lX ", static_cast<unsigned long>(end)));
            return false;
        }
        std::string text;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            text += digits.substr(i, 2) + " ";
        }
        const std::string address =
            format("N#%X", static_cast<unsigned>(static_cast<uint32_t>(data.m_serialAddress)));
        target->command(SET_CHAR_SIG, address.c_str(), text.c_str(),
                        static_cast<uint16_t>(data.m_serialSize));
        // The NVDS write answers nothing: only reading it back tells whether it was made.
        return checkWrittenValue(value);
    }

    if (data.getFlashType() == FlashData::kFlashNone) {
        post("No flash device selected");
        return false;
    }
    const std::vector<uint8_t> bytes = digitBytes(digits);
    const uint32_t serialAddress = static_cast<uint32_t>(data.m_serialAddress);
    // A number that cannot be written where it is asked for is refused before the erase:
    // the chip keeps its program for a request that was never carried out.
    if (blockDestination(serialAddress, static_cast<int>(bytes.size())) == FlashData::kFlashNone) {
        postInvalidRange(serialAddress, serialAddress + static_cast<uint32_t>(bytes.size()) - 1);
        post("Failed Serial Write ");
        return false;
    }
    if (data.m_eraseBeforeBurn && interactive && !erase()) {
        disconnect();
        return false;
    }
    // The number is always read back, also inside a programming run without verification:
    // the run's setting, looked up at its start, gives way here.
    data.m_verifyAfterWrite = true;
    if (m_run) {
        m_run->readsBack = data.isBurnVerifyEnabled();
    }
    if (writeBlock(serialAddress, bytes.data(), static_cast<int>(bytes.size()))) {
        data.incrementSerial();
        post("Serial Number written ...");
        return true;
    }
    post("Failed Serial Write ");
    return false;
}

bool FlashEngine::writeInfoPageValue(const std::string& digits, const Int96& value) {
    FlashData& data = *m_data;
    if (data.getFlashType() == FlashData::kFlashExternal &&
        !writeRegisterValue("flashCtrl", "enableInternalFlash")) {
        post("Failed to Burn Serial Number");
        return false;
    }
    const uint64_t base = data.m_internalBase;
    const uint32_t size = hexValue(cpuValue("infoPageSize"));
    const uint32_t h = static_cast<uint32_t>(data.m_serialAddress) + data.m_internalBase;
    if (static_cast<uint64_t>(h) + static_cast<uint32_t>(data.m_serialSize) > base + size ||
        h < data.m_internalBase) {
        post("Failed to Write Serial Out of Range");
        return false;
    }
    // The page holds the chip's factory data and option bytes as well: what the erase
    // takes away is written back around the serial number.
    std::vector<uint8_t> kept;
    if (data.m_eraseBeforeBurn && !data.m_eraseInfoPage) {
        if (!readInfoPage(kept)) {
            post("ERROR::Communication Failure ...");
            return false;
        }
        if (!eraseInfoPage()) {
            // The erase may have taken the page's bytes even so: they go back in.
            restoreOrReport(kept, kept);
            return false;
        }
    }
    const uint32_t serialOffset = h - data.m_internalBase;
    const std::vector<uint8_t> bytes = digitBytes(digits);
    if (!kept.empty()) {
        // The page as it must read afterwards: the kept bytes with the serial number in
        // place.
        std::vector<uint8_t> expected = kept;
        std::copy(bytes.begin(), bytes.end(), expected.begin() + serialOffset);
        if (!restoreOrReport(kept, expected)) {
            post("Failed to Burn Serial Number");
            data.m_serial = value;
            return false;
        }
    } else {
        // A programming run leaves the controller locked; the page takes bytes only
        // unlocked. Without the page selected the bytes would go into the program array.
        const bool written = writeRegisterValue("flashKey", "Unlock_Sequence1") &&
                             writeRegisterValue("flashKey", "Unlock_Sequence2") &&
                             writeRegisterValue("flashPage", "enableInfoPage") &&
                             writeInfoPageBytes(h, bytes.data(), bytes.size());
        if (!writeRegisterValue("flashPage", "disableInfoPage") || !written) {
            post("Failed to Burn Serial Number");
            data.m_serial = value;
            return false;
        }
    }
    if (data.getFlashType() == FlashData::kFlashExternal &&
        !writeRegisterValue("flashCtrl", "disableInternalFlash")) {
        post("Failed to Burn Serial Number");
        data.m_serial = value;
        return false;
    }
    return checkWrittenValue(value);
}

bool FlashEngine::restoreOrReport(const std::vector<uint8_t>& kept,
                                  const std::vector<uint8_t>& expected) {
    if (kept.empty() || restoreInfoPage(expected) || restoreInfoPage(expected)) {
        return true;
    }
    // Twice failed: every saved byte that does not read back is named, so it can be put
    // back by hand.
    std::vector<uint8_t> page;
    const bool read = readInfoPage(page) && page.size() == kept.size();
    const uint32_t window = hexValue(cpuValue("infoPageAddress"));
    for (std::size_t offset = 0; offset < kept.size(); ++offset) {
        if (kept[offset] != 0xFF && expected[offset] == kept[offset] &&
            (!read || page[offset] != kept[offset])) {
            post(format("Information Page Not Restored: 0x%06lX = %02X",
                        static_cast<unsigned long>(window + offset),
                        static_cast<unsigned>(kept[offset])));
        }
    }
    return false;
}

bool FlashEngine::restoreInfoPage(const std::vector<uint8_t>& expected) {
    const uint32_t base = m_data->m_internalBase;
    // A programming run leaves the controller locked; the page takes bytes only unlocked.
    bool written = writeRegisterValue("flashKey", "Unlock_Sequence1") &&
                   writeRegisterValue("flashKey", "Unlock_Sequence2") &&
                   writeRegisterValue("flashPage", "enableInfoPage");
    for (uint32_t offset = 0; written && offset < expected.size(); ++offset) {
        if (expected[offset] != 0xFF) {
            written = writeInfoPageBytes(base + offset, &expected[offset], 1);
        }
    }
    written = writeRegisterValue("flashPage", "disableInfoPage") && written;
    std::vector<uint8_t> page;
    return written && readInfoPage(page) && page == expected;
}

bool FlashEngine::writeInfoPageBytes(uint32_t h, const uint8_t* bytes, std::size_t count) {
    const uint32_t columnMask = hexValue(cpuValue("columnMask"));
    const uint32_t rowMask = hexValue(cpuValue("rowMask"));
    const bool byteBlast = !cpuValue("byteBlast").empty();
    const int shift = isRowShiftedByEight(m_data->processorName()) ? 8 : 7;
    bool written = writeRegister("flashColumn", static_cast<int>(h & columnMask)) &&
                   writeRegister("flashRow", static_cast<int>((h & rowMask) >> shift));
    for (std::size_t i = 0; written && i < count; ++i) {
        written = writeRegister("flashData", bytes[i]);
        if (written && byteBlast) {
            ++h;
            // The same row number as the first write, so a value crossing a row boundary
            // goes on in the next row.
            written = writeRegister("flashColumn", static_cast<int>(columnMask & h)) &&
                      writeRegister("flashRow", static_cast<int>((rowMask & h) >> shift));
        }
    }
    return written;
}

bool FlashEngine::readInfoPage(std::vector<uint8_t>& page) {
    page.clear();
    const std::string window = cpuValue("infoPageAddress");
    if (cpuValue("byteBlast").empty() || window.empty()) {
        // Nothing tells where the page can be read: it is erased as it stands.
        return true;
    }
    std::shared_ptr<TargetComm> target = defaultTarget();
    if (!target) {
        return false;
    }
    const uint32_t size = hexValue(cpuValue("infoPageSize"));
    const uint32_t chunk = m_data->m_readBlockSize;
    if (chunk == 0) {
        return false;
    }
    // The window shows the program array unless the page is selected: a select the driver
    // did not make reads no page.
    bool read = writeRegisterValue("flashCtrl", "enableInternalFlash") &&
                writeRegisterValue("flashPage", "enableInfoPage");
    std::vector<uint8_t> bytes(size);
    for (uint32_t done = 0; done < size && read;) {
        const int n = static_cast<int>(std::min(chunk, size - done));
        std::string text;
        read = readBytes(*target, codeAddress(hexValue(window) + done), n, text) &&
               flash_engine::decodeBytes(text, n, bytes.data() + done);
        done += static_cast<uint32_t>(n);
    }
    read = writeRegisterValue("flashPage", "disableInfoPage") && read;
    if (read) {
        page = std::move(bytes);
    }
    return read;
}

bool FlashEngine::checkWrittenValue(const Int96& value) {
    FlashData& data = *m_data;
    Int96 read;
    if (!readValueInto(read)) {
        post("Failed to Verify Read Serial");
        data.m_serial = value;
        return false;
    }
    // Only the serial number's own bytes were written and read: the value's higher bytes
    // take no part in the comparison.
    if (valueDigits(read, data.m_serialSize) != valueDigits(value, data.m_serialSize)) {
        post("Failed to Burn Serial Number");
        data.m_serial = value;
        return false;
    }
    data.m_serial = value;
    data.incrementSerial();
    post("Serial Number written ...");
    return true;
}

bool FlashEngine::readValue() {
    Int96 read;
    if (!readValueInto(read)) {
        return false;
    }
    m_data->m_serial = read;
    post("Serial read complete...");
    return true;
}

bool FlashEngine::readValueInto(Int96& out) {
    if (!connect()) {
        return false;
    }
    FlashData& data = *m_data;
    const uint32_t address = static_cast<uint32_t>(data.m_serialAddress);
    const int size = data.m_serialSize;
    if (size <= 0 || size > kMaxSerialSize) {
        post("ERROR::Communication Failure ...");
        return false;
    }
    if (!setInternalFlash(address)) {
        return false;
    }
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint32_t>(size);

    std::string text;
    if (data.m_serialInInfoPage != 0 && data.hasInfoPage()) {
        const uint64_t base = data.m_internalBase;
        const uint64_t pageSize = hexValue(cpuValue("infoPageSize"));
        if (address < base || end > base + pageSize) {
            post("Failed to Read Serial Out of Range");
            return false;
        }
        // Every select must be made: without them the bytes read are the program array's.
        bool selected = writeRegisterValue("flashCtrl", "enableInternalFlash") &&
                        writeRegisterValue("flashPage", "enableInfoPage");
        bool read = true;
        if (!selected) {
            read = false;
        } else if (!cpuValue("byteBlast").empty()) {
            // The page shows in code memory at infoPageAddress when the database names it.
            const std::string window = cpuValue("infoPageAddress");
            const uint32_t at =
                window.empty() ? address : hexValue(window) + address - static_cast<uint32_t>(base);
            read = readBytes(*target, codeAddress(at), size, text);
        } else {
            const uint32_t columnMask = hexValue(cpuValue("columnMask"));
            const uint32_t rowMask = hexValue(cpuValue("rowMask"));
            selected = writeRegister("flashColumn", static_cast<int>(address & columnMask)) &&
                       writeRegister("flashRow", static_cast<int>((address >> 8) & (rowMask >> 8)));
            read = selected;
            for (int i = 0; i < size && read; ++i) {
                std::string byte;
                read = readBytes(*target, "I#F6", 1, byte);
                text += trim(byte, " ");
            }
        }
        bool closed = data.getFlashType() != FlashData::kFlashExternal ||
                      writeRegisterValue("flashCtrl", "disableInternalFlash");
        closed = writeRegisterValue("flashPage", "disableInfoPage") && closed;
        if (!selected || !closed) {
            // The refused write was posted; no byte read stands for the page.
            return false;
        }
        if (!read) {
            disconnect();
            post("ERROR::Communication Failure ...");
            return false;
        }
    } else if (targetHasNvds() && data.m_useNvds) {
        unsigned int nvdsSize = 0;
        target->getUInt(nvdsSize, "NVDS", "Memory");
        if (nvdsSize < end) {
            post(format("Address Out of Range::0x%06lX ", static_cast<unsigned long>(end)));
            return false;
        }
        if (!readBytes(*target, format("N#%X", static_cast<unsigned>(address)), size, text)) {
            disconnect();
            post("ERROR::Communication Failure ...");
            return false;
        }
    } else if (data.getFlashType() != FlashData::kFlashNone) {
        const int type = data.getFlashType();
        const uint32_t last = address + static_cast<uint32_t>(size) - 1;
        const bool inside = ((type == FlashData::kFlashInternal || type == FlashData::kFlashBoth) &&
                             data.isAddressRangeValid(FlashData::kCpuDevices, address, last)) ||
                            ((type == FlashData::kFlashExternal || type == FlashData::kFlashBoth) &&
                             data.isAddressRangeValid(FlashData::kFlashDevices, address, last));
        if (!inside) {
            post(format("Address Out of Range::0x%06lX ", static_cast<unsigned long>(end)));
            return false;
        }
        if (!readBytes(*target, codeAddress(address), size, text)) {
            disconnect();
            post("ERROR::Communication Failure ...");
            return false;
        }
    } else {
        post("No flash device selected");
        return false;
    }
    removeChar(text, ' ');
    Int96 value;
    if (!value.parseHexText(text)) {
        post("ERROR::Communication Failure ...");
        return false;
    }
    out = value;
    return true;
}

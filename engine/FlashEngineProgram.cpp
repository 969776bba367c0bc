// Programming runs and verification against the image files.

#include "engine/FlashEngine.h"

#include "core/FileName.h"
#include "core/HexFileReader.h"
#include "core/PromptRouter.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "engine/FlashEngineText.h"

#include <functional>

using flash_engine::codeAddress;
using flash_engine::decodeBytes;
using flash_engine::hexValue;

namespace {

// Each table written by writeJumpTable holds this many entries, and each entry is this many bytes,
// so one record is 26 × 5 = 130 bytes.
constexpr int kJumpEntries = 26;
constexpr int kJumpEntrySize = 5;

} // namespace

// Runs in a fixed order: check every image, check the ranges, erase if asked, write each file
// block by block, write the jump tables for an external-only run, and write the serial number if
// enabled. Any failure posts its reason and ends the run.
bool FlashEngine::program() {
    // A local copy of the list, so the two passes over the images below work from the same list.
    const std::vector<std::string> files = m_data->m_files;
    if (files.empty()) {
        post("No File Selected ..");
        return false;
    }
    if (m_data->getFlashType() == FlashData::kFlashNone) {
        post("No flash device selected");
        return false;
    }
    if (!connect() || !connectAndInspect()) {
        return false;
    }
    uint32_t first = 0;
    uint32_t last = 0;
    if (!m_data->selectedPageRange(first, last)) {
        post("No Flash Pages Selected....");
        return false;
    }

    // Looked up again by the next run, whatever way this one ends.
    struct RunEnd {
        // Holds a reference to m_run so that every return below, the early ones included, clears
        // the run's kept values.
        std::optional<RunValues>& run;
        ~RunEnd() { run.reset(); }
    } runEnd{m_run};
    const std::string family = m_data->familyName();
    // internalSize() and readsBack() are called while m_run is still unset, so they read the
    // databases. Later calls during this run get back the values kept here.
    m_run = RunValues{internalSize(), readsBack(), family, m_data->processorName()};

    uint32_t lowLimit = 0;
    uint32_t highLimit = 0;
    // For a run on both flashes, the limits give the internal window in file addresses, before the
    // offset is added. For example, with base 0x10000, size 0x8000 and offset 0x1000, the limits
    // are 0xF000 and 0x17000. For other flash types both limits stay 0.
    if (m_data->getFlashType() == FlashData::kFlashBoth) {
        const uint32_t base = m_data->m_internalBase;
        const uint32_t top = base + internalSize();
        const uint32_t offset = static_cast<uint32_t>(m_data->m_offset);
        lowLimit = offset < base ? base - offset : 0;
        highLimit = offset < top ? top - offset : 0;
    }
    // Blocks are written in pieces of the write block size. verify() reads with the read block
    // size instead.
    const int32_t blockSize = static_cast<int32_t>(m_data->m_writeBlockSize);

    // Every image is read through before anything is erased or written, so a broken file
    // never leaves a chip half programmed.
    for (const std::string& path : files) {
        HexFileReader reader(path.c_str());
        if (!reader.checkFile(blockSize, lowLimit, highLimit)) {
            post(reader.getMessage());
            return false;
        }
    }
    // So is a block or a serial number that the run could not write where it belongs.
    if (!checkRunRanges(blockSize, lowLimit, highLimit)) {
        disconnect();
        return false;
    }

    // The erase happens only after both checks pass. erase() connects and inspects again on its
    // own.
    if (m_data->m_eraseBeforeBurn && !erase()) {
        post("Failed to Erase Flash");
        disconnect();
        return false;
    }

    std::unique_ptr<ProgressPrompt> prompt = beginPrompt(100, "Flashing Memory...", std::string());
    std::vector<uint8_t> block(static_cast<std::size_t>(blockSize));
    // Taken once and used only for the wording of each file's result message.
    const bool verified = readsBack();
    for (const std::string& path : files) {
        prompt->setLabel("Flashing File " + path);
        HexFileReader reader(path.c_str());
        if (!reader.getMessage().empty()) {
            post(reader.getMessage());
            endProgressPrompt(prompt);
            return false;
        }
        // The sum of all data bytes of the file, taken from the blocks as they go by.
        uint32_t sum = 0;
        // Each block is added to the checksum before it is written. Because of that, a block whose
        // write fails still counts in the sum, but no result is posted for that file.
        const bool written =
            readBlocks(reader, block, lowLimit, highLimit, [&](uint32_t address, int32_t length) {
                for (int32_t i = 0; i < length; ++i) {
                    sum += block[static_cast<std::size_t>(i)];
                }
                // Image addresses are file addresses; the flash address is the file address plus
                // m_offset.
                if (!writeBlock(address + static_cast<uint32_t>(m_data->m_offset), block.data(),
                                length)) {
                    disconnect();
                    return false;
                }
                // Cancellation is checked only after a block has been written, so a cancel stops
                // before the next block.
                if (isCancelled(*prompt)) {
                    post("User canceled.");
                    return false;
                }
                prompt->setProgress(static_cast<int>(reader.percentRead()), std::string());
                return true;
            });
        if (!written) {
            endProgressPrompt(prompt);
            return false;
        }
        // "with Verification" only when every block was read back.
        const std::string name = FileName(path).getFilename();
        post(format(verified ? "File Flashed with Verification: %s " : "File Flashed: %s ",
                    name.c_str()));
        std::shared_ptr<TargetComm> target = defaultTarget();
        // The checksum is cut to the target's address size, or to 24 bits without a target. For
        // example, a sum of 0x1234567 posts as 0x234567.
        const unsigned long mask = target ? target->getAddressSize() : 0xFFFFFFUL;
        post(format("CheckSum::0x%X", static_cast<unsigned>(sum & mask)));
    }

    // Only an external-only run whose device names a jump table base gets the tables. There are
    // two tables: entries 0–25, then entries 26–51 placed right after them.
    if (m_data->getFlashType() == FlashData::kFlashExternal &&
        !deviceValue("interruptJumpTableBase").empty()) {
        if (!writeJumpTable(0)) {
            post("Failed to create  jump Tables Base");
            endProgressPrompt(prompt);
            return false;
        }
        if (!writeJumpTable(kJumpEntries)) {
            post("Failed to create  jump Destination");
            endProgressPrompt(prompt);
            return false;
        }
        post("Interrupt jump Tables Generated");
    }

    post("Successful Flashing...");
    // The serial number is written without prompting, after the success message has already been
    // posted. A failure there still fails the run.
    if (m_data->m_serialEnable && !writeValue(false)) {
        disconnect();
        endProgressPrompt(prompt);
        return false;
    }
    endProgressPrompt(prompt);
    return true;
}

// readBlock's answer decides each step: 0 stops with the reader's message, 2 ends the image with
// success, and any other value hands the block to visit. The block buffer is reused for every
// block, so visit must use it before returning.
bool FlashEngine::readBlocks(HexFileReader& reader, std::vector<uint8_t>& block, uint32_t lowLimit,
                             uint32_t highLimit,
                             const std::function<bool(uint32_t, int32_t)>& visit) {
    const int32_t blockSize = static_cast<int32_t>(block.size());
    for (;;) {
        uint32_t address = 0;
        int32_t length = 0;
        const int result =
            reader.readBlock(address, block.data(), length, blockSize, lowLimit, highLimit);
        if (result == 0) {
            post(reader.getMessage());
            return false;
        }
        if (result == 2) {
            return true;
        }
        if (!visit(address, length)) {
            return false;
        }
    }
}

int FlashEngine::blockDestination(uint32_t address, int length) {
    const int type = m_data->getFlashType();
    // This is the inclusive last byte. A length that is zero or negative, or one that wraps past
    // 2^32, gives kFlashNone. For example, address 0xFFFFFFF0 with length 0x20 wraps last to 0x0F.
    const uint32_t last = address + static_cast<uint32_t>(length) - 1;
    if (length <= 0 || last < address) {
        return FlashData::kFlashNone;
    }
    // The internal flash ends one byte below base + size. The size is the run's, looked up
    // once: every block of a run passes here twice.
    const uint64_t top = static_cast<uint64_t>(m_data->m_internalBase) + internalSize();
    // The internal flash is tried first, so on a two-flash run a block that fits both goes
    // internal. The internal flash counts only when the CPU device is valid, and the whole block
    // must lie below base plus size. That sum is kept in 64 bits so it cannot wrap.
    if ((type == FlashData::kFlashInternal || type == FlashData::kFlashBoth) &&
        m_data->isDeviceValid(FlashData::kCpuDevices) && m_data->m_internalBase <= address &&
        last < top) {
        return FlashData::kFlashInternal;
    }
    // An external block is accepted only when its whole range, first to last byte, is valid for
    // the flash devices.
    if ((type == FlashData::kFlashExternal || type == FlashData::kFlashBoth) &&
        m_data->isAddressRangeValid(FlashData::kFlashDevices, address, last)) {
        return FlashData::kFlashExternal;
    }
    return FlashData::kFlashNone;
}

void FlashEngine::postInvalidRange(uint32_t address, uint32_t last) {
    post("[ERROR] Invalid Address Range");
    post(format("Begin 0x%06lX End 0x%06lX ", static_cast<unsigned long>(address),
                static_cast<unsigned long>(last)));
}

// The block is routed by blockDestination. A block that lies in neither flash is posted with its
// inclusive range and never sent to the driver.
bool FlashEngine::writeBlock(uint32_t address, const uint8_t* data, int length) {
    if (m_data->getFlashType() == FlashData::kFlashNone) {
        post("No flash device selected");
        return false;
    }
    switch (blockDestination(address, length)) {
    case FlashData::kFlashInternal:
        return writeInternal(address, data, length);
    case FlashData::kFlashExternal:
        return writeExternal(address, data, length);
    default:
        postInvalidRange(address, address + static_cast<uint32_t>(length) - 1);
        return false;
    }
}

// This has no side effects on the chip; it only reads the images and the databases. Lengths handed
// to blockDestination are the reader's block lengths, so the range check matches what program()
// will write.
bool FlashEngine::checkRunRanges(int32_t blockSize, uint32_t lowLimit, uint32_t highLimit) {
    std::vector<uint8_t> block(static_cast<std::size_t>(blockSize));
    const uint32_t offset = static_cast<uint32_t>(m_data->m_offset);
    for (const std::string& path : m_data->m_files) {
        HexFileReader reader(path.c_str());
        const bool inside =
            readBlocks(reader, block, lowLimit, highLimit, [&](uint32_t address, int32_t length) {
                if (blockDestination(address + offset, length) != FlashData::kFlashNone) {
                    return true;
                }
                postInvalidRange(address + offset,
                                 address + offset + static_cast<uint32_t>(length) - 1);
                return false;
            });
        if (!inside) {
            return false;
        }
    }
    if (!m_data->m_serialEnable) {
        return true;
    }
    FlashData& data = *m_data;
    const int size = data.m_serialSize;
    const uint32_t serial = static_cast<uint32_t>(data.m_serialAddress);
    // A serial number must be 1 to kMaxSerialSize bytes; any other size fails before any range is
    // checked.
    if (size <= 0 || size > kMaxSerialSize) {
        post("Failed Serial Write ");
        return false;
    }
    const uint32_t last = serial + static_cast<uint32_t>(size) - 1;
    // The three places writeValue may put the number, in its order.
    bool valid = false;
    // In the information page, the condition reduces to serial + size ≤ infoPageSize. For example,
    // serial 0x10 with size 6 fits a 0x200 page. The sums are done in 64 bits so they cannot wrap.
    if (data.hasInfoPage() && data.m_serialInInfoPage != 0) {
        const uint64_t base = data.m_internalBase;
        const uint64_t h = static_cast<uint64_t>(serial) + base;
        valid = h + static_cast<uint32_t>(size) <= base + hexValue(cpuValue("infoPageSize"));
    } else if (targetHasNvds() && data.m_useNvds) {
        unsigned int nvdsSize = 0;
        std::shared_ptr<TargetComm> target = defaultTarget();
        valid = target && target->getUInt(nvdsSize, "NVDS", "Memory") &&
                static_cast<uint64_t>(serial) + static_cast<uint32_t>(size) <= nvdsSize;
    } else {
        // Otherwise the number must lie wholly in a selected flash, just like an image block.
        valid = blockDestination(serial, size) != FlashData::kFlashNone;
    }
    if (!valid) {
        postInvalidRange(serial, last);
    }
    return valid;
}

bool FlashEngine::writeInternal(uint32_t address, const uint8_t* data, int length) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    // The driver is given its own copy of the bytes, while the caller's pointer is kept for the
    // read-back comparison.
    const std::vector<uint8_t> copy(data, data + length);
    const std::string addressText = codeAddress(address);
    // Stays non-zero unless the driver reports the write done.
    uint16_t status = 99;
    target->command(SET_FLASH_INT_SIG, addressText.c_str(), copy.data(),
                    static_cast<uint16_t>(length), &status);
    // The internal flash needs no step before the read-back.
    return finishWrite(status, address, data, length, [] {});
}

// A zero status counts as a written block. Then, only when read-back is on, the hook runs and
// verifyBlock compares the chip with data. A non-zero status is reported against the CPU devices
// and ends the session.
bool FlashEngine::finishWrite(uint16_t status, uint32_t address, const uint8_t* data, int length,
                              const std::function<void()>& beforeReadBack) {
    if (status == 0) {
        if (readsBack()) {
            beforeReadBack();
            return verifyBlock(address, data, length);
        }
        return true;
    }
    reportError(FlashData::kCpuDevices, status);
    disconnect();
    return false;
}

bool FlashEngine::writeExternal(uint32_t address, const uint8_t* data, int length) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const std::vector<uint8_t> copy(data, data + length);
    const std::string addressText = codeAddress(address);
    // The mask and value are passed through to the driver with the write; what the driver does
    // with them is the driver's business.
    const uint16_t verifyMask = static_cast<uint16_t>(hexValue(deviceValue("UnlockVerifyMask")));
    const uint16_t verifyValue = static_cast<uint16_t>(hexValue(deviceValue("UnlockVerifyValue")));
    std::vector<uint8_t> sequence;
    for (const std::string& value : sequenceValues("write", "Data")) {
        sequence.push_back(static_cast<uint8_t>(hexValue(value)));
    }
    if (sequence.empty()) {
        post("Failed to Read Write Sequence Algorithm ");
        return false;
    }
    std::vector<uint32_t> addresses;
    for (const std::string& value : sequenceValues("write", "Address")) {
        // Each sequence address is placed in the 64K window of the block. For example, block
        // address 0x234567 with sequence address "555" gives 0x230555. "XXX" entries are sent as
        // 0.
        addresses.push_back(value == "XXX" ? 0u : (address & 0xFFFF0000u) + hexValue(value));
    }
    // The record carries as many sequence bytes as addresses: unpaired values would send a
    // cut sequence or bytes from past its end.
    if (!addresses.empty() && addresses.size() != sequence.size()) {
        post("Failed to Read Write Sequence Algorithm ");
        return false;
    }
    // A driver that does not carry the signal out leaves this untouched: no write then.
    uint16_t status = 99;
    // Without an address list, the driver gets only the data bytes. With one, each byte goes with
    // its own address.
    if (addresses.empty()) {
        target->command(FLASH_EXT_WRITE_SIG, addressText.c_str(), copy.data(),
                        static_cast<uint16_t>(length), sequence.data(),
                        static_cast<uint16_t>(sequence.size()), verifyValue, verifyMask,
                        static_cast<uint16_t>(2), &status);
    } else {
        target->command(FLASH_EXT_WRITE_ADDR_SIG, addressText.c_str(), copy.data(),
                        static_cast<uint16_t>(length), sequence.data(), addresses.data(),
                        static_cast<uint16_t>(addresses.size()), verifyValue, verifyMask,
                        static_cast<uint16_t>(2), &status);
    }
    // Back to reading mode before the read-back.
    return finishWrite(status, address, data, length, [&] {
        // The chip is put back into reading mode at the block's address, without checking the
        // status, and only when a read-back follows.
        target->command(SET_CHAR_SIG, addressText.c_str(), deviceValue("readArray").c_str(),
                        static_cast<uint16_t>(1));
    });
}

// The block is read in pieces of the read block size and compared byte by byte. The first
// difference is posted and returns false with the session left open. A failed read, or a read
// block size of zero, ends the session.
bool FlashEngine::verifyBlock(uint32_t address, const uint8_t* data, int length) {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const int chunk = static_cast<int>(m_data->m_readBlockSize);
    if (chunk <= 0) {
        post("ERROR::Communication Failure ...");
        disconnect();
        return false;
    }
    std::vector<uint8_t> read(static_cast<std::size_t>(chunk));
    for (int done = 0; done < length;) {
        const int n = std::min(length - done, chunk);
        const uint32_t at = address + static_cast<uint32_t>(done);
        std::string text;
        if (!readBytes(*target, codeAddress(at), n, text) || !decodeBytes(text, n, read.data())) {
            post("ERROR::Communication Failure ...");
            disconnect();
            return false;
        }
        for (int i = 0; i < n; ++i) {
            if (read[static_cast<std::size_t>(i)] != data[done + i]) {
                post(format("Failed at Address = 0x%06lX",
                            static_cast<unsigned long>(at + static_cast<uint32_t>(i))));
                post(format("Expected Data= %02X, Read Data= %02X",
                            static_cast<unsigned>(data[done + i]),
                            static_cast<unsigned>(read[static_cast<std::size_t>(i)])));
                return false;
            }
        }
        done += n;
    }
    return true;
}

// Each entry is two fixed bytes followed by the 24-bit target address, low byte first. Entry k of
// the call starting at firstEntry targets destination + 5 × (firstEntry + k). For example,
// firstEntry 26 starts at destination + 130 and is written at (base + 130) mod 0x10000.
bool FlashEngine::writeJumpTable(int firstEntry) {
    const uint32_t base = hexValue(deviceValue("interruptJumpTableBase"));
    const uint32_t destination = hexValue(deviceValue("interruptJumpDestination"));
    uint8_t record[kJumpEntries * kJumpEntrySize];
    for (int i = 0; i < kJumpEntries; ++i) {
        const uint32_t target =
            destination + static_cast<uint32_t>(kJumpEntrySize * (firstEntry + i));
        uint8_t* entry = record + kJumpEntrySize * i;
        entry[0] = 0x5B;
        entry[1] = 0xC3;
        entry[2] = static_cast<uint8_t>(target);
        entry[3] = static_cast<uint8_t>(target >> 8);
        entry[4] = static_cast<uint8_t>(target >> 16);
    }
    const uint32_t at = (base + static_cast<uint32_t>(kJumpEntrySize * firstEntry)) % 0x10000u;
    // The table goes through writeBlock, so it must lie in a selected flash and is read back like
    // any block.
    return writeBlock(at, record, static_cast<int>(sizeof(record)));
}

bool FlashEngine::verify() {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    const std::vector<std::string> files = m_data->m_files;
    if (files.empty()) {
        post("No File Selected ..");
        return false;
    }
    const int type = m_data->getFlashType();
    if (type == FlashData::kFlashNone) {
        post("No flash device selected");
        return false;
    }
    if (!connect()) {
        return false;
    }
    // The bytes read are those of the flash the controller shows: a switch the driver did
    // not make would compare the files with another memory.
    const bool switched =
        type == FlashData::kFlashExternal
            ? writeRegisterValue("flashCtrl", "disableInternalFlash")
            : writeRegisterValue("flashCtrl", "enableInternalFlash") &&
                  writeRegister("flashUpper", static_cast<int>(m_data->m_internalBase >> 16));
    if (!switched) {
        return false;
    }

    std::unique_ptr<ProgressPrompt> prompt =
        beginPrompt(100, "Verifying Against File...", std::string());
    // Files are read here in read-block pieces, so each piece is one read from the chip.
    const int32_t blockSize = static_cast<int32_t>(m_data->m_readBlockSize);
    std::vector<uint8_t> block(static_cast<std::size_t>(blockSize));
    std::vector<uint8_t> read(static_cast<std::size_t>(blockSize));
    bool result = true;
    // A failed read has ended the session and a cancel the whole verify: no later file is
    // read then.
    bool stopped = false;
    for (const std::string& path : files) {
        if (stopped) {
            break;
        }
        prompt->setLabel("Verifying With File " + path);
        HexFileReader reader(path.c_str());
        // A block that differs, or a file the reader refuses, ends that file only.
        const bool same =
            readBlocks(reader, block, 0, 0, [&](uint32_t fileAddress, int32_t length) {
                const uint32_t address = fileAddress + static_cast<uint32_t>(m_data->m_offset);
                std::string text;
                if (!readBytes(*target, codeAddress(address), length, text) ||
                    !decodeBytes(text, length, read.data())) {
                    disconnect();
                    post("ERROR::Communication Failure ...");
                    stopped = true;
                    return false;
                }
                bool differs = false;
                for (int32_t i = 0; i < length; ++i) {
                    if (read[static_cast<std::size_t>(i)] != block[static_cast<std::size_t>(i)]) {
                        // Only the first differing byte of a block is posted. The cancel check
                        // still runs before the mismatch is returned.
                        post(
                            format("In File %s : Failed at Address = 0x%06lX", path.c_str(),
                                   static_cast<unsigned long>(address + static_cast<uint32_t>(i))));
                        post(format("Expected Data=0x%02X, Read Data=0x%02X",
                                    static_cast<unsigned>(block[static_cast<std::size_t>(i)]),
                                    static_cast<unsigned>(read[static_cast<std::size_t>(i)])));
                        differs = true;
                        break;
                    }
                }
                if (isCancelled(*prompt)) {
                    post("User cancelled.");
                    stopped = true;
                    return false;
                }
                if (differs) {
                    return false;
                }
                prompt->setProgress(static_cast<int>(reader.percentRead()), std::string());
                return true;
            });
        // Any file that differs, or that the reader refuses, makes the verify fail. Later files
        // are still checked unless the verify was stopped.
        if (!same) {
            result = false;
        }
    }
    // The success message is posted only when every file matched; failures have already posted
    // their own reasons.
    if (result) {
        post("Verify Successful...");
    }
    endProgressPrompt(prompt);
    return result;
}

// Connecting to the default target, the inspection that finds the external flash pages,
// and the error report of the write and erase operations.

#include "engine/FlashEngine.h"

#include "appcore/Core.h"
#include "core/PromptRouter.h"
#include "core/XmlDocument.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "engine/FlashEngineText.h"

#include <cstring>
#include <limits>

using flash_engine::codeAddress;
using flash_engine::hexValue;

namespace {

// What the target layer may write for one byte of a CHAR read.
constexpr std::size_t kReadCharsPerByte = 10;

// Codes not listed give empty text, so the reported line ends after the colon.
const char* codeText(uint16_t code) {
    switch (code) {
    case 1:
        return "Target is running";
    case 2:
        return "Target is in a halt state";
    case 3:
        return "Target is in a reset state";
    case 4:
        return "Target failed self test";
    case 5:
        return "Flash burn and verify failed";
    case 99:
        return "Communication error";
    default:
        return "";
    }
}

} // namespace

// Accepts an empty pointer. After the prompt is ended the pointer is reset, so a second call does
// nothing.
void endProgressPrompt(std::unique_ptr<ProgressPrompt>& prompt) {
    if (!prompt) {
        return;
    }
    prompt->end();
    prompt->endNoResult();
    prompt.reset();
}

FlashEngine::FlashEngine() = default;
FlashEngine::~FlashEngine() = default;

void FlashEngine::post(const std::string& text) {
    m_data->postMessage(text);
}

// Returns whatever the registry holds as its default target, which may be null.
std::shared_ptr<TargetComm> FlashEngine::defaultTarget() {
    ki::SingletonHandle<Core> core;
    return core->getTargetCommRegistry()->defaultTarget();
}

// Reports a missing target once here, so callers only need to test the pointer.
std::shared_ptr<TargetComm> FlashEngine::requireTarget() {
    std::shared_ptr<TargetComm> target = defaultTarget();
    if (!target) {
        post("Unable to Find Default target");
    }
    return target;
}

std::unique_ptr<ProgressPrompt> FlashEngine::beginPrompt(int maximum, const std::string& title,
                                                         const std::string& caption) {
    ki::SingletonHandle<Core> core;
    std::unique_ptr<ProgressPrompt> prompt = core->getPromptRouter()->createProgress();
    // The range runs from 0 to maximum; inspectExternal steps it by one for each page entry.
    prompt->begin(0, maximum, title, caption, true, true);
    return prompt;
}

bool FlashEngine::isCancelled(ProgressPrompt& prompt) {
    bool cancelled = false;
    // Counts as cancelled only when the query succeeds and also sets the flag; a failed query
    // counts as not cancelled.
    return prompt.isCancelled(cancelled) && cancelled;
}

std::string FlashEngine::familyValue(const std::string& key) {
    // While a run is active, its family and CPU take precedence over the current selection in
    // m_data.
    const std::string family = m_run ? m_run->family : m_data->familyName();
    return m_data->getValue(FlashData::kCpuDevices, key, family.c_str());
}

std::string FlashEngine::cpuValue(const std::string& key) {
    return m_run ? m_data->cpuValue(key, m_run->family, m_run->cpu) : m_data->cpuValue(key);
}

std::string FlashEngine::deviceValue(const std::string& key) {
    return m_data->getValue(FlashData::kFlashDevices, key, m_data->m_manufacturer.c_str(),
                            m_data->m_device.c_str());
}

// Gives every value of the key under the current manufacturer, device and sequence, each trimmed
// of spaces and tabs. The result is empty when the flash device document is missing.
std::vector<std::string> FlashEngine::sequenceValues(const std::string& sequence,
                                                     const std::string& key) {
    std::vector<std::string> values;
    XmlDocument* devices = m_data->document(FlashData::kFlashDevices);
    if (devices != nullptr) {
        devices->getAttributeValues(values, key, m_data->m_manufacturer.c_str(),
                                    m_data->m_device.c_str(), sequence.c_str());
    }
    for (std::string& value : values) {
        trim(value, " \t");
    }
    return values;
}

uint32_t FlashEngine::internalSize() {
    return m_run ? m_run->internalSize : m_data->internalSize();
}

bool FlashEngine::readsBack() {
    if (m_run) {
        return m_run->readsBack;
    }
    // Outside a run, reading back requires both verify-after-write and burn verify to be enabled.
    return m_data->m_verifyAfterWrite && m_data->isBurnVerifyEnabled();
}

bool FlashEngine::readBytes(TargetComm& target, const std::string& address, int count,
                            std::string& text) {
    text.clear();
    if (count <= 0) {
        return false;
    }
    // The target layer hands back up to 10 characters a byte (its buffer for a CHAR read),
    // the terminating zero among them, whatever the answer should be.
    std::vector<char> buffer(static_cast<std::size_t>(count) * kReadCharsPerByte + 1, '\0');
    target.command(GET_CHAR_SIG, address.c_str(), buffer.data(), static_cast<uint16_t>(count));
    buffer.back() = '\0';
    text = buffer.data();
    // The answer must have exactly 3*count-1 characters: 2 for one byte, 11 for four. Any other
    // length clears the text and gives false.
    if (text.size() != static_cast<std::size_t>(3 * count - 1)) {
        text.clear();
        return false;
    }
    return true;
}

// On success the target stays connected, and the block sizes and oscillator frequency are stored
// in m_data; disconnect() ends the session. Each failure after connecting sends DISCONNECT_SIG
// first.
bool FlashEngine::connect() {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    if (target->connectionState() != TargetComm::Connected) {
        target->command(CONNECT_SIG);
    }
    if (target->connectionState() != TargetComm::Connected) {
        post("Unable to Connect to Target");
        return false;
    }
    uint32_t writeBlockSize = 0;
    uint32_t readBlockSize = 0;
    uint16_t status = 0;
    target->command(GET_BLOCK_SIZES_SIG, &writeBlockSize, &readBlockSize, &status);
    if (status != 0) {
        post("ERROR::Communication Failure ...");
        target->command(DISCONNECT_SIG);
        return false;
    }
    // A block size of 0 would make every write and read-back go round without moving.
    if (writeBlockSize == 0 || readBlockSize == 0) {
        post("ERROR::Communication Failure ...");
        target->command(DISCONNECT_SIG);
        return false;
    }
    // The buffers of a run are as large as the blocks: a size beyond the limit (or one that
    // is negative as a signed number) is a broken answer, not a bigger target.
    for (const uint32_t size : {writeBlockSize, readBlockSize}) {
        if (size > kMaxBlockSize) {
            // The size is printed as a signed number, so 0xFFFFFFFF shows as -1.
            post(format("Size Limit %d exceeded MAX %u", static_cast<int32_t>(size),
                        static_cast<unsigned>(kMaxBlockSize)));
            target->command(DISCONNECT_SIG);
            return false;
        }
    }
    m_data->m_writeBlockSize = writeBlockSize;
    m_data->m_readBlockSize = readBlockSize;
    unsigned int frequency = 0;
    // A target without the PLL frequency value gets 0 rather than the value of an earlier
    // connection.
    if (target->getUInt(frequency, "oscFreqency", "PLL")) {
        m_data->m_oscillatorFrequency = frequency;
    } else {
        m_data->m_oscillatorFrequency = 0;
    }
    return true;
}

void FlashEngine::disconnect() {
    if (std::shared_ptr<TargetComm> target = defaultTarget()) {
        target->command(DISCONNECT_SIG);
    }
}

// Steps run in order: connect, unlock the flash controller, confirm the session is still open,
// clear the page list, pick the internal area, then inspect external pages.
bool FlashEngine::connectAndInspect() {
    if (!connect()) {
        return false;
    }
    if (!unlockFlash()) {
        return false;
    }
    // A session the driver ended while the controller was set up is no connection.
    if (std::shared_ptr<TargetComm> target = defaultTarget();
        !target || target->connectionState() != TargetComm::Connected) {
        post("Unable to Connect to Target");
        return false;
    }
    // Pages from an earlier inspection are dropped before any new ones are added.
    m_data->clearPages();
    const int type = m_data->getFlashType();
    if (type == FlashData::kFlashInternal || type == FlashData::kFlashBoth) {
        const uint32_t base = m_data->m_internalBase;
        const uint32_t size = internalSize();
        // The internal area is selected when the file's data overlaps [base, base+size). Failing
        // that, it is selected when serial numbering is on and its range is valid for the CPU.
        // m_internalSelected is set only for the internal and both types.
        if (m_data->fileRangeOverlaps(base, base + size)) {
            m_data->m_internalSelected = 1;
        } else if (m_data->m_serialEnable) {
            const uint32_t address = static_cast<uint32_t>(m_data->m_serialAddress);
            m_data->m_internalSelected =
                m_data->isAddressRangeValid(FlashData::kCpuDevices, address,
                                            address + static_cast<uint32_t>(m_data->m_serialSize))
                    ? 1
                    : 0;
        } else {
            m_data->m_internalSelected = 0;
        }
    }
    if (type == FlashData::kFlashExternal || type == FlashData::kFlashBoth) {
        return inspectExternal();
    }
    return true;
}

bool FlashEngine::inspectExternal() {
    std::shared_ptr<TargetComm> target = requireTarget();
    if (!target) {
        return false;
    }
    FlashData& data = *m_data;
    // The prompt's maximum is the page entry count, even though entries are visited once per
    // external device.
    std::unique_ptr<ProgressPrompt> prompt = beginPrompt(
        data.pageEntryCount(), "Gathering Information From Target", "Inspecting Target Flash ");

    const std::string readArray = deviceValue("readArray");
    const std::string deviceId = deviceValue("Device_ID");
    const std::string manufacturerId = deviceValue("Manuf_ID");
    const uint32_t readDeviceOffset = hexValue(deviceValue("readDeviceOffset"));
    // Devices sit one after another at this stride; a deviceSize of 0x3FFFFF puts device 1 at
    // 0x400000 above m_externalBase.
    const uint64_t stride = static_cast<uint64_t>(hexValue(deviceValue("deviceSize"))) + 1;

    const uint32_t internalBase = data.m_internalBase;
    const uint32_t internalTop = internalBase + internalSize();

    int pageId = 1;
    uint32_t lowest = 0xFFFFFFFF;
    std::string previousChipSelect;
    std::string reportedManufacturer;
    std::string reportedDevice;
    bool reported = false;
    std::string manufacturerAnswer;
    std::string deviceAnswer;

    int device = 0;
    // The body runs at least once, even when m_externalDeviceCount is 0 or less.
    do {
        const uint32_t deviceBase =
            static_cast<uint32_t>(data.m_externalBase + static_cast<uint64_t>(device) * stride);
        bool identified = false;
        uint32_t entryStart = 0;
        uint32_t entryEnd = 0;
        for (bool more = data.firstPage(entryStart, entryEnd); more;
             more = data.nextPage(entryStart, entryEnd)) {
            uint32_t start = entryStart + deviceBase;
            uint32_t end = entryEnd + deviceBase;
            const std::string chipSelect = target->chipSelectForAddress(start);
            // The flash is identified again whenever the chip select changes, so pages behind
            // another chip select are never trusted on an earlier answer.
            if (chipSelect != previousChipSelect) {
                identified = false;
                previousChipSelect = chipSelect;
            }
            // A page recorded as not valid is stored with both flags 0, keeping its id and range.
            const auto notValid = [&] { data.addPage(pageId, start, end, 0, 0, chipSelect); };
            bool handled = false;
            if (chipSelect.empty()) {
                notValid();
                handled = true;
            }
            if (!handled && isCancelled(*prompt)) {
                post("User Canceled");
                data.clearPages();
                endProgressPrompt(prompt);
                return false;
            }
            // In the both mode, an external page is trimmed so it does not cover the internal
            // area. A page reaching past the internal top starts above it, a page reaching into
            // the base ends below it, and a page fully inside is not valid.
            if (!handled && data.m_flashType == FlashData::kFlashBoth) {
                if (internalBase < start && start < internalTop && internalTop < end) {
                    start = internalTop + 1;
                } else if (start < internalBase && end >= internalBase) {
                    end = internalBase - 1;
                } else if (start >= internalBase && end <= internalTop) {
                    notValid();
                    handled = true;
                }
            }
            if (!handled) {
                unsigned int lower = 0;
                unsigned int upper = 0;
                if (!target->isChipSelectEnabled(chipSelect)) {
                    notValid();
                    handled = true;
                } else {
                    target->getUInt(lower, "Lower", "ExternalMemoryIO", chipSelect);
                    target->getUInt(upper, "Upper", "ExternalMemoryIO", chipSelect);
                    // The window's bounds count 64 KB units and Upper is exclusive, as
                    // chipSelectForAddress reads them; compared as plain addresses no
                    // page above the first few bytes would ever fit.
                    const uint64_t windowStart = static_cast<uint64_t>(lower) << 16;
                    const uint64_t windowEnd = static_cast<uint64_t>(upper) << 16;
                    // Lower 0x10 and Upper 0x20 give the window [0x100000, 0x200000). The page's
                    // end must fall below the window end.
                    if (start < windowStart || windowEnd <= end) {
                        notValid();
                        handled = true;
                    }
                }
            }
            if (!handled) {
                if (!identified) {
                    // The identify sequence runs at the page start. The manufacturer byte is read
                    // there and the device byte at readDeviceOffset. Then readArray is written
                    // back at the start. A failed read leaves its answer empty, which fails the
                    // match below.
                    writeSequence("Identify", start);
                    readBytes(*target, codeAddress(start), 1, manufacturerAnswer);
                    readBytes(*target, codeAddress(start + readDeviceOffset), 1, deviceAnswer);
                    target->command(SET_CHAR_SIG, codeAddress(start).c_str(), readArray.c_str(),
                                    static_cast<uint16_t>(1));
                }
                // Pages after an identified one on the same chip select reuse the stored answers
                // without reading again.
                if (!deviceAnswer.empty() && deviceAnswer == deviceId &&
                    manufacturerAnswer == manufacturerId) {
                    identified = true;
                    if (start < lowest) {
                        lowest = start;
                    }
                    const uint32_t serial = static_cast<uint32_t>(data.m_serialAddress);
                    // The last test does not depend on the page, so while it holds every
                    // identified page is selected.
                    const bool selected = data.fileRangeOverlaps(start, end) ||
                                          data.serialAddressInRange(start, end) ||
                                          (data.m_serialEnable &&
                                           data.isAddressRangeValid(
                                               FlashData::kFlashDevices, serial,
                                               serial + static_cast<uint32_t>(data.m_serialSize)));
                    data.addPage(pageId, start, end, 1, selected ? 1 : 0, chipSelect);
                } else {
                    // A warning is posted only when the answer pair differs, ignoring case, from
                    // the last one reported, so a run of pages with the same wrong device gives
                    // one warning.
                    if (!reported || !equalsNoCase(manufacturerAnswer, reportedManufacturer) ||
                        !equalsNoCase(deviceAnswer, reportedDevice)) {
                        post(format("Warning: Page 0x%06lX ", static_cast<unsigned long>(start)));
                        post(format("Found Manuf 0x%s Device ID 0x%s", manufacturerAnswer.c_str(),
                                    deviceAnswer.c_str()));
                        reportedManufacturer = manufacturerAnswer;
                        reportedDevice = deviceAnswer;
                        reported = true;
                    }
                    // A page that did not answer is identified again.
                    identified = false;
                    notValid();
                }
            }
            // Ids and progress advance for every entry, valid or not.
            ++pageId;
            prompt->setProgress(1, std::string());
        }
        ++device;
    } while (device < data.m_externalDeviceCount);

    // lowest changes only for identified pages, so keeping its starting value means no external
    // page answered.
    if (lowest == 0xFFFFFFFF) {
        post("No Pages Found ..");
        endProgressPrompt(prompt);
        return false;
    }
    data.m_lowestPageAddress = lowest;
    endProgressPrompt(prompt);
    return true;
}

bool FlashEngine::reportError(int index, uint16_t code) {
    // The generic code line is always posted, whatever index is given.
    post(format("Error::Code (%d) : ", static_cast<int>(code)) + codeText(code));
    std::vector<std::string> values;
    // Messages come from the CPU family or from the current flash device; any other index posts
    // only the generic line and gives false.
    if (index == FlashData::kCpuDevices) {
        const std::string family = m_data->familyName();
        XmlDocument* cpus = m_data->document(FlashData::kCpuDevices);
        if (cpus != nullptr) {
            cpus->getAttributeValues(values, "errorMsg", family.c_str());
        }
    } else if (index == FlashData::kFlashDevices) {
        XmlDocument* devices = m_data->document(FlashData::kFlashDevices);
        if (devices != nullptr) {
            devices->getAttributeValues(values, "errorMsg", m_data->m_manufacturer.c_str(),
                                        m_data->m_device.c_str());
        }
    }
    for (std::string value : values) {
        trim(value, " \t");
        // Each message begins with a hex mask up to the first blank. The first message whose mask
        // shares a bit with the code is posted; a mask of 6 matches code 4 but not code 1.
        const std::string mask = value.substr(0, value.find_first_of(" \t"));
        if ((hexValue(mask) & code) != 0) {
            post(value);
            return true;
        }
    }
    return false;
}

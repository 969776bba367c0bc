/*
 * Holds the flash programmer's working state and answers questions about it: two device databases
 * read through XmlDocument, the active project's CPU and family, the image files and their
 * combined address range, the external pages an inspection found, the serial to write, and a
 * locked queue of status texts. Both database slots are filled at construction, so
 * document(kCpuDevices) and document(kFlashDevices) are not null afterwards, and several methods
 * dereference them without a check. Manufacturer, message and page walks each keep their own
 * cursor, which a first call sets and later next calls advance.
 */
#include "flash/FlashData.h"
#include "flash/FlashDeviceDocuments.h"

#include "core/HexFileReader.h"
#include "core/XmlDocument.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "flash/FlashDataListeners.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/ProjectServices.h"
#include "target/TargetDescriptionQueries.h"

#include <algorithm>
#include <strings.h>

namespace {

// Stands for a database that could not be read: empty, never valid.
class UnreadDeviceDocument : public XmlDocument {};

// Turns null into "" and strips blanks and tabs from both ends; other whitespace, such as line
// breaks, stays.
std::string trimmedValue(const char* text) {
    std::string value = text != nullptr ? text : "";
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.back())) {
        value.pop_back();
    }
    std::size_t first = 0;
    while (first < value.size() && blank(value[first])) {
        ++first;
    }
    return value.substr(first);
}

Project* activeProject() {
    // Null without an installed project registry; otherwise findProject's answer for the active
    // project's path.
    ProjectRegistry* registry = projectServices().projects;
    if (registry == nullptr) {
        return nullptr;
    }
    return registry->findProject(registry->getActiveProjectPath());
}

} // namespace

// The two databases, CpuFlashDevice.xml and FlashDevice.xml of the installation's config
// folder; a missing or broken file reads as an invalid document.
static std::unique_ptr<XmlDocument> loadDeviceDatabase(int index) {
    // Index 0 is the CPU database; any other index gives the device database.
    if (index == FlashData::kCpuDevices) {
        return std::make_unique<CpuFlashDeviceDocument>();
    }
    return std::make_unique<FlashDeviceDocument>();
}

FlashData::FlashData()
    : FlashData(loadDeviceDatabase(kCpuDevices), loadDeviceDatabase(kFlashDevices)) {}

FlashData::FlashData(std::unique_ptr<XmlDocument> cpuDevices,
                     std::unique_ptr<XmlDocument> flashDevices) {
    reset();
    // Pushed CPU first, so vector positions match kCpuDevices and kFlashDevices; a null argument
    // becomes an unread document, so neither slot is left empty.
    m_documents.push_back(cpuDevices ? std::move(cpuDevices)
                                     : std::make_unique<UnreadDeviceDocument>());
    m_documents.push_back(flashDevices ? std::move(flashDevices)
                                       : std::make_unique<UnreadDeviceDocument>());
}

FlashData::~FlashData() {
    // detachListeners runs here while every member is still alive.
    clearMessages();
    clearPages();
    detachListeners();
}

void FlashData::reset() {
    m_processor.clear();
    m_family.clear();
    m_modified = false;
    m_serialInInfoPage = 0;
    m_flashType = kFlashNone;
    m_manufacturerCursor.clear();
    m_manufacturer.clear();
    m_device.clear();
    m_currentFile.clear();
    m_fileMaxAddress = 0;
    m_fileMinAddress = 0;
    m_oscillatorFrequency = 0;
    m_externalBase = 0;
    m_externalDeviceCount = 0;
    m_pageReadIndex = 0;
    m_lowestPageAddress = 0;
    m_internalBase = 0;
    m_pageCursorSet = false;
    m_files.clear();
    m_offset = 0;
    m_eraseBeforeBurn = false;
    m_serialEnable = false;
    // The serial starts as 0xFF, one byte wide, little-endian and in hexadecimal.
    m_serial = Int96(0xFF);
    m_serialFormat = formatCode(ValueFormat::Hex);
    m_serialSize = 1;
    m_serialBigEndian = false;
    m_serialAddress = 0;
    m_serialStep = 0;
    m_serialStepFormat = formatCode(ValueFormat::Hex);
    m_eraseInfoPage = false;
    m_useNvds = false;
    m_singleValue = "ff";
    m_singleValueFormat = formatCode(ValueFormat::Hex);
}

XmlDocument* FlashData::document(int index) const {
    // Out-of-range indexes give null; after construction only 0 and 1 exist.
    if (index < 0 || index >= static_cast<int>(m_documents.size())) {
        return nullptr;
    }
    return m_documents[static_cast<std::size_t>(index)].get();
}

void FlashData::setFlashType(int type) {
    const bool cpuValid = isDeviceValid(kCpuDevices);
    const bool deviceValid = isDeviceValid(kFlashDevices);
    bool usable = false;
    switch (type) {
    case kFlashInternal:
        usable = cpuValid;
        break;
    case kFlashExternal:
        usable = deviceValid;
        break;
    case kFlashBoth:
        usable = cpuValid && deviceValid;
        break;
    default:
        break;
    }
    // For example, kFlashBoth while the device database is invalid gives kFlashNone; an unknown
    // type also gives kFlashNone.
    m_flashType = usable ? type : kFlashNone;
}

bool FlashData::isDeviceValid(int index) const {
    const XmlDocument* doc = document(index);
    return doc != nullptr && doc->isValid();
}

void FlashData::setDeviceValid(int index, bool valid) {
    if (XmlDocument* doc = document(index)) {
        doc->setValid(valid);
    }
}

bool FlashData::validateDevices() {
    const std::string family = familyName();
    XmlDocument* cpuDevices = document(kCpuDevices);
    // Only the CPU database's validity is recomputed here; the device database keeps whatever
    // validity it had, and the result is true when either one is usable.
    cpuDevices->setValid(!family.empty() && cpuDevices->findElement(family.c_str()) != nullptr);
    return isDeviceValid(kCpuDevices) || isDeviceValid(kFlashDevices);
}

std::string FlashData::processorName() {
    const Project* project = activeProject();
    // Without a project or a CPU name, the cached m_processor is left as it was and "" is
    // returned.
    if (project == nullptr || project->getCpuName().empty()) {
        return std::string();
    }
    m_processor = project->getCpuName();
    return m_processor;
}

std::string FlashData::familyName() {
    const Project* project = activeProject();
    if (project == nullptr) {
        return std::string();
    }
    m_processor = project->getCpuName();
    std::string family;
    // m_family changes only when the CPU's family is found, so an unknown CPU returns the previous
    // family; m_processor is refreshed whenever a project is open.
    if (familyOfCpu(m_processor, family)) {
        m_family = family;
    }
    return m_family;
}

std::string FlashData::getValue(int index, const std::string& key, const char* p1, const char* p2,
                                const char* p3) {
    XmlDocument* doc = document(index);
    if (doc == nullptr) {
        return std::string();
    }
    // trimmedValue also accepts a null attribute text.
    return trimmedValue(doc->getAttribute(key, p1, p2, p3));
}

std::string FlashData::nextValue(int index) {
    XmlDocument* doc = document(index);
    if (doc == nullptr) {
        return std::string();
    }
    return trimmedValue(doc->nextAttributeValue());
}

bool FlashData::setValue(int index, const std::string& value, const std::string& key,
                         const char* p1, const char* p2, const char* p3) {
    XmlDocument* doc = document(index);
    return doc != nullptr && doc->updateAttribute(value, key, p1, p2, p3);
}

bool FlashData::hasInfoPage() {
    const std::string family = familyName();
    // familyName is called first because it also refreshes m_processor, which then keys the
    // processor-level lookup.
    return !getValue(kCpuDevices, "infoPageSize", family.c_str(), m_processor.c_str()).empty();
}

bool FlashData::hasMassEraseCommand() {
    const std::string family = familyName();
    return !getValue(kCpuDevices, "eraseCmdMass", family.c_str()).empty();
}

bool FlashData::hasEraseEnable() {
    const std::string family = familyName();
    return !getValue(kCpuDevices, "eraseEnable", family.c_str()).empty();
}

bool FlashData::isBurnVerifyEnabled() {
    const std::string family = familyName();
    // Burn-verify stays enabled unless the family sets DisableBurnVerify to a non-blank value.
    return getValue(kCpuDevices, "DisableBurnVerify", family.c_str()).empty();
}

std::string FlashData::firstManufacturer() {
    m_manufacturerCursor = document(kFlashDevices)->firstChildName();
    return m_manufacturerCursor;
}

std::string FlashData::nextManufacturer() {
    XmlDocument* devices = document(kFlashDevices);
    // hasChild also puts the top-level cursor on that manufacturer.
    if (m_manufacturerCursor.empty() || !devices->hasChild(m_manufacturerCursor)) {
        return std::string();
    }
    m_manufacturerCursor = devices->nextChildName();
    return m_manufacturerCursor;
}

std::string FlashData::peekNextManufacturer() {
    // Reads from wherever the document's cursor stands without updating m_manufacturerCursor, so
    // nextManufacturer still continues from the last manufacturer it returned.
    return document(kFlashDevices)->nextChildName();
}

std::string FlashData::firstDevice(const std::string& manufacturer) {
    return document(kFlashDevices)->firstChildName(manufacturer.c_str());
}

bool FlashData::hasManufacturer(const std::string& name) const {
    return !name.empty() && document(kFlashDevices)->findElement(name.c_str()) != nullptr;
}

void FlashData::postMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_messageMutex);
    m_messages.push_back(text);
}

void FlashData::clearMessages() {
    std::lock_guard<std::mutex> lock(m_messageMutex);
    m_messages.clear();
    // The read cursor is dropped with the texts, so nextMessage returns "" until firstMessage is
    // called again.
    m_messageCursorSet = false;
}

std::string FlashData::firstMessage() {
    std::lock_guard<std::mutex> lock(m_messageMutex);
    m_messageCursor = 0;
    m_messageCursorSet = true;
    return m_messages.empty() ? std::string() : m_messages.front();
}

std::string FlashData::nextMessage() {
    std::lock_guard<std::mutex> lock(m_messageMutex);
    if (!m_messageCursorSet || m_messageCursor >= m_messages.size()) {
        return std::string();
    }
    ++m_messageCursor;
    // The cursor moves first and the message under it is returned: for ["a", "b"], firstMessage
    // gives "a", nextMessage gives "b", then "", with the cursor left at the end.
    return m_messageCursor < m_messages.size() ? m_messages[m_messageCursor] : std::string();
}

void FlashData::addFlashFile(const std::string& path, bool skipDuplicateCheck) {
    if (path.empty()) {
        return;
    }
    if (!skipDuplicateCheck) {
        for (const std::string& listed : m_files) {
            // Paths are compared case-insensitively, so "A.HEX" and "a.hex" count as one file; a
            // duplicate changes nothing, not even the modified flag.
            if (strcasecmp(listed.c_str(), path.c_str()) == 0) {
                return;
            }
        }
    }
    // Pushed before the range is extended, because extendFileAddressRange treats a list of one as
    // the first file.
    m_files.push_back(path);
    extendFileAddressRange(path);
    m_modified = true;
}

bool FlashData::setFlashFile(const std::string& path) {
    m_files.clear();
    // The list is emptied and marked modified even for an empty path, which returns false with no
    // files left; m_currentFile then keeps its previous value.
    m_modified = true;
    if (path.empty()) {
        return false;
    }
    m_files.push_back(path);
    m_currentFile = path;
    return computeFileAddressRange();
}

bool FlashData::widenFileAddressRange(const std::string& path) {
    HexFileReader reader(path.c_str());
    uint32_t lowest = 0;
    uint32_t highest = 0;
    if (!reader.getAddressRange(lowest, highest)) {
        // An unreadable file zeroes the whole range, not just its own part, so
        // computeFileAddressRange returns false with the range at (0, 0).
        m_fileMinAddress = 0;
        m_fileMaxAddress = 0;
        return false;
    }
    // Widening needs a started range, with the minimum seeded high (0xFFFFFF) and the maximum at
    // 0, as the two callers arrange.
    m_fileMinAddress = std::min(m_fileMinAddress, static_cast<int>(lowest));
    m_fileMaxAddress = std::max(m_fileMaxAddress, static_cast<int>(highest));
    return true;
}

bool FlashData::computeFileAddressRange() {
    // Seeded so the first file sets both ends: files spanning 0x100-0x1FF and 0x80-0x17F give
    // 0x80-0x1FF.
    m_fileMinAddress = 0xFFFFFF;
    m_fileMaxAddress = 0;
    if (m_files.empty()) {
        // No files means the empty range (0, 0).
        m_fileMinAddress = 0;
        return false;
    }
    for (const std::string& path : m_files) {
        if (!widenFileAddressRange(path)) {
            return false;
        }
    }
    return true;
}

bool FlashData::extendFileAddressRange(const std::string& path) {
    // The first file starts the range; widening the empty range (0, 0) would pull the
    // lowest address down to 0.
    if (m_files.size() <= 1) {
        m_fileMinAddress = 0xFFFFFF;
        m_fileMaxAddress = 0;
    }
    return widenFileAddressRange(path);
}

bool FlashData::getFileAddressRange(int& lowest, int& highest) const {
    lowest = m_fileMinAddress;
    highest = m_fileMaxAddress;
    // False for the empty range (0, 0), and also when the files cover a single address.
    return lowest != highest;
}

bool FlashData::fileRangeOverlaps(uint32_t start, uint32_t end) const {
    // Without files or a range there is nothing to clash with, so any region counts as
    // overlapping.
    if (m_files.empty() || m_fileMinAddress == m_fileMaxAddress) {
        return true;
    }
    const int64_t low = static_cast<int64_t>(m_fileMinAddress) + m_offset;
    const int64_t high = static_cast<int64_t>(m_fileMaxAddress) + m_offset;
    // The image is moved by the offset before the inclusive test, in 64 bits so the sum cannot
    // wrap: min 0x100, max 0x1FF and offset 0x1000 occupy 0x1100-0x11FF, which misses
    // 0x1000-0x10FF.
    return low <= static_cast<int64_t>(end) && static_cast<int64_t>(start) <= high;
}

bool FlashData::serialAddressInRange(uint32_t start, uint32_t end) const {
    const int64_t address = m_serialAddress;
    // The end is exclusive here, unlike the page ends.
    return static_cast<int64_t>(start) <= address && address < static_cast<int64_t>(end);
}

std::string FlashData::cpuValue(const std::string& key) {
    const std::string family = familyName();
    return cpuValue(key, family, processorName());
}

std::string FlashData::cpuValue(const std::string& key, const std::string& family,
                                const std::string& cpu) {
    std::string value = getValue(kCpuDevices, key, family.c_str(), cpu.c_str());
    if (value.empty()) {
        value = getValue(kCpuDevices, key, family.c_str());
    }
    return value;
}

uint32_t FlashData::internalSize() {
    return hexNumber(cpuValue("size"));
}

bool FlashData::isAddressRangeValid(int index, uint32_t first, uint32_t last) {
    if (!isDeviceValid(index)) {
        return false;
    }
    if (index == FlashData::kCpuDevices) {
        // Summed in 64 bits so a base near the top of the address space does not wrap; for base 0
        // and size 0x8000, last 0x8000 passes and last 0x8001 fails.
        const uint64_t top = static_cast<uint64_t>(m_internalBase) + internalSize();
        return m_internalBase <= first && last <= top;
    }
    if (index == kFlashDevices) {
        bool firstSeen = false;
        bool lastSeen = false;
        for (const FlashPage& page : m_pages) {
            if (page.valid == 1 && page.selected == 1) {
                // Each end only has to fall inside some valid, selected page; the two ends may lie
                // in different pages.
                firstSeen = firstSeen || (page.start <= first && first <= page.end);
                lastSeen = lastSeen || (page.start <= last && last <= page.end);
            }
        }
        return firstSeen && lastSeen;
    }
    return false;
}

void FlashData::addPage(int id, uint32_t start, uint32_t end, int valid, int selected,
                        const std::string& chipSelect) {
    // Inserted before the first page that starts later, so the list stays ordered by start and
    // pages with equal starts keep the order they were added in.
    auto before = std::find_if(m_pages.begin(), m_pages.end(),
                               [start](const FlashPage& page) { return page.start > start; });
    m_pages.insert(before, FlashPage{id, start, end, valid, selected, chipSelect});
}

void FlashData::clearPages() {
    m_pages.clear();
    // The cursor means nothing once the list is emptied, so the flag stops nextPageNode from
    // following it.
    m_pageCursorSet = false;
}

void FlashData::readPageCursor(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                               std::string& chipSelect) const {
    const FlashPage& page = *m_pageCursor;
    id = page.id;
    start = page.start;
    end = page.end;
    valid = page.valid;
    selected = page.selected;
    chipSelect = page.chipSelect;
}

bool FlashData::firstPageNode(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                              std::string& chipSelect) {
    m_pageCursor = m_pages.begin();
    m_pageCursorSet = true;
    if (m_pageCursor == m_pages.end()) {
        return false;
    }
    readPageCursor(id, start, end, valid, selected, chipSelect);
    return true;
}

bool FlashData::nextPageNode(int& id, uint32_t& start, uint32_t& end, int& valid, int& selected,
                             std::string& chipSelect) {
    // Before firstPageNode, or after the walk has ended, there is no page to step from.
    if (!m_pageCursorSet || m_pageCursor == m_pages.end()) {
        return false;
    }
    if (++m_pageCursor == m_pages.end()) {
        return false;
    }
    readPageCursor(id, start, end, valid, selected, chipSelect);
    return true;
}

void FlashData::setPageSelected(int id, int selected) {
    if (id == 0) {
        // Id 0 sets the internal flash's selection instead of a page; an id that matches no page
        // is ignored.
        m_internalSelected = selected;
        return;
    }
    for (FlashPage& page : m_pages) {
        if (page.id == id) {
            page.selected = selected;
            return;
        }
    }
}

bool FlashData::selectedPageRange(uint32_t& first, uint32_t& last) {
    const auto chosen = [](const FlashPage& page) { return page.valid == 1 && page.selected == 1; };
    switch (m_flashType) {
    case kFlashInternal: {
        if (m_internalSelected == 0) {
            return false;
        }
        // The internal range ends at base plus size: base 0 and size 0x8000 give 0 to 0x8000.
        first = m_internalBase;
        last = m_internalBase + internalSize();
        return true;
    }
    case kFlashExternal: {
        bool found = false;
        uint32_t low = 0;
        uint32_t high = 0;
        for (const FlashPage& page : m_pages) {
            if (!chosen(page)) {
                continue;
            }
            // Pages are ordered by start, so the first chosen page gives the low end and the last
            // chosen page in the list gives the high end.
            if (!found) {
                low = page.start;
                found = true;
            }
            high = page.end;
        }
        if (found) {
            first = low;
            last = high;
        }
        return found;
    }
    case kFlashBoth: {
        const bool internal = m_internalSelected == 1;
        // Without the internal flash, the ends are seeded so that any chosen page replaces them.
        uint32_t low = internal ? m_internalBase : 0xFFFFFF;
        uint32_t high = internal ? m_internalBase + internalSize() : 0;
        bool found = false;
        for (const FlashPage& page : m_pages) {
            // Id 0 is skipped because the internal flash is already counted through
            // m_internalSelected.
            if (page.id == 0 || !chosen(page)) {
                continue;
            }
            if (!found) {
                low = std::min(low, page.start);
                found = true;
            }
            high = std::max(high, page.end);
        }
        if (!found && !internal) {
            return false;
        }
        // For example, internal base 0 with size 0x8000 selected and a chosen page 0x10000-0x1FFFF
        // give 0 to 0x1FFFF.
        first = low;
        last = high;
        return true;
    }
    default:
        return false;
    }
}

bool FlashData::readPageEntry(uint32_t& start, uint32_t& end) {
    std::vector<std::string> entries;
    // Every page entry of the current manufacturer and device is read again on each call, and
    // m_pageReadIndex picks one of them.
    document(kFlashDevices)
        ->getAttributeValues(entries, "page", m_manufacturer.c_str(), m_device.c_str());
    if (m_pageReadIndex < 0 || static_cast<std::size_t>(m_pageReadIndex) >= entries.size()) {
        return false;
    }
    const std::string& text = entries[static_cast<std::size_t>(m_pageReadIndex)];
    std::size_t position = 0;
    bool lowRead = false;
    bool highRead = false;
    // Both reads share position; afterLow records where the first number ended, for the separator
    // test.
    const uint32_t low = hexNumber(text, position, lowRead);
    const std::size_t afterLow = position;
    const uint32_t high = hexNumber(text, position, highRead);
    // The two numbers must be separated by a blank.
    if (!lowRead || !highRead || afterLow == text.size() ||
        (text[afterLow] != ' ' && text[afterLow] != '\t')) {
        return false;
    }
    start = low;
    end = high;
    return true;
}

bool FlashData::firstPage(uint32_t& start, uint32_t& end) {
    m_pageReadIndex = 0;
    return readPageEntry(start, end);
}

bool FlashData::nextPage(uint32_t& start, uint32_t& end) {
    // The index grows on every call, so once the entries run out, each later nextPage also returns
    // false until firstPage is called.
    ++m_pageReadIndex;
    return readPageEntry(start, end);
}

int FlashData::pageEntryCount() {
    return document(kFlashDevices)
        ->countAttributes("page", m_manufacturer.c_str(), m_device.c_str());
}

void FlashData::incrementSerial() {
    Int96 step;
    step = static_cast<int>(m_serialStep); // sign-extends over 96 bits
    Int96 sum = m_serial + step;
    Int96 limit;
    // The limit is the largest value the serial's bytes can hold: size 2 gives 0xFFFF, and 12
    // bytes or more use all 96 bits.
    if (m_serialSize >= 12) {
        limit = ~Int96();
    } else if (m_serialSize > 0) {
        limit = (Int96(1) << (8 * m_serialSize)) - Int96(1);
    }
    // Past the limit the serial wraps to 0: size 1, serial 0xFF and step 1 give 0x100, which
    // becomes 0.
    if (sum > limit) {
        sum.clear();
    }
    m_serial = sum;
}

bool targetHasNvds() {
    TargetCommRegistry* targets = projectServices().targets;
    if (targets == nullptr) {
        return false;
    }
    std::shared_ptr<TargetComm> target = targets->defaultTarget();
    long value = 0;
    // Only whether the NVDS key is found matters; the value read is not used.
    return target && target->getLong(value, "NVDS", "Memory");
}

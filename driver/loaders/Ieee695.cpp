/*
 * Reads IEEE-695 absolute object files byte by byte and loads them into the flash. OmfReader takes
 * the part offsets from the header, then reads the section, data, trailer and external parts in
 * that order. It gathers loaded bytes into one pending block per memory space and hands each
 * finished block to a caller's writer; the first bad record sets a status bit and ends the read
 * with whatever was gathered. upload_omf695 collects every block before erasing the flash, then
 * writes them, sets the PC and relocks the flash. Public symbols of each load and the helper names
 * from the ini file are kept in one mutex-guarded store that symbol_name_at and is_helper_function
 * search.
 */
#include "driver/loaders/Ieee695.h"

#include "core/shared/IniFile.h"
#include "core/shared/KErrorHandling.h"
#include "core/shared/Strings.h"
#include "driver/commands/AddressText.h"
#include "driver/commands/Memory.h"
#include "driver/commands/Registers.h"
#include "driver/dialogs/DriverDialogs.h"
#include "driver/loaders/ProgramImage.h"
#include "driver/loaders/ProgramLoaders.h"
#include "driver/session/CommandEntry.h"
#include "driver/session/DriverConfig.h"
#include "driver/session/TargetSession.h"
#include "driver/session/TargetStatus.h"
#include "driver/session/TransportBinding.h"
#include "driver/session/UpwardMessages.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// The header lists exactly this many part offsets, in part order; the part constants below index
// m_parts.
constexpr int kPartCount = 8;
constexpr int kSectionPart = 2;
constexpr int kExternalPart = 3;
constexpr int kDataPart = 5;
constexpr int kTrailerPart = 6;
// Every section index read from a record must be below this, which also sizes m_sections.
constexpr uint32_t kSectionCount = 255;
// LD records hold fewer bytes than this.
constexpr uint32_t kMaxLoadRecord = 128;

// What the data part needs from a section record: its memory-space letter and its bits per address
// unit, which stays 0 when the unit record gives a factor of 0.
struct Section {
    char spaceLetter = 0;
    uint32_t unitBits = 0;
};

// One pending block per memory space.
struct OmfBlock {
    // start and next are addresses counted in units of the section that wrote them, while data
    // holds raw bytes; next is the address that would continue the block.
    uint32_t start = 0;
    uint32_t next = 0;
    std::vector<uint8_t> data;
};

// Raised inside the reader to end it at the first failing record; the bit is in the status.
struct ReadFailed {};

// Parses one file held in memory with a single cursor, m_offset; each read helper either moves the
// cursor forward or calls fail, which throws ReadFailed out to read().
class OmfReader {
public:
    OmfReader(std::vector<uint8_t> file, const OmfBlockWriter& writer)
        : m_file(std::move(file)), m_writer(writer) {}

    // Sections must be known before data records select them. The data part is handed to the
    // writer before the trailer and externals are checked, so a writer can receive blocks from a
    // read whose status later gains a failure bit.
    OmfReadResult read() {
        try {
            readHeader();
            readSections();
            readData();
            readTrailer();
            readExternals();
        } catch (const ReadFailed&) {
        }
        return m_result;
    }

private:
    [[noreturn]] void fail(uint32_t bit) {
        m_result.status |= bit;
        throw ReadFailed();
    }

    uint8_t byte() {
        if (m_offset >= m_file.size()) {
            fail(OMF_BAD_RECORD);
        }
        return m_file[m_offset++];
    }
    // Gives -1 at the end of the file, so it never equals a record byte and every optional-field
    // test treats the end as "no field".
    int peek() const { return m_offset < m_file.size() ? m_file[m_offset] : -1; }

    void expect(uint8_t value) {
        if (byte() != value) {
            fail(OMF_BAD_RECORD);
        }
    }

    // A byte below 0x80 is the value itself; 0x80 plus n is followed by n big-endian bytes, so
    // 0x82 0x12 0x34 gives 0x1234 and 0x80 alone gives 0. A length above eight fails the record.
    uint32_t number() {
        const uint8_t first = byte();
        if (first < 0x80) {
            return first;
        }
        const uint32_t length = first - 0x80u;
        if (length > 8) {
            fail(OMF_BAD_RECORD);
        }
        uint32_t value = 0;
        for (uint32_t i = 0; i < length; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }

    // A first byte below 0x80 is the length; 0xDE takes it from the next byte and 0xDF from the
    // next two, big-endian. Any other byte of 0x80 or more, or a length beyond the rest of the
    // file, fails with OMF_BAD_STRING.
    std::string string() {
        const uint8_t first = byte();
        std::size_t length = first;
        if (first == 0xDE) {
            length = byte();
        } else if (first == 0xDF) {
            length = static_cast<std::size_t>(byte()) << 8;
            length |= byte();
        } else if (first >= 0x80) {
            fail(OMF_BAD_STRING);
        }
        if (length > m_file.size() - m_offset) {
            fail(OMF_BAD_STRING);
        }
        std::string text(m_file.begin() + static_cast<std::ptrdiff_t>(m_offset),
                         m_file.begin() + static_cast<std::ptrdiff_t>(m_offset + length));
        m_offset += length;
        return text;
    }

    // The end of a part: the next part's offset, or the end of the file.
    std::size_t partEnd(int part) const {
        // Absent parts have offset 0 and never end another part: with parts at 0x100 and 0x200 in
        // a 0x300-byte file, the first ends at 0x200 and the second at 0x300.
        std::size_t end = m_file.size();
        for (uint32_t offset : m_parts) {
            if (offset > m_parts[part] && offset < end) {
                end = offset;
            }
        }
        return end;
    }

    void seek(int part) {
        if (m_parts[part] > m_file.size()) {
            fail(OMF_BAD_RECORD);
        }
        m_offset = m_parts[part];
    }

    // Of the two numbers after 0xEC only the first is kept, in m_mauBits, as the unit width until
    // a section is selected; the two strings and the second number are skipped.
    void readHeader() {
        expect(0xE0);
        string();
        string();
        expect(0xEC);
        m_mauBits = static_cast<uint8_t>(number());
        number();
        if (peek() == 0xCC || peek() == 0xCD) {
            byte();
        }
        // Each offset entry must read 0xE2 0xD7 and then its own part number, in order, or the
        // header fails.
        for (int i = 0; i < kPartCount; ++i) {
            expect(0xE2);
            expect(0xD7);
            expect(static_cast<uint8_t>(i));
            m_parts[i] = number();
        }
    }

    uint32_t sectionIndex() {
        const uint32_t n = number();
        if (n >= kSectionCount) {
            fail(OMF_BAD_RECORD);
        }
        return n;
    }

    // A missing section part sets a bit below 0x20, which upload_omf695 does not treat as a
    // failure; every section then keeps unitBits 0, so a load record after selecting one fails in
    // unitBytes.
    void readSections() {
        if (m_parts[kSectionPart] == 0) {
            m_result.status |= OMF_NO_SECTIONS;
            return;
        }
        seek(kSectionPart);
        const std::size_t end = partEnd(kSectionPart);
        while (m_offset < end) {
            expect(0xE6);
            const uint32_t n = sectionIndex();
            expect(0xC1);
            expect(0xD3);
            const uint8_t kind = byte();
            // Only kinds 0xD0 and 0xD2 pass; the name and two numbers are skipped, and only the
            // low byte of the next number is kept as the space letter.
            if (kind != 0xD0 && kind != 0xD2) {
                fail(OMF_BAD_RECORD);
            }
            string();
            number();
            number();
            m_sections[n].spaceLetter = static_cast<char>(number() & 0xFF);

            // Both following records must repeat the section's index; a section defined twice
            // keeps the values of its last definition.
            expect(0xE2);
            expect(0xCC);
            if (number() != n) {
                fail(OMF_BAD_RECORD);
            }
            number();

            expect(0xE2);
            expect(0xC6);
            if (number() != n) {
                fail(OMF_BAD_RECORD);
            }
            // The factor is signed 16 bits: positive divides m_mauBits (still the header's value
            // here), negative multiplies it. With 8, a factor of -2 gives 16-bit units.
            const int16_t f = static_cast<int16_t>(number());
            if (f > 0) {
                m_sections[n].unitBits = m_mauBits / static_cast<uint32_t>(f);
            } else if (f < 0) {
                m_sections[n].unitBits = m_mauBits * static_cast<uint32_t>(-f);
            }
        }
    }

    // From here on unitBytes and writeBytes measure load records in this section's units, and its
    // space bits are ORed into every address written while it stays selected.
    void select(uint32_t n) {
        m_section = static_cast<int32_t>(n);
        m_mauBits = static_cast<uint8_t>(m_sections[n].unitBits);
        m_spaceBase = space_bits_of_letter(m_sections[n].spaceLetter);
    }

    // Bytes per unit of the selected section; a unit of less than a byte, or of part of
    // one, has no meaning on this chip.
    uint32_t unitBytes() {
        if (m_mauBits < 8 || m_mauBits % 8 != 0) {
            fail(OMF_BAD_RECORD);
        }
        return m_mauBits / 8u;
    }

    // An empty block counts as written; the block is emptied whether or not the writer accepts it,
    // so a refused block is never offered again.
    bool writeBlock(OmfBlock& block) {
        if (block.data.empty()) {
            return true;
        }
        const bool written =
            m_writer(block.start, block.data.data(), static_cast<uint32_t>(block.data.size()));
        block.data.clear();
        return written;
    }

    // The top four bits pick the memory space and the rest is an offset in units. count is in
    // bytes, so count / unit units must end no later than one past the space's highest offset.
    bool writeBytes(uint32_t address, const uint8_t* data, uint32_t count, uint32_t unit) {
        const uint32_t space = address >> 28;
        const uint64_t offset = address & 0x0FFFFFFFu;
        if (space >= static_cast<uint32_t>(kMemorySpaceCount) ||
            offset + count / unit > static_cast<uint64_t>(memory_spaces[space].highestOffset) + 1) {
            fail(OMF_BAD_RECORD);
        }
        OmfBlock& block = m_blocks[space];
        bool result = true;
        // A new block starts here when the bytes do not continue the pending one or would take it
        // past kOmfBlockSize. On the first call next is 0, so bytes at address 0 join the empty
        // block, whose start is already 0.
        if (address != block.next || count > kOmfBlockSize - block.data.size()) {
            result = writeBlock(block);
            block.start = address;
            block.next = address;
        }
        block.data.insert(block.data.end(), data, data + count);
        // next advances in units: 4 bytes of 2-byte units written at 0x100 leave next at 0x102.
        block.next += count / unit;
        return result;
    }

    bool flushBlocks() {
        bool result = true;
        for (OmfBlock& block : m_blocks) {
            // writeBlock comes first in the expression, so the remaining spaces are still written
            // after one fails.
            result = writeBlock(block) && result;
        }
        m_blocks = {};
        return result;
    }

    // Load records share the current address and a pending repeat count. 0xE2 0xD0 sets the
    // section and address, 0xE5 only selects a section, 0xF7 sets the repeat for the next load
    // record, and 0xEE ... 0xEF is skipped.
    void readData() {
        if (m_parts[kDataPart] == 0) {
            m_result.status |= OMF_NO_DATA_OR_EXTERNAL;
            return;
        }
        seek(kDataPart);
        const std::size_t end = partEnd(kDataPart);
        m_blocks = {};
        m_section = -1;
        uint32_t repeat = 1;
        uint32_t address = 0;
        while (m_offset < end) {
            const uint8_t type = byte();
            if (type == 0xE2) {
                expect(0xD0);
                const uint32_t n = sectionIndex();
                address = number();
                if (static_cast<int32_t>(n) != m_section) {
                    select(n);
                }
            } else if (type == 0xE5) {
                const uint32_t n = sectionIndex();
                if (m_section < 0 || static_cast<int32_t>(n) != m_section) {
                    select(n);
                }
            } else if (type == 0xED) {
                // Until a section is selected, the header's width sets the unit and no space bits
                // are added; with 2-byte units, 10 units are 20 bytes.
                const uint32_t units = number();
                const uint32_t unit = unitBytes();
                const uint64_t count = static_cast<uint64_t>(unit) * units;
                // The bytes must fit the local buffer: 64 units of 2 bytes (128 bytes) already
                // fail.
                if (count >= kMaxLoadRecord) {
                    fail(OMF_BUFFER_OVERFLOW);
                }
                uint8_t bytes[kMaxLoadRecord];
                for (uint64_t i = 0; i < count; ++i) {
                    bytes[i] = byte();
                }
                // After 0xF7 3, a 2-unit record at 0x40 is written at 0x40, 0x42 and 0x44, leaving
                // the address at 0x46. A repeat of 0 consumes the bytes and writes nothing.
                for (uint32_t i = 0; i < repeat; ++i) {
                    if (!writeBytes(m_spaceBase | address, bytes, static_cast<uint32_t>(count),
                                    unit)) {
                        // A refused block ends the read at once, leaving other spaces' pending
                        // blocks unwritten.
                        fail(OMF_WRITE_FAILED);
                    }
                    address += units;
                }
                repeat = 1;
            } else if (type == 0xF7) {
                repeat = number();
            } else if (type == 0xEE) {
                number();
                expect(0xEF);
            } else {
                fail(OMF_BAD_RECORD);
            }
        }
        // The pending block of each space reaches the writer only here, after the whole data part
        // has been parsed.
        if (!flushBlocks()) {
            fail(OMF_WRITE_FAILED);
        }
    }

    void readTrailer() {
        if (m_parts[kTrailerPart] == 0) {
            m_result.status |= OMF_NO_TRAILER;
            return;
        }
        seek(kTrailerPart);
        expect(0xE2);
        expect(0xC7);
        // Two layouts follow 0xE2 0xC7: a start wrapped in 0xBE ... 0xBF with an optional second
        // number, or a bare start whose optional number is taken as absent when the next byte is
        // 0xE0 to 0xFD or the file ends.
        if (peek() == 0xBE) {
            byte();
            m_result.start = number();
            if (peek() != 0xBF) {
                number();
            }
            expect(0xBF);
        } else {
            m_result.start = number();
            const int next = peek();
            if (next >= 0 && !(next >= 0xE0 && next <= 0xFD)) {
                number();
            }
        }
        // The start address becomes the program counter.
        if (m_result.start > memory_spaces[SPACE_CODE].highestOffset) {
            fail(OMF_BAD_RECORD);
        }
        // Set only after the start has passed the CODE-space check.
        m_result.hasStart = true;
    }

    // An attribute record names the symbol of the last public-name record (or 0).
    void checkAttributeIndex(const OmfSymbol* current) {
        // The index is consumed before the checks. An attribute before any 0xE8 record is a bad
        // record; one naming another symbol fails with OMF_MULTIPLE_SECTIONS.
        const uint32_t index = number();
        if (current == nullptr) {
            fail(OMF_BAD_RECORD);
        }
        if (index != 0 && index != current->index) {
            fail(OMF_MULTIPLE_SECTIONS);
        }
    }

    // 0xE8 records open a symbol, and later attribute records fill in the address of the latest
    // one. A missing external part sets the same informational bit as a missing data part.
    void readExternals() {
        if (m_parts[kExternalPart] == 0) {
            m_result.status |= OMF_NO_DATA_OR_EXTERNAL;
            return;
        }
        seek(kExternalPart);
        const std::size_t end = partEnd(kExternalPart);
        std::vector<OmfSymbol> symbols; // oldest first while reading
        bool named = false;
        uint32_t attributeBase = 0;
        while (m_offset < end) {
            const uint8_t type = byte();
            // Taken before this record can push a new symbol; only branches that never push use
            // it.
            OmfSymbol* current = named ? &symbols.back() : nullptr;
            if (type == 0xE8) {
                OmfSymbol symbol;
                symbol.index = number();
                symbol.name = string();
                symbols.push_back(std::move(symbol));
                named = true;
            } else if (type == 0xE2) {
                expect(0xC9);
                checkAttributeIndex(current);
                // The space base from the last 0xF1 record stays in force for every later address
                // until another 0xF1 record changes it.
                current->address = number() | attributeBase;
            } else if (type == 0xF1) {
                expect(0xC9);
                checkAttributeIndex(current);
                number();
                number();
                const int next = peek();
                // A byte below 0x80 is a one-byte number and 0x80 to 0x84 start one of up to four
                // bytes, whose low byte is a space letter. Any other byte, or the end, is left for
                // the next record, and the base becomes 0.
                attributeBase = next >= 0 && next < 0x85
                                    ? space_bits_of_letter(static_cast<char>(number() & 0xFF))
                                    : 0;
            } else if (type == 0xE5) {
                number();
            } else if (type == 0xEE) {
                number();
                expect(0xEF);
            } else {
                fail(OMF_BAD_RECORD);
            }
        }
        // Reversed so the newest symbol comes first; symbol_name_at then finds the last definition
        // of an address.
        m_result.symbols.assign(symbols.rbegin(), symbols.rend());
        // Reached only when the loop ran to the end of the part, since any bad record throws past
        // it.
        m_result.externalsRead = true;
    }

    std::vector<uint8_t> m_file;
    // Only a reference is held, so the writer must outlive the reader; read_omf695_file builds and
    // runs the reader in one expression.
    const OmfBlockWriter& m_writer;
    OmfReadResult m_result;
    std::size_t m_offset = 0;
    std::array<uint32_t, kPartCount> m_parts{};
    uint8_t m_mauBits = 8;
    // -1 while no section has been selected.
    int32_t m_section = -1;
    uint32_t m_spaceBase = 0;
    std::array<Section, kSectionCount> m_sections{};
    std::array<OmfBlock, kMemorySpaceCount> m_blocks{};
};

// Symbols of every file loaded in the session (newest first) and the helper names of the
// last load: written by a load on the worker, read by later step commands; the command
// gate keeps the two apart, the mutex keeps the lists whole.
struct LoadedSymbols {
    std::mutex mutex;
    std::vector<OmfSymbol> symbols;
    std::vector<std::string> helpers;
};

// A function-local static, built on first use and shared by every load and query in the process.
LoadedSymbols& loadedSymbols() {
    static LoadedSymbols s;
    return s;
}

// The messages of the failure bits 0x0020 to 0x0400, in bit order.
const char* const kStatusMessages[] = {
    "Bad record encountered in file \"%s\"",
    "Bad or missing filename \"%s\"",
    "Bad string encountered in file \"%s\"",
    "OMF695 load is out of memory processing file \"%s\"",
    "Multiple code sections found in file \"%s\"",
    "Buffer overflow while processing file \"%s\"",
};

// The result is that of run_guarded around both commands.
bool lockFlash() {
    return run_guarded("upload_omf695 failed.\r", [] {
        ice_command(ICE_FLASH_LOCK);
        ice_command(ICE_SET_FLASH_MODE, 1);
    });
}

} // namespace

// A null name opens an empty path, which fails and gives OMF_BAD_FILE, as does a read error;
// otherwise the whole file is in memory before parsing starts.
OmfReadResult read_omf695_file(const char* fileName, const OmfBlockWriter& writer) {
    std::ifstream in(fileName != nullptr ? fileName : "", std::ios::binary);
    if (!in.is_open()) {
        OmfReadResult result;
        result.status = OMF_BAD_FILE;
        return result;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) {
        OmfReadResult result;
        result.status = OMF_BAD_FILE;
        return result;
    }
    return OmfReader(std::move(file), writer).read();
}

// The lowest set bit from OMF_BAD_RECORD upward picks the message: status 0x0820 gives the
// bad-record text, while 0x0800 alone passes all six messages and gives an empty string.
std::string omf695_status_message(uint32_t status, const char* fileName) {
    uint32_t bit = OMF_BAD_RECORD;
    for (const auto& message : kStatusMessages) {
        if ((status & bit) != 0) {
            return format(message, fileName != nullptr ? fileName : "");
        }
        bit <<= 1;
    }
    return std::string();
}

// Refuses without a message when there is no session, the target runs or stop mode blocks memory
// access.
bool upload_omf695(const char* fileName, char* result, NotifyDlg* dialog) {
    if (get_session_state() == 0 || is_running(true) || stop_mode_blocks_access()) {
        return false;
    }
    if (is_read_protected()) {
        scrndrvr(SCREEN_ERROR_TEXT, "Cannot write memory when On-Chip Debugger is disabled.");
        return false;
    }
    // The whole file is read before the flash is erased: a bad file leaves the chip as it was.
    std::vector<LoadBlock> blocks;
    // This writer only copies blocks and never refuses, so nothing reaches the target during the
    // read.
    const OmfReadResult read =
        read_omf695_file(fileName, [&blocks](uint32_t address, const uint8_t* data, uint32_t n) {
            blocks.push_back({address, std::vector<uint8_t>(data, data + n)});
            return true;
        });
    // Only bits 0x20 and up refuse the file; a file without a trailer still loads, just without
    // setting the PC.
    if ((read.status & kOmfFailureBits) != 0) {
        scrndrvr(SCREEN_ERROR_TEXT, "%s", omf695_status_message(read.status, fileName).c_str());
        return false;
    }

    bool erased = false;
    bool loaded = false;
    try {
        // erased is set after the mode switch succeeds and before the mass erase, so any throw
        // from the erase onward still ends in lockFlash below.
        ice_command(ICE_SET_FLASH_MODE, 0);
        erased = true;
        ice_command(ICE_FLASH_MASS_ERASE);
        fill_code_image();
        ice_command(ICE_FLASH_UNLOCK);

        // With a dialog, a false from startProgress stops the load before any block is written.
        loaded = dialog == nullptr || dialog->startProgress(100);
        for (std::size_t i = 0; loaded && i < blocks.size(); ++i) {
            const LoadBlock& block = blocks[i];
            if (!write_memory(block.address, block.bytes.data(),
                              static_cast<uint32_t>(block.bytes.size()))) {
                set_code_image_valid(false);
                loaded = false;
                break;
            }
            // With 3 blocks the progress reads 33, 66 and 100. A false from setProgress ends the
            // loop but, unlike a failed write, does not call set_code_image_valid(false).
            if (dialog != nullptr &&
                !dialog->setProgress(static_cast<int>((i + 1) * 100 / blocks.size()))) {
                loaded = false;
            }
        }
        // result first holds the start address as text, then the PC read back overwrites it.
        if (loaded && read.hasStart) {
            addr_to_str(read.start, result);
            loaded = set_register_target("PC", result);
        }
        if (loaded) {
            loaded = read_pc_text(result);
        }
    } catch (const KORVANE__::KErrorHandling& e) {
        set_code_image_valid(false);
        report_failure(1, e.errorCode(), "upload_omf695 failed.\r");
        loaded = false;
    }
    // The flash goes back to its normal, locked state after every load that touched it.
    if (erased && !lockFlash()) {
        loaded = false;
    }
    if (!loaded) {
        return false;
    }
    LoadedSymbols& s = loadedSymbols();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // This load's symbols, already newest first, go in front of those of earlier loads, and
        // only after a fully successful load.
        s.symbols.insert(s.symbols.begin(), read.symbols.begin(), read.symbols.end());
    }
    if (read.externalsRead) {
        read_helper_functions();
    }
    return true;
}

// Replaces the whole list with the non-empty values of every key in the helper section of the ini
// file in the config folder.
void read_helper_functions() {
    IniFile ini(config_folder(), kDriverIniName);
    std::vector<std::string> keys;
    ini.getKeyNames(kSectionHelperFunctions, keys);
    std::vector<std::string> helpers;
    for (const std::string& key : keys) {
        std::string value;
        ini.getString(kSectionHelperFunctions, key, "", value);
        if (!value.empty()) {
            helpers.push_back(value);
        }
    }
    LoadedSymbols& s = loadedSymbols();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.helpers = std::move(helpers);
}

// Scans newest first, so the latest load wins when two symbols share an address.
bool symbol_name_at(uint32_t address, std::string& name) {
    LoadedSymbols& s = loadedSymbols();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const OmfSymbol& symbol : s.symbols) {
        if (symbol.address == address) {
            name = symbol.name;
            return true;
        }
    }
    return false;
}

// symbol_name_at takes the mutex itself, so the lock here comes only after it returns; a
// std::mutex must not be locked twice by one thread.
bool is_helper_function(uint32_t address) {
    std::string name;
    if (!symbol_name_at(address, name)) {
        return false;
    }
    LoadedSymbols& s = loadedSymbols();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const std::string& helper : s.helpers) {
        if (helper == name) {
            return true;
        }
    }
    return false;
}

// Also releases the list's memory; the helper names are kept.
void free_omf695_symbols() {
    LoadedSymbols& s = loadedSymbols();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.symbols.clear();
    s.symbols.shrink_to_fit();
}

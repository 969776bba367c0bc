/*
 * Checks the two flash databases. The parameterised suite reads the authored CPU flash database
 * for three processors and holds each register address, command value, page size and
 * information-page mask against facts that readWireFacts parses from docs/debug-wire.md and
 * against the processor's CPU description file. The other tests write small XML databases into the
 * configuration folder. They check that unreadable ones leave an invalid document answering empty
 * text, that file, element and name attributes match whatever their case, that processor values
 * override family ones, and that repeated elements come back in document order.
 */
#include "flash/FlashDeviceDocuments.h"

#include "core/shared/IniFile.h"
#include "target/TargetDescriptionQueries.h"
#include "tests/flash/FlashTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string trim(const std::string& text) {
    // Spaces and tabs are stripped at both ends, and text of blanks only becomes empty.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    // getline yields no part after a trailing separator and none for empty text, so an empty cell
    // gives an empty list.
    while (std::getline(in, part, separator)) {
        parts.push_back(trim(part));
    }
    return parts;
}

uint32_t hex(const std::string& text) {
    // Base 16 without prefix; stoul throws on text that starts with no hex digit, and that fails
    // the calling test.
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// What the debug-wire document says about the flash controller: its register table
// (name to address) and the values of its flash commands.
struct WireFacts {
    std::map<std::string, uint32_t> registers;
    // The two values written, in this order, to unlock the controller.
    std::vector<uint32_t> unlock;
    uint32_t pageErase = 0;
    uint32_t massErase = 0;
    uint32_t pageSize = 0;
    uint32_t infoPageSize = 0;
    uint32_t infoPageAddress = 0;
    // Bytes of one information-page row as FIROW counts it.
    uint32_t infoRowSize = 0;
    // Holds the mask 1 << n, not the bit number.
    uint32_t infoSelectBit = 0;
};

// Walks Markdown table rows for the register table and the command values, then searches the whole
// text for the prose facts. A fact that is not found keeps its zero or empty value.
WireFacts readWireFacts(const std::string& text) {
    WireFacts facts;
    const std::regex address("[0-9A-F]{3}");
    const std::regex name("[A-Z]+");
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only table rows starting with '|' are read; dropping the leading bar makes the first
        // cell the first column.
        if (line.size() < 2 || line[0] != '|') {
            continue;
        }
        std::vector<std::string> cells = split(line.substr(1), '|');
        if (cells.size() < 2) {
            continue;
        }
        const std::vector<std::string> addresses = split(cells[0], ',');
        const std::vector<std::string> names = split(cells[1], ',');
        // A row is a register row when both columns list equally many comma-separated items, each
        // address being three upper-case hex digits and each name upper-case letters. For example,
        // "| 1A2, 1A3 | ABC, DEF |" maps ABC to 0x1A2 and DEF to 0x1A3. Header and divider rows
        // fail the match.
        bool registerRow = addresses.size() == names.size();
        for (std::size_t i = 0; registerRow && i < addresses.size(); ++i) {
            registerRow =
                std::regex_match(addresses[i], address) && std::regex_match(names[i], name);
        }
        if (registerRow) {
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                facts.registers[names[i]] = hex(addresses[i]);
            }
            continue;
        }
        // Command rows are picked by their description. The unlock cell reads "X then Y", and the
        // 6 skips " then ". A later matching row overwrites an earlier one.
        if (cells[1].rfind("unlock", 0) == 0) {
            const std::size_t then = cells[0].find(" then ");
            if (then != std::string::npos) {
                facts.unlock = {hex(cells[0].substr(0, then)), hex(cells[0].substr(then + 6))};
            }
        } else if (cells[1].find("erase the page") != std::string::npos) {
            facts.pageErase = hex(cells[0]);
        } else if (cells[1].find("erase the program array") != std::string::npos) {
            facts.massErase = hex(cells[0]);
        }
    }
    std::smatch match;
    // regex_search takes the first match in the text. "(512-byte pages)" gives 512, read as
    // decimal, while the row size after FIROW × is read as hex.
    if (std::regex_search(text, match, std::regex(R"(\((\d+)-byte pages\))"))) {
        facts.pageSize = static_cast<uint32_t>(std::stoul(match[1]));
    }
    if (std::regex_search(text, match,
                          std::regex(R"(information page is (\d+) bytes at ([0-9A-F]{4}))"))) {
        facts.infoPageSize = static_cast<uint32_t>(std::stoul(match[1]));
        facts.infoPageAddress = hex(match[2]);
    }
    if (std::regex_search(text, match, std::regex(R"(FIROW × ([0-9A-F]+) \+ FICOL)"))) {
        facts.infoRowSize = hex(match[1]);
    }
    // "bit 3 selects the information page" gives the mask 8.
    if (std::regex_search(text, match, std::regex(R"(bit (\d) selects the information page)"))) {
        facts.infoSelectBit = 1u << std::stoul(match[1]);
    }
    return facts;
}

// Keys whose value is a register address.
const char* const kRegisterKeys[] = {"flashPgctl",  "flashPage", "flashCtrl",  "flashUpper",
                                     "flashIrq",    "flashKey",  "flashFqDiv", "flashProt",
                                     "flashColumn", "flashRow",  "flashData"};

// Runs against the authored installation, with one processor name per instance. SetUp parses the
// debug-wire document after the base fixture and the authored installation are in place.
class AuthoredCpuFlashDevice : public InstallationFixture,
                               public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        InstallationFixture::SetUp();
        useAuthoredInstallation();
        m_wire = readWireFacts(readFile(sourceDir() / "docs" / "debug-wire.md"));
    }

    // The look-up of register writes: the processor's value first, else the family's.
    std::string registerValue(CpuFlashDeviceDocument& doc, const std::string& key,
                              const std::string& family, const std::string& cpu) {
        // An empty processor-level answer falls back to the family level, so a family-wide value
        // serves every processor that does not set its own.
        std::string value = doc.getAttribute(key, family.c_str(), cpu.c_str());
        return value.empty() ? std::string(doc.getAttribute(key, family.c_str())) : value;
    }

    // The register's address in the CPU description file (first field of its line).
    static uint32_t cpuFileRegister(const std::string& cpu, const std::string& name) {
        // Scans every section and takes the first whose entry for name is non-empty; the address
        // is its first comma-separated field. If no section has it, the failure is recorded
        // without stopping the test, and the 0 returned makes the caller's comparison fail too.
        IniFile ini(cpuIniPath(cpu));
        std::vector<std::string> sections;
        ini.getSectionNames(sections);
        for (const std::string& section : sections) {
            std::string line;
            if (ini.getString(section, name, "", line) && !line.empty()) {
                return hex(split(line, ',').front());
            }
        }
        ADD_FAILURE() << name << " is not described in the file of " << cpu;
        return 0;
    }

    WireFacts m_wire;
};

TEST_P(AuthoredCpuFlashDevice, AgreesWithTheDebugWireAndTheCpuFile) {
    const std::string cpu = GetParam();
    // These guards stop the test when the debug-wire document no longer yields its table, unlock
    // pair or page size, instead of comparing against zeros.
    ASSERT_EQ(m_wire.registers.count("FCTL"), 1u) << "register table of the debug wire not found";
    ASSERT_EQ(m_wire.unlock.size(), 2u);
    ASSERT_NE(m_wire.pageSize, 0u);

    std::string family;
    ASSERT_TRUE(familyOfCpu(cpu, family));
    CpuFlashDeviceDocument doc;
    ASSERT_TRUE(doc.isValid()) << doc.message();
    ASSERT_NE(doc.findElement(family.c_str(), cpu.c_str()), nullptr);

    const std::string range = readCpuMemoryValue(cpu, "ROM", true);
    // The ROM range reads "start-end" with both ends inside, so the size is end - start + 1:
    // "0000-3FFF" needs 4000.
    const std::vector<std::string> bounds = split(range, '-');
    ASSERT_EQ(bounds.size(), 2u) << range;
    EXPECT_EQ(hex(doc.getAttribute("size", family.c_str(), cpu.c_str())),
              hex(bounds[1]) - hex(bounds[0]) + 1);
    EXPECT_EQ(hex(doc.getAttribute("flashPageSize", family.c_str(), cpu.c_str())), m_wire.pageSize);
    EXPECT_EQ(hex(doc.getAttribute("infoPageSize", family.c_str(), cpu.c_str())),
              m_wire.infoPageSize);

    // Each register the engine writes is the chip's register of that job, at the address
    // both the debug wire and the CPU file give it.
    const std::pair<const char*, const char*> jobs[] = {{"flashKey", "FCTL"},
                                                        {"flashPgctl", "FCTL"},
                                                        {"flashPage", "FPS"},
                                                        {"flashProt", "FPROT"},
                                                        {"flashIrq", "IRQCTL"}};
    // flashKey and flashPgctl both map to FCTL, so the key writes and the control writes go to one
    // register.
    for (const auto& [key, name] : jobs) {
        SCOPED_TRACE(key);
        const std::string value = registerValue(doc, key, family, cpu);
        ASSERT_FALSE(value.empty());
        EXPECT_EQ(hex(value), m_wire.registers.at(name));
        EXPECT_EQ(hex(value), cpuFileRegister(cpu, name));
    }
    // The information-page byte registers are the engine's alone; the CPU file does not
    // show them.
    const std::pair<const char*, const char*> infoJobs[] = {
        {"flashColumn", "FICOL"}, {"flashRow", "FIROW"}, {"flashData", "FIDATA"}};
    for (const auto& [key, name] : infoJobs) {
        SCOPED_TRACE(key);
        const std::string value = registerValue(doc, key, family, cpu);
        ASSERT_FALSE(value.empty());
        ASSERT_EQ(m_wire.registers.count(name), 1u);
        EXPECT_EQ(hex(value), m_wire.registers.at(name));
    }
    // Any register key the database sets, at either level, must name an address in the debug-wire
    // table; keys it leaves empty are skipped.
    for (const char* key : kRegisterKeys) {
        const std::string value = registerValue(doc, key, family, cpu);
        if (!value.empty()) {
            bool known = false;
            for (const auto& entry : m_wire.registers) {
                known = known || entry.second == hex(value);
            }
            EXPECT_TRUE(known) << key << " names " << value << ", no register of the chip";
        }
    }

    EXPECT_EQ(hex(registerValue(doc, "Unlock_Sequence1", family, cpu)), m_wire.unlock[0]);
    EXPECT_EQ(hex(registerValue(doc, "Unlock_Sequence2", family, cpu)), m_wire.unlock[1]);
    EXPECT_EQ(hex(registerValue(doc, "eraseCmd", family, cpu)), m_wire.pageErase);
    // The mass-erase command is read at family level only.
    EXPECT_EQ(hex(doc.getAttribute("eraseCmdMass", family.c_str())), m_wire.massErase);
    EXPECT_EQ(hex(registerValue(doc, "enableInfoPage", family, cpu)), m_wire.infoSelectBit);
    // A column fills one row, and column and row together span the information page
    // that reads back at infoPageAddress.
    ASSERT_NE(m_wire.infoRowSize, 0u);
    const uint32_t columnMask = hex(registerValue(doc, "columnMask", family, cpu));
    const uint32_t rowMask = hex(registerValue(doc, "rowMask", family, cpu));
    EXPECT_EQ(columnMask + 1, m_wire.infoRowSize);
    EXPECT_EQ(columnMask & rowMask, 0u);
    EXPECT_EQ(columnMask | rowMask, m_wire.infoPageSize - 1);
    EXPECT_EQ(hex(registerValue(doc, "infoPageAddress", family, cpu)), m_wire.infoPageAddress);
    // The disable value must leave the select bit clear.
    EXPECT_EQ(hex(registerValue(doc, "disableInfoPage", family, cpu)) & m_wire.infoSelectBit, 0u);
    // FPROT bit 0 set keeps the array protected.
    EXPECT_EQ(hex(registerValue(doc, "unprotectFlash", family, cpu)) & 1u, 0u);

    // Every device error text starts with a mask that some status bit can match.
    std::vector<std::string> errors;
    ASSERT_TRUE(doc.getAttributeValues(errors, "errorMsg", family.c_str()));
    for (const std::string& error : errors) {
        // "01 Unlock failed/locked" gives mask 1; a zero mask could match no status bit.
        EXPECT_NE(hex(split(error, ' ').front()), 0u) << error;
    }
}

// Each processor name becomes one instance of the suite.
INSTANTIATE_TEST_SUITE_P(Cpus, AuthoredCpuFlashDevice,
                         ::testing::Values("J4M16", "J4M64", "J40B32"));

// The authored device database loads but lists no manufacturer, and getChildNames answers false
// when there are no children.
TEST_F(InstallationFixture, AuthoredFlashDeviceDatabaseListsNoDevice) {
    useAuthoredInstallation();
    FlashDeviceDocument doc;
    EXPECT_TRUE(doc.isValid()) << doc.message();
    XmlDocument::StringList manufacturers;
    EXPECT_FALSE(doc.getChildNames(manufacturers));
}

// A database that cannot be read leaves an empty, invalid document that answers every
// look-up with empty text; one that can is found whatever the case of its file name.
struct LoadCase {
    const char* label;
    const char* fileName; // null: no file
    const char* text;
    bool valid;
};

// Only a file whose root is flash holding a Family loads. A different root, no root wrapper,
// binary text, an empty file or no file all give the invalid state. The last case also shows that
// a space before '>' in a closing tag is accepted.
const LoadCase kCpuLoadCases[] = {
    {"missing", nullptr, "", false},
    {"empty", "CpuFlashDevice.xml", "", false},
    {"not xml", "CpuFlashDevice.xml", "\x01\x02 size=4000\n", false},
    {"other root", "CpuFlashDevice.xml",
     "<TargetFile>\n<Family name=\"kJ4\">\n<size>4000</size>\n</Family>\n</TargetFile>\n", false},
    {"no root", "CpuFlashDevice.xml", "<Family name=\"kJ4\">\n<size>4000</size>\n</Family>\n",
     false},
    {"upper-case file name", "CPUFLASHDEVICE.XML",
     "<flash>\n<Family name=\"kJ4\">\n<size>4000</size>\n</Family >\n</flash>\n", true},
};

// Lets gtest print a case by its label.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.label;
}

class CpuDatabaseLoad : public InstallationFixture,
                        public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CpuDatabaseLoad, ValidOnlyWhenRead) {
    const LoadCase& c = GetParam();
    if (c.fileName != nullptr) {
        // The "missing" case writes no file at all.
        writeFile(configDir() / c.fileName, c.text);
    }
    CpuFlashDeviceDocument doc;
    EXPECT_EQ(doc.isValid(), c.valid);
    EXPECT_EQ(std::string(doc.getAttribute("size", "kJ4")), c.valid ? "4000" : "");
    EXPECT_EQ(doc.message(), c.valid ? "" : XmlDocument::kLoadFailedMessage);
}

// gtest instance names may hold only letters, digits and underscores, so "not xml" becomes not_xml
// and "upper-case file name" becomes upper_case_file_name.
INSTANTIATE_TEST_SUITE_P(Files, CpuDatabaseLoad, ::testing::ValuesIn(kCpuLoadCases),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// With no database written, the four-level look-up still answers with empty text.
TEST_F(InstallationFixture, MissingDeviceDatabaseIsInvalidAndAnswersEmpty) {
    FlashDeviceDocument doc;
    EXPECT_FALSE(doc.isValid());
    EXPECT_EQ(doc.message(), XmlDocument::kLoadFailedMessage);
    EXPECT_STREQ(doc.getAttribute("Data", "Maker", "Chip", "erase"), "");
}

TEST_F(InstallationFixture, CpuDatabaseReadsFamilyAndProcessorLevels) {
    // Spaces before '=' and inside closing tags are accepted.
    writeFile(configDir() / "CpuFlashDevice.xml",
              "<flash>\n"
              "  <Family name =\"kJ4\">\n"
              "   <flashPage>FFA</flashPage>\n"
              "   <errorMsg>01 Unlock failed/locked</errorMsg>\n"
              "   <errorMsg>02 Protected</errorMsg>\n"
              "    <Processor name =\"J4M16\">\n"
              "     <flashPage>F00</flashPage>\n"
              "     <size>4000</size>\n"
              "    </Processor >\n"
              "  </Family >\n"
              "</flash>\n");
    CpuFlashDeviceDocument doc;
    ASSERT_TRUE(doc.isValid());
    EXPECT_STREQ(doc.getAttribute("flashPage", "kJ4"), "FFA");
    // Family, processor and key names match whatever their case, and the processor value F00
    // overrides the family's FFA.
    EXPECT_STREQ(doc.getAttribute("flashPage", "KJ4", "j4m16"), "F00");
    EXPECT_STREQ(doc.getAttribute("SIZE", "kJ4", "J4M16"), "4000");
    // size exists only under the processor, so the family-level look-up finds nothing.
    EXPECT_STREQ(doc.getAttribute("size", "kJ4"), "");
    XmlDocument::StringList errors;
    ASSERT_TRUE(doc.getAttributeValues(errors, "errorMsg", "kJ4"));
    // Repeated elements come back in document order.
    EXPECT_EQ(errors, (XmlDocument::StringList{"01 Unlock failed/locked", "02 Protected"}));
}

TEST_F(InstallationFixture, DeviceDatabaseReadsDevicesAndTheirSequences) {
    // The lower-case file name is still found.
    writeFile(configDir() / "flashdevice.xml", "<Flash>\n"
                                               "  <Manufacture name =\"Maker\">\n"
                                               "    <Flash_Device name =\"Chip\">\n"
                                               "     <page>0 FFF</page>\n"
                                               "     <Page>1000 1FFF</Page>\n"
                                               "     <Manuf_ID>C2</Manuf_ID>\n"
                                               "      <Sequence name =\"erase\">\n"
                                               "       <Data>AA</Data>\n"
                                               "       <Address>555</Address>\n"
                                               "       <Data>55</Data>\n"
                                               "       <Address>XXX</Address>\n"
                                               "      </Sequence >\n"
                                               "    </Flash_Device >\n"
                                               "  </Manufacture >\n"
                                               "</Flash>\n");
    FlashDeviceDocument doc;
    ASSERT_TRUE(doc.isValid());
    EXPECT_STREQ(doc.getAttribute("Manuf_ID", "Maker", "Chip"), "C2");
    XmlDocument::StringList pages;
    // "PAGE" gathers both the page and the Page elements, in document order.
    ASSERT_TRUE(doc.getAttributeValues(pages, "PAGE", "Maker", "Chip"));
    EXPECT_EQ(pages, (XmlDocument::StringList{"0 FFF", "1000 1FFF"}));
    XmlDocument::StringList data;
    XmlDocument::StringList addresses;
    // A fourth name reaches into the named Sequence. The Data and Address lists are kept apart,
    // each in document order, and values come back as written, XXX included.
    ASSERT_TRUE(doc.getAttributeValues(data, "Data", "Maker", "Chip", "erase"));
    ASSERT_TRUE(doc.getAttributeValues(addresses, "Address", "Maker", "Chip", "erase"));
    EXPECT_EQ(data, (XmlDocument::StringList{"AA", "55"}));
    EXPECT_EQ(addresses, (XmlDocument::StringList{"555", "XXX"}));
    // Data exists only inside the sequence, so the device-level look-up is empty.
    EXPECT_STREQ(doc.getAttribute("Data", "Maker", "Chip"), "");
}

} // namespace

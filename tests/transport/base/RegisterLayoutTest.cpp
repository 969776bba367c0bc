// The CPU registers cross three files that must agree: set 0 of each installed CPU file
// (order, widths, standard numbers), the register templates of the algorithm file, and
// the all-registers image the transports hand to the driver library. The templates run
// here against a small model of the chip's debug wire.

#include "tests/transport/support/TransportFixture.h"

#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"
#include "transport/dtl/DtlInterpreter.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <set>

namespace tapdrv::testing {
namespace {

// The CPU side of the debug wire: PC, SP, RP, FLAGS and the register file, with the
// commands the register templates use. Each answer must be exactly as long as the wire
// says, so a template that reads the wrong count is caught too.
class DebugWireChip : public DtlBytePeer {
public:
    DebugWireChip() {
        for (std::size_t i = 0; i < file.size(); ++i) {
            file[i] = static_cast<uint8_t>(i * 7 + 3);
        }
    }

    uint32_t registerRead(uint8_t, uint8_t* buffer, uint16_t count) override {
        std::memset(buffer, 0, count);
        return 0;
    }
    uint32_t registerWrite(uint8_t, const uint8_t*, uint16_t) override { return 0; }

    uint32_t transfer(uint8_t* buffer, uint16_t n, uint16_t r) override {
        std::vector<uint8_t> answer;
        const auto address = [&] { return ((buffer[1] & 0x0Fu) << 8) | buffer[2]; };
        switch (n > 0 ? buffer[0] : 0xFF) {
        case 0x04:
            answer = {uint8_t(pc >> 8), uint8_t(pc)};
            break;
        case 0x05:
            EXPECT_EQ(n, 3);
            pc = uint16_t(buffer[1] << 8 | buffer[2]);
            break;
        case 0x06: {
            const std::size_t count = buffer[3] == 0 ? 256 : buffer[3];
            EXPECT_EQ(n, 4);
            answer.assign(file.begin() + address(), file.begin() + address() + count);
            break;
        }
        case 0x07:
            EXPECT_EQ(n, 4 + buffer[3]);
            std::copy(buffer + 4, buffer + n, file.begin() + address());
            break;
        case 0x0E:
            answer = {flags, rp, uint8_t(sp >> 8), uint8_t(sp)};
            break;
        case 0x0F: {
            EXPECT_EQ(n, 4);
            const uint16_t value = uint16_t(buffer[2] << 8 | buffer[3]);
            if (buffer[1] == 1) {
                sp = value & 0xFFF;
            } else if (buffer[1] == 2) {
                rp = uint8_t(value);
            } else if (buffer[1] == 3) {
                flags = uint8_t(value);
            } else {
                ADD_FAILURE() << "no CPU register " << int(buffer[1]);
            }
            break;
        }
        default:
            ADD_FAILURE() << "command not used by register templates: " << int(buffer[0]);
            return 0;
        }
        EXPECT_EQ(r, answer.size()) << "answer of command " << int(buffer[0]);
        std::copy_n(answer.begin(), std::min<std::size_t>(r, answer.size()), buffer);
        return 0;
    }

    // The chip's value of a CPU register by its name; none for a name it does not have.
    std::optional<uint32_t> value(const std::string& name) const {
        const std::size_t group = std::size_t{rp} << 4;
        if (name == "PC") {
            return pc;
        }
        if (name == "SP") {
            return sp;
        }
        if (name == "RP") {
            return rp;
        }
        if (name == "FLAGS") {
            return flags;
        }
        if (name.rfind("RR", 0) == 0) {
            const int k = std::stoi(name.substr(2));
            if (k >= 0 && k <= 14 && k % 2 == 0) {
                return uint32_t(file[group + k] << 8 | file[group + k + 1]);
            }
        } else if (name.rfind("R", 0) == 0) {
            const int k = std::stoi(name.substr(1));
            if (k >= 0 && k <= 15) {
                return file[group + k];
            }
        }
        return std::nullopt;
    }

    uint16_t pc = 0x1234;
    uint16_t sp = 0x0ABC;
    uint8_t rp = 0x2A;
    uint8_t flags = 0xC5;
    std::array<uint8_t, 4096> file{};
};

class NoWait : public DtlClock {
public:
    void sleep(uint32_t) override {}
};

struct StandardRegister {
    std::string name;
    int number;
    uint32_t width;
    uint32_t bytes; // in the image: (hex digits + 1) / 2, most significant first
};

// Set 0 of a CPU file, in file order.
std::vector<StandardRegister> setZero(const IniFile& ini) {
    std::string groupList;
    ini.getString("Registers", "groups", "", groupList);
    std::vector<std::string> groups;
    split(groupList, groups, ",");
    std::vector<StandardRegister> result;
    if (groups.empty()) {
        return result;
    }
    const std::string section = trim(groups[0]);
    std::vector<std::string> names;
    ini.getKeyNames(section, names);
    for (const std::string& name : names) {
        std::string value;
        ini.getString(section, name, "", value);
        std::vector<std::string> fields;
        split(value, fields, ",");
        EXPECT_EQ(fields.size(), 7u) << name;
        if (fields.size() != 7) {
            continue;
        }
        const uint32_t width = static_cast<uint32_t>(std::stoul(fields[4]));
        result.push_back({name, std::stoi(fields[2]), width, ((width + 3) / 4 + 1) / 2});
    }
    return result;
}

uint32_t bigEndian(const uint8_t* bytes, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

uint32_t maskOf(uint32_t width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// The 46-byte image that ICE_GET_ALL_REGS gives the driver library, made from the
// answer of GET_ALL_STANDARD_REGS (PC, FLAGS, RP, SP, R0..R15): PC, SP, R0..R15, FLAGS,
// RP, the working registers again as the pairs RR0..RR14, then the FLAGS bits one a byte.
std::array<uint8_t, 46> standardRegisterImage(const std::string& answer) {
    const auto a = [&](std::size_t k) { return k < answer.size() ? uint8_t(answer[k]) : 0; };
    std::array<uint8_t, 46> image{};
    image[0] = a(0);
    image[1] = a(1);
    image[2] = a(4);
    image[3] = a(5);
    for (std::size_t i = 0; i < 16; ++i) {
        image[4 + i] = a(6 + i);
        image[22 + i] = a(6 + i);
    }
    image[20] = a(2);
    image[21] = a(3);
    for (std::size_t i = 0; i < 8; ++i) {
        image[38 + i] = (a(2) >> (7 - i)) & 1;
    }
    return image;
}

class RegisterLayoutTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        const char* stage = std::getenv("VEXA_STAGE_DIR");
        ASSERT_NE(stage, nullptr);
        m_config = std::filesystem::path(stage) / "config";
        setAlgorithmFileName((m_config / "kj4dtl.ini").string());
        for (const auto& entry : std::filesystem::directory_iterator(m_config)) {
            const IniFile ini(entry.path().string());
            if (entry.path().extension() == ".ini" && ini.hasKey("Registers", "groups")) {
                m_cpuFiles.push_back(entry.path());
            }
        }
        ASSERT_GE(m_cpuFiles.size(), 3u);
    }

    // Runs a filled template against the chip; the answer bytes, or none on a failure.
    std::optional<std::string> run(const std::string& text, DebugWireChip& chip) {
        DtlInterpreter interpreter;
        NoWait clock;
        std::string response;
        interpreter.runDtlAlgorithm(text, chip, clock,
                                    [&](const char* t, std::size_t n) { response.assign(t, n); });
        if (response.empty() || responseStatus(response) != 0) {
            ADD_FAILURE() << "status " << int(interpreter.status()) << " at "
                          << interpreter.errorPosition() << ": " << text;
            return std::nullopt;
        }
        expandResponseData(response);
        return response;
    }

    std::filesystem::path m_config;
    std::vector<std::filesystem::path> m_cpuFiles;
};

TEST_F(RegisterLayoutTest, TheAllRegistersImagePutsEachRegisterWhereSetZeroHasIt) {
    std::string text;
    ASSERT_EQ(findAlgorithm(tpl::GET_ALL_STANDARD_REGS, text), kOk);
    for (const auto& path : m_cpuFiles) {
        SCOPED_TRACE(path.filename().string());
        DebugWireChip chip;
        const std::optional<std::string> answer = run(text, chip);
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->size(), 22u);
        const std::array<uint8_t, 46> image = standardRegisterImage(*answer);
        const std::vector<StandardRegister> registers = setZero(IniFile(path.string()));
        ASSERT_FALSE(registers.empty());
        std::size_t p = 0;
        for (const StandardRegister& r : registers) {
            SCOPED_TRACE(r.name + " at image byte " + std::to_string(p));
            ASSERT_LE(p + r.bytes, image.size());
            const std::optional<uint32_t> expected = chip.value(r.name);
            ASSERT_TRUE(expected.has_value()) << "not a CPU register";
            EXPECT_EQ(bigEndian(image.data() + p, r.bytes) & maskOf(r.width),
                      *expected & maskOf(r.width));
            p += r.bytes;
        }
    }
}

TEST_F(RegisterLayoutTest, EveryStandardRegisterIsReadAndWrittenByItsOwnTemplates) {
    for (const auto& path : m_cpuFiles) {
        SCOPED_TRACE(path.filename().string());
        DebugWireChip chip;
        std::set<int> numbers;
        for (const StandardRegister& r : setZero(IniFile(path.string()))) {
            SCOPED_TRACE(r.name + " number " + std::to_string(r.number));
            EXPECT_TRUE(numbers.insert(r.number).second) << "number used twice";
            ASSERT_TRUE(chip.value(r.name).has_value()) << "not a CPU register";

            std::string get;
            ASSERT_EQ(findAlgorithm(format("%s%d", tpl::GET_STANDARD_REG, r.number), get), kOk);
            const std::optional<std::string> answer = run(get, chip);
            ASSERT_TRUE(answer.has_value());
            ASSERT_EQ(answer->size(), r.bytes);
            EXPECT_EQ(bigEndian(reinterpret_cast<const uint8_t*>(answer->data()), r.bytes) &
                          maskOf(r.width),
                      *chip.value(r.name) & maskOf(r.width));

            // A value unlike the one held, within the register's width.
            const uint32_t value = (*chip.value(r.name) ^ 0xA5A5u) & maskOf(r.width) & 0xFFFFu;
            std::string set;
            ASSERT_EQ(findAlgorithm(format("%s%d", tpl::SET_STANDARD_REG, r.number), set), kOk);
            ASSERT_TRUE(run(format(set.c_str(), value), chip).has_value());
            EXPECT_EQ(*chip.value(r.name) & maskOf(r.width), value);
        }
    }
}

} // namespace
} // namespace tapdrv::testing

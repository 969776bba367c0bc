/*
 * Tests FlashData against two small XML databases that SetUp writes into the config folder: one
 * for CPU families and processors, one for external flash manufacturers and devices. Each file is
 * loaded through an XmlDocument subclass that names its element levels, and both are handed to
 * FlashData. Creating an active project for a CPU through the registry is what selects the CPU
 * entries the family queries read. The tests cover trimmed lookups, values read in turn,
 * validation, address and page ranges, the manufacturer walk, and the NVDS check of the default
 * target.
 */
#include "core/XmlDocument.h"
#include "flash/FlashData.h"
#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "tests/project/ProjectFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// FAM holds two errorMsg elements, read in turn. CPU1's infoPageSize has whitespace around it to
// exercise trimming. CPU2's size carries a 0x prefix. The Other family lists no processors.
const char kCpuDevices[] = "<flash>\n"
                           "<Family name=\"FAM\">\n"
                           "<eraseCmdMass>5A</eraseCmdMass>\n"
                           "<DisableBurnVerify>0</DisableBurnVerify>\n"
                           "<errorMsg>01 first</errorMsg>\n"
                           "<flashPgctl>F2</flashPgctl>\n"
                           "<errorMsg>02 second</errorMsg>\n"
                           "<Processor name=\"CPU1\">\n"
                           "<size>10000</size>\n"
                           "<infoPageSize> 200\t</infoPageSize>\n"
                           "</Processor>\n"
                           "<Processor name=\"CPU2\">\n"
                           "<size>0x8000</size>\n"
                           "</Processor>\n"
                           "</Family>\n"
                           "<Family name=\"Other\">\n"
                           "<eraseEnable>1</eraseEnable>\n"
                           "</Family>\n"
                           "</flash>\n";

// Three manufacturers in file order; only Acme has a device, and that device has one page row.
const char kFlashDevices[] = "<Flash>\n"
                             "<Manufacture name=\"Acme\">\n"
                             "<Flash_Device name=\"AC29\">\n"
                             "<page>0 FFF</page>\n"
                             "</Flash_Device>\n"
                             "</Manufacture>\n"
                             "<Manufacture name=\"Beta\">\n"
                             "</Manufacture>\n"
                             "<Manufacture name=\"Gamma\">\n"
                             "</Manufacture>\n"
                             "</Flash>\n";

// Loads with "flash" as the root, "Family" as the group level and "Processor" as the item level.
class CpuDevices : public XmlDocument {
public:
    explicit CpuDevices(const std::string& path) {
        load(path.c_str(), "flash", "Family", "Processor");
    }
};

// The same loader with an extra "Sequence" level under each device.
class FlashDevices : public XmlDocument {
public:
    explicit FlashDevices(const std::string& path) {
        load(path.c_str(), "Flash", "Manufacture", "Flash_Device", "Sequence");
    }
};

class FlashDataDevicesTest : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        writeConfig("CpuFlashDevice.xml", kCpuDevices);
        writeConfig("FlashDevice.xml", kFlashDevices);
        // The registry exists before the services are set, so activate can create projects through
        // it.
        m_registry = std::make_unique<ProjectRegistry>();
        setProjectServices(
            ProjectServices{&m_output, &m_prompts, m_targets.get(), m_registry.get()});
        auto cpu =
            std::make_unique<CpuDevices>((m_root / "config" / "CpuFlashDevice.xml").string());
        auto devices =
            std::make_unique<FlashDevices>((m_root / "config" / "FlashDevice.xml").string());
        // Both documents are checked before FlashData takes ownership of them.
        ASSERT_TRUE(cpu->isValid());
        ASSERT_TRUE(devices->isValid());
        m_flash = std::make_unique<FlashData>(std::move(cpu), std::move(devices));
    }

    void TearDown() override {
        m_flash.reset();
        m_registry.reset();
        ProjectFixture::TearDown();
    }

    // Creates and activates a project for the CPU; the path differs per CPU so each call makes a
    // new project. FlashData's family queries follow the active project's CPU.
    void activate(const std::string& cpu) {
        ASSERT_NE(
            m_registry->createProject(projectPath("p" + cpu), kProjectTypeExecutable, cpu, true),
            nullptr);
    }

    std::unique_ptr<ProjectRegistry> m_registry;
    std::unique_ptr<FlashData> m_flash;
};

} // namespace

// Element, family and processor names match without regard to case ("SIZE", "fam", "cpu1"). An
// unknown processor or database index gives "".
TEST_F(FlashDataDevicesTest, ValuesAreReadTrimmedAndInTurn) {
    EXPECT_EQ(m_flash->getValue(FlashData::kCpuDevices, "SIZE", "fam", "cpu1"), "10000");
    EXPECT_EQ(m_flash->getValue(FlashData::kCpuDevices, "infoPageSize", "FAM", "CPU1"), "200");
    EXPECT_EQ(m_flash->getValue(FlashData::kCpuDevices, "size", "FAM", "CPU9"), "");
    EXPECT_EQ(m_flash->getValue(5, "size", "FAM", "CPU1"), "");

    // Leaving out the processor reads at family level. nextValue goes on to the next element of
    // the same name and gives "" after the last one.
    EXPECT_EQ(m_flash->getValue(FlashData::kCpuDevices, "errorMsg", "FAM"), "01 first");
    EXPECT_EQ(m_flash->nextValue(FlashData::kCpuDevices), "02 second");
    EXPECT_EQ(m_flash->nextValue(FlashData::kCpuDevices), "");

    // setValue changes only an element that already exists; a missing one gives false.
    EXPECT_TRUE(m_flash->setValue(FlashData::kCpuDevices, "8000", "size", "FAM", "CPU1"));
    EXPECT_EQ(m_flash->getValue(FlashData::kCpuDevices, "size", "FAM", "CPU1"), "8000");
    EXPECT_FALSE(m_flash->setValue(FlashData::kCpuDevices, "1", "missing", "FAM", "CPU1"));
}

// With no active project there is no family or processor, so no mass erase command is reported.
TEST_F(FlashDataDevicesTest, FamilyQueriesFollowTheActiveProjectsCpu) {
    EXPECT_EQ(m_flash->familyName(), "");
    EXPECT_EQ(m_flash->processorName(), "");
    EXPECT_FALSE(m_flash->hasMassEraseCommand());

    struct Row {
        const char* cpu;
        const char* family;
        bool infoPage;
        bool massErase;
        bool eraseEnable;
        bool burnVerify;
    };
    // CPU2 lacks infoPageSize, so it has no info page. CPU3 is not a processor in the database,
    // yet the table expects it under Other, whose eraseEnable of 1 is the only erase flag set.
    const Row rows[] = {
        // "0" still turns the read-back verify off.
        {"CPU1", "FAM", true, true, false, false},
        {"CPU2", "FAM", false, true, false, false},
        {"CPU3", "Other", false, false, true, true},
    };
    for (const Row& row : rows) {
        activate(row.cpu);
        EXPECT_EQ(m_flash->processorName(), row.cpu);
        EXPECT_EQ(m_flash->familyName(), row.family);
        EXPECT_EQ(m_flash->hasInfoPage(), row.infoPage) << row.cpu;
        EXPECT_EQ(m_flash->hasMassEraseCommand(), row.massErase) << row.cpu;
        EXPECT_EQ(m_flash->hasEraseEnable(), row.eraseEnable) << row.cpu;
        EXPECT_EQ(m_flash->isBurnVerifyEnabled(), row.burnVerify) << row.cpu;
    }
}

// With CPU1 active the database describes its family, so the devices are valid.
TEST_F(FlashDataDevicesTest, DevicesAreValidForAFamilyTheDatabaseDescribes) {
    activate("CPU1");
    EXPECT_TRUE(m_flash->validateDevices());
    EXPECT_TRUE(m_flash->isDeviceValid(FlashData::kCpuDevices));

    // A database with only Other and no processors does not describe CPU1, so validation fails and
    // setFlashType cannot select internal flash, leaving the type at none.
    writeConfig("CpuFlashDevice.xml", "<flash>\n<Family name=\"Other\">\n</Family>\n</flash>\n");
    FlashData other(
        std::make_unique<CpuDevices>((m_root / "config" / "CpuFlashDevice.xml").string()), nullptr);
    EXPECT_FALSE(other.validateDevices());
    EXPECT_FALSE(other.isDeviceValid(FlashData::kCpuDevices));
    other.setFlashType(FlashData::kFlashInternal);
    EXPECT_EQ(other.getFlashType(), FlashData::kFlashNone);

    // Only the external database left valid still counts.
    m_flash->setDeviceValid(FlashData::kFlashDevices, true);
    // With no project open, only the external database marked valid remains, and validateDevices
    // reports true on it alone.
    m_registry->closeAllProjects();
    EXPECT_TRUE(m_flash->validateDevices());
    EXPECT_FALSE(m_flash->isDeviceValid(FlashData::kCpuDevices));
}

// CPU1's size of 10000 gives a range of 0 to 0x10000; one byte more fails.
TEST_F(FlashDataDevicesTest, InternalRangesUseTheCpusFlashSize) {
    activate("CPU1");
    EXPECT_TRUE(m_flash->isAddressRangeValid(FlashData::kCpuDevices, 0, 0x10000));
    EXPECT_FALSE(m_flash->isAddressRangeValid(FlashData::kCpuDevices, 0, 0x10001));

    uint32_t first = 7, last = 8;
    m_flash->setFlashType(FlashData::kFlashInternal);
    ASSERT_EQ(m_flash->getFlashType(), FlashData::kFlashInternal);
    // Nothing is selected yet, so the call returns false and leaves first and last as 7 and 8.
    EXPECT_FALSE(m_flash->selectedPageRange(first, last));
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(last, 8u);
    // Selecting page 0 gives the internal flash from 0 to 0x10000.
    m_flash->setPageSelected(0, 1);
    EXPECT_TRUE(m_flash->selectedPageRange(first, last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0x10000u);

    m_flash->setFlashType(FlashData::kFlashBoth);
    ASSERT_EQ(m_flash->getFlashType(), FlashData::kFlashBoth);
    // The third added page, with 0 where the others have 1, stays outside the range. The result
    // runs from the internal page's 0 up to 0x2FFFF, the end of page 2.
    m_flash->addPage(1, 0x20000, 0x27FFF, 1, 1, "CS0");
    m_flash->addPage(2, 0x28000, 0x2FFFF, 1, 1, "CS0");
    m_flash->addPage(3, 0x30000, 0x37FFF, 1, 0, "CS1");
    EXPECT_TRUE(m_flash->selectedPageRange(first, last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0x2FFFFu);
    // Without the internal page the range starts at page 1's 0x20000. With pages 1 and 2 also
    // deselected, nothing is left and the call returns false.
    m_flash->setPageSelected(0, 0);
    EXPECT_TRUE(m_flash->selectedPageRange(first, last));
    EXPECT_EQ(first, 0x20000u);
    EXPECT_EQ(last, 0x2FFFFu);
    m_flash->setPageSelected(1, 0);
    m_flash->setPageSelected(2, 0);
    EXPECT_FALSE(m_flash->selectedPageRange(first, last));
}

// A CPU without its own size takes its family's, as every other CPU value does.
TEST_F(FlashDataDevicesTest, InternalSizeFallsBackToTheFamilys) {
    // CPU2 has no size of its own and takes FAM's 2000, that is 0x2000. CPU3's family has no size,
    // so only the empty range 0..0 is valid.
    writeConfig("CpuFlashDevice.xml", "<flash>\n"
                                      "<Family name=\"FAM\">\n<size>2000</size>\n"
                                      "<Processor name=\"CPU1\">\n<size>10000</size>\n"
                                      "</Processor>\n"
                                      "<Processor name=\"CPU2\">\n</Processor>\n"
                                      "</Family>\n"
                                      "<Family name=\"Other\">\n"
                                      "<Processor name=\"CPU3\">\n</Processor>\n"
                                      "</Family>\n"
                                      "</flash>\n");
    FlashData data(
        std::make_unique<CpuDevices>((m_root / "config" / "CpuFlashDevice.xml").string()), nullptr);
    const struct {
        const char* cpu;
        uint32_t size;
    } cases[] = {{"CPU1", 0x10000}, {"CPU2", 0x2000}, {"CPU3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        activate(c.cpu);
        ASSERT_TRUE(data.validateDevices());
        EXPECT_TRUE(data.isAddressRangeValid(FlashData::kCpuDevices, 0, c.size));
        EXPECT_FALSE(data.isAddressRangeValid(FlashData::kCpuDevices, 0, c.size + 1));
    }
}

TEST_F(FlashDataDevicesTest, ManufacturersAreWalkedInFileOrder) {
    // The walk keeps a position: first resets it, next advances it.
    EXPECT_EQ(m_flash->firstManufacturer(), "Acme");
    EXPECT_EQ(m_flash->nextManufacturer(), "Beta");
    EXPECT_EQ(m_flash->peekNextManufacturer(), "Gamma");
    // Peeking stored nothing: the walk goes on from Beta.
    EXPECT_EQ(m_flash->nextManufacturer(), "Gamma");
    EXPECT_EQ(m_flash->nextManufacturer(), "");
    // A manufacturer with no devices gives "" for its first device.
    EXPECT_EQ(m_flash->firstDevice("Acme"), "AC29");
    EXPECT_EQ(m_flash->firstDevice("Gamma"), "");
    EXPECT_TRUE(m_flash->hasManufacturer("Beta"));
    EXPECT_FALSE(m_flash->hasManufacturer("Delta"));
    // No window chooses an external device, so it has no page entries.
    uint32_t start = 0, end = 0;
    EXPECT_EQ(m_flash->pageEntryCount(), 0);
    EXPECT_FALSE(m_flash->firstPage(start, end));
}

// A Memory category with an NVDS element marks the target, whatever its value. No Memory category,
// or one without that element, does not.
TEST_F(FlashDataDevicesTest, TheDefaultTargetHasAnNvdsWhenItsSettingsNameOne) {
    const struct {
        const char* memory;
        bool nvds;
    } rows[] = {
        {"", false},
        {"<Category name=\"Memory\">\n<Other>1</Other>\n</Category>\n", false},
        // Whatever the value says.
        {"<Category name=\"Memory\">\n<NVDS>0</NVDS>\n</Category>\n", true},
    };
    for (const auto& row : rows) {
        writeFile(m_root / "targets" / "Bench.xml",
                  std::string("<TargetFile>\n<TargetName>Bench</TargetName>\n") + row.memory +
                      "</TargetFile>\n");
        // A new registry for each row reads the Bench file just written.
        TargetCommRegistry targets;
        setProjectServices(ProjectServices{&m_output, &m_prompts, &targets, m_registry.get()});
        EXPECT_EQ(targetHasNvds(), row.nvds) << row.memory;
    }
    // Without a target registry the answer is false.
    setProjectServices(ProjectServices{&m_output, &m_prompts, nullptr, m_registry.get()});
    EXPECT_FALSE(targetHasNvds());
}

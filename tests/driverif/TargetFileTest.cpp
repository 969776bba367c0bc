/*
 * Checks the sample target files of the source installation against TargetComm and the
 * installation's configuration files. SampleTargets copies every sample into the test's own
 * targets folder and records their names, so each test loops over all samples, while config files
 * are read straight from the source tree. The checks cover byte-exact saving, one sample per
 * connection type, agreement with target.ini and iceboxes.ini, the keys the connection and clock
 * need, and listing and loading through TargetCommRegistry.
 */
#include "target/TargetFile.h"
#include "core/shared/IniFile.h"
#include "core/shared/Strings.h"
#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "tests/driverif/TargetCommTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tf = targetfile;

namespace {

using Lines = std::vector<std::string>;

// The sample targets of the installation, copied into the test's own targets folder.
class SampleTargets : public TargetInstallation {
protected:
    void SetUp() override {
        TargetInstallation::SetUp();
        for (const auto& entry :
             std::filesystem::directory_iterator(sourceInstallDir() / "targets")) {
            std::filesystem::copy_file(entry.path(), targetsDir() / entry.path().filename());
            // Names are file stems, sorted with the default case-sensitive order. The registry
            // test re-sorts them without case.
            m_names.push_back(entry.path().stem().string());
        }
        std::sort(m_names.begin(), m_names.end());
    }

    IniFile config(const std::string& file) const {
        return IniFile((sourceInstallDir() / "config" / file).string());
    }

    Lines m_names;
};

// Membership test that ignores case.
bool contains(const Lines& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return equalsNoCase(item, text); });
}

} // namespace

// Every sample is already in the writer's layout, so loading and saving it unchanged must give
// back identical bytes.
TEST_F(SampleTargets, UnchangedSampleSavesByteForByte) {
    ASSERT_FALSE(m_names.empty());
    for (const std::string& name : m_names) {
        const std::string original = readFile(targetPath(name));
        TargetComm target(name);
        ASSERT_TRUE(target.isValid()) << name;
        ASSERT_TRUE(target.save()) << name;
        EXPECT_EQ(readFile(targetPath(name)), original) << name;
    }
}

// Across the samples, CommType must take exactly the USB, serial and TCP/IP values. Each sample's
// Connection type must equal its CommType, and none may be the simulator.
TEST_F(SampleTargets, OneSamplePerConnectionType) {
    std::set<std::string> types;
    for (const std::string& name : m_names) {
        TargetComm target(name);
        std::string type;
        ASSERT_TRUE(target.getString(type, tf::kCommType, tf::kTargetInterface)) << name;
        types.insert(type);
        std::string connection;
        EXPECT_TRUE(target.getString(connection, tf::kConnectionType, tf::kConnection)) << name;
        EXPECT_EQ(connection, type) << name;
        EXPECT_FALSE(target.isSimulator()) << name;
    }
    EXPECT_EQ(types, (std::set<std::string>{tf::kCommUsb, tf::kCommSerial, tf::kCommTcpip}));
}

TEST_F(SampleTargets, SamplesNameTheirOwnFileAndAnInstalledCpu) {
    const IniFile targetIni = config("target.ini");
    const IniFile boxes = config("iceboxes.ini");
    for (const std::string& name : m_names) {
        TargetComm target(name);
        std::string value;
        ASSERT_TRUE(target.getString(value, tf::kTargetName)) << name;
        EXPECT_EQ(value, name);

        std::string family;
        std::string cpu;
        ASSERT_TRUE(target.getString(family, tf::kCpuFamily)) << name;
        ASSERT_TRUE(target.getString(cpu, tf::kCpu)) << name;
        std::string families;
        // families is one list split on ", ". The sample's family must be in it, and its CPU must
        // be among the values of the CPUS_<family> section, with a matching <cpu>.ini in config.
        targetIni.getString("CPUS", "families", "", families);
        Lines familyList;
        split(families, familyList, ", ");
        EXPECT_TRUE(contains(familyList, family)) << name;
        std::vector<std::string> cpuKeys;
        targetIni.getKeyNames("CPUS_" + family, cpuKeys);
        Lines cpus;
        for (const std::string& key : cpuKeys) {
            std::string listed;
            targetIni.getString("CPUS_" + family, key, "", listed);
            cpus.push_back(listed);
        }
        EXPECT_TRUE(contains(cpus, cpu)) << name;
        EXPECT_TRUE(std::filesystem::exists(sourceInstallDir() / "config" / (cpu + ".ini")));

        // The debug box is one the installation knows for this CPU.
        std::string box;
        ASSERT_TRUE(target.getString(box, "ICE", tf::kTargetInterface)) << name;
        ASSERT_TRUE(boxes.hasSection(box)) << name;
        std::vector<std::string> boxKeys;
        boxes.getKeyNames(box, boxKeys);
        bool servesCpu = false;
        // Only keys whose first seven characters read CpuList, in any case, hold CPU lists. The
        // box serves the CPU if any of those lists names it.
        for (const std::string& key : boxKeys) {
            if (equalsNoCase(leftString(key, 7), "CpuList")) {
                std::string list;
                boxes.getString(box, key, "", list);
                Lines listed;
                split(list, listed, ", ");
                servesCpu = servesCpu || contains(listed, cpu);
            }
        }
        EXPECT_TRUE(servesCpu) << name << " " << box;

        // The algorithm file of command templates that the driver is given.
        std::string algorithms;
        ASSERT_TRUE(target.getString(algorithms, "BSC", tf::kTargetInterface)) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(sourceInstallDir() / "config" / algorithms))
            << name << " " << algorithms;

        std::string memorySize;
        // Memory must have a CODE subsection with an Upper key.
        EXPECT_TRUE(target.getString(memorySize, tf::kUpper, tf::kMemory, "CODE")) << name;
    }
}

TEST_F(SampleTargets, SamplesCarryWhatTheConnectionNeeds) {
    for (const std::string& name : m_names) {
        TargetComm target(name);
        std::string value;
        EXPECT_TRUE(target.getString(value, tf::kDriverName, tf::kTargetInterface));
        EXPECT_EQ(value, "kJ4EID") << name;

        Lines arguments;
        ASSERT_TRUE(target.getList(arguments, tf::kDrvComArg, tf::kTargetInterface)) << name;
        // Every key the driver is told about is set in the target.
        for (const std::string& key : arguments) {
            EXPECT_TRUE(target.getString(value, key, tf::kTargetInterface)) << name << " " << key;
        }
        // Besides the common keys, USB needs a serial number, serial needs a port and baud rate,
        // and any other type needs an IP address and TCP port. Each must be named in DrvComArg.
        std::string type;
        target.getString(type, tf::kCommType, tf::kTargetInterface);
        Lines required = {"ICE", "BSC", tf::kCommType};
        if (type == tf::kCommUsb) {
            required.insert(required.end(), {tf::kSerialNumber});
        } else if (type == tf::kCommSerial) {
            required.insert(required.end(), {tf::kPort, tf::kBaud});
        } else {
            required.insert(required.end(), {"IpAddress", "TcpPort"});
        }
        for (const std::string& key : required) {
            EXPECT_TRUE(contains(arguments, key)) << name << " " << key;
        }

        // Settings that the debug clock reads after a reset.
        unsigned long setClock = 0;
        EXPECT_TRUE(target.getULong(setClock, tf::kSetQmvFreqOnDebugStart)) << name;
        unsigned long hint = 1;
        EXPECT_TRUE(target.getULong(hint, tf::kQmvHintUpper)) << name;
        // setClock starts at 0, so unless the sample sets SetQmvFreqOnDebugStart to 1, the Clock
        // section must supply both the PLL and the frequency.
        if (setClock != 1) {
            EXPECT_TRUE(target.getString(value, tf::kPhaseLockedLoop, tf::kClock)) << name;
            EXPECT_TRUE(target.getString(value, tf::kClockFrequency, tf::kClock)) << name;
        }
    }
}

TEST_F(SampleTargets, RegistryListsAndLoadsEverySample) {
    // targetNames lists the folder's targets sorted without case, so the result must equal the
    // stems re-sorted with compareNoCase.
    TargetCommRegistry registry;
    Lines names;
    registry.targetNames(names);
    Lines sorted = m_names;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
    EXPECT_EQ(names, sorted);
    for (const std::string& name : names) {
        // Each listed name must load and must match the family and CPU read from its own file.
        const std::shared_ptr<TargetComm> target = registry.getTarget(name);
        ASSERT_TRUE(target) << name;
        std::string family;
        std::string cpu;
        target->getString(family, tf::kCpuFamily);
        target->getString(cpu, tf::kCpu);
        EXPECT_TRUE(registry.targetMatches(name, family, cpu));
    }
}

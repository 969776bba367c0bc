/*
 * Checks TargetTemplate, which builds a target settings file from the defaults file for a chosen
 * CPU family, CPU and connection type and registers the new target in a TargetCommRegistry. The
 * fixture copies the shipped defaults and target.ini into a scratch installation, so a test may
 * replace either one before it constructs a TargetTemplate. The tests cover name and choice
 * checks, when an existing target may be overwritten, how family, CPU and connection values are
 * merged, copying settings from a source target, reads and edits of the defaults, and the silicon
 * id and CPU family checks of TargetComm.
 */
#include "driverif/TargetTemplate.h"

#include "driverif/TargetComm.h"
#include "driverif/TargetCommRegistry.h"
#include "target/TargetSettingsDocument.h"
#include "tests/driverif/TargetCommTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace {

// Scratch installation holding its own copy of the defaults file and target.ini, so a test can
// rewrite or delete them without touching the source tree.
class TargetTemplateTest : public TargetInstallation {
protected:
    void SetUp() override {
        TargetInstallation::SetUp();
        // The config directory is created first because copy_file does not create missing parent
        // directories.
        std::filesystem::create_directories(m_root / "config");
        std::filesystem::copy_file(sourceInstallDir() / "bin" / TargetTemplate::kFileName,
                                   m_root / "bin" / TargetTemplate::kFileName);
        std::filesystem::copy_file(sourceInstallDir() / "config" / "target.ini",
                                   m_root / "config" / "target.ini");
    }

    // Replaces the copied defaults with the given text; the tests call it before they construct
    // the TargetTemplate that should see it.
    void writeTemplate(const std::string& text) const {
        writeFile(m_root / "bin" / TargetTemplate::kFileName, text);
    }

    // One registry per test; createTarget registers what it writes here, which is why hasTarget
    // can see a new target without a rescan.
    TargetCommRegistry m_registry;
};

// A small template: one family with a root key that its CPU repeats, a category with an
// option, and two connection types.
const char kSmallTemplate[] = R"(<DefaultTargetFile>
  <CpuFamily name ="famA">
   <X>family</X>
    <Category name ="CPU">
     <X>cpu category</X>
      <Option name ="cpuA">
       <X>cpu</X>
        <Category name ="TargetClock">
         <frequency>10</frequency>
        </Category >
      </Option >
      <Option name ="bare">
       <Y>1</Y>
      </Option >
    </Category >
    <Category name ="TargetInterface">
     <driverName>kJ4EID</driverName>
      <Option name ="Serial">
       <CommType>Serial</CommType>
       <BaudrateOption>9600</BaudrateOption>
       <BaudrateOption>57600</BaudrateOption>
      </Option >
      <Option name ="USB">
       <CommType>USB</CommType>
      </Option >
    </Category >
    <Category name ="TargetClock">
     <frequency>5</frequency>
      <Option name ="external">
       <FrequencyOption>18432000</FrequencyOption>
      </Option >
    </Category >
  </CpuFamily >
</DefaultTargetFile>
)";

// The authored defaults give a target with the settings of the shipped sample target of
// that CPU and connection type.
TEST_F(TargetTemplateTest, AuthoredDefaultsReproduceTheSampleTargets) {
    // The name is both the new target's name and the stem of the sample file under targets that it
    // is compared with.
    struct Sample {
        const char* name;
        const char* family;
        const char* cpu;
        const char* type;
    };
    // The three samples cover two families and all three connection types.
    for (const Sample& s : {Sample{"J4M16_USB", "kJ4", "J4M16", "USB"},
                            Sample{"J4M64_Serial", "kJ4", "J4M64", "Serial"},
                            Sample{"J40B32_TCPIP", "kJ40", "J40B32", "TCPIP"}}) {
        SCOPED_TRACE(s.name);
        TargetTemplate defaults;
        ASSERT_TRUE(defaults.isValid());
        // The last argument false forbids overwriting; on failure lastError is printed beside the
        // assertion.
        ASSERT_TRUE(defaults.createTarget(m_registry, s.name, s.family, s.cpu, s.type, false))
            << defaults.lastError();
        // Rescanning must still succeed with the new file in place before the created target is
        // fetched.
        ASSERT_TRUE(m_registry.scanTargets());
        std::shared_ptr<TargetComm> created = m_registry.getTarget(s.name);
        ASSERT_NE(created, nullptr);
        TargetSettingsDocument sample(
            (sourceInstallDir() / "targets" / (std::string(s.name) + ".xml")).string());
        ASSERT_TRUE(sample.isValid());

        // Compares one level of settings, the root, a section or an option: first the key-to-value
        // map, then each key's full value list, so repeated keys must match in count and order and
        // not only in their first value. The sample takes null for a missing section or option,
        // while TargetComm takes an empty string.
        auto expectSame = [&](const char* section, const char* option) {
            SCOPED_TRACE(std::string(section ? section : "<root>") + "/" + (option ? option : ""));
            XmlDocument::StringMap want;
            sample.getAttributeMap(want, section, option);
            std::map<std::string, std::string> got;
            created->getKeyValues(got, section ? section : "", option ? option : "");
            // The wizard's offer of the interface travels along; the samples predate it.
            got.erase("QMVHIntUpper");
            EXPECT_EQ(want, got);
            for (const auto& entry : want) {
                XmlDocument::StringList wantList;
                std::vector<std::string> gotList;
                sample.getAttributeValues(wantList, entry.first, section, option);
                created->getList(gotList, entry.first, section ? section : "",
                                 option ? option : "");
                EXPECT_EQ(wantList, gotList) << entry.first;
            }
        };
        // The root is compared first; then each section of the sample and each option inside it.
        expectSame(nullptr, nullptr);
        XmlDocument::StringList sections;
        sample.getChildNames(sections);
        for (const std::string& section : sections) {
            if (section == "Connection") {
                continue; // the template has no per-connection category besides the interface
            }
            expectSame(section.c_str(), nullptr);
            XmlDocument::StringList options;
            sample.getChildNames(options, section.c_str());
            for (const std::string& option : options) {
                expectSame(section.c_str(), option.c_str());
            }
        }
    }
}

// Each name here is empty, blank, holds a slash or backslash, or is "..", so it cannot stand as a
// plain file name in the targets directory; every one must fail with kNameNotValid even when
// overwriting is allowed.
TEST_F(TargetTemplateTest, RefusesNamesThatAreNoFileNames) {
    TargetTemplate defaults;
    for (const char* name : {"", " ", "/", "a/b", "\\", "a\\b", "..", "../up"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(defaults.createTarget(m_registry, name, "kJ4", "J4M16", "USB", true));
        EXPECT_EQ(defaults.lastError(), TargetTemplate::kNameNotValid);
    }
    // No file may have been written for any of the refused names, and the defaults file in bin
    // must still be there afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(targetsDir()));
    EXPECT_TRUE(std::filesystem::exists(m_root / "bin" / TargetTemplate::kFileName));
}

// Each case gets exactly one choice wrong, so the error names that choice. An empty string counts
// as unknown, and J40B32 is refused under kJ4 because it belongs to another family.
TEST_F(TargetTemplateTest, RefusesWhatTheDefaultsDoNotKnow) {
    struct Case {
        const char* family;
        const char* cpu;
        const char* type;
        const char* error;
    };
    for (const Case& c : {Case{"kJ5", "J4M16", "USB", TargetTemplate::kInvalidFamily},
                          Case{"", "J4M16", "USB", TargetTemplate::kInvalidFamily},
                          Case{"kJ4", "J40B32", "USB", TargetTemplate::kInvalidCpu},
                          Case{"kJ4", "", "USB", TargetTemplate::kInvalidCpu},
                          Case{"kJ4", "J4M16", "Parallel", TargetTemplate::kInvalidInterface},
                          Case{"kJ4", "J4M16", "", TargetTemplate::kInvalidInterface}}) {
        SCOPED_TRACE(c.error);
        TargetTemplate defaults;
        EXPECT_FALSE(defaults.createTarget(m_registry, "t", c.family, c.cpu, c.type, false));
        EXPECT_EQ(defaults.lastError(), c.error);
        // A refused creation leaves no target behind in the TargetTemplate.
        EXPECT_EQ(defaults.target(), nullptr);
    }
    // Across all six cases, neither a file nor a registry entry named t appears.
    EXPECT_FALSE(std::filesystem::exists(targetPath("t")));
    EXPECT_FALSE(m_registry.hasTarget("t"));
}

// A registered target blocks a new one of the same name unless overwriting is asked for.
TEST_F(TargetTemplateTest, ExistingTargetIsReplacedOnlyWhenAsked) {
    writeTarget("old", targetText("old", "<cpuFamily>kJ40</cpuFamily>\n"));
    ASSERT_TRUE(m_registry.scanTargets());
    ASSERT_NE(m_registry.getTarget("old"), nullptr);
    const std::string before = readFile(targetPath("old"));

    TargetTemplate defaults;
    // OLD differs from old only in letter case, and this still counts as the same name, so it
    // fails with kAlreadyExists and leaves the file byte for byte as before.
    EXPECT_FALSE(defaults.createTarget(m_registry, "OLD", "kJ4", "J4M16", "USB", false));
    EXPECT_EQ(defaults.lastError(), TargetTemplate::kAlreadyExists);
    EXPECT_EQ(readFile(targetPath("old")), before);

    ASSERT_TRUE(defaults.createTarget(m_registry, "old", "kJ4", "J4M16", "USB", true));
    std::shared_ptr<TargetComm> replaced = m_registry.getTarget("old");
    ASSERT_NE(replaced, nullptr);
    std::vector<std::string> families;
    replaced->getList(families, "cpuFamily");
    // The replacement holds only the new family, with no trace of the old kJ40.
    EXPECT_EQ(families, std::vector<std::string>{"kJ4"});
}

// Overwriting foo under the spelling Foo renames the file as well: the directory keeps a single
// Foo.xml, the registry knows only Foo, and the default target follows the new spelling, while
// lookups by either spelling find the new settings.
TEST_F(TargetTemplateTest, OverwriteInAnotherLetterCaseLeavesOneFileWithTheNewSettings) {
    writeTarget("foo", targetText("foo", "<cpuFamily>kJ40</cpuFamily>\n"));
    ASSERT_TRUE(m_registry.scanTargets());
    ASSERT_TRUE(m_registry.setDefaultTarget("foo"));
    ASSERT_NE(m_registry.getTarget("foo"), nullptr);

    TargetTemplate defaults;
    ASSERT_TRUE(defaults.createTarget(m_registry, "Foo", "kJ4", "J4M16", "USB", true));

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(targetsDir())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"Foo.xml"});
    std::vector<std::string> names;
    m_registry.targetNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Foo"});
    EXPECT_EQ(m_registry.defaultTargetName(), "Foo");
    for (const char* spelling : {"foo", "Foo"}) {
        std::shared_ptr<TargetComm> target = m_registry.getTarget(spelling);
        ASSERT_NE(target, nullptr) << spelling;
        std::vector<std::string> families;
        target->getList(families, "cpuFamily");
        EXPECT_EQ(families, std::vector<std::string>{"kJ4"}) << spelling;
    }
}

// Without a scan the registry does not know disk.xml, yet createTarget still finds the file and
// refuses to overwrite it.
TEST_F(TargetTemplateTest, FileOnDiskUnknownToTheRegistryIsNotOverwritten) {
    writeTarget("disk", targetText("disk"));
    const std::string before = readFile(targetPath("disk"));
    TargetTemplate defaults;
    EXPECT_FALSE(defaults.createTarget(m_registry, "disk", "kJ4", "J4M16", "USB", false));
    EXPECT_EQ(defaults.lastError(), TargetTemplate::kAlreadyExists);
    EXPECT_EQ(readFile(targetPath("disk")), before);
}

// If the new file cannot be written, the old target must remain intact, both on disk and in the
// registry.
TEST_F(TargetTemplateTest, FailedWriteKeepsTheOldTarget) {
    writeTarget("kept", targetText("kept", "<cpuFamily>kJ40</cpuFamily>\n"));
    ASSERT_TRUE(m_registry.scanTargets());
    const std::string before = readFile(targetPath("kept"));
    TargetTemplate defaults;

    // A file-size limit makes the write itself fail (permissions do not stop root).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // A 256-byte limit on file size makes writing the new target fail; the old limit is restored
    // right after the call so that later file writes work again.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool created = defaults.createTarget(m_registry, "kept", "kJ4", "J4M16", "USB", true);
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(created);
    EXPECT_EQ(defaults.target(), nullptr);
    EXPECT_EQ(readFile(targetPath("kept")), before);
    // Exactly one file is left in the targets directory, so the failed write left no partial or
    // extra file next to kept.xml.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(targetsDir()),
                            std::filesystem::directory_iterator()),
              1);
    std::shared_ptr<TargetComm> target = m_registry.getTarget("kept");
    ASSERT_NE(target, nullptr);
    std::string family;
    EXPECT_TRUE(target->getString(family, "cpuFamily"));
    EXPECT_EQ(family, "kJ40");
}

// Merges in the order family root, CPU category root, CPU option, then the chosen connection
// option: for X that gives family, cpu category, cpu.
TEST_F(TargetTemplateTest, ValuesAreAppendedFamilyFirst) {
    writeTemplate(kSmallTemplate);
    TargetTemplate defaults;
    // The template spells the family famA; FAMA still finds it, and cpuFamily is stored in the
    // caller's spelling.
    ASSERT_TRUE(defaults.createTarget(m_registry, "t", "FAMA", "cpuA", "Serial", false));
    ASSERT_TRUE(m_registry.hasTarget("t"));
    TargetComm target("t");
    ASSERT_TRUE(target.isValid());
    std::vector<std::string> list;
    ASSERT_TRUE(target.getList(list, "X"));
    EXPECT_EQ(list, (std::vector<std::string>{"family", "cpu category", "cpu"}));
    std::string value;
    EXPECT_TRUE(target.getString(value, "cpuFamily"));
    EXPECT_EQ(value, "FAMA");
    list.clear();
    ASSERT_TRUE(target.getList(list, "frequency", "TargetClock"));
    // The family's TargetClock gives 5 and the CPU's nested TargetClock gives 10, so the list
    // holds both, family first.
    EXPECT_EQ(list, (std::vector<std::string>{"5", "10"}));
    EXPECT_TRUE(target.getString(value, "FrequencyOption", "TargetClock", "external"));
    EXPECT_EQ(value, "18432000");
    list.clear();
    ASSERT_TRUE(target.getList(list, "BaudrateOption", "TargetInterface"));
    // Both values of the Serial option land in the TargetInterface section itself, next to the
    // category's driverName.
    EXPECT_EQ(list, (std::vector<std::string>{"9600", "57600"}));
    EXPECT_TRUE(target.getString(value, "driverName", "TargetInterface"));
    // Nothing from the USB option, which was not chosen, is copied.
    EXPECT_FALSE(target.getString(value, "CommType", "USB"));
    std::vector<std::string> categories;
    // The CPU category does not become a subsection; only TargetClock and TargetInterface do.
    target.getSubsectionNames(categories);
    EXPECT_EQ(categories, (std::vector<std::string>{"TargetClock", "TargetInterface"}));

    // A CPU without categories adds only its own values to the root.
    ASSERT_TRUE(defaults.createTarget(m_registry, "u", "famA", "bare", "USB", false));
    TargetComm bare("u");
    EXPECT_TRUE(bare.getString(value, "Y"));
    list.clear();
    ASSERT_TRUE(bare.getList(list, "frequency", "TargetClock"));
    EXPECT_EQ(list, std::vector<std::string>{"5"});
}

// A TargetTemplate built over an existing target takes that target's category settings in place of
// the authored defaults.
TEST_F(TargetTemplateTest, TemplateFromASourceRepeatsItsSettings) {
    writeTemplate(kSmallTemplate);
    writeTarget("src",
                targetText("src", "<cpuFamily>famA</cpuFamily>\n<cpu>cpuA</cpu>\n"
                                  "<Category name =\"TargetClock\">\n<frequency>20</frequency>\n"
                                  "<Option name = \"external\">\n"
                                  "<FrequencyOption>4000000</FrequencyOption>\n</Option >\n"
                                  "</Category >\n"
                                  "<Category name =\"TargetInterface\">\n<CommType>USB</CommType>\n"
                                  "</Category >\n"));
    TargetComm source("src");
    ASSERT_TRUE(source.isValid());
    TargetTemplate defaults(&source);
    ASSERT_TRUE(defaults.createTarget(m_registry, "copy", "famA", "cpuA", "Serial", false));
    TargetComm copy("copy");
    std::string value;
    EXPECT_TRUE(copy.getString(value, "frequency", "TargetClock"));
    // The source's 20 is read instead of the defaults' 5 and 10.
    EXPECT_EQ(value, "20");
    EXPECT_TRUE(copy.getString(value, "FrequencyOption", "TargetClock", "external"));
    EXPECT_EQ(value, "4000000");
    // Connection settings come from the chosen type, never from the source.
    EXPECT_TRUE(copy.getString(value, "CommType", "TargetInterface"));
    EXPECT_EQ(value, "Serial");
}

// Reads and edits of the defaults in memory; each call passes the family first, then the section
// and option.
TEST_F(TargetTemplateTest, FailedReadLeavesItsMessage) {
    TargetTemplate defaults;
    EXPECT_TRUE(defaults.lastError().empty());
    std::string value = "unchanged";
    // A missing key leaves the output untouched and sets kNotFound.
    EXPECT_FALSE(defaults.getString(value, "noSuchKey", "kJ4"));
    EXPECT_EQ(value, "unchanged");
    EXPECT_EQ(defaults.lastError(), TargetTemplate::kNotFound);
    unsigned int number = 0;
    // AddressSize under kJ4 in the shipped defaults reads as 0xFFFF.
    EXPECT_TRUE(defaults.getUInt(number, "AddressSize", "kJ4"));
    EXPECT_EQ(number, 0xFFFFu);
    // setInt stores hexadecimal digits without a prefix: 0x1c200 is read back as the text 1c200.
    EXPECT_TRUE(defaults.setInt(0x1c200, "baud", "kJ4", "TargetInterface", "Serial"));
    EXPECT_TRUE(defaults.getString(value, "baud", "kJ4", "TargetInterface", "Serial"));
    EXPECT_EQ(value, "1c200");
    // setString on a key the defaults lack fails, so an edit can only change existing keys.
    EXPECT_FALSE(defaults.setString("1", "noSuchKey", "kJ4"));
    ASSERT_TRUE(defaults.createTarget(m_registry, "t", "kJ4", "J4M16", "Serial", false));
    // A successful createTarget does not clear the error left by the failed setString.
    EXPECT_EQ(defaults.lastError(), TargetTemplate::kNotFound);
    TargetComm created("t");
    // The edited baud of the Serial option ends up in the new target's TargetInterface section.
    EXPECT_TRUE(created.getString(value, "baud", "TargetInterface"));
    EXPECT_EQ(value, "1c200");
}

// Without a defaults file there is no family to choose, so creation fails with kInvalidFamily and
// reads fail too.
TEST_F(TargetTemplateTest, MissingDefaultsCreateNothing) {
    std::filesystem::remove(m_root / "bin" / TargetTemplate::kFileName);
    TargetTemplate defaults;
    EXPECT_FALSE(defaults.isValid());
    EXPECT_FALSE(defaults.createTarget(m_registry, "t", "kJ4", "J4M16", "USB", false));
    EXPECT_EQ(defaults.lastError(), TargetTemplate::kInvalidFamily);
    std::string value;
    EXPECT_FALSE(defaults.getString(value, "AddressSize", "kJ4"));
}

// The family check once the identifier is known.
TEST_F(TargetTemplateTest, SiliconIdentifierDecidesTheFamily) {
    // result is the return value of lookUpSiliconId; family and revision are the values expected
    // in the outputs, which start out as old.
    struct Case {
        const char* label;
        const char* targetBody;
        uint16_t id;
        bool withFamilies;
        int result;
        const char* family;
        const char* revision;
    };
    const char* kJ4Target = "<cpuFamily>kJ4</cpuFamily>\n";
    const char* ownIds = "<cpuFamily>kJ4</cpuFamily>\n<Category name =\"SiliconIDS\">\n"
                         "<Option name = \"abc\">\n<Version>ZZ</Version>\n</Option >\n"
                         "</Category >\n";
    // An id found in the target's own SiliconIDS category gives 0; one listed for the target's
    // family gives 0 with that family's revision; one listed for another family gives 4 and that
    // family; an unknown id gives 3, sets the family to the target's own and keeps the revision.
    // The last case rewrites target.ini with an empty CPUS section, so 0x0320 is no longer found;
    // it must stay last because the file is not restored for later cases.
    for (const Case& c : {Case{"own settings", ownIds, 0x0ABC, true, 0, "kJ4", "ZZ"},
                          Case{"family defaults", kJ4Target, 0x0410, true, 0, "kJ4", "AA"},
                          Case{"other family", kJ4Target, 0x0320, true, 4, "kJ40", "BA"},
                          Case{"unknown", kJ4Target, 0x0999, true, 3, "kJ4", "old"},
                          Case{"no family list", kJ4Target, 0x0320, false, 3, "kJ4", "old"}}) {
        SCOPED_TRACE(c.label);
        writeTarget("t", targetText("t", c.targetBody));
        if (!c.withFamilies) {
            writeFile(m_root / "config" / "target.ini", "[CPUS]\n");
        }
        TargetComm target("t");
        std::string family = "old";
        std::string revision = "old";
        EXPECT_EQ(lookUpSiliconId(target, c.id, family, revision), c.result);
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(revision, c.revision);
    }
}

// Collects every message line the target sends to its listeners, so a test can tell whether any
// driver traffic took place.
struct LineRecorder : ITargetCommListener {
    void targetCommMessage(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Without checkSiRev, or with it set to 0, the check returns 1 and sends nothing; with it set to 1
// but a driver that cannot be loaded, it returns 2. Both overloads give the same result, and none
// of the outputs change.
TEST_F(TargetTemplateTest, FamilyCheckWithoutCheckOrConnection) {
    struct Case {
        const char* label;
        const char* body;
        int result;
    };
    for (const Case& c :
         {Case{"no checkSiRev", "<cpuFamily>kJ4</cpuFamily>\n", 1},
          Case{"checkSiRev 0",
               "<Category name =\"ControlReg\">\n<checkSiRev>0</checkSiRev>\n</Category >\n", 1},
          // No driver library can be loaded: the connection fails.
          Case{"no connection",
               "<Category name =\"ControlReg\">\n<checkSiRev>1</checkSiRev>\n</Category >\n"
               "<Category name =\"TargetInterface\">\n<driverName>noSuchDriver</driverName>\n"
               "</Category >\n",
               2}}) {
        SCOPED_TRACE(c.label);
        writeTarget("t", targetText("t", c.body));
        TargetComm target("t");
        LineRecorder recorder;
        target.addListener(&recorder);
        std::string family = "old";
        std::string revision = "old";
        EXPECT_EQ(target.checkCpuFamily(family, revision), c.result);
        std::string chip = "old";
        EXPECT_EQ(target.checkCpuFamily(family, revision, chip), c.result);
        if (c.result == 1) {
            EXPECT_TRUE(recorder.lines.empty()) << "no driver command without a check";
        }
        // The recorder is declared after the target and so is destroyed first at the end of each
        // pass; it is detached before that happens.
        target.removeAllListeners();
        EXPECT_EQ(family, "old");
        EXPECT_EQ(revision, "old");
        EXPECT_EQ(chip, "old");
        // No path through the check leaves the target connected.
        EXPECT_EQ(target.connectionState(), TargetComm::Disconnected);
    }
}

} // namespace

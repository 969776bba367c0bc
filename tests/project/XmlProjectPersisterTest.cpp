/*
 * Tests how projects are written to and read from their XML document through Project::save and
 * XmlProjectPersister::load. A project built in code must save to the hand-written golden document
 * and read back to the same bytes. Text written by other tools must survive a load and a save byte
 * for byte, and values holding "<" or entity references must read back as written. Table-driven
 * suites check which malformed documents fail and the error each posts. Further tests cover
 * canLoad's quick check, the fallback for an unknown active configuration, option merging with
 * defaults, and failed saves that must leave the old file, the modified flag and no temporary file
 * behind.
 */
#include "tests/project/ProjectFixture.h"

#include "project/Project.h"
#include "project/XmlProjectPersister.h"
#include "project/model/Breakpoint.h"
#include "project/model/FileEntry.h"
#include "project/model/FileList.h"
#include "project/model/OptionSet.h"
#include "project/model/WatchElement.h"

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// From the source tree, wherever the test runs (the compiler may see a relative path).
const std::filesystem::path kData =
    std::filesystem::path(VEXA_TEST_SOURCE_DIR) / "tests" / "project" / "data";
// Read as the exact bytes a save is expected to produce.
const std::filesystem::path kGolden = kData / "TwoImages.kvrproj";
// The same project as written by another tool: text as it stands, "&" included.
const std::filesystem::path kSharedText = kData / "SharedText.kvrproj";

// Every option gets ChangeNone; the value is set after construction.
Option makeOption(const std::string& name, int32_t type, const std::string& value) {
    Option option(name, type, ChangeNone);
    option.setValue(value);
    return option;
}

// One FlashProgrammer tool holding the given options in order.
Tool flashTool(const std::vector<Option>& options) {
    Tool tool("FlashProgrammer");
    for (const Option& option : options) {
        tool.getOptionList()->add(option);
    }
    return tool;
}

class XmlProjectPersisterTest : public ProjectFixture {
protected:
    // The project the golden document describes, built without any installation file.
    void buildGoldenProject(Project& project, const std::string& file) {
        project.setProjectFile(file);
        project.setProjectType(kProjectTypeExecutable);
        project.setCreatedBy("1.2.3");
        project.setCpu("CPU1");
        project.setTarget("Bench");
        Configuration debug("Debug");
        // Debug holds five flash options; Release holds only erasebeforeburn, with an empty value
        // that reads back as false.
        debug.getToolList()->add(
            flashTool({makeOption("erasebeforeburn", OptionBoolean, "true"),
                       makeOption("snenable", OptionBoolean, "false"),
                       makeOption("offset", OptionInteger, ""),
                       makeOption("sn", OptionString, "000000000000000000000001"),
                       makeOption("snaddress", OptionInteger, "65008")}));
        Configuration release("Release");
        release.getToolList()->add(flashTool({makeOption("erasebeforeburn", OptionBoolean, "")}));
        project.getConfigurationList()->add(debug);
        project.getConfigurationList()->add(release);
        ASSERT_TRUE(project.setActiveConfiguration("Debug"));
        // Images are added by absolute path under the projects folder, while the golden document
        // lists them relative to it.
        for (const char* image : {"image1.hex", "images/image2.hex"}) {
            FileEntryHandle file(projectPath(image));
            file.setFilterKey("flash");
            ASSERT_TRUE(project.getFileList()->addFile(file));
        }
        // Marked modified so that save writes the document.
        project.setModified(true);
    }

    std::vector<std::string> flashImages(Project& project) {
        std::vector<std::string> images;
        project.getFileList()->getFiles(images, "flash");
        return images;
    }

    // Any name containing ".tmp" in the projects folder counts as a leftover of a failed save.
    bool noTemporaryLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(m_root / "projects")) {
            if (entry.path().filename().string().find(".tmp") != std::string::npos) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(XmlProjectPersisterTest, ProjectSavesAsTheHandWrittenDocumentAndReadsBackToTheSameBytes) {
    const std::string golden = readFile(kGolden);
    ASSERT_FALSE(golden.empty());
    const std::string first = projectPath("demo.kvrproj");
    {
        Project project;
        buildGoldenProject(project, first);
        ASSERT_TRUE(project.save());
        EXPECT_FALSE(project.isModified());
    }
    // Byte equality covers layout, order and line ends, not only content.
    EXPECT_EQ(readFile(first), golden);

    // Another file of the same folder, so the relative image paths resolve alike.
    const std::string second = projectPath("copy.kvrproj");
    writeFile(second, golden);
    Project loaded;
    loaded.setProjectFile(second);
    XmlProjectPersister persister;
    ASSERT_TRUE(persister.canLoad(second));
    ASSERT_TRUE(persister.load(loaded, second));
    EXPECT_EQ(loaded.getCpuName(), "CPU1");
    EXPECT_EQ(loaded.getTarget(), "Bench");
    EXPECT_EQ(loaded.getCreatedBy(), "1.2.3");
    EXPECT_EQ(loaded.getActiveConfigurationName(), "Debug");
    EXPECT_EQ(flashImages(loaded), (std::vector<std::string>{projectPath("image1.hex"),
                                                             projectPath("images/image2.hex")}));
    // Starts true so that a successful read of the empty value is seen to yield false.
    bool erase = true;
    ASSERT_TRUE(loaded.getConfiguration("Release")->getOptionBool("FlashProgrammer",
                                                                  "erasebeforeburn", erase));
    EXPECT_FALSE(erase);
    loaded.setModified(true);
    ASSERT_TRUE(loaded.save());
    // Loading and saving unchanged gives the golden bytes again.
    EXPECT_EQ(readFile(second), golden);
}

// Other tools read the document as it stands: what they wrote keeps its bytes.
TEST_F(XmlProjectPersisterTest, TextWrittenByAnotherToolLoadsAndSavesByteForByte) {
    const std::string shared = readFile(kSharedText);
    ASSERT_FALSE(shared.empty());
    const std::string file = projectPath("shared.kvrproj");
    writeFile(file, shared);
    Project project;
    project.setProjectFile(file);
    ASSERT_TRUE(XmlProjectPersister().load(project, file));
    const Configuration* debug = project.getConfiguration("Debug");
    ASSERT_NE(debug, nullptr);
    // A raw "&" and ">" are read as they stand and "&amp;" stays literal, as do the line break and
    // the blanks around the text.
    const struct {
        const char* option;
        const char* value;
    } values[] = {{"define", "NAME=R&D a>b x&amp;y"},
                  {"banner", "first line\nsecond line"},
                  {"padded", "  two blanks each side  "}};
    for (const auto& expected : values) {
        std::string value;
        ASSERT_TRUE(debug->getOptionValue("FlashProgrammer", expected.option, value));
        EXPECT_EQ(value, expected.value) << expected.option;
    }
    // Loaded breakpoints are read from the BreakpointList instance.
    const std::vector<Breakpoint*> breakpoints = BreakpointList::instance()->getAll();
    ASSERT_EQ(breakpoints.size(), 1u);
    EXPECT_EQ(breakpoints[0]->getPathname(), "C:\\R&D\\main.c");
    EXPECT_EQ(breakpoints[0]->getCommand(), "print a>b &amp; stop");

    project.setModified(true);
    ASSERT_TRUE(project.save());
    // Saving writes those values back unchanged, so the file keeps its original bytes.
    EXPECT_EQ(readFile(file), shared);
}

// What an element cannot carry is encoded, and only that is decoded again.
TEST_F(XmlProjectPersisterTest, ValueWithAnOpeningBracketReadsBack) {
    const std::string file = projectPath("bracket.kvrproj");
    const std::string value = "if a<b </option> R&D";
    {
        Project project;
        buildGoldenProject(project, file);
        ASSERT_TRUE(
            project.getConfiguration("Debug")->setOptionValue("FlashProgrammer", "sn", value));
        ASSERT_TRUE(project.save());
    }
    const std::string bytes = readFile(file);
    // Only "<" and the "/" of the end tag are encoded; ">" and "&" keep their bytes.
    EXPECT_NE(bytes.find(">if a&lt;b &lt;&#47;option> R&D</option>"), std::string::npos);
    Project loaded;
    loaded.setProjectFile(file);
    ASSERT_TRUE(XmlProjectPersister().load(loaded, file));
    std::string read;
    ASSERT_TRUE(loaded.getConfiguration("Debug")->getOptionValue("FlashProgrammer", "sn", read));
    EXPECT_EQ(read, value);
}

// A value that holds what the reader decodes reads back as written: a literal "&" that
// begins a decoded reference is written as "&amp;", any other "&" as it stands.
struct RoundTripCase {
    const char* name;
    bool watch; // a watch expression (an attribute), else an option's value (element text)
    std::string value;
    std::string written;
};

class XmlProjectRoundTripTest : public XmlProjectPersisterTest,
                                public ::testing::WithParamInterface<RoundTripCase> {};

// Saves the value as a watch expression or as the Debug sn option, checks its encoded form in the
// file, then loads the file and compares.
TEST_P(XmlProjectRoundTripTest, ValueReadsBackAsWritten) {
    const RoundTripCase& c = GetParam();
    const std::string file = projectPath("roundtrip.kvrproj");
    {
        Project project;
        buildGoldenProject(project, file);
        if (c.watch) {
            project.getWatchElementList().add(WatchElement(c.value, ""));
        } else {
            ASSERT_TRUE(project.getConfiguration("Debug")->setOptionValue("FlashProgrammer", "sn",
                                                                          c.value));
        }
        project.setModified(true);
        ASSERT_TRUE(project.save());
    }
    const std::string bytes = readFile(file);
    // A watch is written as a self-closing element with a blank before "/>"; an option value is
    // the text before </option>.
    const std::string expected = c.watch ? "<watch-element expression=\"" + c.written + "\" />"
                                         : ">" + c.written + "</option>";
    EXPECT_NE(bytes.find(expected), std::string::npos) << bytes;
    Project loaded;
    loaded.setProjectFile(file);
    ASSERT_TRUE(XmlProjectPersister().load(loaded, file));
    std::string read;
    if (c.watch) {
        const WatchElementList& watches = loaded.getWatchElementList();
        ASSERT_EQ(watches.size(), 1u);
        read = watches.elements().front()->getExpression();
    } else {
        ASSERT_TRUE(
            loaded.getConfiguration("Debug")->getOptionValue("FlashProgrammer", "sn", read));
    }
    EXPECT_EQ(read, c.value);
}

// For example, "x&lt;y" is written "x&amp;lt;y", which the reader decodes once back to "x&lt;y";
// the lambda names each case from its name field.
INSTANTIATE_TEST_SUITE_P(
    Values, XmlProjectRoundTripTest,
    ::testing::Values(
        RoundTripCase{"OptionWithALessThanReference", false, "x&lt;y", "x&amp;lt;y"},
        RoundTripCase{"OptionWithABlankReferenceInFront", false, "&#32;lead", "&amp;#32;lead"},
        RoundTripCase{"OptionWithASlashReference", false, "p&#47;option", "p&amp;#47;option"},
        RoundTripCase{"OptionWithAnAmpReference", false, "&amp;lt;", "&amp;amp;lt;"},
        RoundTripCase{"OptionWithAnAmpersand", false, "R&D", "R&D"},
        RoundTripCase{"OptionWithAnEndTag", false, "if a<b </option>",
                      "if a&lt;b &lt;&#47;option>"},
        RoundTripCase{"WatchWithAQuoteReference", true, "a&quot;b", "a&amp;quot;b"},
        RoundTripCase{"WatchWithAGreaterThanReference", true, "a &gt; b", "a &amp;gt; b"},
        RoundTripCase{"WatchWithABlankReferenceAtTheEnd", true, "tail&#32;", "tail&amp;#32;"},
        RoundTripCase{"WatchWithAnAmpersand", true, "R&D", "R&D"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST_F(XmlProjectPersisterTest, RootValuesAreEscapedAndReadBackAsWritten) {
    const std::string file = projectPath("odd.kvrproj");
    // Holds each character that needs escaping in an attribute or in text, plus fragments that
    // look like the root's end tag.
    const std::string awkward = "a<b & \"c\" </project> /x/project>";
    {
        Project project;
        project.setProjectFile(file);
        project.setProjectType(awkward);
        project.setCreatedBy(awkward);
        project.setCpu("CPU1");
        project.setTarget("Bench");
        // The configuration name is awkward too, and as the active one it lands in the root's
        // configuration attribute.
        project.getConfigurationList()->add(Configuration(awkward));
        ASSERT_TRUE(project.setActiveConfiguration(awkward));
        project.setModified(true);
        ASSERT_TRUE(project.save());
    }
    Project loaded;
    loaded.setProjectFile(file);
    ASSERT_TRUE(XmlProjectPersister().load(loaded, file));
    EXPECT_EQ(loaded.getProjectType(), awkward);
    EXPECT_EQ(loaded.getCreatedBy(), awkward);
    EXPECT_EQ(loaded.getActiveConfigurationName(), awkward);
}

struct LoadCase {
    const char* name;
    std::string document;
    bool loads;
    const char* message; // posted to "Messages" at level 3, or empty
};

// The root with all four attributes a valid document needs.
const std::string kRoot =
    R"(<project type="Executable" configuration="Debug" created-by="c" modified-by="m">)";
// CRLF line ends and one empty Debug configuration.
const std::string kBody = "<cpu>CPU1</cpu>\r\n<target>Bench</target>\r\n"
                          "<configurations>\r\n<configuration name=\"Debug\" >\r\n"
                          "</configuration>\r\n</configurations>\r\n";

class XmlProjectLoadTest : public XmlProjectPersisterTest,
                           public ::testing::WithParamInterface<LoadCase> {};

TEST_P(XmlProjectLoadTest, DocumentLoadsOrFailsWithItsText) {
    const LoadCase& row = GetParam();
    const std::string file = projectPath("case.kvrproj");
    writeFile(file, row.document);
    Project project;
    project.setProjectFile(file);
    EXPECT_EQ(XmlProjectPersister().load(project, file), row.loads);
    if (*row.message != '\0') {
        EXPECT_TRUE(posted(OutputError, row.message)) << row.message;
    } else {
        // With no message expected, no recorded line may carry level 3, the error level.
        for (const std::string& line : m_recorded.lines) {
            EXPECT_EQ(line.find("|3|"), std::string::npos) << line;
        }
    }
    if (row.loads) {
        EXPECT_EQ(project.getCpuName(), "CPU1");
        EXPECT_EQ(project.getTarget(), "Bench");
        EXPECT_EQ(project.getActiveConfigurationName(), "Debug");
    }
}

// Child element names match in any case and comments between them are skipped. Each missing
// required root attribute gives its own message, and with all four empty the message names
// modified-by. A root without children, an unclosed quote in a file entry and a configuration
// without a name each fail the load.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlProjectLoadTest,
    ::testing::Values(
        LoadCase{"Plain", kRoot + "\r\n" + kBody + "</project>", true, ""},
        LoadCase{"NamesInAnyCaseAndComments",
                 "<!-- before -->\r\n" + kRoot +
                     "\r\n<!-- a -->\r\n<CPU>CPU1</CPU>\r\n<Target>Bench</Target>\r\n"
                     "<Files>\r\n</Files>\r\n<!-- b -->\r\n<CONFIGURATIONS>\r\n"
                     "<configuration name=\"Debug\" >\r\n</configuration>\r\n"
                     "</CONFIGURATIONS>\r\n<Watch-Elements>\r\n</Watch-Elements>\r\n"
                     "<BREAKPOINTS>\r\n</BREAKPOINTS>\r\n</project>",
                 true, ""},
        LoadCase{"TypeMissing",
                 R"(<project configuration="Debug" created-by="c" modified-by="m">)" + kBody +
                     "</project>",
                 false, "Required attribute 'type' missing.  Project load aborted."},
        LoadCase{"ConfigurationMissing",
                 R"(<project type="E" created-by="c" modified-by="m">)" + kBody + "</project>",
                 false, "Required attribute 'configuration' missing.  Project load aborted."},
        LoadCase{"CreatedByMissing",
                 R"(<project type="E" configuration="Debug" modified-by="m">)" + kBody +
                     "</project>",
                 false, "Required attribute 'created-by' missing.  Project load aborted."},
        LoadCase{"ModifiedByMissing",
                 R"(<project type="E" configuration="Debug" created-by="c">)" + kBody +
                     "</project>",
                 false, "Required attribute 'modified-by' missing.  Project load aborted."},
        LoadCase{"ModifiedByEmpty",
                 R"(<project type="" configuration="" created-by="" modified-by="">)" + kBody +
                     "</project>",
                 false,
                 "Required attribute 'modified-by' contains invalid data.  Project load "
                 "aborted."},
        LoadCase{"NoChildren", kRoot + "</project>", false,
                 "Required project data missing.  Project load aborted."},
        LoadCase{"BrokenFiles",
                 kRoot + "<files>\r\n<file filter-key=\"x>a</file>\r\n</files>" + kBody +
                     "</project>",
                 false, "Unable to load file information.  Project load aborted."},
        LoadCase{"BrokenConfigurations",
                 kRoot + "<configurations><configuration></configuration></configurations>"
                         "</project>",
                 false, "Unable to load configuration information.  Project load aborted."}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Neither a document holding only a comment nor a root spelled "Project" loads: unlike the
// children, the root's name must match exactly.
TEST_F(XmlProjectPersisterTest, WrongOrMissingRootIsNoValidProject) {
    for (const std::string& document :
         {std::string("<!-- nothing -->"),
          R"(<Project type="E" configuration="" created-by="" modified-by="m">)" + kBody +
              "</Project>"}) {
        const std::string file = projectPath("bad.kvrproj");
        writeFile(file, document);
        Project project;
        project.setProjectFile(file);
        EXPECT_FALSE(XmlProjectPersister().load(project, file));
        EXPECT_TRUE(posted(OutputError, "File '" + file +
                                            "' does not represent a valid project.  Project load "
                                            "aborted."));
    }
}

// The document names Release first, so it becomes active in place of the missing "Gone", with a
// warning.
TEST_F(XmlProjectPersisterTest, UnknownActiveConfigurationFallsBackToTheFirstWithANotice) {
    const std::string file = projectPath("fallback.kvrproj");
    writeFile(file, R"(<project type="E" configuration="Gone" created-by="c" modified-by="m">)"
                    "<configurations><configuration name=\"Release\" ></configuration>"
                    "<configuration name=\"Debug\" ></configuration></configurations></project>");
    Project project;
    project.setProjectFile(file);
    ASSERT_TRUE(XmlProjectPersister().load(project, file));
    EXPECT_EQ(project.getActiveConfigurationName(), "Release");
    EXPECT_TRUE(posted(OutputWarning,
                       "Configuration 'Gone' not found.  Configuration 'Release' made active."));
}

TEST_F(XmlProjectPersisterTest, PathWithoutTheExtensionFindsTheDocumentWithIt) {
    const std::string base = projectPath("short");
    // The document exists only with the .vexaproj extension.
    writeFile(base + ".vexaproj", readFile(kGolden));
    XmlProjectPersister persister;
    EXPECT_TRUE(persister.canLoad(base));
    EXPECT_FALSE(persister.canLoad(projectPath("none")));
    Project project;
    ASSERT_TRUE(persister.load(project, base));
    // The project file becomes the full name, while the project name stays "short".
    EXPECT_EQ(project.getProjectFile(), base + ".vexaproj");
    EXPECT_EQ(project.getProjectName(), "short");

    EXPECT_FALSE(persister.load(project, projectPath("none")));
    EXPECT_TRUE(posted(OutputError, "Unable to open project file '" + projectPath("none") +
                                        "'.  Project load aborted."));
}

TEST_F(XmlProjectPersisterTest, QuickTestWantsTheRootAndItsFourAttributesInTheFirst2048Bytes) {
    const std::string file = projectPath("quick.kvrproj");
    XmlProjectPersister persister;
    // canLoad looks only at the first 2048 bytes: the root and its four attributes must be there,
    // and empty values are allowed. A missing modified-by, a root named projects, or a root pushed
    // out by a comment of 2048 blanks is rejected.
    const std::pair<std::string, bool> rows[] = {
        {kRoot, true},
        {R"(<project type="" configuration="" created-by="" modified-by="">)", true},
        {R"(<project type="E" configuration="D" created-by="c">)", false},
        {R"(<projects type="E" configuration="D" created-by="c" modified-by="m">)", false},
        {"<!--" + std::string(2048, ' ') + "-->" + kRoot, false},
    };
    for (const auto& [head, accepted] : rows) {
        writeFile(file, head + kBody + "</project>");
        EXPECT_EQ(persister.canLoad(file), accepted) << head.substr(0, 80);
    }
}

TEST_F(XmlProjectPersisterTest, LoadKeepsToolsAndOptionsTheDefaultsLack) {
    const std::string file = projectPath("extra.kvrproj");
    writeFile(file, kRoot +
                        "<configurations><configuration name=\"Debug\" ><tools>"
                        "<tool name=\"flashprogrammer\"><options>"
                        "<option name=\"SN\" type=\"integer\" change-action=\"build\">42</option>"
                        "<option name=\"future\" type=\"string\" change-action=\"none\">x</option>"
                        "</options></tool>"
                        "<tool name=\"Newer\"><options>"
                        "<option name=\"n\" type=\"integer\" change-action=\"none\">7</option>"
                        "</options></tool>"
                        "</tools></configuration></configurations></project>");
    Project project;
    project.setProjectFile(file);
    // The document's names differ in case ("flashprogrammer", "SN") and still match these
    // defaults.
    Tool defaults("FlashProgrammer");
    defaults.getOptionList()->add(makeOption("sn", OptionString, "0"));
    defaults.getOptionList()->add(makeOption("offset", OptionInteger, "5"));
    project.getOptionDefaults().getToolList()->add(defaults);

    ASSERT_TRUE(XmlProjectPersister().load(project, file));
    const Configuration* debug = project.getConfiguration("Debug");
    ASSERT_NE(debug, nullptr);
    const Option* sn = debug->findOption("FlashProgrammer", "sn");
    ASSERT_NE(sn, nullptr);
    // The defaults keep their name, type and change action; the document gives the value.
    EXPECT_EQ(sn->getName(), "sn");
    EXPECT_EQ(sn->getType(), OptionString);
    EXPECT_EQ(sn->getChangeAction(), ChangeNone);
    EXPECT_EQ(sn->getValue(), "42");
    std::string value;
    // offset, absent from the document, keeps the default 5.
    EXPECT_TRUE(debug->getOptionValue("FlashProgrammer", "offset", value));
    EXPECT_EQ(value, "5");
    // Options and tools unknown to the defaults are kept as the document gives them.
    EXPECT_TRUE(debug->getOptionValue("FlashProgrammer", "future", value));
    EXPECT_EQ(value, "x");
    EXPECT_TRUE(debug->getOptionValue("Newer", "n", value));
    EXPECT_EQ(value, "7");
}

TEST_F(XmlProjectPersisterTest, FailedSaveKeepsTheOldDocumentAndTheModifiedState) {
    const std::string file = projectPath("safe.kvrproj");
    const std::string oldBytes = "old document";
    Project project;
    buildGoldenProject(project, file);
    const std::string failure = "Unable to open project file '" + file + "' for writing.";

    struct Case {
        const char* name;
        std::function<bool()> prepare; // false: not possible here
        std::function<void()> undo;
    };
    // Each case makes writing fail in its own way; undo restores the folder or the limit before
    // the checks, so they and the next case can read and write again.
    const Case cases[] = {
        {"read-only folder",
         [&] {
             if (::geteuid() == 0) {
                 return false; // permissions do not stop root
             }
             std::filesystem::permissions(m_root / "projects",
                                          std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_exec);
             return true;
         },
         [&] {
             std::filesystem::permissions(m_root / "projects", std::filesystem::perms::owner_all);
         }},
        {"file size limit",
         [&] {
             // Ignoring SIGXFSZ turns an oversized write into a failed write instead of ending the
             // process.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             // Only the soft limit drops, to 64 bytes, far below what the document needs, so the
             // write fails part-way.
             limit.rlim_cur = 64;
             return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         [&] {
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             // Raises the soft limit back to the hard limit.
             limit.rlim_cur = limit.rlim_max;
             ::setrlimit(RLIMIT_FSIZE, &limit);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each case starts from the old bytes, a modified project and no recorded messages.
        writeFile(file, oldBytes);
        project.setModified(true);
        m_recorded.lines.clear();
        if (!row.prepare()) {
            continue;
        }
        const bool saved = project.save();
        row.undo();
        EXPECT_FALSE(saved);
        // The old document is untouched, so the failed save never replaced it with a partial one.
        EXPECT_EQ(readFile(file), oldBytes);
        EXPECT_TRUE(project.isModified());
        EXPECT_TRUE(posted(OutputError, failure));
        EXPECT_TRUE(noTemporaryLeft());
    }

    // A folder standing where the document should go cannot be replaced.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_FALSE(project.save());
    // The folder is neither removed nor replaced, and no temporary file is left.
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(project.isModified());
    EXPECT_TRUE(noTemporaryLeft());

    std::filesystem::remove(file);
    EXPECT_TRUE(project.save());
    // The document does not depend on the file name, so this path also gives the golden bytes.
    EXPECT_EQ(readFile(file), readFile(kGolden));
    EXPECT_FALSE(project.isModified());
}

TEST_F(XmlProjectPersisterTest, ProjectWithoutAFileCannotBeSaved) {
    Project project;
    project.setModified(true);
    // Without a file the save fails and posts an empty name in quotes.
    EXPECT_FALSE(project.save());
    EXPECT_TRUE(project.isModified());
    EXPECT_TRUE(posted(OutputError, "Unable to open project file '' for writing."));
}

} // namespace

/*
 * Checks how XmlDocument reads, writes and saves, through the two-level and five-level shapes. A
 * canonical text must round-trip byte for byte with both LF and CRLF line ends, and a document
 * built from nothing must be written in that same form. Awkward keys, values and names must
 * survive a save and reload, and root-line rules and many reader edge cases are pinned. Saves that
 * fail must leave the old file, the folder and the modified flag as they were. The entries and
 * children helpers flatten cursor walks into string lists for comparison.
 */
#include "tests/core/XmlTestDocument.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace xmltest;

namespace {

// A document in exactly the form the writer produces.
const char kCanonical[] = "<TargetFile>\n"
                          "<TargetName>Demo</TargetName>\n"
                          "<cpuFamily>kJ4</cpuFamily>\n"
                          "      <Category name =\"TargetInterface\">\n"
                          "   <CommType>USB</CommType>\n"
                          "   <drvComArg>ICE</drvComArg>\n"
                          "   <drvComArg>BSC</drvComArg>\n"
                          "      </Category >\n"
                          "      <Category name =\"Memory\">\n"
                          "   <NVDS>1</NVDS>\n"
                          "      <Option name = \"Code\">\n"
                          "         <Lower>0</Lower>\n"
                          "         <Upper>3fff</Upper>\n"
                          "      </Option >\n"
                          "      <Option>\n"
                          "         <Lower></Lower>\n"
                          "      </Option >\n"
                          "      </Category >\n"
                          "      <Category name =\"Empty\">\n"
                          "      </Category >\n"
                          "</TargetFile>";

// Walks one element's entry cursor from firstAttribute until nextAttribute returns false,
// formatting each entry as key=value; null path parts mean the root. It moves the document's
// cursor as a side effect.
std::vector<std::string> entries(XmlDocument& doc, const char* p1 = nullptr,
                                 const char* p2 = nullptr) {
    std::vector<std::string> out;
    std::string key;
    std::string value;
    for (bool more = doc.firstAttribute(key, value, p1, p2); more;
         more = doc.nextAttribute(key, value)) {
        out.push_back(key + "=" + value);
    }
    return out;
}

// The bool result is dropped, since a failed lookup shows up as an empty list.
std::vector<std::string> children(XmlDocument& doc, const char* p1 = nullptr) {
    std::vector<std::string> names;
    doc.getChildNames(names, p1);
    return names;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(XmlDocumentFormat, UnchangedDocumentSavesByteForByte) {
    TempFolder dir;
    writeFile(dir.file("t.xml"), kCanonical);
    TwoLevelDocument doc(dir.file("t.xml"));
    ASSERT_TRUE(doc.isValid());
    // Only the root's direct entries are listed; entries of Category elements stay out.
    EXPECT_EQ(entries(doc), (Lines{"TargetName=Demo", "cpuFamily=kJ4"}));
    EXPECT_EQ(children(doc), (Lines{"TargetInterface", "Memory", "Empty"}));
    // The unnamed Option is reported under its tag name.
    EXPECT_EQ(children(doc, "Memory"), (Lines{"Code", "Option"}));
    EXPECT_EQ(entries(doc, "Memory", "Option"), (Lines{"Lower="}));

    // A save to another path and a save over the original both reproduce the read text exactly.
    ASSERT_TRUE(doc.save(dir.file("copy.xml").c_str()));
    EXPECT_EQ(readFile(dir.file("copy.xml")), kCanonical);
    ASSERT_TRUE(doc.save());
    EXPECT_EQ(readFile(dir.file("t.xml")), kCanonical);

    // A document written with carriage returns keeps them.
    std::string crlf = kCanonical;
    // Inserts \r before each \n; the search resumes at at+2 to step over the \r and \n just
    // placed. For "a\nb", the \n is found at 1, the text becomes "a\r\nb", and the search restarts
    // at 3.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    writeFile(dir.file("crlf.xml"), crlf);
    TwoLevelDocument windows(dir.file("crlf.xml"));
    EXPECT_EQ(children(windows, "Memory"), (Lines{"Code", "Option"}));
    ASSERT_TRUE(windows.save());
    EXPECT_EQ(readFile(dir.file("crlf.xml")), crlf);
}

TEST(XmlDocumentFormat, WriterIndentsByLevelAndEndsWithoutLineBreak) {
    TempFolder dir;
    // The file is missing, so the document is invalid, but it is still used as an empty tree to
    // build into.
    TwoLevelDocument doc(dir.file("missing.xml"));
    ASSERT_FALSE(doc.isValid());
    doc.addAttribute("Demo", "TargetName");
    doc.addAttribute("kJ4", "cpuFamily");
    doc.addAttribute("USB", "CommType", "TargetInterface");
    doc.addAttribute("ICE", "drvComArg", "TargetInterface");
    doc.addAttribute("BSC", "drvComArg", "TargetInterface");
    doc.addAttribute("1", "NVDS", "Memory");
    doc.addAttribute("0", "Lower", "Memory", "Code");
    doc.addAttribute("3fff", "Upper", "Memory", "Code");
    doc.addAttribute("", "Lower", "Memory", "option");
    // The order of the add calls fixes the output order, and Empty is made by createElement with
    // no entries so it is written as an empty Category.
    doc.createElement("Empty");
    ASSERT_TRUE(doc.save(dir.file("new.xml").c_str()));
    // The option named like its tag is written without a name.
    EXPECT_EQ(readFile(dir.file("new.xml")), kCanonical);
}

TEST(XmlDocumentFormat, AwkwardTextsRoundTrip) {
    TempFolder dir;
    // The 100000-character value checks that a long line is read whole.
    const std::string longValue(100000, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Path", "/usr/lib/vexa"},
        {"Slash", "/"},
        {"Less", "a<b"},
        {"CloseTag", "x</Close>y"},
        {"Amp", "R&D &amp; more"},
        {"Quotes", "say \"hi\" 'there'"},
        {"Greater", "a>b"},
        {"Equals", "a=b"},
        {"Lines", "one\ntwo\r\nthree"},
        {"Long", longValue},
        {"Entity", "&#65;&lt;"},
        {"/key", "starts with a slash"},
        {"!key", "starts like a comment"},
        {"Category", "key named like a tag"},
        {"Categoryx", "\"quoted\""},
        {"Option=1", "key holding an equal sign"},
    };
    const std::string awkwardName = "a \"b\" </Option> & <c>";
    {
        TwoLevelDocument doc(dir.file("awkward.xml"));
        // Each pair goes in three places: the root, Section, and an option whose name itself holds
        // quotes, a closing tag, an ampersand and angle brackets.
        for (const auto& [key, value] : cases) {
            doc.addAttribute(value, key);
            doc.addAttribute(value, key, "Section");
            doc.addAttribute(value, key, "Section", awkwardName.c_str());
        }
        doc.addAttribute("after", "Tail", "Section");
        ASSERT_TRUE(doc.save());
    }
    const std::string firstSave = readFile(dir.file("awkward.xml"));
    TwoLevelDocument doc(dir.file("awkward.xml"));
    ASSERT_TRUE(doc.isValid());
    EXPECT_EQ(children(doc), (Lines{"Section"}));
    EXPECT_EQ(children(doc, "Section"), (Lines{awkwardName}));
    // Each key must count once at the root and once in Section, so nothing from a deeper level
    // leaks upward.
    for (const char* section : {static_cast<const char*>(nullptr), "Section"}) {
        for (const auto& [key, value] : cases) {
            ASSERT_EQ(doc.countAttributes(key, section), 1) << key;
            EXPECT_EQ(doc.getAttribute(key, section), value) << key;
        }
    }
    std::string k;
    std::string v;
    // Path coming first shows that the nested option's odd name was read back whole and that entry
    // order was kept.
    ASSERT_TRUE(doc.firstAttribute(k, v, "Section", awkwardName.c_str()));
    EXPECT_EQ(k, "Path");
    EXPECT_EQ(std::string(doc.getAttribute("Tail", "Section")), "after");
    ASSERT_TRUE(doc.save(dir.file("again.xml").c_str()));
    // A second save must match the first, so the escaping is stable across round trips.
    EXPECT_EQ(readFile(dir.file("again.xml")), firstSave);
}

TEST(XmlDocumentFormat, RootLineMustStandAlone) {
    TempFolder dir;
    // The table expects the root tag to match ignoring case, with the tag alone on its line. A
    // declaration and comment lines may come first, but blanks, an attribute, a different tag or
    // an empty file make the document invalid.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<TargetFile>\n</TargetFile>", true},
        {"<TARGETFILE>\n</TargetFile>", true},
        {"<?xml version=\"1.0\"?>\n<!-- x -->\n<TargetFile>\n</TargetFile>", true},
        {" <TargetFile>\n</TargetFile>", false},
        {"<TargetFile> \n</TargetFile>", false},
        {"<TargetFile version=\"2\">\n</TargetFile>", false},
        {"<Other>\n</Other>", false},
        {"", false},
    };
    for (const auto& [text, valid] : cases) {
        writeFile(dir.file("r.xml"), text);
        TwoLevelDocument doc(dir.file("r.xml"));
        EXPECT_EQ(doc.isValid(), valid) << text;
        EXPECT_EQ(doc.message(), valid ? "" : "File Not found or Invalid Format") << text;
    }
    TwoLevelDocument missing(dir.file("none.xml"));
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(missing.message(), "File Not found or Invalid Format");
    // Even a missing file leaves a root element, so lookups work on an empty tree.
    EXPECT_NE(missing.findElement(), nullptr);
    EXPECT_EQ(missing.firstChildName(), std::string());
}

TEST(XmlDocumentFormat, ReaderCases) {
    TempFolder dir;
    struct Case {
        const char* what;
        std::string text;
        Lines rootEntries;
        Lines sections;
        Lines firstSectionEntries;
        Lines options;
    };
    // Each case gives the text plus the expected root entries, section names, first section's
    // entries and first section's children.
    const std::vector<Case> cases = {
        {"blanks around the equal sign",
         "<TargetFile>\n<Category name = \"A\" >\n<k>1</k>\n</Category>\n<Category "
         "name=\"B\">\n</Category>\n</TargetFile>",
         {},
         {"A", "B"},
         {"k=1"},
         {}},
        {"element without a name takes its tag",
         "<TargetFile>\n<Category name=\"A\">\n<Option>\n<k>1</k>\n</Option>\n</Category>\n"
         "</TargetFile>",
         {},
         {"A"},
         {},
         {"Option"}},
        {"a line of blanks ends the entries, an empty line does not",
         "<TargetFile>\n<Category name=\"A\">\n<a>1</a>\n\n<b>2</b>\n   \n<c>3</c>\n"
         "</Category>\n</TargetFile>",
         {},
         {"A"},
         {"a=1", "b=2"},
         {}},
        {"entries after a child belong to the parent",
         "<TargetFile>\n<Category name=\"A\">\n<a>1</a>\n<Option name=\"O\">\n<x>9</x>\n"
         "</Option >\n<b>2</b>\n</Category>\n</TargetFile>",
         {},
         {"A"},
         {"a=1", "b=2"},
         {"O"}},
        {"comments are skipped and not kept",
         "<TargetFile>\n<!-- root -->\n<r>0</r>\n<Category name=\"A\">\n  <!-- note -->\n"
         "<a>1</a>\n</Category>\n</TargetFile>",
         {"r=0"},
         {"A"},
         {"a=1"},
         {}},
        {"value starting with a slash and a long line read whole",
         "<TargetFile>\n<p>/dev/ttyS0</p>\n<q>" + std::string(300, 'q') +
             "</q>\n<e></e>\n<n>\n</TargetFile>",
         {"p=/dev/ttyS0", "q=" + std::string(300, 'q'), "e=", "n="},
         {},
         {},
         {}},
        {"unescaped angle bracket inside a value",
         "<TargetFile>\n<v>a<b</v>\n<w>x</y</w>\n<two>1</two><three>3</three>\n</TargetFile>",
         {"v=a<b", "w=x</y", "two=1"},
         {},
         {},
         {}},
        {"carriage returns and a missing last line break",
         "<TargetFile>\r\n<a>1</a>\r\n<Category name=\"A\">\r\n<b>2</b>\r\n</Category "
         ">\r\n</TargetFile>",
         {"a=1"},
         {"A"},
         {"b=2"},
         {}},
        {"keys that start like a level tag are entries",
         "<TargetFile>\n<Categoryx>1</Categoryx>\n<Category>\n<Category></Category>\n"
         "<Optional>o</Optional>\n</Category>\n</TargetFile>",
         {"Categoryx=1"},
         {"Category"},
         {"Category=", "Optional=o"},
         {}},
        {"name with a slash is kept",
         "<TargetFile>\n<Category name=\"/dev\">\n</Category>\n</TargetFile>",
         {},
         {"/dev"},
         {},
         {}},
        {"unterminated name and file",
         "<TargetFile>\n<Category name=\"Open  \n<a>1</a>\n",
         {},
         {"Open"},
         {"a=1"},
         {}},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("c.xml"), c.text);
        TwoLevelDocument doc(dir.file("c.xml"));
        ASSERT_TRUE(doc.isValid()) << c.what;
        EXPECT_EQ(entries(doc), c.rootEntries) << c.what;
        const Lines sections = children(doc);
        EXPECT_EQ(sections, c.sections) << c.what;
        // Sections are only walked when some were found.
        if (!sections.empty()) {
            EXPECT_EQ(entries(doc, sections[0].c_str()), c.firstSectionEntries) << c.what;
            EXPECT_EQ(children(doc, sections[0].c_str()), c.options) << c.what;
        }
    }
}

TEST(XmlDocumentFormat, DeepDocumentWithRepeatedTagsReadsEveryLevel) {
    TempFolder dir;
    const std::string text = "<DefaultTargetFile>\n"
                             "<CpuFamily name=\"kJ4\">\n"
                             "<f>1</f>\n"
                             "<Category name=\"CPU\">\n"
                             "<Option name=\"J4M16\">\n"
                             "<Category name=\"Memory\">\n"
                             "<Option name=\"Code\">\n"
                             "<Upper>3fff</Upper>\n"
                             "</Option>\n"
                             "<m>1</m>\n"
                             "</Category>\n"
                             "</Option>\n"
                             "<Option name=\"J4M64\">\n"
                             "</Option>\n"
                             "</Category>\n"
                             "<Category name=\"TargetInterface\">\n"
                             "<Option name=\"USB\">\n"
                             "</Option>\n"
                             "</Category>\n"
                             "</CpuFamily>\n"
                             "<CpuFamily name=\"kJ5\">\n"
                             "</CpuFamily>\n"
                             "</DefaultTargetFile>\n";
    writeFile(dir.file("d.xml"), text);
    FiveLevelDocument doc(dir.file("d.xml"));
    ASSERT_TRUE(doc.isValid());
    // The expected depth of 5 counts the levels below the root.
    EXPECT_EQ(doc.depth(), 5);
    EXPECT_EQ(children(doc), (Lines{"kJ4", "kJ5"}));
    EXPECT_EQ(children(doc, "kJ4"), (Lines{"CPU", "TargetInterface"}));
    Lines names;
    doc.getChildNames(names, "kJ4", "CPU");
    EXPECT_EQ(names, (Lines{"J4M16", "J4M64"}));
    // The same tags repeat at levels 2 and 4 and at levels 3 and 5, and the path still reaches
    // each level by name.
    EXPECT_EQ(std::string(doc.getAttribute("Upper", "kJ4", "CPU", "J4M16", "Memory", "Code")),
              "3fff");
    // m follows the Code child yet belongs to Memory.
    EXPECT_EQ(std::string(doc.getAttribute("m", "kJ4", "CPU", "J4M16", "Memory")), "1");
    EXPECT_EQ(std::string(doc.getAttribute("f", "kJ4")), "1");

    // Saved and read again, the tree is the same.
    ASSERT_TRUE(doc.save(dir.file("d2.xml").c_str()));
    FiveLevelDocument again(dir.file("d2.xml"));
    EXPECT_EQ(std::string(again.getAttribute("Upper", "kJ4", "CPU", "J4M16", "Memory", "Code")),
              "3fff");
    again.getChildNames(names, "kJ4", "CPU");
    EXPECT_EQ(names, (Lines{"J4M16", "J4M64"}));
    ASSERT_TRUE(again.save(dir.file("d3.xml").c_str()));
    // The writer's output is compared with itself, not with the input, because the input ends with
    // a line break.
    EXPECT_EQ(readFile(dir.file("d3.xml")), readFile(dir.file("d2.xml")));
}

TEST(XmlDocumentSave, TargetPathThatIsAFolderFailsAndKeepsModifiedFlag) {
    TempFolder dir;
    // A folder sits where the file should go, so the save cannot replace it.
    std::filesystem::create_directory(dir.path() / "t.xml");
    TwoLevelDocument doc(dir.file("t.xml"));
    doc.addAttribute("v", "k");
    ASSERT_TRUE(doc.isModified());
    EXPECT_FALSE(doc.save());
    EXPECT_TRUE(doc.isModified());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "t.xml"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(doc.save(dir.file("missing-folder/t.xml").c_str()));
    EXPECT_TRUE(doc.isModified());
    // Only a successful save clears the modified flag.
    EXPECT_TRUE(doc.save(dir.file("other.xml").c_str()));
    EXPECT_FALSE(doc.isModified());
}

TEST(XmlDocumentSave, WriteThatFailsHalfwayKeepsTheOldFile) {
    TempFolder dir;
    writeFile(dir.file("t.xml"), kCanonical);
    TwoLevelDocument doc(dir.file("t.xml"));
    ASSERT_TRUE(doc.isValid());
    // The 4096-byte value pushes the output past the 1024-byte limit set below.
    doc.addAttribute(std::string(4096, 'v'), "Big");

    // A file-size limit makes the write itself fail (permissions do not stop root).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit is restored right after the save and before any assertion, so a failing check
    // cannot leave later tests limited.
    const bool saved = doc.save();
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(doc.isModified());
    // The old content survives the failed write, and no temporary file remains.
    EXPECT_EQ(readFile(dir.file("t.xml")), kCanonical);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(doc.save());
    TwoLevelDocument reread(dir.file("t.xml"));
    EXPECT_EQ(std::string(reread.getAttribute("Big")), std::string(4096, 'v'));
}

TEST(XmlDocumentSave, KeepsTheFileModeOfTheReplacedFile) {
    TempFolder dir;
    writeFile(dir.file("t.xml"), kCanonical);
    // The save must replace the file while keeping its 0640 mode.
    std::filesystem::permissions(dir.file("t.xml"), std::filesystem::perms(0640));
    TwoLevelDocument doc(dir.file("t.xml"));
    ASSERT_TRUE(doc.save());
    EXPECT_EQ(std::filesystem::status(dir.file("t.xml")).permissions(),
              std::filesystem::perms(0640));
}

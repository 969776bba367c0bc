#include "core/shared/IniFile.h"

#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class IniFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexa-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern + "/";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Writes the text as a file of the temp folder and returns its accessor.
    IniFile file(const std::string& text, const std::string& name = "t.ini") {
        std::ofstream(m_dir + name, std::ios::binary) << text;
        return IniFile(m_dir + name);
    }
    std::string contents(const std::string& name) {
        std::ifstream in(m_dir + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_dir;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(IniFiles, GetStringReadsValuesAsTheProfileReaderDoes) {
    struct Case {
        const char* what;
        const char* text;
        const char* section;
        const char* key;
        const char* def;
        const char* value;
        bool differs;
    };
    const Case cases[] = {
        {"plain", "[Clock]\nFreq=20\n", "Clock", "Freq", "18.432", "20", true},
        {"absent key", "[Clock]\nFreq=20\n", "Clock", "Other", "18.432", "18.432", false},
        {"equals default", "[Clock]\nFreq=18.432\n", "Clock", "Freq", "18.432", "18.432", false},
        {"missing section", "[Clock]\nFreq=20\n", "Nope", "Freq", "d", "d", false},
        {"case", "[clock]\nfreq=20\n", "CLOCK", "FREQ", "d", "20", true},
        {"blanks", "  [ Clock ]  \n  Freq  =  20 MHz  \n", "Clock", "Freq", "d", "20 MHz", true},
        {"blank value", "[S]\nKey=\n", "S", "Key", "d", "", true},
        {"double quotes", "[S]\nKey= \"  in quotes \" \n", "S", "Key", "d", "  in quotes ", true},
        {"single quotes", "[S]\nKey='x'\n", "S", "Key", "d", "x", true},
        {"one quote", "[S]\nKey=\"open\n", "S", "Key", "d", "\"open", true},
        {"mixed quotes", "[S]\nKey=\"x'\n", "S", "Key", "d", "\"x'", true},
        {"comment line", "[S]\n;Key=1\n", "S", "Key", "d", "d", false},
        {"indented comment", "[S]\n   ; Key=1\n", "S", "Key", "d", "d", false},
        {"semicolon in value", "[S]\nKey=1 ; note\n", "S", "Key", "d", "1 ; note", true},
        {"equals in value", "[S]\nKey=a=b\n", "S", "Key", "d", "a=b", true},
        {"duplicate key", "[S]\nKey=first\nKey=second\n", "S", "Key", "d", "first", true},
        {"duplicate section", "[S]\nKey=first\n[S]\nKey=second\n", "S", "Key", "d", "first", true},
        {"before any section", "Key=loose\n[S]\n", "S", "Key", "d", "d", false},
        {"other section", "[A]\nKey=a\n[B]\nKey=b\n", "B", "Key", "d", "b", true},
        {"CRLF", "[S]\r\nKey=v\r\n", "S", "Key", "d", "v", true},
        {"no final newline", "[S]\nKey=v", "S", "Key", "d", "v", true},
        {"line without =", "[S]\nKey\n", "S", "Key", "d", "d", false},
        {"empty section", "[]\nKey=v\n", "", "Key", "d", "d", false},
        {"empty key", "[S]\n=v\n", "S", "", "d", "d", false},
    };
    for (const Case& c : cases) {
        const IniFile ini = file(c.text);
        std::string out = "previous";
        EXPECT_EQ(ini.getString(c.section, c.key, c.def, out), c.differs) << c.what;
        EXPECT_EQ(out, c.value) << c.what;
    }
}

TEST_F(IniFiles, GetIntTakesTheLeadingDecimalDigits) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0}, {" 5 ", 5},
    };
    for (const Case& c : cases) {
        const IniFile ini = file(std::string("[S]\nKey=") + c.value + "\n");
        EXPECT_EQ(ini.getInt("S", "Key", 99), c.expected) << c.value;
    }
    const IniFile ini = file("[S]\nKey=3\n");
    EXPECT_EQ(ini.getInt("S", "Absent", 99), 99);
    EXPECT_EQ(ini.getInt("", "Key", 99), 99);
    EXPECT_EQ(ini.getInt("S", "", 99), 99);
}

TEST_F(IniFiles, ValuesAreCutToWhatTheBufferHolds) {
    const IniFile ini = file("[S]\nKey=" + std::string(6000, 'v') + "\n");
    std::string out;
    EXPECT_TRUE(ini.getString("S", "Key", "", out));
    EXPECT_EQ(out.size(), IniFile::kBufferSize - 1);
}

TEST_F(IniFiles, NameListsInFileOrder) {
    const IniFile ini = file("[Zeta]\nb=1\n; c=3\na=2\nb=again\n[alpha]\n[Zeta]\nd=4\n");
    Names names{"stale"};
    EXPECT_EQ(ini.getSectionNames(names), 3u);
    EXPECT_EQ(names, (Names{"Zeta", "alpha", "Zeta"}));
    EXPECT_EQ(ini.getKeyNames("zeta", names), 3);
    EXPECT_EQ(names, (Names{"b", "a", "b"}));
    EXPECT_EQ(ini.getKeyNames("alpha", names), 0);
    EXPECT_TRUE(names.empty());

    names = {"stale"};
    EXPECT_EQ(ini.getKeyNames("Missing", names), 0);
    EXPECT_TRUE(names.empty());
    names = {"stale"};
    EXPECT_EQ(ini.getKeyNames("", names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(IniFiles, HasSectionAndHasKeyIgnoreCase) {
    const IniFile ini = file("[Debug]\nShowTrace=1\n[]\n=x\n");
    EXPECT_TRUE(ini.hasSection("DEBUG"));
    EXPECT_TRUE(ini.hasKey("debug", "SHOWTRACE"));
    EXPECT_FALSE(ini.hasKey("Debug", "ShowTraces"));
    EXPECT_FALSE(ini.hasSection("Debu"));
    EXPECT_FALSE(ini.hasSection(""));
    EXPECT_FALSE(ini.hasKey("", ""));
    EXPECT_FALSE(ini.hasKey("Debug", ""));
}

TEST_F(IniFiles, AMissingFileHasNoSections) {
    const IniFile ini(m_dir + "absent.ini");
    std::string out;
    EXPECT_FALSE(ini.getString("S", "K", "def", out));
    EXPECT_EQ(out, "def");
    EXPECT_EQ(ini.getInt("S", "K", -3), -3);
    Names names{"stale"};
    EXPECT_EQ(ini.getSectionNames(names), 0u);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(ini.hasSection("S"));
}

TEST_F(IniFiles, EveryReadSeesTheFileAsItIsNow) {
    const IniFile ini = file("[S]\nKey=old\n");
    std::string out;
    ini.getString("S", "Key", "", out);
    EXPECT_EQ(out, "old");
    file("[S]\nKey=new\n");
    ini.getString("S", "Key", "", out);
    EXPECT_EQ(out, "new");
}

TEST_F(IniFiles, SetStringWritesWhatTheReadersSee) {
    IniFile ini(m_dir, "fresh");
    EXPECT_EQ(ini.path(), m_dir + "fresh.ini");
    EXPECT_TRUE(ini.setString("Main", "Name", "first"));
    EXPECT_TRUE(ini.setInt("Main", "Count", -12));
    EXPECT_TRUE(ini.setString("Other", "Key", "o"));
    // Added to its own section, not after the last one; an existing key keeps its place.
    EXPECT_TRUE(ini.setString("MAIN", "Late", "yes"));
    EXPECT_TRUE(ini.setString("main", "name", "second"));

    std::string out;
    EXPECT_TRUE(ini.getString("Main", "Name", "", out));
    EXPECT_EQ(out, "second");
    EXPECT_EQ(ini.getInt("Main", "Count", 0), -12);
    Names names;
    ini.getKeyNames("Main", names);
    EXPECT_EQ(names, (Names{"Name", "Count", "Late"}));
    ini.getSectionNames(names);
    EXPECT_EQ(names, (Names{"Main", "Other"}));
    EXPECT_TRUE(ini.hasKey("Other", "Key"));
}

TEST_F(IniFiles, SetStringKeepsTheRestOfTheFile) {
    IniFile ini = file("; header comment\n[A]\nx=1\n\n[B]\ny=2\n");
    EXPECT_TRUE(ini.setString("A", "z", "3"));
    const std::string text = contents("t.ini");
    EXPECT_NE(text.find("; header comment"), std::string::npos);
    Names names;
    ini.getKeyNames("A", names);
    EXPECT_EQ(names, (Names{"x", "z"}));
    ini.getKeyNames("B", names);
    EXPECT_EQ(names, (Names{"y"}));
}

TEST_F(IniFiles, SetStringReportsWhatItCouldNotDo) {
    IniFile ini(m_dir + "never.ini");
    EXPECT_FALSE(ini.setString("", "K", "v"));
    EXPECT_FALSE(ini.setString("S", "", "v"));
    EXPECT_FALSE(ini.setInt("", "K", 1));
    EXPECT_FALSE(fs::exists(m_dir + "never.ini"));

    IniFile unwritable(m_dir + "no/such/folder/x.ini");
    EXPECT_FALSE(unwritable.setString("S", "K", "v"));
    EXPECT_FALSE(unwritable.setInt("S", "K", 1));
}

namespace {

// The defaults come from the program's own path.
class IniFilePaths : public ::testing::Test {
protected:
    void SetUp() override {
        m_realProgram = vexa::platform::programPath();
        vexa::platform::setProgramPathForTesting("/opt/vexa/bin/VexaFlash");
    }
    void TearDown() override { vexa::platform::setProgramPathForTesting(m_realProgram); }

    std::string m_realProgram;
};

} // namespace

TEST_F(IniFilePaths, FolderAndFileNameAreJoined) {
    struct Case {
        std::string folder;
        std::string name;
        const char* path;
    };
    const Case cases[] = {
        {"/x", "target", "/x/target.ini"},
        {"/x/", "target", "/x/target.ini"},
        {"/x", "a.cfg", "/x/a.cfg"},
        {"/x", "", "/x/VexaFlash.ini"},
        {"", "driver", "/opt/vexa/bin/driver.ini"},
        {"", "", "/opt/vexa/bin/VexaFlash.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IniFile(c.folder, c.name).path(), c.path) << c.folder << " + " << c.name;
    }
    EXPECT_EQ(IniFile(nullptr, "driver").path(), "/opt/vexa/bin/driver.ini");
    EXPECT_EQ(IniFile("/x", nullptr).path(), "/x/VexaFlash.ini");
    EXPECT_EQ(IniFile(std::string("/etc/v.ini")).path(), "/etc/v.ini");
    EXPECT_EQ(IniFile(std::string()).path(), "/opt/vexa/bin/VexaFlash.ini");
}

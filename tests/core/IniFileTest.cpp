#include "core/shared/IniFile.h"

#include "core/shared/FileReplace.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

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

// A modification time well in the past, so that the cache takes the file as settled.
constexpr timespec kOldTime{1'600'000'000, 123'456'789};

void setModified(const std::string& path, const timespec& time) {
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec modifiedOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mtim;
}

// Rewrites the file in place (same inode), as an editor that does not rename does.
void rewriteInPlace(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string valueOf(const std::string& path, const char* section, const char* key) {
    std::string out;
    IniFile(path).getString(section, key, "(none)", out);
    return out;
}

} // namespace

TEST_F(IniFiles, AFileChangedBehindTheCacheIsSeenAtTheNextLookup) {
    struct Case {
        const char* what;
        const char* changed;
        timespec time;
        bool renamed;
    };
    const Case cases[] = {
        {"same size, a nanosecond later",
         "[S]\nKey=new\n",
         {kOldTime.tv_sec, kOldTime.tv_nsec + 1},
         false},
        {"same size, a second later",
         "[S]\nKey=new\n",
         {kOldTime.tv_sec + 1, kOldTime.tv_nsec},
         false},
        {"new size, same time", "[S]\nKey=newer\n", kOldTime, false},
        {"other file renamed over it, same size and time", "[S]\nKey=new\n", kOldTime, true},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir + "behind.ini";
        rewriteInPlace(path, "[S]\nKey=old\n");
        setModified(path, kOldTime);
        EXPECT_EQ(valueOf(path, "S", "Key"), "old") << c.what;
        if (c.renamed) {
            const std::string other = m_dir + "other.ini";
            rewriteInPlace(other, c.changed);
            setModified(other, c.time);
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        } else {
            rewriteInPlace(path, c.changed);
            setModified(path, c.time);
        }
        const std::string expected = std::string(c.changed).substr(8, std::strlen(c.changed) - 9);
        EXPECT_EQ(valueOf(path, "S", "Key"), expected) << c.what;
        Names names;
        IniFile(path).getKeyNames("S", names);
        EXPECT_EQ(names, Names{"Key"}) << c.what;
    }
}

// The file is read once per identity: a change that keeps device, inode, size and time
// (which no real writer leaves behind) shows that a lookup did not read the file again.
TEST_F(IniFiles, AFileIsReadOncePerChange) {
    const std::string path = m_dir + "once.ini";
    struct Case {
        const char* what;
        bool ownWrite;
    };
    for (const Case& c : {Case{"after a lookup", false}, Case{"after our own write", true}}) {
        rewriteInPlace(path, "[S]\nKey=one\n");
        setModified(path, kOldTime);
        timespec time = kOldTime;
        if (c.ownWrite) {
            ASSERT_TRUE(IniFile(path).setString("S", "Key", "our"));
            time = modifiedOf(path);
        }
        const std::string first = valueOf(path, "S", "Key");
        EXPECT_EQ(first, c.ownWrite ? "our" : "one") << c.what;
        rewriteInPlace(path, c.ownWrite ? "[S]\r\nKey=two\r\n" : "[S]\nKey=two\n");
        setModified(path, time);
        EXPECT_EQ(valueOf(path, "S", "Key"), first) << c.what;
        // Any real change is seen.
        setModified(path, {time.tv_sec + 5, time.tv_nsec});
        EXPECT_EQ(valueOf(path, "S", "Key"), "two") << c.what;
    }
}

TEST_F(IniFiles, OurOwnWritesAreSeenAtTheNextLookup) {
    const std::string path = m_dir + "own.ini";
    rewriteInPlace(path, "[S]\nKey=old\n");
    setModified(path, kOldTime);
    const IniFile reader(path);
    EXPECT_EQ(reader.getInt("S", "Count", 7), 7);
    EXPECT_EQ(valueOf(path, "S", "Key"), "old");

    IniFile writer(path);
    ASSERT_TRUE(writer.setString("S", "Key", "new"));
    ASSERT_TRUE(writer.setInt("S", "Count", 42));
    EXPECT_EQ(valueOf(path, "S", "Key"), "new");
    EXPECT_EQ(reader.getInt("S", "Count", 7), 42);

    ASSERT_TRUE(replaceFileContents(path, "[S]\r\nKey=replaced\r\n"));
    EXPECT_EQ(valueOf(path, "S", "Key"), "replaced");
    EXPECT_EQ(reader.getInt("S", "Count", 7), 7);
    EXPECT_FALSE(reader.hasKey("S", "Count"));
}

// Writers of several threads set keys of one file while readers look them up: no write
// is lost, and a reader sees a key with the value it was written with or not at all.
// Built with ThreadSanitizer, this also checks the cache's locking.
TEST_F(IniFiles, ThreadsLookUpAndWriteOneFileTogether) {
    const std::string path = m_dir + "shared.ini";
    rewriteInPlace(path, "[Fixed]\nName=\"kept\"\n[Keys]\n");
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 20;
    constexpr int kReaders = 4;
    const auto keyName = [](int writer, int n) {
        return "K" + std::to_string(writer) + "_" + std::to_string(n);
    };
    const auto valueText = [](int writer, int n) { return std::to_string(writer * 1000 + n); };

    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> wrongReads{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            IniFile ini(path);
            for (int n = 0; n < kKeysEach; ++n) {
                if (!ini.setString("Keys", keyName(w, n), valueText(w, n))) {
                    ++failedWrites;
                }
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            const IniFile ini(path);
            int n = 0;
            while (writersLeft.load() > 0) {
                const int w = (r + n) % kWriters;
                const int k = n % kKeysEach;
                std::string out;
                ini.getString("Keys", keyName(w, k), "", out);
                if (!out.empty() && out != valueText(w, k)) {
                    ++wrongReads;
                }
                ini.getString("Fixed", "Name", "", out);
                if (out != "kept") {
                    ++wrongReads;
                }
                ++n;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    const IniFile ini(path);
    Names names;
    ini.getKeyNames("Keys", names);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kKeysEach));
    for (int w = 0; w < kWriters; ++w) {
        for (int n = 0; n < kKeysEach; ++n) {
            std::string out;
            ini.getString("Keys", keyName(w, n), "", out);
            EXPECT_EQ(out, valueText(w, n)) << keyName(w, n);
        }
    }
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

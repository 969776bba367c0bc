/*
 * Checks IniFile, which reads strings, integers and section or key lists from INI text with
 * case-blind names, and writes values back into the file while leaving the rest of the file in
 * place. Each IniFiles test works in a fresh temporary folder; `file` writes text there, and
 * `contents` reads it back. Several tests also check the parsed-file cache in vexa::ini. They
 * replace its clock through setClockForTesting, which TearDown resets, and they count how often it
 * parses a file through parsesForTesting. IniFilePaths swaps the program path for a fixed one, so
 * that the default folder and file name are known, and restores the real path afterwards.
 */
#include "core/shared/IniFile.h"

#include "core/shared/FileReplace.h"
#include "core/shared/IniCache.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// `m_dir` ends in a slash, so file names are appended to it directly.
class IniFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X characters inside the string's own buffer, so `pattern` then
        // names the folder that was created.
        std::string pattern = (fs::temp_directory_path() / "vexa-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern + "/";
    }
    void TearDown() override {
        // The real clock comes back before the files go, so a clock set by one test never reaches
        // the next.
        vexa::ini::setClockForTesting(nullptr);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(m_dir, ec);
    }
    // Writes the text as a file of the temp folder and returns its accessor.
    IniFile file(const std::string& text, const std::string& name = "t.ini") {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the IniFile is made; writing the same name again replaces the text, which
        // EveryReadSeesTheFileAsItIsNow relies on.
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
    // `differs` is getString's answer: in these cases it is true exactly when the value given back
    // is not the default, so a found key equal to the default answers false and a blank value
    // answers true.
    struct Case {
        const char* what;
        const char* text;
        const char* section;
        const char* key;
        const char* def;
        const char* value;
        bool differs;
    };
    // Surrounding blanks are trimmed and quotes are removed only when the same quote opens and
    // closes the value; the first of duplicate keys or sections wins; keys before any section and
    // empty names never match.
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
        // Starting from "previous" shows that the output is overwritten in every case, with the
        // default when nothing matches.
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
    // Only leading decimal digits count: "0x10" gives 0, and a found value with no digits gives 0
    // rather than the default, which comes back only for an absent key.
    const Case cases[] = {
        {"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"0x10", 0}, {" 5 ", 5},
    };
    for (const Case& c : cases) {
        const IniFile ini = file(std::string("[S]\nKey=") + c.value + "\n");
        EXPECT_EQ(ini.getInt("S", "Key", 99), c.expected) << c.value;
    }
    const IniFile ini = file("[S]\nKey=3\n");
    EXPECT_EQ(ini.getInt("S", "Absent", 99), 99);
    // An empty section or key name never matches, so the default comes back.
    EXPECT_EQ(ini.getInt("", "Key", 99), 99);
    EXPECT_EQ(ini.getInt("S", "", 99), 99);
}

TEST_F(IniFiles, ValuesAreCutToWhatTheBufferHolds) {
    const IniFile ini = file("[S]\nKey=" + std::string(6000, 'v') + "\n");
    std::string out;
    EXPECT_TRUE(ini.getString("S", "Key", "", out));
    // The 6000-character value is cut to one character less than kBufferSize, yet the call still
    // reports a found value.
    EXPECT_EQ(out.size(), IniFile::kBufferSize - 1);
}

TEST_F(IniFiles, NameListsInFileOrder) {
    // The section list keeps duplicates and file order. Keys come only from the first section that
    // matches, so `d` from the second Zeta is missing, while the repeated `b` and the order b, a
    // are kept and the commented `c` is skipped.
    const IniFile ini = file("[Zeta]\nb=1\n; c=3\na=2\nb=again\n[alpha]\n[Zeta]\nd=4\n");
    // The stale entry shows that each list call clears the vector before filling it, also when it
    // finds nothing.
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
    // The `[]` section and `=x` line exist so that empty names are shown not to match even when
    // such lines are present.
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
    // A file that does not exist reads like an empty one: every lookup gives its default and no
    // names.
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
    // The file is rewritten under the same path between two reads through one IniFile, and the
    // second read must give the new value.
    const IniFile ini = file("[S]\nKey=old\n");
    std::string out;
    ini.getString("S", "Key", "", out);
    EXPECT_EQ(out, "old");
    file("[S]\nKey=new\n");
    ini.getString("S", "Key", "", out);
    EXPECT_EQ(out, "new");
}

TEST_F(IniFiles, SetStringWritesWhatTheReadersSee) {
    // With a folder and a name without extension, ".ini" is appended; the file does not exist yet
    // and the first write creates it.
    IniFile ini(m_dir, "fresh");
    EXPECT_EQ(ini.path(), m_dir + "fresh.ini");
    EXPECT_TRUE(ini.setString("Main", "Name", "first"));
    EXPECT_TRUE(ini.setInt("Main", "Count", -12));
    EXPECT_TRUE(ini.setString("Other", "Key", "o"));
    // Added to its own section, not after the last one; an existing key keeps its place.
    EXPECT_TRUE(ini.setString("MAIN", "Late", "yes"));
    // A case-blind match changes the existing key's value in place, keeping its first spelling
    // "Name" and its position in the list.
    EXPECT_TRUE(ini.setString("main", "name", "second"));

    std::string out;
    EXPECT_TRUE(ini.getString("Main", "Name", "", out));
    EXPECT_EQ(out, "second");
    EXPECT_EQ(ini.getInt("Main", "Count", 0), -12);
    Names names;
    ini.getKeyNames("Main", names);
    EXPECT_EQ(names, (Names{"Name", "Count", "Late"}));
    ini.getSectionNames(names);
    // Sections keep the spelling they were first written with, and the write to "MAIN" added no
    // new section.
    EXPECT_EQ(names, (Names{"Main", "Other"}));
    EXPECT_TRUE(ini.hasKey("Other", "Key"));
}

TEST_F(IniFiles, SetStringKeepsTheRestOfTheFile) {
    IniFile ini = file("; header comment\n[A]\nx=1\n\n[B]\ny=2\n");
    // The new key joins the end of section A, and the header comment and section B stay in the
    // file.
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
    // Empty section or key names are refused before anything is written, so the file is never
    // created.
    EXPECT_FALSE(ini.setString("", "K", "v"));
    EXPECT_FALSE(ini.setString("S", "", "v"));
    EXPECT_FALSE(ini.setInt("", "K", 1));
    EXPECT_FALSE(fs::exists(m_dir + "never.ini"));

    // When the folder does not exist the file cannot be written, and both writes answer false.
    IniFile unwritable(m_dir + "no/such/folder/x.ini");
    EXPECT_FALSE(unwritable.setString("S", "K", "v"));
    EXPECT_FALSE(unwritable.setInt("S", "K", 1));
}

namespace {

// A modification time well in the past.
constexpr timespec kOldTime{1'600'000'000, 123'456'789};
// A clock reading long after every time a test leaves on a file: every file has settled.
constexpr int64_t kLongAfterNs = 4'102'444'800LL * 1'000'000'000;

// Nanoseconds since the epoch, the unit of the cache's clock.
int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Atomic, so any thread may read the clock while a test sets it.
std::atomic<int64_t> g_cacheNow{0};

int64_t cacheNow() {
    return g_cacheNow.load();
}

// Makes the cache's clock read `now`, for the life of the fixture (see TearDown).
void setCacheClock(int64_t now) {
    // The reading is stored before the hook is installed, so the cache never reads an earlier
    // value through it.
    g_cacheNow = now;
    vexa::ini::setClockForTesting(&cacheNow);
}

void setModified(const std::string& path, const timespec& time) {
    // Access and modification times are both set to `time`; setting them also moves the change
    // time to now.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// On failure the test is marked failed and a zeroed status is returned, so the caller carries on.
struct stat statusOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Rewrites the file in place (same inode), as an editor that does not rename does.
void rewriteInPlace(const std::string& path, const std::string& text) {
    // Truncating an open file keeps its inode, unlike writing a new file and renaming it over the
    // old one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string valueOf(const std::string& path, const char* section, const char* key) {
    std::string out;
    // A fresh IniFile for each lookup, so only the cache can carry anything between calls;
    // "(none)" shows that the key was missing.
    IniFile(path).getString(section, key, "(none)", out);
    return out;
}

// How many times the cache split a text while the lookup ran.
std::size_t parsesOf(const std::function<void()>& lookup) {
    const std::size_t before = vexa::ini::parsesForTesting();
    lookup();
    return vexa::ini::parsesForTesting() - before;
}

} // namespace

// Every change of a file's contents is seen, also one that leaves inode, size and
// modification time as they were (cp -p, touch -r, rsync -t --inplace, an archive
// unpacked over the file), and one that follows our own write in the same tick.
TEST_F(IniFiles, AFileChangedBehindTheCacheIsSeenAtTheNextLookup) {
    // A clock long after every file time makes each file count as settled, so only the detection
    // of changed contents is exercised.
    setCacheClock(kLongAfterNs);
    struct Case {
        const char* what;
        // The first contents: "[S]\nKey=old\n", or written by us as Key=our.
        bool ownWrite;
        const char* changed;
        // Added to the modification time the first contents had.
        int64_t laterNs;
        bool renamed;
        const char* expected;
    };
    // The cases change the size, the modification time, the inode (a rename), or only the change
    // time: "time set back" writes the old modification time again.
    const Case cases[] = {
        {"same size, a nanosecond later", false, "[S]\nKey=new\n", 1, false, "new"},
        {"same size, a second later", false, "[S]\nKey=new\n", 1'000'000'000, false, "new"},
        {"new size, same time", false, "[S]\nKey=newer\n", 0, false, "newer"},
        {"other file renamed over it, same size and time", false, "[S]\nKey=new\n", 0, true, "new"},
        {"same size, time set back", false, "[S]\nKey=new\n", 0, false, "new"},
        {"after our own write, same size and time", true, "[S]\r\nKey=new\r\n", 0, false, "new"},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A new path each time: nothing is held of it yet.
        const std::string path = m_dir + "behind" + std::to_string(++round) + ".ini";
        rewriteInPlace(path, "[S]\nKey=old\n");
        // The first contents get an old modification time, so the later times computed from it are
        // unambiguous.
        setModified(path, kOldTime);
        if (c.ownWrite) {
            ASSERT_TRUE(IniFile(path).setString("S", "Key", "our"));
        }
        // This lookup puts the first contents into the cache, so the next lookup shows whether the
        // change behind its back is noticed.
        EXPECT_EQ(valueOf(path, "S", "Key"), c.ownWrite ? "our" : "old") << c.what;
        // The new modification time is the first one plus `laterNs`; with 0 it is put back exactly
        // as it was.
        const int64_t modified = nanoseconds(statusOf(path).st_mtim) + c.laterNs;
        const timespec time{modified / 1'000'000'000, modified % 1'000'000'000};
        if (c.renamed) {
            const std::string other = m_dir + "other.ini";
            rewriteInPlace(other, c.changed);
            setModified(other, time);
            // The rename puts a different inode under the same path, with size and times matching
            // the old file.
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        } else {
            rewriteInPlace(path, c.changed);
            setModified(path, time);
        }
        EXPECT_EQ(valueOf(path, "S", "Key"), c.expected) << c.what;
        Names names;
        IniFile(path).getKeyNames("S", names);
        // The key list must hold one Key, so the new text fully replaced the old one rather than
        // adding to it.
        EXPECT_EQ(names, Names{"Key"}) << c.what;
    }
}

// Once a file has settled, it is split once per change, whether a lookup read it or our
// own write left it.
TEST_F(IniFiles, AFileIsReadOncePerChange) {
    setCacheClock(kLongAfterNs);
    const std::string path = m_dir + "once.ini";
    struct Case {
        const char* what;
        bool ownWrite;
        std::size_t firstParses;
    };
    // After a lookup, the first round parses once; after our own write it parses none, because the
    // write leaves the cache holding the new text.
    for (const Case& c : {Case{"after a lookup", false, 1}, Case{"after our own write", true, 0}}) {
        rewriteInPlace(path, "[S]\nKey=one\n");
        setModified(path, kOldTime);
        if (c.ownWrite) {
            ASSERT_TRUE(IniFile(path).setString("S", "Key", "our"));
        }
        const std::string first = c.ownWrite ? "our" : "one";
        // Six lookups through one IniFile, mixing getString and hasSection; at most the first may
        // parse.
        const auto lookUpThrice = [&](const std::string& expected) {
            const IniFile ini(path);
            for (int n = 0; n < 3; ++n) {
                std::string out;
                ini.getString("S", "Key", "", out);
                EXPECT_EQ(out, expected) << c.what << ", lookup " << n;
                EXPECT_TRUE(ini.hasSection("S")) << c.what;
            }
        };
        EXPECT_EQ(parsesOf([&] { lookUpThrice(first); }), c.firstParses) << c.what;
        // A change of contents, read once.
        rewriteInPlace(path, c.ownWrite ? "[S]\r\nKey=two\r\n" : "[S]\nKey=two\n");
        // The in-place rewrite is noticed once, and the remaining lookups use the held text.
        EXPECT_EQ(parsesOf([&] { lookUpThrice("two"); }), 1u) << c.what;
    }
}

// A file whose times are within one step of its time stamps of the clock may still change
// without a new identity, so every lookup reads it again; from that step on, it is held.
TEST_F(IniFiles, AFileChangedMomentsAgoIsReadAgainUntilItHasSettled) {
    constexpr int64_t kMs = 1'000'000;
    enum class Stamp {
        // The modification time set, with or without a sub-second part; it is the newest.
        FineModification,
        WholeSecondModification,
        // The modification time set back (touch -r): the change time is the newest.
        OldModification,
        // Written by us: the change time of the rename is the newest.
        OwnWrite,
    };
    struct Case {
        const char* what;
        Stamp stamp;
        // The clock, after the file's newest time; for our own write -1 for a clock at the
        // file's times before the write, else long after every time.
        int64_t afterNs;
        bool readAgain;
    };
    // The step is 50 ms for a time with a sub-second part and 2 s for a whole-second time; one
    // nanosecond short of it the file is read again.
    const Case cases[] = {
        {"fine time, 50 ms less 1 ns ago", Stamp::FineModification, 50 * kMs - 1, true},
        {"fine time, 50 ms ago", Stamp::FineModification, 50 * kMs, false},
        {"whole-second time, 2 s less 1 ns ago", Stamp::WholeSecondModification, 2000 * kMs - 1,
         true},
        {"whole-second time, 2 s ago", Stamp::WholeSecondModification, 2000 * kMs, false},
        {"time set back, changed 50 ms less 1 ns ago", Stamp::OldModification, 50 * kMs - 1, true},
        {"time set back, changed 50 ms ago", Stamp::OldModification, 50 * kMs, false},
        {"our own write, just now", Stamp::OwnWrite, -1, true},
        {"our own write, long ago", Stamp::OwnWrite, 0, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A new path each time: nothing is held of it yet.
        const std::string path = m_dir + "recent" + std::to_string(++round) + ".ini";
        rewriteInPlace(path, "[S]\nKey=one\n");
        const struct stat before = statusOf(path);
        std::string expected = "one";
        std::size_t parses = 0;
        switch (c.stamp) {
        case Stamp::FineModification:
        case Stamp::WholeSecondModification: {
            // 1000 s after the change time, so the modification time is the file's newest.
            const timespec time{before.st_ctim.tv_sec + 1000,
                                c.stamp == Stamp::FineModification ? 123'456'789 : 0};
            setModified(path, time);
            setCacheClock(nanoseconds(time) + c.afterNs);
            break;
        }
        case Stamp::OldModification:
            setModified(path, kOldTime);
            // Setting the times moved the change time to now, so the clock is measured from a
            // fresh stat.
            setCacheClock(nanoseconds(statusOf(path).st_ctim) + c.afterNs);
            break;
        case Stamp::OwnWrite:
            // With -1 the clock reads the file's change time from before the write, so the rename
            // of our write looks just made; otherwise every time is long past.
            setCacheClock(c.afterNs < 0 ? nanoseconds(before.st_ctim) : kLongAfterNs);
            // Our own write counts one parse, just as the first lookup in the other cases does.
            parses = parsesOf([&] { ASSERT_TRUE(IniFile(path).setString("S", "Key", "our")); });
            expected = "our";
            break;
        }
        std::string value;
        if (c.stamp != Stamp::OwnWrite) {
            parses = parsesOf([&] { value = valueOf(path, "S", "Key"); });
            EXPECT_EQ(value, expected) << c.what;
        }
        EXPECT_EQ(parses, 1u) << c.what;
        // The second lookup parses again only while the file is within its step; a settled file is
        // served from the cache.
        const std::size_t again = parsesOf([&] { value = valueOf(path, "S", "Key"); });
        EXPECT_EQ(value, expected) << c.what;
        EXPECT_EQ(again, c.readAgain ? 1u : 0u) << c.what;
    }
}

TEST_F(IniFiles, OurOwnWritesAreSeenAtTheNextLookup) {
    const std::string path = m_dir + "own.ini";
    rewriteInPlace(path, "[S]\nKey=old\n");
    setModified(path, kOldTime);
    // Made before the writes and reused after them, so the reader is shown to hold no copy of the
    // values.
    const IniFile reader(path);
    EXPECT_EQ(reader.getInt("S", "Count", 7), 7);
    EXPECT_EQ(valueOf(path, "S", "Key"), "old");

    IniFile writer(path);
    ASSERT_TRUE(writer.setString("S", "Key", "new"));
    ASSERT_TRUE(writer.setInt("S", "Count", 42));
    EXPECT_EQ(valueOf(path, "S", "Key"), "new");
    EXPECT_EQ(reader.getInt("S", "Count", 7), 42);

    // Contents replaced outside IniFile must also be seen; Count disappears because the new text
    // lacks it.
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
    // Fixed is never written, so a damaged Name would show that a writer corrupted another
    // section; Keys starts empty.
    rewriteInPlace(path, "[Fixed]\nName=\"kept\"\n[Keys]\n");
    constexpr int kWriters = 4;
    constexpr int kKeysEach = 20;
    constexpr int kReaders = 4;
    const auto keyName = [](int writer, int n) {
        return "K" + std::to_string(writer) + "_" + std::to_string(n);
    };
    // Each value is unique to its writer and key (writer 2, key 5 gives "2005"), so a value read
    // under the wrong key counts as wrong.
    const auto valueText = [](int writer, int n) { return std::to_string(writer * 1000 + n); };

    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> wrongReads{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // Each writer has its own IniFile on the shared path and writes keys no other writer uses,
        // so a lost write shows up as a missing key.
        threads.emplace_back([&, w] {
            IniFile ini(path);
            for (int n = 0; n < kKeysEach; ++n) {
                if (!ini.setString("Keys", keyName(w, n), valueText(w, n))) {
                    ++failedWrites;
                }
            }
            // Counted down only after the last write, so readers keep looking until every writer
            // is done.
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            const IniFile ini(path);
            int n = 0;
            while (writersLeft.load() > 0) {
                // Readers rotate through every writer's keys; an empty value means that the key is
                // not written yet, which is allowed.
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
    // 4 writers times 20 keys: exactly 80 names, so no write was lost and no key appears twice.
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
        // The real program path is kept and restored in TearDown, so other tests see it unchanged.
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
    // An empty folder means the program's folder and an empty name means the program's name plus
    // ".ini"; a name with an extension is used as given, and a trailing slash is not doubled.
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
    // A null folder or name behaves like an empty one.
    EXPECT_EQ(IniFile(nullptr, "driver").path(), "/opt/vexa/bin/driver.ini");
    EXPECT_EQ(IniFile("/x", nullptr).path(), "/x/VexaFlash.ini");
    // A single string is taken as the whole path; an empty one gives the default file in the
    // program's folder.
    EXPECT_EQ(IniFile(std::string("/etc/v.ini")).path(), "/etc/v.ini");
    EXPECT_EQ(IniFile(std::string()).path(), "/opt/vexa/bin/VexaFlash.ini");
}

/*
 * Tests FileName and the free path helpers on a POSIX system. A name splits into a path that
 * always ends in "/" plus a filename, and backslashes become forward slashes. A relative name
 * resolves from the current directory, short forms equal the long forms, and there is never a
 * drive. Further cases cover splitPath, isValidPathName, makeRelativePath, makeAbsolutePath and
 * getLongPathName. The FileNameOnDisk fixture gives each test touching the disk a fresh temporary
 * folder and deletes it afterwards.
 */
#include "core/FileName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The current directory with a trailing "/", which is the form FileName gives as the path of a
// relative name.
std::string cwd() {
    char buffer[4096];
    return std::string(::getcwd(buffer, sizeof buffer)) + "/";
}

// A fresh folder per test, removed afterwards.
class FileNameOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the folder it
        // created.
        std::string pattern = (fs::temp_directory_path() / "vexa-filename-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern + "/";
    }
    void TearDown() override {
        std::error_code ec;
        // A test may leave a folder without write permission. Adding owner rights first lets
        // remove_all delete its contents, and the error_code keeps teardown from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }
    // Writes one byte so the file exists and can be read.
    void touch(const std::string& relative) { std::ofstream(m_dir + relative) << "x"; }

    std::string m_dir;
};

} // namespace

TEST(FileName, SplitsAFullNameIntoPathAndFilename) {
    struct Case {
        const char* full;
        std::string path;
        const char* filename;
        const char* baseName;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt", "c"},
        {"/a/b/", "/a/b/", "", ""},
        {"/a/b", "/a/", "b", "b"},
        {"/top.cfg", "/", "top.cfg", "top"},
        {"/a/arch.tar.gz", "/a/", "arch.tar.gz", "arch.tar"},
        {"/a/.hidden", "/a/", ".hidden", ""},
        // Persisted names may carry "\" separators.
        {"\\data\\cpu\\x.ini", "/data/cpu/", "x.ini", "x"},
        // Not absolute: the name lies in (or below) the current directory.
        {"x.c", cwd(), "x.c", "x"},
        {"sub/x.c", cwd() + "sub/", "x.c", "x"},
        {"", cwd(), "", ""},
    };
    // Checks each case: a trailing "/" makes the whole text a path with an empty filename. The
    // base name drops only the last extension ("arch.tar.gz" gives "arch.tar"), and ".hidden" has
    // an empty base name because its only dot starts the extension.
    for (const Case& c : cases) {
        const FileName name(c.full);
        EXPECT_EQ(name.getPath(), c.path) << c.full;
        EXPECT_EQ(name.getFilename(), c.filename) << c.full;
        EXPECT_EQ(name.getFullName(), c.path + c.filename) << c.full;
        EXPECT_EQ(name.getBaseName(), c.baseName) << c.full;
        EXPECT_EQ(name.getDirectory(), c.path) << c.full;
    }
}

TEST(FileName, PathGetsATrailingSlashAndForwardSeparators) {
    // Exactly one "/" joins path and filename, even when the filename starts with one. An empty
    // path stays empty here, unlike the one-argument form, which resolves from the current
    // directory.
    EXPECT_EQ(FileName("/a/b", "c.txt").getFullName(), "/a/b/c.txt");
    EXPECT_EQ(FileName("\\a\\b", "/c.txt").getFullName(), "/a/b/c.txt");
    EXPECT_EQ(FileName("", "c.txt").getFullName(), "c.txt");

    FileName name("/a/", "c.txt");
    name.setPath("/x\\y");
    EXPECT_EQ(name.getFullName(), "/x/y/c.txt");
    name.setFilename("d.bin");
    EXPECT_EQ(name.getFullName(), "/x/y/d.bin");
    name.setPathAndFilename("/p", "q");
    EXPECT_EQ(name.getFullName(), "/p/q");
    name.setFullName("/r/s.t");
    EXPECT_EQ(name.getFullName(), "/r/s.t");
}

TEST(FileName, HasOnlyLongFormsWhateverFormIsAskedFor) {
    // The true arguments ask for short forms, which are the same long text on this platform.
    const FileName name("/my folder/some file.txt");
    EXPECT_EQ(name.getFullName(true, true), "/my folder/some file.txt");
    EXPECT_EQ(name.getPath(true), "/my folder/");
    EXPECT_EQ(name.getFilename(true), "some file.txt");
    EXPECT_EQ(name.getBaseName(true), "some file");
    // "~" is an ordinary character here, not the mark of a short name.
    EXPECT_EQ(FileName("/a/PROGRA~1/x.c").getPath(), "/a/PROGRA~1/");
}

TEST(FileName, ShortFormsAreTheNameItselfAndThereIsNoDrive) {
    const struct {
        FileName name;
        const char* path;
        const char* filename;
    } cases[] = {
        {FileName("/my folder/some file.txt"), "/my folder/", "some file.txt"},
        {FileName("C:\\PROGRA~1", "x.c"), "C:/PROGRA~1/", "x.c"},
        {FileName("/a:b/", ""), "/a:b/", ""},
        {FileName("/top/", "c.txt"), "/top/", "c.txt"},
        {FileName(), "", ""},
    };
    for (const auto& c : cases) {
        // Labels any failure in the loop with the object's debug text.
        SCOPED_TRACE(c.name.toDebugString());
        EXPECT_EQ(c.name.getPath(), c.path);
        // "C:\\PROGRA~1" becomes the ordinary folder "C:/PROGRA~1/"; the drive getters still
        // return empty.
        EXPECT_EQ(c.name.getShortPath(), c.path);
        EXPECT_EQ(c.name.getShortFilename(), c.filename);
        EXPECT_EQ(c.name.getShortFullName(), std::string(c.path) + c.filename);
        EXPECT_EQ(c.name.getDrive(), "");
        EXPECT_EQ(c.name.getDriveLetter(), "");
    }
}

TEST(FileName, ComparesWithCaseAsTheFileSystemDoes) {
    // Separators are normalised before comparing, but case is not folded.
    EXPECT_EQ(FileName("/a/b/", "c"), FileName("\\a\\b", "c"));
    EXPECT_NE(FileName("/a/B.txt"), FileName("/a/b.txt"));
    EXPECT_FALSE(FileName("/A/x").isSamePath(FileName("/a/x")));
    // isSamePath compares only the path part, while isSameFile compares the whole name.
    EXPECT_TRUE(FileName("/a/x").isSamePath(FileName("/a/y")));
    EXPECT_FALSE(FileName("/a/x").isSameFile(FileName("/a/y")));

    // Names that differ only in case are different files: assignment copies.
    FileName target("/a/b.txt");
    // The names differ only in case, so the assignment must take the new filename.
    target = FileName("/a/B.txt");
    EXPECT_EQ(target.getFilename(), "B.txt");
}

TEST(FileName, IsSameDirectoryReadsAFileNameOrAFolder) {
    const FileName name("/a/b/c.txt");
    // The text is a file when its last part has an extension, and its folder is then compared.
    // Otherwise the whole text is the folder, so "/a/b" matches but "/a/b/sub" does not.
    EXPECT_TRUE(name.isSameDirectory("/a/b"));
    EXPECT_TRUE(name.isSameDirectory("/a/b/"));
    EXPECT_TRUE(name.isSameDirectory("/a/b/other.ini"));
    // Without an extension the text is a folder.
    EXPECT_FALSE(name.isSameDirectory("/a/b/sub"));
    EXPECT_FALSE(name.isSameDirectory("/a"));
}

TEST(FileName, IsInsideABaseFolder) {
    EXPECT_TRUE(FileName("/p/src/a.c").isInside("/p/"));
    EXPECT_TRUE(FileName("/p/src/a.c").isInside("/p/src/"));
    EXPECT_FALSE(FileName("/p/src/a.c").isInside("/p/src/lib/"));
    EXPECT_FALSE(FileName("/q/a.c").isInside("/p/"));
    // A name that is only the base folder itself does not count as inside it.
    EXPECT_FALSE(FileName("/p/").isInside("/p/"));
}

TEST(FileName, EmptyObjectAndDebugText) {
    const FileName empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.toDebugString(), "Dir{path[] filename[] shortPath[] shortFilename[] }");
    EXPECT_EQ(FileName("/a/", "b").toDebugString(),
              "Dir{path[/a/] filename[b] shortPath[/a/] shortFilename[b] }");
    // A path on its own makes the object non-empty.
    EXPECT_FALSE(FileName("/a/", "").isEmpty());
}

TEST(FileName, SplitPathGivesFolderBaseNameAndExtension) {
    struct Case {
        const char* name;
        const char* folder;
        const char* baseName;
        const char* extension;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c", ".txt"},
        {"c.txt", "", "c", ".txt"},
        {"/a/b/", "/a/b/", "", ""},
        {"/a.d/file", "/a.d/", "file", ""},
        {"x\\y.z", "x\\", "y", ".z"},
        {"/a/b.", "/a/", "b", "."},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The "junk" starting value shows that splitPath clears the drive. Unlike FileName,
        // splitPath does not resolve from the current directory and keeps backslashes in the
        // folder.
        std::string drive = "junk";
        std::string folder;
        std::string baseName;
        std::string extension;
        splitPath(c.name, drive, folder, baseName, extension);
        EXPECT_EQ(drive, "") << c.name;
        EXPECT_EQ(folder, c.folder) << c.name;
        EXPECT_EQ(baseName, c.baseName) << c.name;
        EXPECT_EQ(extension, c.extension) << c.name;
    }
}

TEST(FileName, IsValidPathNameNeedsFolderBaseNameAndWhatIsAsked) {
    struct Case {
        const char* name;
        bool extensionNeeded;
        bool rootNeeded;
        bool valid;
    };
    const Case cases[] = {
        {"/a/b", false, false, true}, {"/a/b", false, true, true},  {"/a/b", true, true, false},
        {"/a/b.c", true, true, true}, {"a/b.c", true, false, true}, {"a/b.c", true, true, false},
        {"b.c", false, false, false}, {"/a/", false, false, false}, {"", false, false, false},
        {"/b", false, true, true},
    };
    for (const Case& c : cases) {
        // A name is valid only with both a folder and a base name, so "b.c" and "/a/" fail. Asking
        // for an extension or a root adds a trailing ".ext" or a leading "/" to the need.
        EXPECT_EQ(isValidPathName(c.name, c.extensionNeeded, c.rootNeeded), c.valid)
            << c.name << " ext=" << c.extensionNeeded << " root=" << c.rootNeeded;
    }
}

TEST(FileName, MakeRelativePath) {
    const std::string base = "/home/u/proj/";
    struct Case {
        const char* name;
        const char* base;
        const char* relative;
    };
    const Case cases[] = {
        {"/home/u/proj/a.c", "/home/u/proj/", "./a.c"},
        {"/home/u/proj/src/a.c", "/home/u/proj/", "src/a.c"},
        {"/home/u/a.c", "/home/u/proj/", "../a.c"},
        {"/home/v/x/a.c", "/home/u/proj/", "../../v/x/a.c"},
        {"/home/u/proj/lib/", "/home/u/proj/", "lib/"},
        // No first folder in common: unchanged.
        {"/usr/include/a.h", "/home/u/proj/", "/usr/include/a.h"},
        {"/Home/u/a.c", "/home/u/proj/", "/Home/u/a.c"},
        // A bare file name lies in the base folder.
        {"a.c", "/home/u/proj/", "/home/u/proj/a.c"},
        {"a.c", "/home/u/proj/main.vxp", "/home/u/proj/a.c"},
        // The same file, or the base folder itself.
        {"/home/u/proj/a.c", "/home/u/proj/a.c", "."},
        {"/home/u/proj/", "/home/u/proj/", "."},
        // A base without a trailing "/" is a file; its folder is the base folder.
        {"/home/u/proj/b.c", "/home/u/proj/main.vxp", "./b.c"},
        {"/home/u/b.c", "/home/u/proj/main.vxp", "../b.c"},
        {"\\home\\u\\proj\\a.c", "/home/u/proj/", "./a.c"},
        {"", "/home/u/proj/", ""},
    };
    for (const Case& c : cases) {
        // A name in the base gets "./"; one below it does not. Each base folder not shared adds
        // one "..": "/home/v/x/a.c" against "/home/u/proj/" shares only "/home/" and leaves u and
        // proj, giving "../../v/x/a.c". No first folder in common (case counts) returns the name
        // unchanged.
        EXPECT_EQ(makeRelativePath(c.name, c.base), c.relative) << c.name << " | " << c.base;
    }
    // Shares "/home/u/" and leaves one base folder, so the result is one "..".
    EXPECT_EQ(FileName("/home/u/src/a.c").getRelativeName(base), "../src/a.c");
}

TEST(FileName, MakeRelativePathResolvesRelativeNamesFromTheCurrentDirectory) {
    // "sub/a.c" is below the current directory, not below a base that happens to
    // start with a folder called "sub".
    EXPECT_EQ(makeRelativePath("sub/a.c", cwd()), "sub/a.c");
    // The resolved name shares no first folder with "/sub/", so the text comes back as given
    // instead of being matched against the base's "sub".
    EXPECT_EQ(makeRelativePath("sub/a.c", "/sub/"), "sub/a.c");
}

TEST(FileName, MakeAbsolutePath) {
    struct Case {
        const char* name;
        const char* base;
        const char* absolute;
        bool ok;
    };
    const Case cases[] = {
        {"a.c", "/home/u/", "/home/u/a.c", true},
        {"a.c", "/home/u", "/home/u/a.c", true},
        {"../a.c", "/home/u/", "/home/a.c", true},
        {"./x/./a.c", "/home/u/", "/home/u/x/a.c", true},
        // Slashes in a row name one folder, so one file has one absolute name.
        {".//x", "/home/u/", "/home/u/x", true},
        {"a//b\\\\c", "/home/u", "/home/u/a/b/c", true},
        {"sub//", "/home/u/", "/home/u/sub/", true},
        {"..\\lib\\a.c", "\\home\\u\\", "/home/lib/a.c", true},
        {"sub/", "/home/u/", "/home/u/sub/", true},
        {"../", "/home/u/", "/home/", true},
        {"../x", "/home/", "/x", true},
        {".", "/home/u", "/home/u", true},
        {"/etc/x.ini", "/home/u/", "/etc/x.ini", true},
        {"/etc/", "/home/u/", "/etc/", true},
        // Climbing above the top of the base fails with an empty result.
        {"../../../x", "/home/u/", "", false},
        {"../x", "/", "", false},
        {"", "/home/", "", false},
        {"a", "", "", false},
    };
    for (const Case& c : cases) {
        std::string out = "previous";
        // Each ".." drops one folder of the base, and repeated separators collapse. Climbing past
        // "/" fails, as do an empty name and an empty base.
        EXPECT_EQ(makeAbsolutePath(out, c.name, c.base), c.ok) << c.name << " | " << c.base;
        // On failure the output is cleared to empty, so "previous" does not survive.
        EXPECT_EQ(out, c.absolute) << c.name << " | " << c.base;
    }
}

TEST(FileName, MakeAbsolutePathMayResolveATextInPlace) {
    std::string path = "../b/a.c";
    // The same string is both the input and the output, so the name must be fully read before the
    // result is written.
    EXPECT_TRUE(makeAbsolutePath(path, path, "/x/y/"));
    EXPECT_EQ(path, "/x/b/a.c");
}

TEST(FileName, SmallTextHelpers) {
    std::string text = "a\\b/c\\";
    // Converts every backslash to "/" in place and also returns the changed text.
    EXPECT_EQ(toBackslashes(text), "a/b/c/");
    EXPECT_EQ(text, "a/b/c/");

    // Everything from the last dot, dot included: empty when there is no dot, "." when the dot
    // ends the name.
    EXPECT_EQ(fileExtension("x.tar.gz"), ".gz");
    EXPECT_EQ(fileExtension("name"), "");
    EXPECT_EQ(fileExtension("name."), ".");

    // Exactly one "/" between the parts, whichever side already has one.
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a", "/b"), "/a/b");

    EXPECT_EQ(getCurrentDirectory(), cwd());
}

TEST_F(FileNameOnDisk, ExistsOnlyForAReadableFile) {
    touch("here.txt");
    // Only an existing, readable file counts; a folder or an empty name does not.
    EXPECT_TRUE(FileName(m_dir + "here.txt").exists());
    EXPECT_FALSE(FileName(m_dir + "missing.txt").exists());
    EXPECT_FALSE(FileName(m_dir).exists());
    EXPECT_FALSE(FileName().exists());
}

TEST_F(FileNameOnDisk, IsDirectory) {
    touch("file");
    // Only the path part is checked, so the missing x.txt does not matter. A path naming a plain
    // file is not a directory.
    EXPECT_TRUE(FileName(m_dir, "x.txt").isDirectory());
    EXPECT_FALSE(FileName(m_dir + "missing/", "x.txt").isDirectory());
    EXPECT_FALSE(FileName(m_dir + "file", "").isDirectory());
}

TEST_F(FileNameOnDisk, CreatePathMakesEveryMissingFolderWithoutMovingTheCurrentDirectory) {
    const std::string before = getCurrentDirectory();
    const FileName name(m_dir + "one/two/three/", "log.txt");
    // Creates every missing level at once and leaves the current directory where it was.
    EXPECT_TRUE(name.createPath());
    EXPECT_TRUE(fs::is_directory(m_dir + "one/two/three"));
    EXPECT_EQ(getCurrentDirectory(), before);
    // Already there: still true.
    EXPECT_TRUE(name.createPath());
}

TEST_F(FileNameOnDisk, CreatePathFailsWhereAFolderCannotBeMade) {
    touch("plain");
    // "plain" is a file, so no folder can be made under it. The call fails and creates nothing.
    EXPECT_FALSE(FileName(m_dir + "plain/sub/", "x").createPath());
    EXPECT_FALSE(fs::exists(m_dir + "plain/sub"));

    if (::geteuid() != 0) { // root may write anywhere
        fs::create_directory(m_dir + "locked");
        // Read and execute but no write, so "sub" cannot be created inside.
        fs::permissions(m_dir + "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(FileName(m_dir + "locked/sub/", "x").createPath());
    }
}

TEST_F(FileNameOnDisk, RelativeNameBelowTheCurrentDirectoryIsCreatedThere) {
    const std::string before = getCurrentDirectory();
    // The name is resolved while the fixture folder is current. The old directory is restored
    // before any EXPECT, so later tests run from their usual place.
    ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    const FileName name("made/here/x.log");
    const bool created = name.createPath();
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_TRUE(created);
    // canonical is needed because the current directory comes back with symbolic links resolved,
    // which m_dir may still contain.
    EXPECT_EQ(name.getPath(), fs::canonical(m_dir).string() + "/made/here/");
    EXPECT_TRUE(fs::is_directory(m_dir + "made/here"));
}

TEST_F(FileNameOnDisk, ShortFullNameLeavesTheDiskAlone) {
    const FileName name(m_dir + "new folder/", "new file.txt");
    // The short name is built from the text alone and creates nothing on disk.
    EXPECT_EQ(name.getShortFullName(), m_dir + "new folder/new file.txt");
    EXPECT_FALSE(fs::exists(m_dir + "new folder"));
}

TEST_F(FileNameOnDisk, LongPathNameOfAnExistingNameIsTheNameItself) {
    touch("some file.txt");
    const std::string file = m_dir + "some file.txt";
    std::string persisted = file;
    for (char& c : persisted) {
        // Backslash form, as persisted names may carry.
        c = c == '/' ? '\\' : c;
    }
    const auto length = static_cast<uint32_t>(file.size());
    const struct {
        const char* name;
        std::string shortName;
        uint32_t size;
        uint32_t result;
        std::string buffer;
    } cases[] = {
        {"file", file, 260, length, file},
        {"file written with backslashes", persisted, 260, length, file},
        {"folder", m_dir, 260, length - 13, m_dir},
        {"room for the terminator only just", file, length + 1, length, file},
        {"no room for the terminator", file, length, length + 1, "untouched"},
        {"missing file", m_dir + "missing.txt", 260, 0, "untouched"},
        {"missing folder on the way", m_dir + "none/some file.txt", 260, 0, "untouched"},
        {"empty name", "", 260, 0, "untouched"},
    };
    // On success the result is the length without the terminator. When the size leaves no room for
    // the terminator, the needed size (length + 1) comes back and the buffer is untouched. The
    // folder case is 13 shorter, the length of "some file.txt". A missing file, a missing folder
    // or an empty name gives 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[300] = "untouched";
        EXPECT_EQ(getLongPathName(c.shortName.c_str(), buffer, c.size), c.result);
        EXPECT_EQ(std::string(buffer), c.buffer);
    }

    char buffer[16];
    errno = 0;
    // A null name or a null buffer gives 0 and sets errno to EINVAL.
    EXPECT_EQ(getLongPathName(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(getLongPathName(file.c_str(), nullptr, 260), 0u);
    EXPECT_EQ(errno, EINVAL);
}

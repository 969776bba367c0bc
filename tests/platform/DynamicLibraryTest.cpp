/*
 * Tests the library loader, the helpers that find the program's own path and neighbouring folders,
 * and the case-insensitive file search. The loader cases check refused names, loader error text,
 * and a failed unload, using a hook that replaces dlclose and is always reset in TearDown. The
 * file search cases build a temporary folder in SetUp and remove it in TearDown.
 */
#include "platform/DynamicLibrary.h"
#include "platform/FileLookup.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using vexa::platform::DynamicLibrary;

TEST(DynamicLibrary, RefusesNamesThatLeaveTheFolder) {
    // Names that are empty, contain a separator or contain ".." anywhere, as in "x..y", are
    // refused with an error text.
    for (const char* name : {"", "../libx", "a/b", "a\\b", "..", "x..y"}) {
        DynamicLibrary lib;
        EXPECT_FALSE(lib.open(name, "/usr/lib")) << name;
        EXPECT_FALSE(lib.errorText().empty());
        EXPECT_FALSE(lib.isOpen());
    }
}

TEST(DynamicLibrary, MissingLibraryKeepsTheLoaderText) {
    DynamicLibrary lib;
    EXPECT_FALSE(lib.open("NoSuchDriver", "/nonexistent/bin/"));
    // The name is expanded to lib<name>.so inside the given folder, and the error text keeps the
    // loader's message, which names that file.
    EXPECT_NE(lib.errorText().find("libNoSuchDriver.so"), std::string::npos) << lib.errorText();
    EXPECT_EQ(lib.path(), "/nonexistent/bin/libNoSuchDriver.so");
}

namespace {

// Reports failure with a nonzero result, as dlclose does.
int refuseToUnload(void*) {
    return -1;
}

// Puts dlclose back whatever the test did.
class DynamicLibraryUnload : public ::testing::Test {
protected:
    // Resetting here restores the real unloader even when a case stops early.
    void TearDown() override { vexa::platform::setLibraryUnloaderForTesting(nullptr); }
};

} // namespace

TEST_F(DynamicLibraryUnload, RefusedUnloadKeepsTheLibrary) {
    DynamicLibrary lib;
    ASSERT_TRUE(lib.open("Probe", PROBE_LIBRARY_DIR)) << lib.errorText();
    vexa::platform::setLibraryUnloaderForTesting(refuseToUnload);
    EXPECT_FALSE(lib.close());
    EXPECT_TRUE(lib.isOpen());
    // A failed close keeps the handle open and names the library in the error.
    EXPECT_EQ(lib.errorText(), "Cannot unload " + lib.path());
    // Opening another would lose the handle that could not be let go.
    EXPECT_FALSE(lib.open("NoSuchDriver", PROBE_LIBRARY_DIR));
    EXPECT_TRUE(lib.isOpen());
    auto probe = lib.function<int (*)()>("ProbeValue");
    ASSERT_NE(probe, nullptr);
    // The library is still usable, since the probe function still answers.
    EXPECT_EQ(probe(), 42);

    vexa::platform::setLibraryUnloaderForTesting(nullptr);
    const std::string path = lib.path();
    EXPECT_TRUE(lib.close());
    EXPECT_FALSE(lib.isOpen());
    // RTLD_NOLOAD returns null only when the library is no longer loaded, so this proves that
    // close really unloaded it.
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // Closing again when nothing is open still succeeds.
    EXPECT_TRUE(lib.close());
}

TEST(ModulePath, ProgramAndModuleOfOwnCodeAgree) {
    const std::string program = vexa::platform::programPath();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(fs::exists(program));
    static int here = 0;
    // An address in the test program's own code maps to the program file.
    EXPECT_EQ(vexa::platform::modulePathOf(&here), program);
    EXPECT_EQ(vexa::platform::folderOf("/a/b/c.so"), "/a/b/");
    EXPECT_EQ(vexa::platform::folderOf("c.so"), "");
    // folderBeside swaps the last folder for the named one, for example /a/b/c.so becomes
    // /a/config. With no folder in the path, it gives an empty result.
    EXPECT_EQ(vexa::platform::folderBeside("/a/b/c.so", "config"), "/a/config");
    EXPECT_EQ(vexa::platform::folderBeside("b/c.so", "config"), "config");
    EXPECT_EQ(vexa::platform::folderBeside("c.so", "config"), "");
}

class FileLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps runs that overlap apart.
        dir = fs::temp_directory_path() / ("vexa_lookup_" + std::to_string(::getpid()));
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "TARGET.INI") << "x";
        // secret.ini sits one level above sub, so the cases can try to reach it from inside sub.
        std::ofstream(dir / "secret.ini") << "x";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(FileLookupTest, FindsFilesIgnoringCase) {
    EXPECT_EQ(vexa::platform::findFileNoCase(dir.string(), "target.ini"),
              (dir / "TARGET.INI").string());
    EXPECT_EQ(vexa::platform::findFileNoCase(dir.string() + "/", "Target.Ini"),
              (dir / "TARGET.INI").string());
    EXPECT_EQ(vexa::platform::findFileNoCase(dir.string(), "missing.ini"), "");
    EXPECT_EQ(vexa::platform::findFileNoCase(dir.string(), "sub"), "") << "folders are not files";
}

TEST_F(FileLookupTest, RefusesNamesThatLeaveTheFolder) {
    const std::string inner = (dir / "sub").string();
    EXPECT_EQ(vexa::platform::findFileNoCase(inner, "../secret.ini"), "");
    EXPECT_EQ(vexa::platform::findFileNoCase(inner, ".."), "");
    // A name with a separator is refused even though sub exists.
    EXPECT_EQ(vexa::platform::findFileNoCase(dir.string(), "sub/x"), "");
}

/*
 * Tests that getInstallDir derives every folder from the program path two levels up, one subfolder
 * per kind. The fixture swaps in a program path through the platform test hook and forgets the
 * cached root, so each test sees a fresh computation. TearDown puts the real path back, so later
 * tests see the real root. The tests pin the subfolder name of each kind, the empty string for
 * kinds outside Root..Logs, the single read of the program path, and roots at the top of the file
 * system.
 */
#include "core/InstallDir.h"

#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Puts a program path in place and forgets the cached root; restores both afterwards.
class InstallDir : public ::testing::Test {
protected:
    void SetUp() override { m_realProgram = vexa::platform::programPath(); }
    void TearDown() override { useProgram(m_realProgram); }

    // Both steps are needed: a new program path alone would not be seen, because getInstallDir
    // keeps the root it computed on its first call.
    static void useProgram(const std::string& program) {
        vexa::platform::setProgramPathForTesting(program);
        resetInstallDirForTesting();
    }

    std::string m_realProgram;
};

} // namespace

TEST_F(InstallDir, EveryKindLiesBelowTheFolderAboveTheProgramsFolder) {
    useProgram("/opt/vexa/bin/VexaFlash");
    const char* const expected[] = {
        "/opt/vexa/",         "/opt/vexa/bin/",         "/opt/vexa/config/",
        "/opt/vexa/include/", "/opt/vexa/lib/",         "/opt/vexa/src/",
        "/opt/vexa/targets/", "/opt/vexa/bin/convert/", "/opt/vexa/logs/",
    };
    // The expected table is indexed by kind, so this loop relies on Root being 0 and the kinds up
    // to Logs being consecutive; the nine entries cover Root..Logs.
    for (int kind = Root; kind <= Logs; ++kind) {
        EXPECT_EQ(getInstallDir(kind), expected[kind]) << "kind " << kind;
    }
}

TEST_F(InstallDir, UnknownKindsGiveTheEmptyString) {
    useProgram("/opt/vexa/bin/VexaFlash");
    EXPECT_EQ(getInstallDir(9), "");
    EXPECT_EQ(getInstallDir(100), "");
    EXPECT_EQ(getInstallDir(-1), "");
}

TEST_F(InstallDir, TheProgramPathIsAskedForOnlyOnce) {
    useProgram("/opt/first/bin/VexaFlash");
    EXPECT_EQ(getInstallDir(Config), "/opt/first/config/");
    // A later program path is not read: the root was computed at the first call.
    vexa::platform::setProgramPathForTesting("/opt/second/bin/VexaFlash");
    EXPECT_EQ(getInstallDir(Config), "/opt/first/config/");
    EXPECT_EQ(getInstallDir(Root), getInstallDir(Root));
    resetInstallDirForTesting();
    EXPECT_EQ(getInstallDir(Config), "/opt/second/config/");
}

TEST_F(InstallDir, RootsNearTheTopOfTheFileSystem) {
    // With the program directly in /bin, two levels up is "/", and the separator is not doubled:
    // "/" joined with "config/" gives "/config/".
    useProgram("/bin/VexaFlash");
    EXPECT_EQ(getInstallDir(Root), "/");
    EXPECT_EQ(getInstallDir(Config), "/config/");
    useProgram("/a b/bin/VexaFlash");
    EXPECT_EQ(getInstallDir(Targets), "/a b/targets/");
}

TEST_F(InstallDir, TheRunningProgramsOwnPathGivesTheRoot) {
    useProgram(m_realProgram);
    ASSERT_FALSE(m_realProgram.empty());
    // Computed independently with std::filesystem: for a program at /x/bin/prog, two parent_path
    // calls give /x, and a slash is appended.
    const std::string expected =
        std::filesystem::path(m_realProgram).parent_path().parent_path().string() + "/";
    EXPECT_EQ(getInstallDir(Root), expected);
    EXPECT_EQ(getInstallDir(Logs), expected + "logs/");
}

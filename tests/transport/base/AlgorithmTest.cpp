/*
 * Tests template lookup and ini reads of the algorithm layer against small files written into the
 * fixture's config folder. findAlgorithm joins a section's values in file order and upper-cases
 * them, except that every "%s" or "%S" becomes "%s". An empty or missing template reports
 * kErrAlgorithmNotFound. Templates keep coming from the first file name set, even after another
 * name is set, while the ini reads follow the latest name. Other tests cover case-insensitive file
 * names, detecting the emulator file, resolving the config folder beside the program folder,
 * reading driver.ini keys, and concurrent lookups racing resetAlgorithmFile.
 */
#include "tests/transport/support/TransportFixture.h"

#include "transport/base/Algorithm.h"
#include "transport/base/TransportErrors.h"

#include <atomic>
#include <latch>
#include <thread>

namespace tapdrv::testing {
namespace {

class AlgorithmTest : public TransportTest {
protected:
    void use(const std::string& path) { setAlgorithmFileName(path); }

    // Starts as "stale" so a test can tell whether findAlgorithm wrote the text at all.
    std::string lookup(const std::string& name, uint32_t expected = kOk) {
        std::string text = "stale";
        EXPECT_EQ(findAlgorithm(name, text), expected) << name;
        return text;
    }
};

TEST_F(AlgorithmTest, ValuesAreJoinedInFileOrderAndUpperCasedWithPlaceholdersKept) {
    use(writeFile("config/algo.ini", "[GO_TEST]\nK1=\nK2=GO\nK3=%s_x\n"
                                     "[MIXED]\nZ=. [ ] = %x v01 = 'a'\nA=%s%S%d\n"));
    // The empty K1 contributes nothing, so the values join as "" + "GO" + "%s_X".
    EXPECT_EQ(lookup("GO_TEST"), "GO%s_X");
    // Section names match in any case, and "%S" is lowered to "%s" while "%x" and "%d" are raised.
    EXPECT_EQ(lookup("mixed"), ". [ ] = %X V01 = 'A'%s%s%D");
}

TEST_F(AlgorithmTest, MissingOrEmptyTemplatesAreNotFound) {
    use(writeFile("config/algo.ini", "[EMPTY]\nK1=\nK2=\n[NOKEYS]\n[OTHER]\nK=1\n"));
    lookup("EMPTY", kErrAlgorithmNotFound);
    lookup("NOKEYS", kErrAlgorithmNotFound);
    lookup("ABSENT", kErrAlgorithmNotFound);
}

TEST_F(AlgorithmTest, LookupsFollowTheFileAndGiveTheSameAnswersWhenRepeated) {
    const std::string path = writeFile("config/algo.ini", "[T]\nK1=a\nK2=%s\n[EMPTY]\nK=\n");
    use(path);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(lookup("T"), "A%s") << pass;
        EXPECT_EQ(lookup("t"), "A%s") << pass;
        // An empty template clears the text, a missing one leaves it alone.
        EXPECT_EQ(lookup("EMPTY", kErrAlgorithmNotFound), "") << pass;
        EXPECT_EQ(lookup("ABSENT", kErrAlgorithmNotFound), "stale") << pass;
    }
    // The same path is rewritten, and the lookups that follow see the new content.
    writeFile("config/algo.ini", "[T]\nK1=changed\n[ABSENT]\nK=now\n");
    EXPECT_EQ(lookup("T"), "CHANGED");
    EXPECT_EQ(lookup("ABSENT"), "NOW");
    // EMPTY no longer exists in the new file, so the text is left as it was.
    EXPECT_EQ(lookup("EMPTY", kErrAlgorithmNotFound), "stale");
}

TEST_F(AlgorithmTest, MissingFileIsNotFound) {
    use((m_root / "config/none.ini").string());
    lookup("GET_DTLI_CONFIG", kErrAlgorithmNotFound);
}

TEST_F(AlgorithmTest, TemplatesKeepReadingTheFirstFileWhileIniReadsFollowTheLatest) {
    const std::string a = writeFile("config/a.ini", "[T]\nK=A\n[D]\nN=1\n");
    const std::string b = writeFile("config/b.ini", "[T]\nK=B\n[D]\nN=2\n");
    use(a);
    EXPECT_EQ(lookup("T"), "A");
    use(b);
    EXPECT_EQ(lookup("T"), "A");
    EXPECT_EQ(readAlgorithmInt("D", "N", 0), 2);
    // The optional last argument names the file to read instead of the current one.
    EXPECT_EQ(readAlgorithmInt("D", "N", 0, a), 1);
    EXPECT_EQ(readAlgorithmInt("D", "MISSING", -1), -1);
    EXPECT_EQ(readAlgorithmString("T", "K"), "B");
    EXPECT_TRUE(hasAlgorithmSection("t"));
    EXPECT_FALSE(hasAlgorithmSection("U"));
}

// The file on disk is matched whatever the case of the name given.
TEST_F(AlgorithmTest, FileNamedInAnotherCaseIsFound) {
    writeFile("config/J4Algo.ini", "[T]\nK=X\n");
    use((m_root / "config/J4ALGO.INI").string());
    EXPECT_EQ(lookup("T"), "X");
}

TEST_F(AlgorithmTest, EmulatorFileIsRecognisedWhateverItsCase) {
    use("/opt/x/config/EMUL_J4.ini");
    EXPECT_TRUE(isEmulatorFile());
    // The stored name is lower-cased, which is how the emulator file is matched in any case.
    EXPECT_EQ(transportState().algorithmFileName, "/opt/x/config/emul_j4.ini");
    use("/opt/x/config/j4.ini");
    EXPECT_FALSE(isEmulatorFile());
}

TEST_F(AlgorithmTest, ConfigFolderIsBesideTheProgramFolder) {
    vexa::platform::setProgramPathForTesting("/opt/Suite/bin/VexaFlash");
    // The parent of the program folder plus "config". A program at the root gives a relative
    // "config", and an empty program path gives "".
    EXPECT_EQ(configFolder(), "/opt/Suite/config");
    vexa::platform::setProgramPathForTesting("/VexaFlash");
    EXPECT_EQ(configFolder(), "config");
    vexa::platform::setProgramPathForTesting("");
    EXPECT_EQ(configFolder(), "");
}

TEST_F(AlgorithmTest, DriverIniKeysAreReadFromTheConfigFolder) {
    writeFile("config/driver.ini", "[TapDrv]\nCommRetry=5\nUsbDriverGUID=1-2\n");
    // Keys come from the [TapDrv] section of config/driver.ini; an absent key yields the given
    // default.
    EXPECT_EQ(readDriverIniInt("CommRetry", 3), 5);
    EXPECT_EQ(readDriverIniInt("WriteTimeout", 5000), 5000);
    EXPECT_EQ(readDriverIniString("UsbDriverGUID"), "1-2");
}

// Link threads and command handlers make the first lookup together, and the library's
// unload resets the template texts while a lookup may still run. Every lookup answers the
// template; built with ThreadSanitizer, this also checks the locking.
TEST_F(AlgorithmTest, ThreadsLookUpTogetherWhileTheTextsStartOrAreReset) {
    use(writeFile("config/algo.ini", "[T]\nK1=a\nK2=%s\n"));
    std::atomic<int> wrong{0};
    const auto lookUp = [&](std::latch& start) {
        start.arrive_and_wait();
        for (int n = 0; n < 4; ++n) {
            std::string text;
            if (findAlgorithm("T", text) != kOk || text != "A%s") {
                ++wrong;
            }
        }
    };
    for (int round = 0; round < 100; ++round) {
        // Each round starts from a reset, so both threads race to make the first load. The latch
        // of three releases them together with the resetting thread.
        resetAlgorithmFile();
        std::latch start(3);
        std::thread first(lookUp, std::ref(start));
        std::thread second(lookUp, std::ref(start));
        std::thread reset([&] {
            start.arrive_and_wait();
            resetAlgorithmFile();
        });
        first.join();
        second.join();
        reset.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace tapdrv::testing

/*
 * Exercises the file-backed registry store. Keys are folders under a root chosen from the
 * environment, with a hive folder ("user" or "machine") above them, and each key keeps its values
 * in a ".values" file inside its folder. Each fixture test points VEXA_REGISTRY_DIR at a fresh
 * temporary folder and removes it afterwards, so tests share no state. Most tests write through
 * one handle and read back through another opened by path. They check case-insensitive names,
 * encoding of odd key names, deletion rules, cut-short writes, damaged value files and concurrent
 * writers.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using vexa::platform::RegistryHive;
using vexa::platform::RegistryStoreKey;
using vexa::platform::RegistryType;
using vexa::platform::RegistryValue;

namespace {

// Sets an environment variable for the life of the object, then puts the old one back.
class EnvOverride {
public:
    // The old value is read before set() replaces it, so the destructor can restore it. When the
    // variable was unset, m_old stays empty and the variable is unset again. The name pointer is
    // kept, not copied, so it must outlive the object; every caller passes a string literal.
    EnvOverride(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        set(value);
    }
    ~EnvOverride() { set(m_old); }

private:
    // An empty optional unsets the variable. Any value, even an empty string, is set with
    // overwriting on.
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

class RegistryStoreTest : public ::testing::Test {
protected:
    // m_root is declared before m_env, so it is built first and its path can be handed to the
    // override. The folder name joins the process id and the test name, so processes and tests
    // never collide. Any leftover from an earlier run is removed, so each test starts with nothing
    // on disk.
    RegistryStoreTest()
        : m_root(fs::temp_directory_path() /
                 ("vexa-registry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_env("VEXA_REGISTRY_DIR", m_root.string()) {
        fs::remove_all(m_root);
    }
    // The body runs before the members are destroyed. The folder is therefore removed while
    // VEXA_REGISTRY_DIR still points at it, and the old variable comes back afterwards.
    ~RegistryStoreTest() override { fs::remove_all(m_root); }

    // Records a failure naming the path when creation returns null, and returns the key either
    // way.
    std::unique_ptr<RegistryStoreKey> create(const std::string& path,
                                             RegistryHive hive = RegistryHive::CurrentUser) {
        auto key = RegistryStoreKey::create(hive, path);
        EXPECT_NE(key, nullptr) << path;
        return key;
    }

    // Maps a missing value to the marker "<absent>", so a test can tell a missing value from one
    // whose data is empty.
    static std::string valueOf(const RegistryStoreKey& key, const std::string& name) {
        RegistryValue v;
        return key.getValue(name, v) ? v.data : std::string("<absent>");
    }

    fs::path m_root;
    EnvOverride m_env;
};

// Each row sets or unsets all three variables for one call. A non-empty VEXA_REGISTRY_DIR wins
// outright. An unset or empty one falls back to XDG_CONFIG_HOME plus "vexaflash". A relative
// XDG_CONFIG_HOME such as "relative/cfg" is passed over like a missing one, giving HOME plus
// ".config/vexaflash".
TEST(RegistryRootFolder, FollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> registryDir, xdg, home;
        std::string expected;
    } cases[] = {
        {"/r/store", "/x", "/h", "/r/store"},
        {std::nullopt, "/x/cfg", "/h", "/x/cfg/vexaflash"},
        {"", "/x/cfg", "/h", "/x/cfg/vexaflash"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/vexaflash"},
        {std::nullopt, "relative/cfg", "/home/u", "/home/u/.config/vexaflash"},
    };
    // The overrides live only for the loop body, so each row restores the real environment before
    // the next row sets its own.
    for (const Case& c : cases) {
        EnvOverride a("VEXA_REGISTRY_DIR", c.registryDir);
        EnvOverride b("XDG_CONFIG_HOME", c.xdg);
        EnvOverride h("HOME", c.home);
        EXPECT_EQ(vexa::platform::registryRootFolder(), c.expected);
    }
}

TEST_F(RegistryStoreTest, OpenFindsOnlyCreatedKeysAndHivesAreSeparate) {
    // Opening never creates anything. With nothing written, both calls fail, even the empty path
    // that names the hive's root, and the root folder is still absent.
    EXPECT_EQ(RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Korvane"), nullptr);
    EXPECT_EQ(RegistryStoreKey::open(RegistryHive::CurrentUser, ""), nullptr);
    EXPECT_FALSE(fs::exists(m_root)) << "looking makes no folders";
    auto user = create("Software\\Korvane\\Vexa II");
    ASSERT_TRUE(user->setString("Where", "user"));

    // Creating the three-level key also made its ancestors, so the intermediate key opens. The
    // same path under LocalMachine does not open, because each hive has its own folder.
    EXPECT_NE(RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Korvane"), nullptr);
    EXPECT_EQ(RegistryStoreKey::open(RegistryHive::LocalMachine, "Software\\Korvane"), nullptr);
    auto machine = create("Software\\Korvane\\Vexa II", RegistryHive::LocalMachine);
    // The machine key shares the path but not the values written through the user key.
    EXPECT_EQ(valueOf(*machine, "Where"), "<absent>");
    EXPECT_TRUE(fs::is_directory(m_root / "user"));
    EXPECT_TRUE(fs::is_directory(m_root / "machine"));
}

// Everything is written through a handle that goes out of scope, then read through a fresh handle
// opened with a differently cased path. listValues returns values in the order they were first
// written, which the indexes below rely on.
TEST_F(RegistryStoreTest, ValuesOfEveryTypeSurviveReopening) {
    // Nine bytes holding a NUL, line breaks, the characters "%", "=" and ":" and a high byte, all
    // of which must pass through the line-based value file intact.
    const std::string raw("a\0b\n\r%=:\xff", 9);
    {
        auto key = create("Software\\Test");
        ASSERT_TRUE(key->setString("Text", std::string("Vexa II\0", 8)));
        ASSERT_TRUE(key->setString("Empty", ""));
        // A dword reads back as four bytes, low byte first, so 0xFFFFFFFF gives four 0xFF bytes.
        ASSERT_TRUE(key->setDword("Max", 0xFFFFFFFFu));
        ASSERT_TRUE(key->setValue("Blob", RegistryType::Binary, raw));
        ASSERT_TRUE(key->setString("odd = name%\n", raw));
        // The empty name is a value of its own and is listed last here.
        ASSERT_TRUE(key->setString("", "default value"));
    }
    auto key = RegistryStoreKey::open(RegistryHive::CurrentUser, "software\\TEST");
    ASSERT_NE(key, nullptr);
    std::vector<RegistryValue> values;
    ASSERT_TRUE(key->listValues(values));
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values[0].name, "Text");
    EXPECT_EQ(values[0].type, RegistryType::String);
    EXPECT_EQ(values[0].data, std::string("Vexa II\0", 8));
    EXPECT_EQ(values[1].data, "");
    EXPECT_EQ(values[2].type, RegistryType::Dword);
    EXPECT_EQ(values[2].data, std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(values[3].type, RegistryType::Binary);
    EXPECT_EQ(values[3].data, raw);
    EXPECT_EQ(values[4].name, "odd = name%\n");
    EXPECT_EQ(values[4].data, raw);
    EXPECT_EQ(values[5].name, "");
    EXPECT_EQ(values[5].data, "default value");
}

// The second write, in another case, replaces the data: 1 becomes four zero bytes, but the listed
// name stays "AutoSave" as first written. Subkeys behave the same way: "SOFTWARE\\test\\Ide"
// reuses the existing "Software", so the hive root lists it once.
TEST_F(RegistryStoreTest, NamesCompareIgnoringCaseAndKeepTheirFirstSpelling) {
    auto key = create("Software\\Test");
    ASSERT_TRUE(key->setDword("AutoSave", 1));
    ASSERT_TRUE(key->setDword("AUTOSAVE", 0));
    std::vector<RegistryValue> values;
    ASSERT_TRUE(key->listValues(values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "AutoSave");
    EXPECT_EQ(values[0].data, std::string("\0\0\0\0", 4));

    auto again = create("SOFTWARE\\test\\Ide");
    std::vector<std::string> subkeys;
    ASSERT_TRUE(RegistryStoreKey::open(RegistryHive::CurrentUser, "")->listSubkeys(subkeys));
    EXPECT_EQ(subkeys, std::vector<std::string>{"Software"});
}

// Names special to the file system, such as "..", "." and "a/b", or to the store itself, such as
// ".values", each get a folder directly under the parent. Listing gives the exact names back,
// ordered without regard to case, so "Zed" comes after "x%41y".
TEST_F(RegistryStoreTest, AnyKeyNameStaysInsideItsParent) {
    auto parent = create("Parent");
    const std::vector<std::string> names = {"..", ".", ".values", "a/b", "x%41y", "c:d", "Zed"};
    for (const std::string& name : names) {
        auto key = create("Parent\\" + name);
        ASSERT_TRUE(key->setString("Name", name));
        EXPECT_EQ(fs::path(key->folder()).parent_path(), fs::path(parent->folder())) << name;
    }
    std::vector<std::string> listed;
    ASSERT_TRUE(parent->listSubkeys(listed));
    EXPECT_EQ(listed,
              (std::vector<std::string>{".", "..", ".values", "a/b", "c:d", "x%41y", "Zed"}));
    std::vector<RegistryValue> parentValues;
    ASSERT_TRUE(parent->listValues(parentValues));
    // The subkey named ".values" must not be taken for the parent's value file, so the parent has
    // no values.
    EXPECT_TRUE(parentValues.empty());
    for (const std::string& name : names) {
        // Each key is found again by its original spelling, and "x%41y" stays literal rather than
        // being read as an escape.
        auto key = RegistryStoreKey::open(RegistryHive::CurrentUser, "Parent\\" + name);
        ASSERT_NE(key, nullptr) << name;
        EXPECT_EQ(valueOf(*key, "Name"), name);
    }
}

// Deleting a value or a subkey matches names without case and returns false when nothing matches.
// A key that still has subkeys is kept. A leaf is removed, and a handle already open on it can
// neither read nor write afterwards.
TEST_F(RegistryStoreTest, DeleteValueAndDeleteSubkey) {
    auto key = create("Software\\Test");
    ASSERT_TRUE(key->setDword("A", 1));
    EXPECT_TRUE(key->deleteValue("a"));
    EXPECT_FALSE(key->deleteValue("a"));
    EXPECT_EQ(valueOf(*key, "A"), "<absent>");

    auto leaf = create("Software\\Test\\Leaf");
    ASSERT_TRUE(leaf->setDword("X", 7));
    create("Software\\Test\\Branch\\Twig");

    auto software = RegistryStoreKey::open(RegistryHive::CurrentUser, "Software");
    EXPECT_FALSE(software->deleteSubkey("Test")) << "a key with subkeys stays";
    EXPECT_FALSE(key->deleteSubkey("Missing"));
    EXPECT_TRUE(key->deleteSubkey("LEAF"));
    EXPECT_EQ(RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Test\\Leaf"), nullptr);
    EXPECT_FALSE(leaf->setDword("X", 8)) << "a deleted key takes no values";
    EXPECT_EQ(valueOf(*leaf, "X"), "<absent>");
    std::vector<std::string> listed;
    ASSERT_TRUE(key->listSubkeys(listed));
    EXPECT_EQ(listed, std::vector<std::string>{"Branch"});
    // Nothing of the deleted key is left on disk.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(key->folder())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2) << "the value file and Branch";
}

// setValue checks the data against the type. A dword needs exactly four bytes, and a type number
// outside the enum is refused.
TEST_F(RegistryStoreTest, DwordTakesExactlyFourBytes) {
    auto key = create("Software\\Test");
    EXPECT_FALSE(key->setValue("Short", RegistryType::Dword, "abc"));
    EXPECT_FALSE(key->setValue("Unknown", static_cast<RegistryType>(7), "x"));
    EXPECT_TRUE(key->setValue("Ok", RegistryType::Dword, std::string("\x01\x00\x00\x00", 4)));
}

// setRegistryCrashAfterBytesForTesting(20) makes the next save stop after 20 bytes. The test
// expects saves to go through a ".tmp" file, so the stopped save leaves that file behind and the
// old value file unchanged.
TEST_F(RegistryStoreTest, WriteCutShortLeavesTheOldValuesReadable) {
    auto key = create("Software\\Test");
    ASSERT_TRUE(key->setString("Keep", "old"));
    ASSERT_TRUE(key->setDword("Count", 1));

    vexa::platform::setRegistryCrashAfterBytesForTesting(20);
    EXPECT_FALSE(key->setString("Keep", "new"));

    // The half-written file is left behind, as after a crash, and changes nothing.
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(key->folder())) {
        leftovers += e.path().filename().string().find(".tmp") != std::string::npos;
    }
    EXPECT_EQ(leftovers, 1);
    auto reopened = RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Test");
    EXPECT_EQ(valueOf(*reopened, "Keep"), "old");
    EXPECT_EQ(valueOf(*reopened, "Count"), std::string("\x01\0\0\0", 4));

    // The cut applied only to the write it stopped. The retry succeeds, and a handle opened before
    // it sees the new value next to the untouched Count.
    ASSERT_TRUE(key->setString("Keep", "new"));
    EXPECT_EQ(valueOf(*reopened, "Keep"), "new");
    EXPECT_EQ(valueOf(*reopened, "Count"), std::string("\x01\0\0\0", 4));
}

// The value file is overwritten by hand, one value per line as type:name=data. Only two of the ten
// lines are kept. The read skips, without failing, a dword above 32 bits, a negative dword, binary
// with an odd digit count, a bad %-escape, a line without separators, an unknown type, a second
// "good" matching "Good" without case, and the unterminated last line.
TEST_F(RegistryStoreTest, DamagedLinesArePassedOverAndTheRestIsRead) {
    auto key = create("Software\\Test");
    ASSERT_TRUE(key->setString("Seed", "x"));
    {
        std::ofstream out(fs::path(key->folder()) / ".values", std::ios::trunc);
        out << "string:Good=yes\n"
               "dword:Big=4294967296\n"
               "dword:Neg=-1\n"
               "binary:Odd=abc\n"
               "string:Bad=%zz\n"
               "garbage without separators\n"
               "float:Pi=3.14\n"
               "dword:Fine=42\n"
               "string:good=second of the same name\n"
               "binary:Cut=0a0";
    }
    std::vector<RegistryValue> values;
    ASSERT_TRUE(key->listValues(values));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Good");
    EXPECT_EQ(values[0].data, "yes");
    EXPECT_EQ(values[1].name, "Fine");
    // 42 is 0x2A, stored low byte first.
    EXPECT_EQ(values[1].data, std::string("\x2a\0\0\0", 4));
}

// Four threads each write 25 differently named values through their own handle. All 100 must be
// listed afterwards, so no writer may replace the file with a copy that lacks another's values.
TEST_F(RegistryStoreTest, ConcurrentWritersToOneKeyLoseNothing) {
    create("Software\\Test");
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes before the threads run.
        threads.emplace_back([t] {
            // Each thread has its own handle, as separate processes would.
            auto key = RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Test");
            for (int i = 0; i < kValuesEach; ++i) {
                EXPECT_TRUE(key->setDword("T" + std::to_string(t) + "_" + std::to_string(i),
                                          static_cast<uint32_t>(i)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<RegistryValue> values;
    ASSERT_TRUE(
        RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Test")->listValues(values));
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kValuesEach));
}

// Leading, trailing and doubled backslashes add no empty key names, so the messy path and the
// plain one resolve to the same folder.
TEST_F(RegistryStoreTest, EmptyPathPiecesAreIgnored) {
    auto key = create("\\Software\\\\Test\\");
    ASSERT_TRUE(key->setDword("V", 3));
    auto same = RegistryStoreKey::open(RegistryHive::CurrentUser, "Software\\Test");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->folder(), key->folder());
}

} // namespace

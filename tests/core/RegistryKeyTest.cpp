/*
 * Tests RegistryKey against a registry store that the VEXA_REGISTRY_DIR environment variable
 * redirects into a temporary directory of its own for each test. The fixture constructor points
 * the variable at a fresh directory, and the destructor restores the earlier value, or unsets it,
 * and deletes the directory, so no test sees another's keys. storeRaw and readRaw go straight
 * through RegistryStoreKey under the current-user hive at kPath. Tests use them to plant values of
 * any type and to inspect the stored bytes without going through RegistryKey.
 */
#include "core/RegistryKey.h"

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using vexa::platform::RegistryHive;
using vexa::platform::RegistryStoreKey;
using vexa::platform::RegistryType;
using vexa::platform::RegistryValue;

namespace {

const char* const kPath = "Software\\Korvane\\Vexa II\\kJ4\\Ide\\Settings";

class RegistryKeyTest : public ::testing::Test {
protected:
    // The directory name joins the process id and the running test's name, so concurrent runs and
    // separate tests get separate stores. remove_all clears anything left by an earlier run before
    // setenv, whose overwrite flag 1 replaces any current value, points the store there.
    RegistryKeyTest()
        : m_root(fs::temp_directory_path() /
                 ("vexa-regkey-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_root);
        ::setenv("VEXA_REGISTRY_DIR", m_root.c_str(), 1);
    }
    // The environment is restored before the directory is removed. An empty saved value is treated
    // as "was unset".
    ~RegistryKeyTest() override {
        if (m_savedRegistryDir.empty()) {
            ::unsetenv("VEXA_REGISTRY_DIR");
        } else {
            ::setenv("VEXA_REGISTRY_DIR", m_savedRegistryDir.c_str(), 1);
        }
        fs::remove_all(m_root);
    }

    // Writes a raw value the way another program could have stored it.
    static void storeRaw(const std::string& name, RegistryType type, const std::string& data) {
        // create makes the key if it is missing. ASSERT_ inside a void helper returns only from
        // the helper, so the calling test carries on after recording the failure.
        auto key = RegistryStoreKey::create(RegistryHive::CurrentUser, kPath);
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(key->setValue(name, type, data));
    }

    // EXPECT_TRUE rather than ASSERT_ because gtest's ASSERT_ macros cannot be used in a function
    // that returns a value. On failure a default RegistryValue comes back.
    static RegistryValue readRaw(const std::string& name) {
        RegistryValue value;
        auto key = RegistryStoreKey::open(RegistryHive::CurrentUser, kPath);
        EXPECT_TRUE(key && key->getValue(name, value)) << name;
        return value;
    }

    // Declared before m_root, so this default member initializer runs before the constructor
    // body's setenv and captures the variable's earlier value.
    std::string m_savedRegistryDir =
        std::getenv("VEXA_REGISTRY_DIR") ? std::getenv("VEXA_REGISTRY_DIR") : "";
    fs::path m_root;
};

// Without the create flag, a missing path gives no handle. Every operation then answers false, and
// the out-parameters keep their preset values. The final check shows that the failed open did not
// create the key as a side effect.
TEST_F(RegistryKeyTest, MissingKeyWithoutCreateHasNoHandleAndLeavesOutValuesAlone) {
    RegistryKey key(0, kPath, false);
    EXPECT_FALSE(key.isOpen());
    std::string text = "preset";
    int number = 77;
    EXPECT_FALSE(key.getItemValue("AutoSave", text));
    EXPECT_FALSE(key.getItemValue("AutoSave", number));
    EXPECT_EQ(text, "preset");
    EXPECT_EQ(number, 77);
    EXPECT_FALSE(key.setItemValue("AutoSave", 1));
    EXPECT_FALSE(key.deleteItem("AutoSave"));
    EXPECT_FALSE(key.reopen());
    std::vector<std::string> names;
    EXPECT_FALSE(key.getSubkeyNames(names));
    EXPECT_EQ(RegistryStoreKey::open(RegistryHive::CurrentUser, kPath), nullptr)
        << "opening must not create the key";
}

// Roots 2 and -1 give no handle. A value written under root 1 is not visible under root 0, so
// those two roots address separate stores.
TEST_F(RegistryKeyTest, RootsOtherThanUserAndMachineOpenNothing) {
    EXPECT_FALSE(RegistryKey(2, kPath, true).isOpen());
    EXPECT_FALSE(RegistryKey(-1, kPath, true).isOpen());
    RegistryKey machine(1, kPath, true);
    ASSERT_TRUE(machine.setItemValue("Where", std::string("machine")));
    RegistryKey user(0, kPath, true);
    std::string where = "none";
    EXPECT_FALSE(user.getItemValue("Where", where));
}

TEST_F(RegistryKeyTest, StringsAndNumbersRoundTrip) {
    {
        RegistryKey key(0, kPath, true);
        ASSERT_TRUE(key.isOpen());
        ASSERT_TRUE(key.setItemValue("Port", std::string("4040")));
        ASSERT_TRUE(key.setItemValue("Flag", 1));
        ASSERT_TRUE(key.setItemValue("Negative", -2));
    }
    RegistryKey key(0, kPath, false);
    std::string text;
    int number = 0;
    ASSERT_TRUE(key.getItemValue("Port", text));
    EXPECT_EQ(text, "4040");
    // Reading "flag" finds the value stored as "Flag", so value names are matched without regard
    // to case.
    ASSERT_TRUE(key.getItemValue("flag", number));
    EXPECT_EQ(number, 1);
    ASSERT_TRUE(key.getItemValue("Negative", number));
    EXPECT_EQ(number, -2);
    // Strings are stored with their terminating NUL.
    EXPECT_EQ(readRaw("Port").data, std::string("4040\0", 5));
    // -2 is stored as the four little-endian bytes of 0xFFFFFFFE: FE FF FF FF.
    EXPECT_EQ(readRaw("Negative").data, std::string("\xfe\xff\xff\xff", 4));
    EXPECT_TRUE(key.deleteItem("Port"));
    EXPECT_FALSE(key.getItemValue("Port", text));
}

// A string read drops at most one trailing NUL. "Twice" keeps one of its two, and "Bare", stored
// without a NUL, still reads back. The 5003-byte value comes back whole.
TEST_F(RegistryKeyTest, StringReadsKeepTextWithOrWithoutTerminator) {
    storeRaw("Bare", RegistryType::String, "abc");
    storeRaw("Terminated", RegistryType::String, std::string("abc\0", 4));
    storeRaw("Twice", RegistryType::String, std::string("abc\0\0", 5));
    storeRaw("Long", RegistryType::String, std::string(5000, 'x') + "end");
    RegistryKey key(0, kPath, false);
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"Bare", "abc"},
        {"Terminated", "abc"},
        {"Twice", std::string("abc\0", 4)},
        {"Long", std::string(5000, 'x') + "end"},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_TRUE(key.getItemValue(c.name, text)) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// Both getItemValue overloads refuse a stored value of another type and leave their out-parameters
// untouched.
TEST_F(RegistryKeyTest, ValuesOfAnotherTypeAnswerFalse) {
    storeRaw("Blob", RegistryType::Binary, std::string("\x01\x00\x00\x00", 4));
    storeRaw("Text", RegistryType::String, std::string("1\0", 2));
    storeRaw("Number", RegistryType::Dword, std::string("\x05\x00\x00\x00", 4));
    RegistryKey key(0, kPath, false);
    std::string text = "preset";
    int number = 77;
    EXPECT_FALSE(key.getItemValue("Blob", text));
    EXPECT_FALSE(key.getItemValue("Blob", number));
    EXPECT_FALSE(key.getItemValue("Text", number));
    EXPECT_FALSE(key.getItemValue("Number", text));
    EXPECT_EQ(text, "preset");
    EXPECT_EQ(number, 77);

    // getValueNames adds to the map without clearing it. The test expects Dword values mapped to
    // true, String values mapped to false, and the Binary value left out.
    std::map<std::string, bool> names{{"Earlier", true}};
    ASSERT_TRUE(key.getValueNames(names));
    const std::map<std::string, bool> expected{
        {"Earlier", true}, {"Number", true}, {"Text", false}};
    EXPECT_EQ(names, expected);
}

TEST_F(RegistryKeyTest, SubkeysAreListedCreatedAndDeleted) {
    RegistryKey key(0, "Software\\Korvane", true);
    // createKey moves the handle to the new subkey. reopen returns it to the key's own path, where
    // "InBeta" does not exist, so deleting it fails.
    ASSERT_TRUE(key.createKey("Beta"));
    ASSERT_TRUE(key.setItemValue("InBeta", 1)) << "the handle now refers to the new key";
    ASSERT_TRUE(key.reopen()) << "reopen goes back to the key's own path";
    EXPECT_FALSE(key.deleteItem("InBeta"));
    ASSERT_TRUE(key.createKey("Alpha"));
    ASSERT_TRUE(key.openKey());

    std::vector<std::string> names{"kept"};
    // Subkey names are appended after the existing entry. They come back as Alpha then Beta even
    // though Beta was created first.
    ASSERT_TRUE(key.getSubkeyNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Alpha", "Beta"}));
    EXPECT_TRUE(key.deleteSubkey("Beta"));
    EXPECT_FALSE(key.deleteSubkey("Beta"));
    EXPECT_FALSE(RegistryKey(0, "Software\\Korvane\\Beta", false).isOpen());
}

// Assignment copies the source's path and opens a separate handle on it. Assigning a closed key
// leaves the target closed but holding that path, so createKey("") creates it. Self-assignment
// leaves the key usable.
TEST_F(RegistryKeyTest, AssignmentTakesPathAndOpensItsOwnHandle) {
    RegistryKey source(0, kPath, true);
    ASSERT_TRUE(source.setItemValue("Shared", 9));
    RegistryKey target(0, "Software\\Other", true);
    target = source;
    int number = 0;
    ASSERT_TRUE(target.getItemValue("Shared", number));
    EXPECT_EQ(number, 9);

    RegistryKey closed(0, "Software\\Missing", false);
    target = closed;
    EXPECT_FALSE(target.isOpen());
    EXPECT_TRUE(target.createKey("")) << "the path taken over can still be created";
    EXPECT_TRUE(RegistryKey(0, "Software\\Missing", false).isOpen());

    RegistryKey& self = source;
    source = self;
    EXPECT_TRUE(source.getItemValue("Shared", number));
}

} // namespace

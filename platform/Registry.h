#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexa::platform {

// Our stand-in for the system registry: a small typed store in files.
//
// The store lives under one root folder ($VEXA_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/vexaflash, else ~/.config/vexaflash). Each hive is a sub-folder of it,
// each key a folder below its hive, and the values of a key one file in the key's folder.
// Key paths separate names with "\"; key and value names compare ignoring case and keep
// the case they were created with. A key's value file is only ever replaced whole
// (written beside it and renamed over it), so a crash never leaves it half-written.

enum class RegistryHive { CurrentUser = 0, LocalMachine = 1 };

enum class RegistryType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegistryValue {
    std::string name;
    RegistryType type = RegistryType::Binary;
    std::string data; // raw bytes; a string keeps whatever terminator it was stored with
};

// The store's root folder as the environment names it; empty when nothing does.
std::string registryRootFolder();

// One open key of the store.
class RegistryStoreKey {
public:
    // Opens an existing key; null when it does not exist or the path is unusable.
    static std::unique_ptr<RegistryStoreKey> open(RegistryHive hive, const std::string& path);
    // Opens the key, creating it and every missing key above it; null on failure.
    static std::unique_ptr<RegistryStoreKey> create(RegistryHive hive, const std::string& path);

    RegistryStoreKey(const RegistryStoreKey&) = delete;
    RegistryStoreKey& operator=(const RegistryStoreKey&) = delete;

    // False when the value is absent or the key is gone.
    bool getValue(const std::string& name, RegistryValue& out) const;
    // A Dword takes exactly four bytes (little-endian).
    bool setValue(const std::string& name, RegistryType type, const std::string& data);
    bool setString(const std::string& name, const std::string& text);
    bool setDword(const std::string& name, uint32_t value);
    bool deleteValue(const std::string& name);

    // Every value, in the order they were first written.
    bool listValues(std::vector<RegistryValue>& out) const;
    // Names of the direct subkeys, sorted ignoring case.
    bool listSubkeys(std::vector<std::string>& out) const;
    // Deletes a direct subkey that has no subkeys of its own.
    bool deleteSubkey(const std::string& name);

    // The key's folder on disk.
    const std::string& folder() const { return m_folder; }

private:
    explicit RegistryStoreKey(std::string folder) : m_folder(std::move(folder)) {}

    std::string m_folder;
};

// Test seam standing in for a crash: the next value write stops after this many bytes of
// the new file, leaves that file behind and fails, as a process killed mid-write would.
// A negative count (the default) writes normally.
void setRegistryCrashAfterBytesForTesting(long bytes);

} // namespace vexa::platform

#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexa::platform {
class RegistryStoreKey;
}

// Accessor of one registry key: opened (or created) when made, closed when it goes.
// Nothing throws and nothing reports a text; a failure shows only as a false result, or
// for the constructor as a key without handle.
class RegistryKey {
public:
    enum Root { CurrentUser = 0, LocalMachine = 1 };

    // root: 0 the current user's hive, 1 the machine's; any other value opens nothing.
    // path: key names separated by "\". With create, a missing key is created.
    RegistryKey(int root, const std::string& path, bool create);
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    // Takes the other's root and path and opens a handle of its own when the other has one.
    RegistryKey& operator=(const RegistryKey& other);

    bool isOpen() const;
    bool openKey();
    bool reopen();
    // Creates (or opens) path\name and makes the handle refer to it; the path is kept.
    bool createKey(const std::string& name);

    // Appends the direct subkeys' names; true when the enumeration ran to its end.
    bool getSubkeyNames(std::vector<std::string>& names) const;
    // Inserts every string (false) and 32-bit number (true) value; others are passed over.
    bool getValueNames(std::map<std::string, bool>& names) const;
    bool deleteSubkey(const std::string& name);

    // Out values are left unchanged when the value is absent or of another type.
    bool getItemValue(const std::string& name, std::string& value) const;
    bool getItemValue(const std::string& name, int& value) const;
    // Strings are written with their terminating NUL.
    bool setItemValue(const std::string& name, const std::string& value);
    bool setItemValue(const std::string& name, int value);
    bool deleteItem(const std::string& name);

private:
    struct State {
        int root = -1;
        std::string path;
        std::unique_ptr<vexa::platform::RegistryStoreKey> handle;
    };

    bool open(const std::string& path, bool create);

    std::unique_ptr<State> m_state;
};

/*
 * Wraps one registry key of the current-user or machine hive behind bool-returning calls. All
 * state lives in a separately allocated State holding the root, the path and a platform handle. If
 * that allocation fails, every call reports false. open replaces the handle, and the other calls
 * work through it once isOpen is true. String values are read and written with a terminating NUL,
 * and numbers are stored as 32-bit little-endian DWORDs.
 */
#include "core/RegistryKey.h"

#include "platform/Registry.h"

#include <cstdint>
#include <new>

using vexa::platform::RegistryHive;
using vexa::platform::RegistryStoreKey;
using vexa::platform::RegistryType;
using vexa::platform::RegistryValue;

RegistryKey::RegistryKey(int root, const std::string& path, bool create)
    : m_state(new (std::nothrow) State) {
    if (m_state) {
        m_state->root = root;
        m_state->path = path;
        open(path, create);
    }
}

RegistryKey::~RegistryKey() = default;

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
    if (this == &other) {
        return *this;
    }
    // The old State and its handle are released first, and the copy then opens a handle of its
    // own.
    m_state.reset(new (std::nothrow) State);
    if (m_state && other.m_state) {
        m_state->root = other.m_state->root;
        m_state->path = other.m_state->path;
        if (other.m_state->handle) {
            // The key is opened without create, so if it has disappeared in the meantime the copy
            // ends up closed.
            openKey();
        }
    }
    return *this;
}

bool RegistryKey::open(const std::string& path, bool create) {
    // The handle is cleared first, so a failed open leaves the key closed rather than on the old
    // handle.
    m_state->handle.reset();
    // Only the values 0 and 1 are accepted, and the value itself is passed on as the hive.
    if (m_state->root != CurrentUser && m_state->root != LocalMachine) {
        return false;
    }
    const RegistryHive hive = static_cast<RegistryHive>(m_state->root);
    m_state->handle =
        create ? RegistryStoreKey::create(hive, path) : RegistryStoreKey::open(hive, path);
    return m_state->handle != nullptr;
}

bool RegistryKey::isOpen() const {
    return m_state && m_state->handle;
}

bool RegistryKey::openKey() {
    return m_state && open(m_state->path, false);
}

bool RegistryKey::reopen() {
    if (!isOpen()) {
        return false;
    }
    // Only an open key is reopened. reopen uses the stored path without create.
    m_state->handle.reset();
    return openKey();
}

bool RegistryKey::createKey(const std::string& name) {
    if (!m_state) {
        return false;
    }
    // m_state->path is not updated, so a later openKey or reopen goes back to the base path. An
    // empty name creates the base path itself.
    return open(name.empty() ? m_state->path : m_state->path + "\\" + name, true);
}

bool RegistryKey::getSubkeyNames(std::vector<std::string>& names) const {
    return isOpen() && m_state->handle->listSubkeys(names);
}

bool RegistryKey::getValueNames(std::map<std::string, bool>& names) const {
    std::vector<RegistryValue> values;
    if (!isOpen() || !m_state->handle->listValues(values)) {
        return false;
    }
    for (const RegistryValue& value : values) {
        if (value.type == RegistryType::String) {
            // emplace leaves any entry already in names unchanged.
            names.emplace(value.name, false);
        } else if (value.type == RegistryType::Dword) {
            names.emplace(value.name, true);
        }
    }
    return true;
}

bool RegistryKey::deleteSubkey(const std::string& name) {
    return isOpen() && m_state->handle->deleteSubkey(name);
}

bool RegistryKey::getItemValue(const std::string& name, std::string& value) const {
    RegistryValue stored;
    if (!isOpen() || !m_state->handle->getValue(name, stored) ||
        stored.type != RegistryType::String) {
        return false;
    }
    // Only one trailing NUL is removed, so "abc\0" reads back as "abc".
    if (!stored.data.empty() && stored.data.back() == '\0') {
        stored.data.pop_back();
    }
    value = stored.data;
    return true;
}

bool RegistryKey::getItemValue(const std::string& name, int& value) const {
    RegistryValue stored;
    if (!isOpen() || !m_state->handle->getValue(name, stored) ||
        stored.type != RegistryType::Dword || stored.data.size() != 4) {
        return false;
    }
    uint32_t n = 0;
    // The bytes are combined as little-endian, so 2A 00 00 00 gives 42 and FF FF FF FF gives
    // 4294967295, which is -1 as an int.
    for (int i = 3; i >= 0; --i) {
        n = (n << 8) | static_cast<unsigned char>(stored.data[i]);
    }
    value = static_cast<int>(n);
    return true;
}

bool RegistryKey::setItemValue(const std::string& name, const std::string& value) {
    // A NUL is appended, which the string getter strips again.
    return isOpen() && m_state->handle->setString(name, value + '\0');
}

bool RegistryKey::setItemValue(const std::string& name, int value) {
    // A negative value wraps around, so -1 is stored as 4294967295 and reads back as -1.
    return isOpen() && m_state->handle->setDword(name, static_cast<uint32_t>(value));
}

bool RegistryKey::deleteItem(const std::string& name) {
    return isOpen() && m_state->handle->deleteValue(name);
}

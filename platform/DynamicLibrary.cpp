/*
 * Loads a shared library from a folder by bare name, resolves entries from it and unloads it,
 * recording in m_error either the loader's text or its own message on each failure. All unloading
 * goes through close, which calls the test hook when one is set and dlclose otherwise. open calls
 * close first, so a handle is never silently replaced.
 */
#include "platform/DynamicLibrary.h"

#include <atomic>
#include <dlfcn.h>

namespace vexa::platform {

namespace {

std::atomic<int (*)(void*)> g_unload{nullptr};

} // namespace

void setLibraryUnloaderForTesting(int (*unload)(void* handle)) {
    g_unload.store(unload);
}

DynamicLibrary::~DynamicLibrary() {
    close();
}

bool DynamicLibrary::isValidName(const std::string& name) {
    // A NUL is refused too, since c_str would cut the name short at it.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool DynamicLibrary::open(const std::string& name, const std::string& folder) {
    // A library that cannot be let go is kept rather than lost behind a new handle.
    if (!close()) {
        return false;
    }
    if (!isValidName(name)) {
        m_error = "Invalid library name: " + name;
        return false;
    }
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    m_path = dir + fileNameFor(name);
    ::dlerror();
    // Clearing dlerror first ties any text read afterwards to this call. RTLD_NOW resolves every
    // symbol here, so missing symbols make open fail rather than a later call.
    m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* text = ::dlerror();
        m_error = text ? text : ("Cannot load " + m_path);
        return false;
    }
    m_error.clear();
    return true;
}

bool DynamicLibrary::close() {
    if (m_handle == nullptr) {
        return true;
    }
    int (*const unload)(void*) = g_unload.load();
    ::dlerror();
    if ((unload != nullptr ? unload(m_handle) : ::dlclose(m_handle)) != 0) {
        const char* text = ::dlerror();
        m_error = text ? text : ("Cannot unload " + m_path);
        return false;
    }
    m_handle = nullptr;
    return true;
}

void* DynamicLibrary::symbol(const std::string& entry) {
    if (m_handle == nullptr) {
        m_error = "Library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(m_handle, entry.c_str());
    if (address == nullptr) {
        const char* text = ::dlerror();
        m_error = text ? text : ("Entry not found: " + entry);
    }
    return address;
}

} // namespace vexa::platform

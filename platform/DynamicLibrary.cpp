#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace vexa::platform {

DynamicLibrary::~DynamicLibrary() {
    close();
}

bool DynamicLibrary::isValidName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool DynamicLibrary::open(const std::string& name, const std::string& folder) {
    close();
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
    m_handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* text = ::dlerror();
        m_error = text ? text : ("Cannot load " + m_path);
        return false;
    }
    m_error.clear();
    return true;
}

void DynamicLibrary::close() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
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

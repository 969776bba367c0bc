#pragma once

// The real libkJ4EID.so copied with the fake transport into a throw-away installation and
// loaded the way the program loads it, and the command records handed to its DoCommand.

#include "core/shared/CommandMessage.h"
#include "tests/driver/support/InstallRoot.h"

#include <cstdint>
#include <dlfcn.h>
#include <initializer_list>
#include <memory>
#include <string>

extern "C" {
typedef void (*DoCommandEntry)(CommandMessage*);
typedef int (*ThreadEntry)(CommandMessage*);
}

struct RecordDeleter {
    void operator()(CommandMessage* m) const { ::operator delete(static_cast<void*>(m)); }
};
using Record = std::unique_ptr<CommandMessage, RecordDeleter>;

inline Record record(uint32_t code) {
    Record m(static_cast<CommandMessage*>(::operator new(kCommandRecordSize)));
    initCommandMessage(m.get(), kCommandRecordSize, code);
    return m;
}

// One argument of a record: a word, or a doubleword (a number or a pointer).
struct Arg {
    bool word;
    uintptr_t value;
};
inline Arg w(uint16_t v) {
    return {true, v};
}
inline Arg d(const void* p) {
    return {false, reinterpret_cast<uintptr_t>(p)};
}

inline Record record(uint32_t code, std::initializer_list<Arg> args) {
    Record m = record(code);
    for (const Arg& a : args) {
        if (a.word) {
            putWordArg(m.get(), static_cast<uint16_t>(a.value));
        } else {
            putDwordArg(m.get(), a.value);
        }
    }
    return m;
}

class LoadedDriver {
public:
    explicit LoadedDriver(const std::string& driverIni)
        : m_root(driverIni, {KJ4EID_PATH, FAKE_TAPDRV_PATH}) {}
    ~LoadedDriver() { unload(); }
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    // Empty when loaded, else the loader's error.
    std::string load() {
        m_handle = ::dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* error = ::dlerror();
            return error != nullptr ? error : "dlopen failed";
        }
        return std::string();
    }

    void unload() {
        if (m_handle != nullptr) {
            ::dlclose(m_handle);
            m_handle = nullptr;
        }
    }

    // True while the library is mapped in the process, whoever holds it.
    bool isResident() const {
        void* handle = ::dlopen(path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            return false;
        }
        ::dlclose(handle);
        return true;
    }

    void* handle() const { return m_handle; }
    template <class F> F entry(const char* name) const {
        return reinterpret_cast<F>(::dlsym(m_handle, name));
    }
    const InstallRoot& root() const { return m_root; }
    std::string path() const { return (m_root.bin() / "libkJ4EID.so").string(); }

private:
    InstallRoot m_root;
    void* m_handle = nullptr;
};

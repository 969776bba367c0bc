#pragma once

#include <string>

namespace vexa::platform {

// A shared library loaded by bare name from one folder: "kJ4EID" means
// "<folder>/libkJ4EID.so". Names that hold a path separator or ".." are refused,
// so nothing is ever loaded from anywhere else.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    static bool isValidName(const std::string& name);
    static std::string fileNameFor(const std::string& name) { return "lib" + name + ".so"; }

    // Loads the library, unloading the one held before; false with errorText() set on
    // failure, also when the one held before cannot be unloaded (it stays held).
    bool open(const std::string& name, const std::string& folder);
    // Unloads the library. When the loader refuses, the library stays open (a later
    // close may try again) and the result is false with errorText() set. True when
    // nothing is loaded afterwards.
    bool close();
    bool isOpen() const { return m_handle != nullptr; }

    // Address of an exported entry, or null with errorText() set.
    void* symbol(const std::string& entry);
    template <class F> F function(const std::string& entry) {
        return reinterpret_cast<F>(symbol(entry));
    }

    const std::string& errorText() const { return m_error; }
    const std::string& path() const { return m_path; }

private:
    void* m_handle = nullptr;
    std::string m_error;
    std::string m_path;
};

// Puts another unloading function in place of dlclose (same contract: 0 on success);
// null restores dlclose. Lets tests make an unload fail.
void setLibraryUnloaderForTesting(int (*unload)(void* handle));

} // namespace vexa::platform

#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A throw-away installation: <root>/bin with copies of the given libraries and
// <root>/config/driver.ini with the given text. Copies, not links: the driver finds its
// installation from its own file's real path.
class InstallRoot {
public:
    InstallRoot(const std::string& driverIni, const std::vector<std::string>& libraries);
    ~InstallRoot();
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path bin() const { return m_root / "bin"; }
    std::filesystem::path config() const { return m_root / "config"; }
    void writeDriverIni(const std::string& text) const;
    void addLibrary(const std::string& path, const std::string& asName = std::string()) const;

private:
    std::filesystem::path m_root;
};

// A driver.ini whose USB transport is the fake one.
std::string fakeDriverIni(const std::string& extra = std::string());

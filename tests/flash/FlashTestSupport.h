/*
 * Gives each test its own installation: SetUp makes a temporary folder under /tmp with bin, config
 * and targets subfolders, then points the program path into its bin folder so the install
 * directory is found from there. TearDown puts back the saved program path, resets the install
 * directory and deletes the folder, so no test sees another's installation.
 * useAuthoredInstallation moves the program path to the install tree below the source directory,
 * but m_root stays the temporary folder, and TearDown still removes it.
 */
#pragma once

#include "core/InstallDir.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Points getInstallDir at an installation for the test's duration: a temporary one with
// empty bin, config and targets folders, or the authored tree of the sources.
class InstallationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array, and the
        // changed text becomes m_root.
        char pattern[] = "/tmp/vexa-flash-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* folder : {"bin", "config", "targets"}) {
            std::filesystem::create_directories(m_root / folder);
        }
        useInstallation(m_root);
    }

    void TearDown() override {
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        // Reset after restoring the path, so the next lookup follows the restored program and not
        // the deleted folder.
        resetInstallDirForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    static void useInstallation(const std::filesystem::path& root) {
        vexa::platform::setProgramPathForTesting((root / "bin" / "VexaFlash").string());
        // Resetting makes the next install directory lookup follow the new program path.
        resetInstallDirForTesting();
    }

    static std::filesystem::path sourceDir() { return VEXA_TEST_SOURCE_DIR; }
    void useAuthoredInstallation() const { useInstallation(sourceDir() / "install"); }

    std::filesystem::path configDir() const { return m_root / "config"; }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_root;

private:
    std::string m_savedProgram;
};

/*
 * Test base that gives each test its own throwaway installation, plus helpers for reading and
 * writing target files. SetUp points the program path into a new temporary folder and resets the
 * install directory. TearDown restores the saved path, resets again and deletes the folder.
 * Derived fixtures must call the base SetUp before using targetsDir.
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

// An installation of its own in a temporary folder with an empty targets folder;
// getInstallDir points at it for the test's duration.
class TargetInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. A null
        // result fails the test before any folder is used.
        char pattern[] = "/tmp/vexa-targets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(targetsDir());
        // The program path becomes a file inside bin, and the reset makes getInstallDir work from
        // the new path.
        vexa::platform::setProgramPathForTesting((m_root / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
    }

    void TearDown() override {
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        // Deletion errors are ignored so that cleanup cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::filesystem::path targetsDir() const { return m_root / "targets"; }
    std::filesystem::path targetPath(const std::string& name) const {
        return targetsDir() / (name + ".xml");
    }

    void writeTarget(const std::string& name, const std::string& text) const {
        writeFile(targetPath(name), text);
    }

    // A target file as the writer lays it out, with the name in TargetName.
    static std::string targetText(const std::string& name, const std::string& body = "") {
        return "<TargetFile>\n<TargetName>" + name + "</TargetName>\n" + body + "</TargetFile>";
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        // Binary mode and truncation write the bytes exactly as given, which the byte-for-byte
        // comparisons depend on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::string readFile(const std::filesystem::path& path) {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The authored installation files of the source tree.
    static std::filesystem::path sourceInstallDir() {
        // An environment variable, when set and non-empty, overrides the source folder fixed at
        // build time.
        const char* source = std::getenv("VEXA_SOURCE_DIR");
        if (source != nullptr && *source != '\0') {
            return std::filesystem::path(source) / "install";
        }
        return std::filesystem::path(VEXA_TEST_SOURCE_DIR) / "install";
    }

    std::filesystem::path m_root;

private:
    std::string m_savedProgram;
};

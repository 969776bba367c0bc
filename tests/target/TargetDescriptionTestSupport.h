#pragma once

#include "core/InstallDir.h"
#include "platform/ModulePath.h"
#include "target/TargetDescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// An installation of its own in a temporary folder: getInstallDir points at it for the
// test's duration. No description instance may outlive a test.
class TempInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        char pattern[] = "/tmp/vexa-target-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(m_root / "config");
        useRoot(m_root);
    }

    void TearDown() override {
        EXPECT_FALSE(TargetDescription::exists());
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    static void useRoot(const std::filesystem::path& root) {
        vexa::platform::setProgramPathForTesting((root / "bin" / "VexaFlash").string());
        resetInstallDirForTesting();
    }

    std::filesystem::path configPath(const std::string& name) const {
        return m_root / "config" / name;
    }

    void writeConfig(const std::string& name, const std::string& text) const {
        std::ofstream out(configPath(name), std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The staged installation: VEXA_STAGE_DIR, else "stage" beside the folder of the test
    // program (<build>/tests/<program> and <build>/stage).
    std::filesystem::path stageDir() const {
        const char* stage = std::getenv("VEXA_STAGE_DIR");
        if (stage != nullptr && *stage != '\0') {
            return stage;
        }
        return std::filesystem::path(m_savedProgram).parent_path().parent_path() / "stage";
    }

    // Copies the staged installation's configuration folder into this one.
    void copyStagedConfig() const {
        std::filesystem::copy(stageDir() / "config", m_root / "config",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    std::filesystem::path m_root;

private:
    std::string m_savedProgram;
};

// A target.ini that loads, for tests that need a description but test something else.
inline const char* const kMinimalTargetIni = "[Memory]\n"
                                             "SpaceNames=ROM, RAM\n"
                                             "[Memory_ROM]\n"
                                             "Prefix=C\n"
                                             "[Memory_RAM]\n"
                                             "Prefix=R\n"
                                             "Mask=2\n"
                                             "[MemoryModel]\n"
                                             "ModelTypes=Small\n";

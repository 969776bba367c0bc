/*
 * Points the program path at the bin folder of the source tree's install folder, so installation
 * lookups reach the authored files. It also creates a temporary project folder and routes project
 * output to a broker whose posted lines the tests read. TearDown reverses SetUp: it detaches the
 * listener, clears the services, restores the saved program path and deletes the folder.
 */
#pragma once

#include "tests/project/library/LibraryFixture.h"

#include "project/model/ProjectServices.h"

#include <filesystem>
#include <string>

// The authored installation of the source tree, with a project in a folder of its own.
class LibraryInstallationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedProgram = vexa::platform::programPath();
        const char* source = std::getenv("VEXA_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_install = std::filesystem::path(source) / "install";
        vexa::platform::setProgramPathForTesting((m_install / "bin" / "VexaFlash").string());
        // Runs after every program-path change, here and in TearDown alike, so that setting and
        // restoring the path are treated the same way.
        resetInstallDirForTesting();
        // mkdtemp rewrites the XXXXXX in place, so after the call the array holds the name of the
        // folder it created.
        char pattern[] = "/tmp/vexa-vkr-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        setProjectServices(ProjectServices{&m_output, nullptr, nullptr});
        m_output.addListener(&m_posted);
    }

    void TearDown() override {
        m_output.removeListener(&m_posted);
        setProjectServices(ProjectServices{});
        vexa::platform::setProgramPathForTesting(m_savedProgram);
        resetInstallDirForTesting();
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::filesystem::path m_install;
    std::filesystem::path m_folder;
    OutputBroker m_output;
    PostedLines m_posted;

private:
    std::string m_savedProgram;
};

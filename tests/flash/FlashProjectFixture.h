#pragma once

#include "flash/FlashData.h"
#include "project/ProjectRegistry.h"
#include "project/model/ProjectServices.h"
#include "tests/project/ProjectFixture.h"

#include <memory>

// The project fixture with a registry of open projects that a flash data follows.
class FlashProjectFixture : public ProjectFixture {
protected:
    // Called by SetUp of the test once its installation files are in place.
    void followRegistry() {
        m_registry = std::make_unique<ProjectRegistry>();
        setProjectServices(
            ProjectServices{&m_output, &m_prompts, m_targets.get(), m_registry.get()});
        m_flash = std::make_unique<FlashData>();
        m_flash->attachRegistryListener();
    }

    void TearDown() override {
        m_flash.reset();
        m_registry.reset();
        ProjectFixture::TearDown();
    }

    std::unique_ptr<ProjectRegistry> m_registry;
    std::unique_ptr<FlashData> m_flash;
};

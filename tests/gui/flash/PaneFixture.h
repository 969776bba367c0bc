#pragma once

#include "tests/gui/flash/ControllerFixture.h"

#include <memory>
#include <string>

// The controller with its fakes and an open project, as the flash panes find them.
struct PaneFixture : ControllerFixture {
    PaneFixture() {
        start();
        manager->useTargetRequest("J4M64_Serial");
        projects.open = true;
        projects.file = install.root() + "demo.kvrproj";
        projects.activePath = projects.file;
        projects.modified = false;
    }
    bool invalidDataShown() const {
        for (const auto& box : presenter.boxes) {
            if (box.text.contains("invalid")) {
                return true;
            }
        }
        return false;
    }
};

#pragma once

#include "tests/gui/support/GuiTestSupport.h"
#include "tests/gui/target/FakePaneHost.h"

// What a target pane finds of the program without the flash controller: a temporary
// installation, scripted message boxes and a fake pane host that the panes join.
struct TargetPaneFixture {
    TestInstallation install;
    ScriptedMessagePresenter presenter;
    FakePaneHost host;
};

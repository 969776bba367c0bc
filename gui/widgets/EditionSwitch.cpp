#include "gui/widgets/EditionSwitch.h"

#include <optional>

namespace {

// Set only by tests that build the other family's panes; read on the GUI thread.
std::optional<bool> g_editionOverride;

} // namespace

bool isMarloEdition() {
    return g_editionOverride.value_or(true);
}

void overrideMarloEditionForTest(bool marlo) {
    g_editionOverride = marlo;
}

void resetMarloEditionForTest() {
    g_editionOverride.reset();
}

/*
 * Builds box and grid layouts in three ways: managing a widget, nested into a parent layout, or
 * free for later insertion. Each constructor passes its margin, spacing and name to setUp, and the
 * nested ones then hand themselves to insertInto.
 */
#include "gui/widgets/Layouts.h"

namespace {

// A negative margin or spacing leaves the style's own value in place; only values of zero or more
// are written.
void setUp(QLayout* layout, int margin, int spacing, const char* name) {
    layout->setObjectName(QString::fromLatin1(name));
    if (margin >= 0) {
        layout->setContentsMargins(margin, margin, margin, margin);
    }
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
}

// Box layouts go in as nested layouts; any other layout takes the new one as an item.
void insertInto(QLayout* parentLayout, QLayout* layout) {
    // Without a parent layout the new layout stays free, as the spacing-only constructors leave
    // it.
    if (parentLayout == nullptr) {
        return;
    }
    if (auto* box = qobject_cast<QBoxLayout*>(parentLayout)) {
        box->addLayout(layout);
    } else {
        parentLayout->addItem(layout);
    }
}

} // namespace

HBoxLayout::HBoxLayout(QWidget* parent, int margin, int spacing, const char* name)
    : QHBoxLayout(parent) {
    setUp(this, margin, spacing, name);
}

// The margin of a nested box layout is always 0, so it adds no border inside its parent's margins.
HBoxLayout::HBoxLayout(QLayout* parentLayout, int spacing, const char* name) {
    setUp(this, 0, spacing, name);
    insertInto(parentLayout, this);
}

HBoxLayout::HBoxLayout(int spacing, const char* name) {
    setUp(this, 0, spacing, name);
}

VBoxLayout::VBoxLayout(QWidget* parent, int margin, int spacing, const char* name)
    : QVBoxLayout(parent) {
    setUp(this, margin, spacing, name);
}

VBoxLayout::VBoxLayout(QLayout* parentLayout, int spacing, const char* name) {
    setUp(this, 0, spacing, name);
    insertInto(parentLayout, this);
}

VBoxLayout::VBoxLayout(int spacing, const char* name) {
    setUp(this, 0, spacing, name);
}

// The row and column counts only size the grid in advance; cells grow on demand.
GridLayout::GridLayout(QWidget* parent, int, int, int margin, int spacing, const char* name)
    : QGridLayout(parent) {
    setUp(this, margin, spacing, name);
}

// Unlike the box layouts, a grid made without a widget passes -1 and so keeps the style's margin.
GridLayout::GridLayout(int, int, int spacing, const char* name) {
    setUp(this, -1, spacing, name);
}

GridLayout::GridLayout(QLayout* parentLayout, int, int, int spacing, const char* name) {
    setUp(this, -1, spacing, name);
    insertInto(parentLayout, this);
}

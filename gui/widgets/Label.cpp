/*
 * Builds caption labels: a Label takes an object name and an optional buddy, and a RightLabel adds
 * the right-aligned, vertically centred, single-line form used before fields.
 */
#include "gui/widgets/Label.h"

Label::Label(const QString& text, QWidget* parent, QWidget* buddy, const char* name,
             Qt::WindowFlags f)
    : QLabel(text, parent, f) {
    setObjectName(QString::fromLatin1(name));
    if (buddy != nullptr) {
        setBuddy(buddy);
    }
}

void Label::setStandardWidth() {
    setFixedWidth(kStandardWidth);
}

RightLabel::RightLabel(const QString& text, QWidget* parent, QWidget* buddy, const char* name,
                       Qt::WindowFlags f)
    : Label(text, parent, buddy, name, f) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setWordWrap(false);
}

#include "gui/flash/FlashPaneFields.h"

#include <QWidget>

void markFieldValid(QWidget* field, bool valid) {
    field->setProperty("invalid", !valid);
    field->setStyleSheet(valid ? QString() : QStringLiteral("background-color: #ffc8c8;"));
}

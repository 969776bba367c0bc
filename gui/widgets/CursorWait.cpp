/*
 * Each Cursor sets an application override cursor when constructed and restores the previous one
 * when destroyed; CursorWait passes the wait shape.
 */
#include "gui/widgets/CursorWait.h"

#include <QCursor>
#include <QGuiApplication>

Cursor::Cursor(int shape) {
    QGuiApplication::setOverrideCursor(QCursor(static_cast<Qt::CursorShape>(shape)));
}

Cursor::~Cursor() {
    QGuiApplication::restoreOverrideCursor();
}

CursorWait::CursorWait() : Cursor(Qt::WaitCursor) {}

#include "gui/widgets/Action.h"

#include <QMainWindow>

Action::Action(const QString& menuText, const QKeySequence& accel, QObject* parent,
               const char* name)
    : QAction(menuText, parent) {
    setObjectName(QString::fromLatin1(name));
    // A text the key sequence parser could not read ("Alt N" without its "+") binds no key.
    if (accel.isEmpty() || accel[0].key() != Qt::Key_unknown) {
        setShortcut(accel);
    }
}

ToolBar::ToolBar(QMainWindow* parent, const char* name)
    : QToolBar(QString::fromLatin1(name), parent) {
    setObjectName(QString::fromLatin1(name));
    setWindowTitle(QString::fromLatin1(name));
    // An undocked tool bar floats in its own window.
    setFloatable(true);
    if (parent != nullptr) {
        parent->addToolBar(this);
    }
}

#pragma once

#include <QAction>
#include <QKeySequence>
#include <QToolBar>

class QMainWindow;

// A menu and tool-bar action. An accelerator that names no key binds nothing.
class Action : public QAction {
    Q_OBJECT
public:
    Action(const QString& menuText, const QKeySequence& accel, QObject* parent,
           const char* name = nullptr);
};

// A tool bar of a main window, captioned with its name.
class ToolBar : public QToolBar {
    Q_OBJECT
public:
    ToolBar(QMainWindow* parent, const char* name);
};

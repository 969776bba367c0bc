#pragma once

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Box and grid layouts made the three ways the windows make them: managing a widget (a
// negative margin keeps the style's), inside a parent layout (margin 0), or free for
// later insertion (margin 0).
class HBoxLayout : public QHBoxLayout {
    Q_OBJECT
public:
    HBoxLayout(QWidget* parent, int margin, int spacing = -1, const char* name = nullptr);
    HBoxLayout(QLayout* parentLayout, int spacing = -1, const char* name = nullptr);
    explicit HBoxLayout(int spacing = -1, const char* name = nullptr);
};

class VBoxLayout : public QVBoxLayout {
    Q_OBJECT
public:
    VBoxLayout(QWidget* parent, int margin, int spacing = -1, const char* name = nullptr);
    VBoxLayout(QLayout* parentLayout, int spacing = -1, const char* name = nullptr);
    explicit VBoxLayout(int spacing = -1, const char* name = nullptr);
};

class GridLayout : public QGridLayout {
    Q_OBJECT
public:
    GridLayout(QWidget* parent, int rows, int cols, int margin, int spacing = -1,
               const char* name = nullptr);
    GridLayout(int rows, int cols, int spacing = -1, const char* name = nullptr);
    GridLayout(QLayout* parentLayout, int rows, int cols, int spacing = -1,
               const char* name = nullptr);
};

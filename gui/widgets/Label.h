#pragma once

#include <QLabel>

// A text label; a buddy, when given, receives the focus of the label's accelerator.
class Label : public QLabel {
    Q_OBJECT
public:
    static constexpr int kStandardWidth = 90;

    explicit Label(const QString& text, QWidget* parent = nullptr, QWidget* buddy = nullptr,
                   const char* name = nullptr, Qt::WindowFlags f = {});

    // The fixed width of the caption labels in front of fields.
    virtual void setStandardWidth();
};

// A caption in front of an edit field: right-aligned, vertically centred, one line.
class RightLabel : public Label {
    Q_OBJECT
public:
    explicit RightLabel(const QString& text, QWidget* parent = nullptr, QWidget* buddy = nullptr,
                        const char* name = nullptr, Qt::WindowFlags f = {});
};

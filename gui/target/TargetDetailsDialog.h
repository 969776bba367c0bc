#pragma once

#include "gui/widgets/Dialog.h"

#include <string>

class TargetStartBox;

// The summary of one saved target, chosen by name, in a window of its own.
class TargetDetailsDialog : public Dialog {
    Q_OBJECT
public:
    explicit TargetDetailsDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                 bool modal = false, Qt::WindowFlags f = {});

    void setTarget(const std::string& name);
    TargetStartBox* summary() const { return m_summary; }

private:
    TargetStartBox* m_summary = nullptr;
};

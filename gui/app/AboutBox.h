#pragma once

#include "gui/widgets/Dialog.h"

#include <string>

class Label;
class QTextEdit;

// The program's title, the installed components from the version file and a notice.
class AboutBox : public Dialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags f = {});

    void prepareWindow() override {}

    // The components table as rich text, read from the version file in `binFolder`.
    static std::string componentsTable(const std::string& binFolder);

    QTextEdit* componentsView() const { return m_componentsView; }
    Label* titleLabel() const { return m_titleLabel; }

public slots:
    bool updateWindow() override;

private:
    QTextEdit* m_componentsView = nullptr;
    Label* m_titleLabel = nullptr;
};

#pragma once

#include "gui/widgets/Dialog.h"

#include <string>

class QLineEdit;
class QPushButton;

// Sums the data bytes of a HEX image file, masked to the current target's address size,
// without touching a chip.
class FileChecksumDialog : public Dialog {
    Q_OBJECT
public:
    explicit FileChecksumDialog(QWidget* parent = nullptr, const char* name = nullptr,
                                bool modal = false, Qt::WindowFlags f = {});

    // Shows the file and, when one is named, sums it at once.
    void setFileName(const std::string& fileName);
    void prepareWindow() override {}

    QLineEdit* fileNameField() const { return m_fileNameField; }
    QLineEdit* resultField() const { return m_result; }
    QPushButton* calculateButton() const { return m_calculate; }
    QPushButton* browseButton() const { return m_browse; }

public slots:
    void onCalculate();
    void onFileSel();
    void onFileSelChanged();

private:
    std::string m_fileName;
    QLineEdit* m_result = nullptr;
    QLineEdit* m_fileNameField = nullptr;
    QPushButton* m_calculate = nullptr;
    QPushButton* m_browse = nullptr;
};

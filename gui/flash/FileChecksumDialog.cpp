/*
 * Builds a small dialog that computes a HEX file's checksum with computeHexFileChecksum and shows
 * it in hexadecimal. The file name comes from the text field, the browse button or setFileName.
 * onFileSelChanged keeps m_fileName equal to the trimmed field text and enables Calculate only
 * when that text is non-empty. onCalculate reads the field again rather than m_fileName, so what
 * is summed is always what the field shows.
 */
#include "gui/flash/FileChecksumDialog.h"

#include "core/HexFileReader.h"
#include "driverif/TargetComm.h"
#include "gui/target/TargetAuthoring.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/FileDialog.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>

FileChecksumDialog::FileChecksumDialog(QWidget* parent, const char* name, bool modal,
                                       Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    setWindowTitle(tr("File Checksum Calculator"));

    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(3);

    m_fileNameField = new QLineEdit(this);
    m_fileNameField->setMinimumWidth(280);
    grid->addWidget(new RightLabel(tr("File:"), this, m_fileNameField), 0, 0);
    grid->addWidget(m_fileNameField, 0, 1);
    m_browse = new QPushButton(tr("..."), this);
    m_browse->setFixedWidth(35);
    grid->addWidget(m_browse, 0, 2);

    m_result = new QLineEdit(this);
    grid->addWidget(new RightLabel(tr("Checksum:"), this, m_result), 1, 0);
    grid->addWidget(m_result, 1, 1);
    m_calculate = new QPushButton(tr("Calculate"), this);
    grid->addWidget(m_calculate, 1, 2);

    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    buttons->addWidget(close);

    main->addLayout(grid);
    main->addLayout(buttons);

    connect(m_browse, &QPushButton::clicked, this, &FileChecksumDialog::onFileSel);
    connect(close, &QPushButton::clicked, this, &FileChecksumDialog::accept);
    connect(m_fileNameField, &QLineEdit::textChanged, this, &FileChecksumDialog::onFileSelChanged);
    connect(m_calculate, &QPushButton::clicked, this, &FileChecksumDialog::onCalculate);
    // Sets Calculate's starting state, disabled, because the new field is empty.
    onFileSelChanged();
}

void FileChecksumDialog::setFileName(const std::string& fileName) {
    m_fileName = fileName;
    m_fileNameField->setText(QString::fromStdString(fileName));
    onFileSelChanged();
    // An empty name only clears the field and disables Calculate, with no error message.
    if (!m_fileName.empty()) {
        onCalculate();
    }
}

void FileChecksumDialog::onCalculate() {
    CursorWait wait;
    // Without a current target 24 bits are kept; a target's getAddressSize result replaces this
    // and is applied as the mask itself.
    unsigned long mask = 0xFFFFFF;
    const std::string fileName = m_fileNameField->text().trimmed().toStdString();
    if (std::shared_ptr<TargetComm> target = currentTarget()) {
        mask = target->getAddressSize();
    }
    int32_t sum = 0;
    if (!computeHexFileChecksum(fileName, sum)) {
        // No sum exists for this file: an older file's result must not stay beside its name.
        m_result->clear();
        showMessage("Could not calculate the checksum for the file \"" + fileName + "\"", Error);
        return;
    }
    // The sum is taken as 32 unsigned bits before masking, so a sum of -1 becomes 0xFFFFFFFF and
    // shows as 0xFFFFFF under the default mask.
    const unsigned long masked = static_cast<unsigned long>(static_cast<uint32_t>(sum)) & mask;
    // Upper-case hex without leading zeros, such as 0x1A2B.
    m_result->setText("0x" + QString::number(masked, 16).toUpper());
}

void FileChecksumDialog::onFileSel() {
    std::string chosen;
    if (!FileDialog::getFileName(chosen, FileDialog::FILTER_HEX, true, this,
                                 "File for Checksum Calculation",
                                 tr("Select a file for the Checksum Calculation").toStdString())) {
        // A cancelled selection leaves the field, the name and the shown result as they were.
        return;
    }
    // Trimmed the same way as the field text, so onFileSelChanged arrives at the same name.
    m_fileName = QString::fromStdString(chosen).trimmed().toStdString();
    m_fileNameField->setText(QString::fromStdString(m_fileName));
    onFileSelChanged();
    onCalculate();
}

// Connected to textChanged, so it also runs on each keystroke and on setText; the explicit calls
// after setText repeat it with the same result.
void FileChecksumDialog::onFileSelChanged() {
    m_fileName = m_fileNameField->text().trimmed().toStdString();
    m_calculate->setEnabled(!m_fileName.empty());
}

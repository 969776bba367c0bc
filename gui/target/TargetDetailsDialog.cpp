/*
 * Shows one target's summary in its own dialog: a frameless, untitled TargetStartBox above an OK
 * button that accepts the dialog. setTarget names the window after the target and asks the summary
 * to reload for that name.
 */
#include "gui/target/TargetDetailsDialog.h"

#include "gui/target/TargetStartBox.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TargetDetailsDialog::TargetDetailsDialog(QWidget* parent, const char* name, bool modal,
                                         Qt::WindowFlags f)
    : Dialog(parent, name, modal, f) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_summary = new TargetStartBox(this);
    m_summary->showTitle(false);
    m_summary->setFrameStyle(QFrame::NoFrame);
    // Together with the maximum width, this keeps the summary between 375 and 400 pixels wide.
    m_summary->setMinimumSize(375, 225);
    m_summary->setMaximumWidth(400);
    layout->addWidget(m_summary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(tr("OK"), this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TargetDetailsDialog::accept);
}

void TargetDetailsDialog::setTarget(const std::string& name) {
    setWindowTitle(tr("Details for Target ") + QString::fromStdString(name));
    m_summary->updateTarget(name);
}

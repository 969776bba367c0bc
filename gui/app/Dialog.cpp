/*
 * Implements the closed flag for dialogs and wizards: display clears it, and each way of ending a
 * run sets it before the Qt base class ends the dialog, so openDialog can tell a dialog that ended
 * itself from one whose run stopped otherwise.
 */
#include "gui/app/Dialog.h"

#include "gui/app/HelpBrowser.h"

#include <QCloseEvent>

Dialog::Dialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : QDialog(parent, f) {
    setObjectName(QString::fromLatin1(name));
    setModal(modal);
    WhatsThis::addHelpId(this, kMainHelpId);
}

void Dialog::display(bool bDisplay) {
    m_closed = false;
    if (!bDisplay) {
        done(1);
    } else if (isModal()) {
        exec();
    } else {
        show();
    }
}

void Dialog::done(int r) {
    m_closed = true;
    QDialog::done(r);
}

void Dialog::accept() {
    // A refusal by canAccept leaves the dialog open and the flag unset.
    if (!canAccept()) {
        return;
    }
    m_closed = true;
    QDialog::accept();
}

void Dialog::reject() {
    m_closed = true;
    QDialog::reject();
}

void Dialog::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
}

Wizard::Wizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : QWizard(parent, f) {
    setObjectName(QString::fromLatin1(name));
    setModal(modal);
    WhatsThis::addHelpId(this, kMainHelpId);
}

void Wizard::display(bool bDisplay) {
    m_closed = false;
    if (!bDisplay) {
        done(1);
    } else if (isModal()) {
        exec();
    } else {
        show();
    }
}

void Wizard::done(int r) {
    m_closed = true;
    QWizard::done(r);
}

// Unlike Dialog, the wizard has no canAccept check before accepting.
void Wizard::accept() {
    m_closed = true;
    QWizard::accept();
}

void Wizard::reject() {
    m_closed = true;
    QWizard::reject();
}

void Wizard::closeEvent(QCloseEvent* event) {
    QWizard::closeEvent(event);
}

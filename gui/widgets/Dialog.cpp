/*
 * Implements the closed flag of DialogBase: display clears it, and done, accept and reject set it
 * before Qt ends the window. The explicit instantiations compile the template once for QDialog and
 * QWizard, matching the extern declarations in Dialog.h.
 */
#include "gui/widgets/Dialog.h"

#include "gui/widgets/HelpBrowser.h"

template <class QtDialog>
DialogBase<QtDialog>::DialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : QtDialog(parent, f) {
    this->setObjectName(QString::fromLatin1(name));
    this->setModal(modal);
    // Every dialog and wizard gets the main help id.
    WhatsThis::addHelpId(this, kMainHelpId);
}

template <class QtDialog> void DialogBase<QtDialog>::display(bool bDisplay) {
    m_closed = false;
    if (!bDisplay) {
        // Ends the window through the overriding done, so the flag is set again.
        done(1);
    } else if (this->isModal()) {
        this->exec();
    } else {
        this->show();
    }
}

template <class QtDialog> void DialogBase<QtDialog>::done(int r) {
    m_closed = true;
    QtDialog::done(r);
}

template <class QtDialog> void DialogBase<QtDialog>::accept() {
    m_closed = true;
    QtDialog::accept();
}

template <class QtDialog> void DialogBase<QtDialog>::reject() {
    m_closed = true;
    QtDialog::reject();
}

template class DialogBase<QDialog>;
template class DialogBase<QWizard>;

Dialog::Dialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : DialogBase(parent, name, modal, f) {}

void Dialog::accept() {
    // A refusal leaves the dialog open and the flag unset.
    if (!canAccept()) {
        return;
    }
    DialogBase::accept();
}

Wizard::Wizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags f)
    : DialogBase(parent, name, modal, f) {}
